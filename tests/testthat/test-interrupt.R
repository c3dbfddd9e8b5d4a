# A long call can be interrupted: the library asks R about interrupts between pieces of
# its work, releases its tables and raises "forwardsel: interrupted by the user", and
# the session goes on. Each attempt runs in a fresh process that sends itself SIGINT a
# moment into a selection that would otherwise run for hours; make memcheck runs the
# same under valgrind, which shows that nothing leaks.

test_that("an interrupt ends a long call with an R error, and the session goes on", {
  skip_on_os("windows")
  interrupted_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    set.seed(1)
    X <- matrix(rnorm(400 * 20), 400, 20)
    attempt <- function(delay) {
      system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
      tryCatch({
        forwardsel(X[, 1:2], X, nperm = .Machine$integer.max, alpha = 1, verbose = FALSE)
        "returned"
      }, error = conditionMessage, interrupt = function(e) "interrupt while R code ran")
    }
    # An interrupt that lands before the library runs is R's own: try again, later.
    seed_before <- .Random.seed
    for (delay in input$delays) {
      outcome <- attempt(delay)
      if (outcome != "interrupt while R code ran") break
    }
    # The draws of the permutations before the interrupt are stored back.
    seed_moved <- !identical(.Random.seed, seed_before)
    after <- forwardsel(X[, 1], X[, 1:5], nperm = 19, verbose = FALSE)
    list(outcome = outcome, sinks = sink.number(), next_call = nrow(after), seed_moved = seed_moved)
  }
  out <- in_fresh_r(interrupted_session, list(delays = c(1, 2, 4)), timeout = 120)
  expect_identical(out$outcome, "forwardsel: interrupted by the user")
  expect_identical(out$sinks, 0L)   # the console capture is undone
  expect_gte(out$next_call, 1L)     # the next call works
  expect_true(out$seed_moved)
})
