# Data of any finite magnitude give the selection of the same data near 1: the R layer
# brings each column of X and the response as a whole near 1 by powers of two before
# any sum of squares, and no statistic depends on those factors.

# The call and the checksum of the tables name the data, which differ by design.
drop_call <- function(res) {
  attr(res, "call") <- NULL
  attr(res, "checksum") <- NULL
  res
}

select <- function(Y, X, seed = 5) {
  set.seed(seed)
  drop_call(forwardsel(Y, X, nperm = 49, verbose = FALSE))
}

test_that("powers of two on X's columns and on Y change nothing at all", {
  set.seed(31)
  X <- matrix(rnorm(30 * 4), 30)
  Y <- cbind(X[, 2] - X[, 4], X[, 2]) + matrix(rnorm(60), 30)
  reference <- select(Y, X)
  expect_gte(nrow(reference), 1)
  for (k in c(-1000, -500, 500, 1000)) {
    expect_identical(select(Y * 2^k, X), reference, label = sprintf("Y * 2^%d", k))
    expect_identical(select(Y, sweep(X, 2, 2^c(k, -k, 3, 0), "*")), reference,
                     label = sprintf("X columns * 2^(%d, %d, 3, 0)", k, -k))
  }
})

test_that("values near 1e-300 or 1e300 select as the same data near 1", {
  set.seed(32)
  X <- matrix(rnorm(25 * 3), 25)
  y <- 2 * X[, 1] + rnorm(25)
  reference <- select(y, X)
  for (s in c(1e-300, 1e-160, 1e160, 1e300)) {
    res <- select(y * s, X * s)
    expect_identical(res$column, reference$column, label = format(s))
    expect_equal(res$R2cum, reference$R2cum, tolerance = 1e-12, label = format(s))
    expect_equal(res$F, reference$F, tolerance = 1e-10, label = format(s))
    set.seed(9)
    g <- globaltest(y * s, X * s, nperm = 19)
    set.seed(9)
    g1 <- globaltest(y, X, nperm = 19)
    expect_equal(g$R2, g1$R2, tolerance = 1e-12, label = format(s))
    expect_identical(g$pvalue, g1$pvalue, label = format(s))
  }
})

test_that("unscaled columns the decomposition cannot use are named in a warning", {
  set.seed(33)
  X <- cbind(a = rnorm(20), tiny = rnorm(20) * 1e-7, huge = rnorm(20) * 1e200)
  y <- X[, "a"] + rnorm(20)
  expect_warning(res <- forwardsel(y, X, nperm = 9, scaleX = FALSE, alpha = 1, verbose = FALSE),
                 "2 columns whose sum of squares is at most 1e-11 or too large to compute.*'tiny', 'huge'")
  expect_false(any(c("tiny", "huge") %in% res$variable))
  expect_silent(forwardsel(y, X, nperm = 9, verbose = FALSE))
})
