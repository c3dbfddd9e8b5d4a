# One rank rule for the model with all of X (globaltest()'s df1, a selection's global
# model), the covariates, the exact-fit check and the steps: a direction of the prepared
# table counts when its sum of squares (a squared singular value) is above the floor of
# 1e-11. Checked against the singular values of the prepared tables computed here, on
# near-collinear tables, scaled and in their own units.

rank_floor <- 1e-11
floor_count <- function(M) sum(svd(M, 0L, 0L)$d^2 > rank_floor)
# How many powers of ten the squared singular values (and `also`) keep from the floor: a
# fixture that sits on it would test rounding, not the rule.
floor_margin <- function(M, also = numeric()) min(abs(log10(c(svd(M, 0L, 0L)$d^2, also) / rank_floor)))
# The columns centred and, with `scale`, scaled to unit variance.
prepared <- function(X, scale) {
  X <- sweep(X, 2L, colMeans(X))
  if (scale) sweep(X, 2L, apply(X, 2L, sd), "/") else X
}
# A selection that only the degrees of freedom stop.
open_selection <- function(...) {
  suppressWarnings(forwardsel(..., nperm = 19, alpha = 1, R2thresh = 2, adjR2thresh = Inf, R2more = 0,
                              verbose = FALSE))
}
# What the rule gives a selection and the global test: the global model's rank, the
# degrees of freedom the steps took and the rule that stopped them, and df1.
ranks_of <- function(Y, X, scale, covariates = NULL) {
  sel <- open_selection(Y, X, scaleX = scale, covariates = covariates)
  test <- suppressWarnings(globaltest(Y, X, nperm = 19, scaleX = scale, covariates = covariates))
  list(global = attr(sel, "global")$rank, taken = sum(sel$df), stop = attr(sel, "stop")$rule, df1 = test$df1,
       covariates = attr(sel, "covariates")$rank, test_covariates = test$covariates$rank, dropped = attr(sel, "dropped"))
}

set.seed(1)
n <- 40
x1 <- rnorm(n); x2 <- rnorm(n); e <- rnorm(n)
y <- x1 + 0.5 * x2 + rnorm(n)
x3 <- rnorm(n)
near_sum <- function(noise, units = 1) units * cbind(x1, x2, sum = x1 + x2 + noise * e)

test_that("near-collinear tables: the global rank, df1 and the steps' degrees of freedom are the floor's count", {
  cases <- list(
    list("sum plus 1e-5 noise", near_sum(1e-5), TRUE, 3L),
    list("sum plus 1e-6 noise", near_sum(1e-6), TRUE, 2L),
    list("sum plus 1e-7 noise", near_sum(1e-7), TRUE, 2L),
    list("sum plus 1e-5 noise, own units", near_sum(1e-5), FALSE, 3L),
    list("sum plus 1e-6 noise, units of 100", near_sum(1e-6, 100), FALSE, 3L),
    list("sum plus 1e-5 noise, units of 1/100", near_sum(1e-5, 0.01), FALSE, 2L),
    list("duplicated column", cbind(x1, x2, copy = x1), TRUE, 2L),
    list("duplicated column, own units", cbind(x1, x2, copy = x1), FALSE, 2L),
    list("combination plus 1e-3 noise", cbind(x1, x2, x3, x1 - 2 * x2 + 0.5 * x3 + 1e-3 * e), TRUE, 4L),
    list("combination plus 1e-6 noise", cbind(x1, x2, x3, x1 - 2 * x2 + 0.5 * x3 + 1e-6 * e), TRUE, 3L),
    list("combination plus 1e-8 noise, own units", cbind(x1, x2, x3, x1 - 2 * x2 + 0.5 * x3 + 1e-8 * e), FALSE, 3L),
    list("exact combination, own units", cbind(x1, x2, x3, x1 - 2 * x2 + 0.5 * x3), FALSE, 3L)
  )
  for (case in cases) {
    name <- case[[1]]; X <- case[[2]]; scale <- case[[3]]
    P <- prepared(X, scale)
    expect_gt(floor_margin(P), 0.1)
    count <- floor_count(P)
    expect_identical(count, case[[4]], info = name)
    got <- ranks_of(y, X, scale)
    expect_identical(got$global, count, info = name)
    expect_identical(got$df1, count, info = name)
    expect_identical(got$taken, count, info = name)
    expect_identical(got$stop, if (count < ncol(X)) "df" else "all", info = name)
  }
})

