# Progress through progressr: a selection is a unit for its global test and one for each
# step that may run, each cut into hundredths that move as the permutations come; the
# bar fills when the call ends. A handler sees the updates; without one nothing shows,
# and the results, the console lines and the generator's state are those of a call
# without progress.

progress_data <- function(n = 150, m = 12, p = 4) {
  set.seed(11)
  X <- matrix(rnorm(n * m), n, m, dimnames = list(NULL, paste0("x", seq_len(m))))
  Y <- X[, 1:3] %*% matrix(rnorm(3 * p), 3) + matrix(rnorm(n * p, sd = 2), n)
  list(X = X, Y = Y)
}

# The updates a call signals, as (amount, message), with what it returned and printed.
updates_of <- function(expr) {
  updates <- list()
  printed <- utils::capture.output(value <- withCallingHandlers(expr, progression = function(p) {
    if (identical(p$type, "update")) updates[[length(updates) + 1L]] <<- list(amount = p$amount, message = p$message)
  }))
  list(value = value, printed = printed, amounts = vapply(updates, function(u) as.numeric(u$amount), 0),
       messages = vapply(updates, function(u) paste(u$message, collapse = ""), ""))
}

test_that("a handler sees a selection's and a global test's progress fill exactly, with the same results", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  d <- progress_data()
  cases <- list(
    list(call = quote(forwardsel(d$Y, d$X, nperm = 199)), units = ncol(d$X) + 1L),
    list(call = quote(forwardsel(d$Y, d$X, nperm = 199, globaltest = FALSE, K = 5)), units = 5L),
    list(call = quote(forwardsel(d$Y ~ ., data = as.data.frame(d$X), nperm = 99, threads = 3)), units = ncol(d$X) + 1L),
    list(call = quote(globaltest(d$Y, d$X, nperm = 199)), units = 1L)
  )
  for (case in cases) {
    set.seed(5)
    plain <- utils::capture.output(expected <- eval(case$call))
    seed_after <- .Random.seed
    set.seed(5)
    seen <- updates_of(eval(case$call))
    label <- deparse(case$call)
    expect_identical(seen$value, expected, label = label)
    expect_identical(seen$printed, plain, label = label)
    expect_identical(.Random.seed, seed_after, label = label)
    expect_true(all(seen$amounts >= 0), label = label)
    expect_equal(sum(seen$amounts), 100 * case$units, label = label)
    # Each report names what ran, and nothing is reported twice.
    expect_true(all(grepl("^(global test|step [0-9]+|done)$", seen$messages)), label = label)
    expect_true(all(seen$amounts[-length(seen$amounts)] > 0), label = label)
  }
  expect_output(progressr::with_progress(forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE),
                                         handlers = progressr::handler_txtprogressbar(file = stdout())),
                "100%")
})

test_that("a long step reports its permutations as they come, a few times a second", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  d <- progress_data(n = 600, m = 4, p = 30)
  started <- Sys.time()
  seen <- updates_of(globaltest(d$Y, d$X, nperm = 60000, threads = 2))
  seconds <- as.numeric(Sys.time() - started, units = "secs")
  expect_equal(sum(seen$amounts), 100)
  # Reports come at most five times a second (and the last when the test ends).
  expect_lte(length(seen$amounts), 5 * seconds + 2)
  if (seconds > 1) expect_gt(length(seen$amounts), 1)
})

test_that("without a handler nothing shows, and a handler's error or an interrupt ends the call", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  d <- progress_data()
  expect_silent(forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE))
  expect_silent(globaltest(d$Y, d$X, nperm = 99))
  # The handler's error leaves the compiled code as it came, and the session goes on.
  refusing <- function(p) if (identical(p$type, "update")) stop("no progress here")
  expect_error(withCallingHandlers(forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE), progression = refusing),
               "no progress here")
  expect_error(withCallingHandlers(globaltest(d$Y, d$X, nperm = 99), progression = refusing), "no progress here")
  set.seed(2)
  again <- forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE)
  set.seed(2)
  expect_identical(forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE), again)
  # An interrupt raised from a handler is R's interrupt to the caller.
  skip_on_os("windows")
  interrupting <- function(p) if (identical(p$type, "update")) tools::pskill(Sys.getpid(), tools::SIGINT)
  outcome <- tryCatch(withCallingHandlers(forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE), progression = interrupting),
                      interrupt = function(e) "interrupted")
  expect_identical(outcome, "interrupted")
})

test_that("a handler's error ends the call at once on every route, and no report follows it", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  d <- progress_data(n = 300, m = 8, p = 6)
  wide <- progress_data(n = 1000, m = 30, p = 60)
  # Calls of many seconds, made of many reports; each ends with the first report whose
  # handler raises.
  routes <- list(
    "forwardsel, one thread" = function() forwardsel(d$Y, d$X, nperm = 50000, verbose = FALSE, threads = 1),
    "forwardsel, three threads" = function() forwardsel(d$Y, d$X, nperm = 50000, verbose = FALSE, threads = 3),
    "globaltest" = function() globaltest(wide$Y, wide$X, nperm = 200000, threads = 2),
    "partition" = function() partition(d$Y, a = d$X[, 1:4], b = d$X[, 5:8], nperm = 50000),
    "stability" = function() suppressWarnings(stability(forwardsel(d$Y, d$X, nperm = 99, verbose = FALSE), B = 40,
                                                        nperm = 9999)))
  for (route in names(routes)) {
    for (raise_at in c(1L, 3L)) {
      reports <- 0L
      refusing <- function(p) {
        if (!identical(p$type, "update")) return()
        reports <<- reports + 1L
        if (reports >= raise_at) stop("no progress here")
      }
      set.seed(3)
      outcome <- tryCatch(withCallingHandlers(routes[[route]](), progression = refusing), error = conditionMessage)
      label <- sprintf("%s, raising at report %d", route, raise_at)
      expect_identical(outcome, "no progress here", label = label)
      expect_identical(reports, raise_at, label = label)
    }
  }
})
