# Threads, the reduction of a wide response and the variable tried last: none of them
# may change what a selection finds.

with_kind <- function(kind, expr) {
  old <- RNGkind()
  on.exit(suppressWarnings(RNGkind(old[1], old[2], old[3])))
  suppressWarnings(RNGkind(kind))
  expr
}

# A selection's table and every attribute but the call.
selection_values <- function(sel) {
  a <- attributes(sel)
  a$call <- NULL
  list(table = as.data.frame(sel), attributes = a)
}

test_that("forwardsel() and globaltest() give identical doubles at any thread count", {
  set.seed(61)
  X <- matrix(rnorm(60 * 23), 60, 23)
  Y <- cbind(X[, 4] - X[, 9] + rnorm(60), X[, 17] + rnorm(60))
  run <- function(threads) {
    set.seed(62)
    sel <- forwardsel(Y, X, nperm = 199, alpha = 0.2, verbose = FALSE, threads = threads)
    set.seed(62)
    gt <- globaltest(Y, X, nperm = 199, threads = threads)
    # The partial tests and selection given covariates.
    set.seed(63)
    partial <- forwardsel(Y, X[, -1], covariates = X[, 1], nperm = 99, alpha = 0.2, verbose = FALSE,
                          threads = threads)
    list(sel = selection_values(sel), gt = unclass(gt)[names(gt) != "call"],
         partial = selection_values(partial), seed = .Random.seed)
  }
  one <- run(1)
  for (threads in list(2, 3, 8, NULL)) {
    expect_identical(run(threads), one, info = paste("threads", format(threads)))
  }
})

test_that("the steps' shuffles drawn ahead are those each test draws, and a test that never runs draws nothing", {
  # Enough rows and permutations that the steps' shuffles are drawn ahead on a thread of
  # their own when the call has threads to spare (on one thread each test draws its
  # own). The selections end by alpha after a test, by K after a test, and by R2more
  # before one, whose shuffles were drawn ahead but never taken.
  set.seed(71)
  n <- 300
  X <- matrix(rnorm(n * 12), n, 12)
  Y <- cbind(X[, 2] + 0.5 * X[, 7] + rnorm(n), X[, 5] + rnorm(n))
  ends <- list(alpha = c(alpha = 0.05, K = 12, R2more = 0.001), K = c(alpha = 0.05, K = 2, R2more = 0.001),
               R2more = c(alpha = 1, K = 12, R2more = 0.05))
  run <- function(threads, kind = "Mersenne-Twister") {
    lapply(ends, function(end) {
      with_kind(kind, {
        set.seed(72)
        sel <- forwardsel(Y, X, nperm = 999, alpha = end[["alpha"]], K = end[["K"]], R2more = end[["R2more"]],
                          adjR2thresh = 1, globaltest = FALSE, verbose = FALSE, threads = threads)
        list(sel = selection_values(sel), seed = .Random.seed)
      })
    })
  }
  one <- run(1)
  expect_identical(one$alpha$sel$attributes$stop$rule, "alpha")
  expect_identical(one$K$sel$attributes$stop$rule, "K")
  expect_identical(one$R2more$sel$attributes$stop$rule, "R2more")
  for (threads in list(2, 4, NULL)) expect_identical(run(threads), one, info = paste("threads", format(threads)))
  # Under another generator every test draws through R, on any thread count.
  expect_identical(run(4, "Wichmann-Hill"), run(1, "Wichmann-Hill"))
})

test_that("a call never runs more threads than it is given, the thread drawing ahead among them", {
  skip_on_os("windows")
  skip_if_not(dir.exists("/proc/self/task"), "no /proc to count the threads of a process")
  # A shell beside the call counts the process's threads every few milliseconds; the
  # steps' shuffles are drawn ahead (5000 permutations of 1000 rows) where the call has
  # threads to spare, and their tests keep the pool's workers busy.
  most_threads <- function(expr) {
    counts <- tempfile()
    stop_file <- tempfile()
    on.exit(unlink(c(counts, stop_file)))
    system(sprintf("(while [ ! -e %s ]; do ls /proc/%d/task | wc -l; sleep 0.002; done) >%s 2>/dev/null &",
                   stop_file, Sys.getpid(), counts))
    while (!file.exists(counts) || file.size(counts) == 0) Sys.sleep(0.01)
    baseline <- length(dir("/proc/self/task"))
    force(expr)
    file.create(stop_file)
    Sys.sleep(0.1)
    max(suppressWarnings(as.integer(readLines(counts))), na.rm = TRUE) - baseline + 1L
  }
  set.seed(4)
  n <- 1000
  X <- matrix(rnorm(n * 60), n)
  Y <- X[, 1:3] + matrix(rnorm(n * 3), n)
  for (threads in 1:4) {
    seen <- most_threads(forwardsel(Y, X, nperm = 4999, alpha = 1, R2more = 0, K = 8, adjR2thresh = 1,
                                    verbose = FALSE, threads = threads))
    expect_lte(seen, threads, label = sprintf("the threads seen with threads = %d", threads))
  }
})