test_that("a table wider than its rows counts its directions by the same floor", {
  set.seed(6)
  rows <- 20
  base <- matrix(rnorm(rows * 5), rows, 5)
  W <- base %*% matrix(rnorm(5 * 30), 5, 30)  # rank 5 in 30 columns
  noise <- rnorm(rows)
  response <- base[, 1] + rnorm(rows)
  for (case in list(list(1e-4, 6L), list(1e-7, 5L), list(0, 5L))) for (scale in c(TRUE, FALSE)) {
    X <- W
    X[, 30] <- X[, 30] + case[[1]] * noise
    info <- sprintf("noise %g, scaleX = %s", case[[1]], scale)
    P <- prepared(X, scale)
    squares <- svd(P, 0L, 0L)$d^2
    expect_gt(min(abs(log10(squares[squares > 1e-20] / rank_floor))), 0.1)
    count <- floor_count(P)
    expect_identical(count, case[[2]], info = info)
    got <- ranks_of(response, X, scale)
    expect_identical(c(got$global, got$df1, got$taken), rep(count, 3), info = info)
  }
})

test_that("a direction above the floor within the rounding of a large table's pivots is kept", {
  set.seed(5)
  rows <- 2000
  X <- matrix(rnorm(rows * 100), rows, 100)
  response <- X[, 1] + X[, 2] + rnorm(rows)
  X[, 100] <- X[, 1] + 1.2e-7 * rnorm(rows)  # a smallest sum of squares of 1.4e-11
  expect_gt(floor_margin(prepared(X, TRUE)), 0.1)
  expect_identical(floor_count(prepared(X, TRUE)), 100L)
  test <- globaltest(response, X, nperm = 19)
  expect_identical(c(test$df1, test$df2), c(100L, as.integer(rows - 101)))
  expect_identical(attr(forwardsel(response, X, nperm = 19, K = 1, verbose = FALSE), "global")$rank, 100L)
  # The fit is that of all 100 columns, which lm() keeps too, not that of 99.
  expect_equal(test$R2, summary(lm(response ~ X))$r.squared, tolerance = 1e-5)
  expect_gt(test$R2 - summary(lm(response ~ X[, -100]))$r.squared, 2e-4)
})

test_that("a factor whose indicators sum to another column counts the rank they span", {
  set.seed(2)
  f <- factor(rep(c("a", "b", "c", "d"), length.out = n))
  w <- rnorm(n)
  noise <- rnorm(n)
  response <- as.numeric(f) + w + rnorm(n)
  for (case in list(list(0, 4L), list(1e-7, 4L), list(1e-4, 5L))) for (scale in c(TRUE, FALSE)) {
    d <- data.frame(response, f, x = (f == "b") + (f == "c") + case[[1]] * noise, w)
    P <- prepared(model.matrix(~ f + x + w, d)[, -1], scale)
    info <- sprintf("noise %g, scaleX = %s", case[[1]], scale)
    expect_gt(floor_margin(P), 0.1)
    count <- floor_count(P)
    expect_identical(count, case[[2]], info = info)
    sel <- open_selection(response ~ f + x + w, data = d, scaleX = scale)
    expect_identical(attr(sel, "global")$rank, count, info = info)
    expect_identical(sum(sel$df), count, info = info)
    expect_identical(globaltest(response ~ f + x + w, data = d, nperm = 19, scaleX = scale)$df1, count, info = info)
  }
})

