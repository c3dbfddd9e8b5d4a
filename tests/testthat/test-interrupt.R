# A long call can be interrupted: the library asks R about interrupts between pieces of
# its work, releases its tables and hands R the interrupt as R's own condition, so that
# tryCatch(interrupt = ) sees it and a loop of try() stops as at any interrupt; an error
# R raises while the library asks (a time limit of setTimeLimit()) reaches the caller
# with its own class and message. Each attempt runs in a fresh process that sends
# itself SIGINT a moment into a selection that would otherwise run for hours; make
# memcheck runs the same under valgrind, which shows that nothing leaks.

test_that("an interrupt ends a long call as R's interrupt, and the session goes on", {
  skip_on_os("windows")
  interrupted_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    set.seed(1)
    X <- matrix(rnorm(400 * 20), 400, 20)
    Y <- X[, 1:2] + matrix(rnorm(400 * 2), 400, 2)
    long_call <- function() forwardsel(Y, X, nperm = .Machine$integer.max, alpha = 1, verbose = FALSE)
    signal_in <- function(delay) system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
    # The library hands its interrupt back through signalCondition(); R's own, for an
    # interrupt that lands while R code runs, does not.
    from_library <- function() any(vapply(sys.calls(), function(f) identical(f[[1L]], quote(signalCondition)), logical(1)))
    attempt <- function(delay) {
      signal_in(delay)
      seen <- NA
      outcome <- tryCatch({
        withCallingHandlers(long_call(), interrupt = function(e) seen <<- from_library())
        "returned"
      }, error = conditionMessage, interrupt = function(e) class(e))
      list(outcome = outcome, from_library = seen)
    }
    # An interrupt that lands before the library runs is R's own: try again, later.
    seed_before <- .Random.seed
    for (delay in input$delays) {
      first <- attempt(delay)
      if (isTRUE(first$from_library)) break
    }
    # The draws of the permutations before the interrupt are stored back.
    seed_moved <- !identical(.Random.seed, seed_before)
    # try() does not catch an interrupt: the loop ends at the first one, as R ends it.
    completed <- 0L
    for (delay in input$delays) {
      loop <- withRestarts({
        for (i in 1:3) {
          signal_in(delay)
          try(long_call(), silent = TRUE)
          completed <- completed + 1L
        }
        "loop finished"
      }, abort = function() "aborted")
      if (loop == "aborted" && completed == 0L) break
    }
    after <- forwardsel(Y[, 1], X[, 1:5], nperm = 19, adjR2thresh = Inf, verbose = FALSE)
    list(first = first, loop = loop, completed = completed, sinks = sink.number(), next_call = nrow(after),
         seed_moved = seed_moved)
  }
  out <- in_fresh_r(interrupted_session, list(delays = c(1, 2, 4)), timeout = 180)
  expect_identical(out$first$outcome, c("interrupt", "condition"))
  expect_true(out$first$from_library)
  expect_identical(out$loop, "aborted")
  expect_identical(out$completed, 0L)
  expect_identical(out$sinks, 0L)   # the console capture is undone
  expect_gte(out$next_call, 1L)     # the next call works
  expect_true(out$seed_moved)
})

test_that("an error R raises while the library asks about interrupts keeps its class and message", {
  skip_on_os("windows")
  timed_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    set.seed(2)
    X <- matrix(rnorm(300 * 10), 300, 10)
    y <- X[, 1] + rnorm(300)
    limited <- function(f) {
      setTimeLimit(elapsed = 1.5, transient = TRUE)
      on.exit(setTimeLimit())
      tryCatch({ f(); "returned" }, error = function(e) list(class = class(e), message = conditionMessage(e)))
    }
    # stability(): the limit ends it in one of its resamples, which is no failed resample.
    sel <- forwardsel(y, X, nperm = 99, verbose = FALSE)
    list(selection = limited(function() forwardsel(y, X, nperm = .Machine$integer.max, alpha = 1,
                                                    verbose = FALSE, globaltest = FALSE)),
         gate = limited(function() globaltest(y, X, nperm = .Machine$integer.max)),
         stability = if (requireNamespace("future.apply", quietly = TRUE)) limited(function() stability(sel, B = 500, nperm = 1999)),
         sinks = sink.number())
  }
  out <- in_fresh_r(timed_session, list(), timeout = 300)
  for (what in c("selection", "gate", if (!is.null(out$stability)) "stability")) {
    expect_identical(out[[what]]$message, "reached elapsed time limit", info = what)
    expect_identical(out[[what]]$class, c("simpleError", "error", "condition"), info = what)
  }
  expect_identical(out$sinks, 0L)
})