test_that("threads comes from the option varsift.threads, which a call puts back", {
  old <- options(varsift.threads = 3)
  on.exit(options(old))
  expect_identical(varsift:::thread_count(), 3L)
  expect_identical(varsift:::thread_count(5), 5L)
  set.seed(63)
  X <- matrix(rnorm(30 * 4), 30, 4)
  forwardsel(X[, 1] + rnorm(30), X, nperm = 9, verbose = FALSE, threads = 2)
  expect_identical(getOption("varsift.threads"), 3)
  options(varsift.threads = NULL)
  expect_gte(varsift:::thread_count(), 1L)
})

test_that("a bad thread count is an error that names the argument", {
  set.seed(64)
  X <- matrix(rnorm(20 * 3), 20, 3)
  y <- rnorm(20)
  bad <- list(0, -1, 2.5, 1025, NA, "4", c(1, 2), Inf)
  for (threads in bad) {
    expect_error(forwardsel(y, X, nperm = 9, verbose = FALSE, threads = threads),
                 "^'threads' must be NULL or a single whole number from 1 to 1024, not ",
                 info = format(threads))
    expect_error(globaltest(y, X, nperm = 9, threads = threads), "^'threads' must be NULL",
                 info = format(threads))
  }
})

test_that("the default counts the cores this process may use, capped as R CMD check and OpenMP ask", {
  skip_on_os("windows")
  counts <- function(input) {
    Sys.setenv(OMP_THREAD_LIMIT = input$omp, `_R_CHECK_LIMIT_CORES_` = input$check)
    varsift:::thread_count(NULL)
  }
  affinity <- in_fresh_r(counts, list(omp = "", check = ""))
  expect_gte(affinity, 1L)
  expect_identical(in_fresh_r(counts, list(omp = "1", check = "")), 1L)
  expect_identical(in_fresh_r(counts, list(omp = "", check = "TRUE")), min(2L, affinity))
  expect_identical(in_fresh_r(counts, list(omp = "", check = "false")), affinity)
})

test_that("a response with more columns than rows is narrowed without changing the selection", {
  set.seed(65)
  n <- 30
  X <- matrix(rnorm(n * 12), n, 12)
  Y <- X[, c(2, 7)] %*% matrix(rnorm(2 * 80), 2, 80) + matrix(rnorm(n * 80, sd = 2), n, 80)
  set.seed(66)
  sel <- forwardsel(Y, X, nperm = 99, adjR2thresh = 2, alpha = 0.5, verbose = FALSE,
                    globaltest = FALSE)
  expect_identical(attr(sel, "reduced"), as.integer(n - 1))  # the rank of the centred response
  # The same selection with the full response, straight through the library.
  tables <- varsift:::check_tables(Y, X)
  prep <- varsift:::prepare_tables(tables, list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                                                          threads = 1L))
  rows <- list(X = as.double(t(prep$X)), Y = as.double(t(prep$Y)), n = n, m = prep$m, p = ncol(Y))
  settings <- list(nperm = 99L, K = 12L, R2thresh = 0.99, adjR2thresh = 2, R2more = 0.001,
                   dfextra = 0L, alpha = 0.5)
  set.seed(66)
  full <- library_run(rows, settings)
  steps <- seq_len(nrow(sel))
  expect_identical(sel$column, full$order[steps])
  expect_identical(sel$pvalue, full$pvalue[steps])
  expect_equal(sel$R2cum, full$R2cum[steps], tolerance = 1e-10)
  expect_equal(sel$F, full$Fvalue[steps], tolerance = 1e-10)
  # Not narrowed when the response is not centred, or has fewer columns than rows.
  expect_null(attr(forwardsel(Y, X, nperm = 0, alpha = 1, K = 1, centerY = FALSE, verbose = FALSE),
                   "reduced"))
  expect_null(attr(forwardsel(Y[, 1:10], X, nperm = 0, alpha = 1, K = 1, verbose = FALSE), "reduced"))
})