test_that("covariates have the rank their table gets as X, by the same floor", {
  set.seed(3)
  z1 <- rnorm(n); z2 <- rnorm(n); noise <- rnorm(n); c1 <- rnorm(n); c2 <- rnorm(n)
  response <- z1 + c1 + rnorm(n)
  for (case in list(list(1e-5, 3L), list(1e-6, 2L), list(1e-7, 2L))) for (scale in c(TRUE, FALSE)) {
    Z <- cbind(z1, z2, z3 = z1 + z2 + case[[1]] * noise)
    info <- sprintf("noise %g, scaleX = %s", case[[1]], scale)
    expect_gt(floor_margin(prepared(Z, scale)), 0.1)
    count <- floor_count(prepared(Z, scale))
    expect_identical(count, case[[2]], info = info)
    got <- ranks_of(response, cbind(c1, c2), scale, covariates = Z)
    expect_identical(got$covariates, count, info = info)
    expect_identical(got$test_covariates, count, info = info)
    expect_identical(globaltest(response, Z, nperm = 19, scaleX = scale)$df1, count, info = info)
    # The residual degrees of freedom count the rank, as lm() on the kept columns does.
    test <- globaltest(response, cbind(c1, c2), covariates = Z, nperm = 19, scaleX = scale)
    expect_identical(test$df2, as.integer(n - 1 - count - 2), info = info)
    kept <- if (count == 3L) Z else Z[, 1:2]
    expect_equal(test$F, anova(lm(response ~ kept), lm(response ~ kept + c1 + c2))$F[2], tolerance = 1e-6, info = info)
  }
})

test_that("candidates collinear with the covariates: left out by the floor, counted by it", {
  set.seed(4)
  z <- rnorm(n); c1 <- rnorm(n); c2 <- rnorm(n); noise <- rnorm(n)
  response <- z + c1 + rnorm(n)
  for (noise_size in c(1e-3, 3e-7, 1e-8)) for (scale in c(TRUE, FALSE)) for (kind in c("2 z", "z + c1")) {
    near <- if (kind == "2 z") 2 * z else z + c1
    X <- cbind(c1, c2, near = near + noise_size * noise)
    info <- sprintf("%s plus %g noise, scaleX = %s", kind, noise_size, scale)
    # The candidates as the selection sees them: their residuals on the covariates,
    # those with no sum of squares above the floor left out, scaled again.
    P <- prepared(X, scale)
    basis <- svd(prepared(cbind(z), scale))$u
    left <- P - basis %*% crossprod(basis, P)
    squares <- colSums(left^2)
    kept <- left[, squares > rank_floor, drop = FALSE]
    if (scale) kept <- sweep(kept, 2L, apply(kept, 2L, sd), "/")
    expect_gt(floor_margin(kept, squares), 0.1)
    count <- floor_count(kept)
    got <- ranks_of(response, X, scale, covariates = cbind(z))
    expect_identical(got$dropped, colnames(X)[squares <= rank_floor], info = info)
    expect_identical(got$global, count, info = info)
    expect_identical(got$df1, count, info = info)
    expect_identical(got$taken, count, info = info)
  }
})

test_that("the exact-fit check sees the columns as the rule keeps them", {
  X <- near_sum(1e-6)
  # Y along the noise that the rule drops: X reproduces it only through a direction the
  # steps never take, so it is no exact fit; the model is that of the two columns.
  test <- globaltest(e, X, nperm = 19)
  expect_identical(test$df1, 2L)
  expect_equal(test$R2, summary(lm(e ~ x1 + x2))$r.squared, tolerance = 1e-4)
  # Y in the kept span is reproduced: an error, as for any exact fit.
  expect_error(globaltest(x1 + x2, X, nperm = 19), "'X' reproduces 'Y' exactly", fixed = TRUE)
  expect_error(forwardsel(x1 + x2, X, nperm = 19, verbose = FALSE), "'X' reproduces 'Y' exactly", fixed = TRUE)
})