test_that("an interrupted decomposition or selection has no thread left running once the call has returned to R", {
  skip_on_os("windows")
  skip_if_not(dir.exists("/proc/self/task"), "no /proc to count the threads of a process")
  # Each decomposition takes a few seconds, which the interrupt lands in; the selection's
  # steps (4000 permutations of 1500 rows) draw each test's shuffles ahead on a thread of
  # their own, which the interrupt finds drawing or waiting. The thread count of the
  # process is read as soon as the call has returned, twice over (an interrupt that left
  # a thread behind adds one each time).
  decomposing_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    threads <- function() length(dir("/proc/self/task"))
    signal_in <- function(delay) system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
    from_compiled <- function() any(vapply(sys.calls(), function(f) identical(f[[1L]], quote(signalCondition)), logical(1)))
    set.seed(4)
    n <- input$n
    # (The maps' decomposition is the fastest of the three: twice the sites.)
    xy <- cbind(runif(2 * n), runif(2 * n))
    d <- dist(matrix(rnorm(n * 5), n))
    X <- matrix(rnorm(n * 3), n)
    # The narrowing's decomposition, in blocks, is the faster: it is given more rows.
    wide <- matrix(rnorm(input$wide^2), input$wide)
    steps_X <- matrix(rnorm(n * 200), n)
    steps_Y <- steps_X[, 1:3] + matrix(rnorm(n * 3), n)
    calls <- list(
      eigenmaps = function() eigenmaps(xy),
      "principal coordinates" = function() forwardsel(d, X, nperm = 9, verbose = FALSE),
      "narrowing, three threads" = function() varsift:::narrow_response(wide, TRUE, 3L),
      "steps drawing ahead" = function() forwardsel(steps_Y, steps_X, nperm = 4000, alpha = 1, R2more = 0,
                                                     adjR2thresh = 1, globaltest = FALSE, verbose = FALSE, threads = 3))
    baseline <- threads()
    lapply(calls, function(call) {
      counts <- integer()
      seen <- logical()
      for (round in 1:2) {
        for (delay in input$delays) {
          signal_in(delay)
          library_interrupt <- NA
          outcome <- tryCatch({
            withCallingHandlers(call(), interrupt = function(e) library_interrupt <<- from_compiled())
            "returned"
          }, interrupt = function(e) "interrupted")
          after <- threads()
          if (isTRUE(library_interrupt)) break
        }
        counts <- c(counts, after)
        seen <- c(seen, isTRUE(library_interrupt))
      }
      list(baseline = baseline, counts = counts, from_compiled = seen, outcome = outcome)
    })
  }
  out <- in_fresh_r(decomposing_session, list(n = 1500, wide = 5000, delays = c(0.5, 1, 2)), timeout = 600)
  for (case in names(out)) {
    expect_identical(out[[case]]$outcome, "interrupted", info = case)
    expect_true(all(out[[case]]$from_compiled), info = case)
    expect_identical(out[[case]]$counts, rep(out[[case]]$baseline, 2L), info = case)
  }
})

test_that("an interrupt during stability() reaches the caller as an interrupt, not as an error of the future", {
  skip_on_os("windows")
  skip_if_not_installed("future.apply")
  resampling_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 99, verbose = FALSE)
    system(sprintf("(sleep 1.5; kill -INT %d) >/dev/null 2>&1 &", Sys.getpid()))
    outcome <- tryCatch({ stability(sel, B = 5000, nperm = 9999); "returned" }, interrupt = function(e) "interrupted",
                        error = function(e) class(e))
    list(outcome = outcome, sinks = sink.number())
  }
  out <- in_fresh_r(resampling_session, list(), timeout = 300)
  expect_identical(out$outcome, "interrupted")
  expect_identical(out$sinks, 0L)
})