test_that("the preparation narrows a wide response to the very doubles of narrowing the prepared one", {
  set.seed(68)
  n <- 40
  X <- matrix(rnorm(n * 5), n, 5)
  wide <- matrix(rnorm(n * 90), n, 90)
  cases <- list(
    plain = list(Y = wide, scaleY = FALSE),
    scaled = list(Y = wide * rep(exp(rnorm(90, sd = 3)), each = n), scaleY = TRUE),
    huge = list(Y = wide * 1e300, scaleY = FALSE),
    tiny = list(Y = wide * 1e-300, scaleY = TRUE),
    # a rescaling by division (the inverse of the divisor is not a double)
    subnormal = list(Y = wide * 1e-310, scaleY = FALSE),
    square = list(Y = wide[, 1:n], scaleY = FALSE),
    # constant columns stay (zeros once centred), and are not scaled
    constant_columns = list(Y = cbind(wide, 3, -2.5), scaleY = TRUE),
    # no variance at all: the prepared table itself, and the warning
    constant = list(Y = matrix(7, n, 60), scaleY = FALSE),
    # the columns vary, but centring leaves nothing
    centred_away = list(Y = matrix(rep(1:60, each = n), n, 60), scaleY = FALSE)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    settings <- list(centerY = TRUE, scaleY = case$scaleY, centerX = TRUE, scaleX = TRUE, threads = 3L)
    tables <- varsift:::check_tables(case$Y, X)
    prepare <- function(narrow) {
      warned <- character()
      prep <- withCallingHandlers(varsift:::prepare_tables(tables, settings, narrow = narrow),
                                  warning = function(w) {
                                    warned <<- c(warned, conditionMessage(w))
                                    invokeRestart("muffleWarning")
                                  })
      list(prep = prep, warned = warned)
    }
    fused <- prepare(TRUE)
    apart <- prepare(FALSE)
    expect_identical(fused$warned, apart$warned, info = name)
    expect_identical(fused$prep$y_constant, apart$prep$y_constant, info = name)
    expect_identical(fused$prep$p, ncol(case$Y), info = name)
    narrowed <- varsift:::narrow_response(apart$prep$Y, TRUE, 1L)
    expect_identical(unname(varsift:::library_response(fused$prep, TRUE, 3L)), unname(narrowed), info = name)
    # (A rescaling by division leaves the narrowing to narrow_response().)
    expect_identical(fused$prep$narrowed, ncol(narrowed) < ncol(case$Y) && name != "subnormal", info = name)
    if (fused$prep$narrowed) expect_identical(fused$prep$prepared_response(), apart$prep$Y, info = name)
  }
  # Not without centring (of either table), nor when asked not to.
  tables <- varsift:::check_tables(wide, X)
  for (centred in list(c(FALSE, TRUE), c(TRUE, FALSE))) {
    settings <- list(centerY = centred[1], scaleY = FALSE, centerX = centred[2], scaleX = TRUE, threads = 1L)
    expect_false(varsift:::prepare_tables(tables, settings, narrow = TRUE)$narrowed)
  }
  expect_false(varsift:::prepare_tables(tables, list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                                                     threads = 1L))$narrowed)
})

test_that("the narrowing gives the same doubles on every thread count", {
  # The cross-product YY' is shared among the threads in tiles, and from about a
  # thousand rows left the decomposition's updates and gathers too.
  set.seed(69)
  for (n in c(130, 143, 144, 200, 301, 1100)) {
    Y <- matrix(rnorm(n * 3000), n)
    Y <- Y - rep(colMeans(Y), each = n)
    whole <- .Call(varsift:::C_row_space, Y, as.integer(n), ncol(Y), 1L)
    for (threads in c(2L, 5L)) {
      expect_identical(.Call(varsift:::C_row_space, Y, as.integer(n), ncol(Y), threads), whole,
                       info = sprintf("%d rows, %d threads", n, threads))
    }
    expect_equal(tcrossprod(whole), tcrossprod(Y), tolerance = 1e-12)
  }
})

test_that("the narrowed response is a pivoted Cholesky factor of YY', of the response's rank", {
  set.seed(71)
  n <- 40L
  X <- matrix(rnorm(n * 3), n)
  # The response as the package prepares and narrows it.
  row_space <- function(Y) {
    settings <- list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE, threads = 2L)
    prep <- varsift:::prepare_tables(varsift:::check_tables(Y, X), settings, narrow = TRUE)
    varsift:::library_response(prep, TRUE, 2L)
  }
  full <- row_space(matrix(rnorm(n * 120), n))
  expect_identical(ncol(full), n - 1L)
  # Its rows, in pivot order, hold 1, 2, ... cells that are not zero: a lower trapezoid.
  expect_identical(sort(as.integer(rowSums(full != 0))), c(seq_len(n - 1L), n - 1L))
  signal <- matrix(rnorm(n * 4), n) %*% matrix(rnorm(4 * 300), 4)
  cases <- list(
    # rank 4 (centring leaves 4 of 5 directions of an intercept and four scores)
    rank_deficient = list(Y = cbind(1, signal[, 1:3]) %*% matrix(rnorm(4 * 300), 4), rank = 3L),
    rank_four = list(Y = signal, rank = 4L),
    # below rounding level of the signal: not a direction of the table
    faint_noise = list(Y = signal + 1e-14 * matrix(rnorm(n * 300), n), rank = 4L),
    # a near-constant response keeps every direction of its variation
    near_constant = list(Y = 5 + 1e-6 * matrix(rnorm(n * 300), n), rank = n - 1L)
  )
  for (name in names(cases)) {
    Y <- cases[[name]]$Y
    L <- row_space(Y)
    expect_identical(ncol(L), cases[[name]]$rank, info = name)
    # (The preparation divides Y by the power of two at or below its largest magnitude.)
    Yc <- Y - rep(colMeans(Y), each = n)
    scale <- 2^floor(log2(max(abs(Y))))
    expect_equal(tcrossprod(L) * scale^2, tcrossprod(Yc), tolerance = 1e-9, info = name)
  }
})

# The selection of a wide response through both routes: forwardsel() as called, and the
# centred response given with centerY = FALSE (never narrowed) or its narrowed table
# given so (narrowed already).
test_that("narrowing follows its count of multiply-adds, with the same selections and p-values either way", {
  # The issue's sizes: the global test and the wide selection narrow, a square response
  # does not (it saves one column of n - 1).
  expect_true(varsift:::narrowing_pays(2000, 4000, 50, 199))
  expect_true(varsift:::narrowing_pays(100, 2000, 30, 99, steps = 30, global = TRUE))
  for (n in c(1000, 2000)) expect_false(varsift:::narrowing_pays(n, n, 50, 199))
  # Worked by hand for n = 40, m = 5, p = 40, K = 1 with the global test: each column costs
  # 40 (5 + 5 nperm + 5 + nperm) multiply-adds, narrowing 40^2 40 / 2 + 2 40^3 / 3 =
  # 74666.7 and saves one column: it pays from nperm = 310 on.
  expect_false(varsift:::narrowing_pays(40, 40, 5, 309, steps = 1))
  expect_true(varsift:::narrowing_pays(40, 40, 5, 310, steps = 1))
  set.seed(72)
  n <- 40L
  X <- matrix(rnorm(n * 5), n)
  Y <- X[, c(1, 4)] %*% matrix(rnorm(2 * n), 2) + matrix(rnorm(n * n, sd = 2), n)
  Yc <- Y - rep(colMeans(Y), each = n)
  narrowed <- .Call(varsift:::C_row_space, Yc, as.integer(n), as.integer(n), 1L)
  for (nperm in c(309L, 310L)) {
    set.seed(73)
    sel <- forwardsel(Y, X, K = 1, nperm = nperm, verbose = FALSE)
    narrows <- nperm == 310L
    expect_identical(attr(sel, "reduced"), if (narrows) n - 1L)
    set.seed(73)
    other <- forwardsel(if (narrows) Yc else narrowed, X, K = 1, nperm = nperm, centerY = FALSE, verbose = FALSE)
    expect_null(attr(other, "reduced"))
    expect_identical(sel$variable, other$variable, info = nperm)
    expect_identical(sel$pvalue, other$pvalue, info = nperm)
    expect_equal(sel$R2cum, other$R2cum, tolerance = 1e-12, info = nperm)
    expect_equal(sel$F, other$F, tolerance = 1e-12, info = nperm)
    expect_identical(attr(sel, "globaltest")$pvalue, attr(other, "globaltest")$pvalue, info = nperm)
    expect_equal(attr(sel, "globaltest")$F, attr(other, "globaltest")$F, tolerance = 1e-12, info = nperm)
  }
})

test_that("globaltest() of a wide response equals that of the narrowed one and lm()'s R squared", {
  set.seed(67)
  n <- 25
  X <- matrix(rnorm(n * 4), n, 4)
  Y <- X[, 1:2] %*% matrix(rnorm(2 * 60), 2, 60) + matrix(rnorm(n * 60, sd = 3), n, 60)
  res <- globaltest(Y, X, nperm = 19)
  Yc <- scale(Y, scale = FALSE)
  expect_equal(res$R2, sum(fitted(lm(Yc ~ X))^2) / sum(Yc^2), tolerance = 1e-10)
  expect_identical(res$nresp, 60L)
})

# The variable the last step tried, by the slow and certain way: the library run again
# up to that step without permutations, which cannot stop it earlier.
rerun_step <- function(Y, X, step, dfextra = 0L) {
  tables <- varsift:::check_tables(Y, X)
  prep <- varsift:::prepare_tables(tables, list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                                                          threads = 1L))
  rows <- list(X = as.double(t(prep$X)), Y = as.double(t(prep$Y)), n = nrow(Y), m = prep$m, p = ncol(prep$Y))
  settings <- list(nperm = 0L, K = as.integer(step), R2thresh = 2, adjR2thresh = 2, R2more = 0,
                   dfextra = as.integer(dfextra), alpha = 1)
  out <- library_run(rows, settings)
  list(column = out$order[step], R2cum = out$R2cum[step], adjR2cum = out$adjR2cum[step],
       F = out$Fvalue[step])
}

test_that("the variable tried last is the one the library's scan chose, for alpha and R2more", {
  for (seed in 1:12) {
    set.seed(700 + seed)
    n <- sample(15:60, 1)
    m <- sample(4:30, 1)
    X <- matrix(rnorm(n * m), n, m)
    if (seed %% 3 == 0) X[, m] <- X[, 1]               # a copy: ties go to the lower column
    if (seed %% 4 == 0) X[, 2] <- X[, 3] + 1e-7 * rnorm(n)  # nearly collinear columns
    Y <- cbind(X[, 1] + 0.5 * rnorm(n), rnorm(n))
    set.seed(1)
    by_alpha <- forwardsel(Y, X, nperm = 19, alpha = 0.06, R2more = 0, adjR2thresh = 2, globaltest = FALSE,
                           verbose = FALSE)
    set.seed(1)
    by_gain <- forwardsel(Y, X, nperm = 19, alpha = 1, R2more = 0.05, adjR2thresh = 2, globaltest = FALSE,
                          verbose = FALSE)
    for (sel in list(by_alpha, by_gain)) {
      tried <- attr(sel, "tried")
      if (is.null(tried)) next
      expected <- rerun_step(Y, X, nrow(sel) + 1L)
      label <- sprintf("seed %d, %s", seed, attr(sel, "stop")$rule)
      expect_identical(tried$column, expected$column, info = label)
      expect_identical(tried$R2cum, expected$R2cum, info = label)
      expect_identical(tried$adjR2cum, expected$adjR2cum, info = label)
      expect_identical(tried$F, expected$F, info = label)
    }
  }
})

# Data of 200 rows and 10 candidates whose working memory with one thread (`one`) lies
# far below that with 64 (`many`); `two` is what two threads need.
memory_case <- function(seed) {
  set.seed(seed)
  X <- matrix(rnorm(200 * 10), 200, 10)
  need <- function(threads) varsift:::memory_need(200, 10, 1, 10, threads, 99)
  list(X = X, y = X[, 1] + rnorm(200), one = need(1), many = need(64), two = need(2))
}

# Sets the memory limit between what one thread and 64 need; the limit and the thread
# option are both restored when the calling test ends.
limit_between <- function(case, envir = parent.frame()) {
  old <- options(varsift.max.memory = (case$one + case$many) / 2, varsift.threads = getOption("varsift.threads"))
  do.call(on.exit, list(substitute(options(old), list(old = old)), add = TRUE), envir = envir)
}

test_that("the memory check counts the threads' scratch, and the default count gives way to it", {
  case <- memory_case(68)
  X <- case$X
  y <- case$y
  expect_gt(case$many, case$one)
  limit_between(case)
  set.seed(69)
  alone <- forwardsel(y, X, nperm = 9, verbose = FALSE, threads = 1)
  expect_error(forwardsel(y, X, nperm = 9, verbose = FALSE, threads = 64),
               "would need about [0-9.]+ MiB of working memory with 64 threads and models of up to 10 variables, more than the limit of [0-9.]+ MiB; use fewer threads")
  # Without a count given, as many threads as fit are used, and the doubles are the same.
  skip_if(varsift:::thread_count(NULL) < 2, "a single core")
  options(varsift.threads = NULL, varsift.max.memory = (case$one + case$two) / 2)
  set.seed(69)
  expect_identical(plain_table(forwardsel(y, X, nperm = 9, verbose = FALSE)), plain_table(alone))
  expect_identical(varsift:::check_memory(200, 10, 1, 10, 8, 99, chosen = FALSE)[[1]], 1L)
})

test_that("globaltest() checks the memory limit as forwardsel() does", {
  case <- memory_case(47)
  X <- case$X
  y <- case$y
  limit_between(case)
  set.seed(8); alone <- globaltest(y, X, nperm = 19, threads = 1)
  for (call in list(quote(globaltest(y, X, nperm = 19, threads = 64)),
                    quote(globaltest(y ~ ., data = data.frame(y = y, X), nperm = 19, threads = 64)))) {
    expect_error(eval(call), paste0("'X' and 'Y' are too large: 200 rows, 10 variables and 1 response column would ",
                                    "need about [0-9.]+ MiB of working memory with 64 threads"))
  }
  options(varsift.max.memory = 1024)
  expect_error(globaltest(y, X, nperm = 19, threads = 1), "more than the limit of 1.0 KiB", fixed = TRUE)
  # Without a count given, as many threads as fit are used, and the doubles are the same.
  skip_if(varsift:::thread_count(NULL) < 2, "a single core")
  options(varsift.threads = NULL, varsift.max.memory = (case$one + case$two) / 2)
  set.seed(8); fitted <- globaltest(y, X, nperm = 19)
  expect_identical(fitted[c("R2", "F", "pvalue")], alone[c("R2", "F", "pvalue")])
})

test_that("the calling thread's shares are counted only while asked, and each reading starts them again", {
  shares <- function(count) varsift:::compiled(varsift:::C_calling_shares, count)
  set.seed(3)
  X <- matrix(rnorm(60 * 6), 60)
  Y <- X[, 2] + rnorm(60)
  invisible(shares(TRUE))
  elapsed <- system.time(forwardsel(Y, X, nperm = 199, verbose = FALSE, threads = 2))[["elapsed"]]
  counted <- shares(FALSE)
  # Every test drew its orders on the calling thread, inside the call's time.
  expect_gt(counted[1], 0)
  expect_true(all(counted >= 0))
  expect_lte(sum(counted), elapsed + 0.01)
  invisible(forwardsel(Y, X, nperm = 199, verbose = FALSE, threads = 2))
  expect_identical(shares(FALSE), c(0, 0, 0))
  expect_error(shares(NA), "count must be TRUE or FALSE")
})

test_that("the model with all of many columns gives identical doubles at any thread count, and lm()'s fit", {
  # Enough columns that its decomposition shares the table of the columns left among the
  # threads, in both of the ways it does (from two threads, and from four), and that the
  # bound on its factor's inverse goes in panels; the last columns are combinations of
  # others, so that the decomposition stops inside a block of pivots.
  set.seed(65)
  n <- 700
  X <- matrix(rnorm(n * 600), n, 600)
  X[, 591:600] <- X[, 1:10] %*% matrix(rnorm(100), 10) + X[, 11:20]
  y <- X[, 3] - 0.5 * X[, 400] + rnorm(n, sd = 4)
  Y <- cbind(y, X[, 7] + rnorm(n))
  run <- function(threads) {
    set.seed(66)
    gt <- globaltest(Y, X, nperm = 19, threads = threads)
    set.seed(66)
    sel <- forwardsel(y, X, nperm = 19, K = 2, globaltest = FALSE, verbose = FALSE, threads = threads)
    list(gt = unclass(gt)[names(gt) != "call"], global = attr(sel, "global"), seed = .Random.seed)
  }
  one <- run(1)
  for (threads in list(2, 3, 5, NULL)) expect_identical(run(threads), one, info = paste("threads", format(threads)))
  expect_identical(one$global$rank, qr(scale(X, scale = FALSE))$rank)
  expect_identical(one$global$rank, 590L)
  expect_equal(one$global$R2, summary(lm(y ~ X))$r.squared, tolerance = 1e-10)
})
