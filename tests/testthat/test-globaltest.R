# globaltest() against lm(): the overall F for one response column, the summed sums
# of squares for several, and a permutation loop written with lm() for the p-value.

test_that("one response column: R squared, adjusted R squared and F of lm()", {
  shapes <- list(tall = c(n = 40, m = 3), few_rows = c(n = 8, m = 5))
  for (shape in names(shapes)) {
    n <- shapes[[shape]][["n"]]
    m <- shapes[[shape]][["m"]]
    set.seed(51)
    X <- matrix(rnorm(n * m), n, m)
    y <- X[, 1] + rnorm(n)
    res <- globaltest(y, X, nperm = 19)
    fit <- summary(lm(y ~ X))
    expect_equal(res$R2, fit$r.squared, tolerance = 1e-10, info = shape)
    expect_equal(res$adjR2, fit$adj.r.squared, tolerance = 1e-10, info = shape)
    expect_equal(c(res$F, res$df1, res$df2), unname(fit$fstatistic), tolerance = 1e-10,
                 info = shape)
    expect_equal(res$F, anova(lm(y ~ 1), lm(y ~ X))$F[2], tolerance = 1e-10, info = shape)
  }
})

test_that("the p-value is that of a permutation loop over the rows of Y with lm()", {
  # The test shuffles the rows as a Fisher-Yates shuffle that continues from the order
  # the last one left, each index drawn as sample() draws one. Fifteen rows; and four,
  # whose 24 orders make the identity come back, so that a permuted F equal to the
  # observed one must count.
  shuffles <- function(n, count) {
    order <- seq_len(n)
    orders <- matrix(0L, n, count)
    for (t in seq_len(count)) {
      for (i in rev(seq_len(n - 1))) {
        j <- sample.int(i + 1L, 1L)
        order[c(i + 1L, j)] <- order[c(j, i + 1L)]
      }
      orders[, t] <- order
    }
    orders
  }
  for (n in c(15, 4)) {
    set.seed(52)
    X <- matrix(rnorm(n * 2), n, 2)
    y <- 0.3 * X[, 1] + rnorm(n)
    set.seed(53)
    res <- globaltest(y, X, nperm = 99)
    after <- .Random.seed
    observed <- summary(lm(y ~ X))$fstatistic[["value"]]
    set.seed(53)
    orders <- shuffles(n, 99)
    expect_identical(.Random.seed, after, info = n)  # the same draws, no more
    permuted <- apply(orders, 2, function(o) summary(lm(y[o] ~ X))$fstatistic[["value"]])
    # The identity reproduces the observed F exactly in the test's own arithmetic; lm()
    # agrees with it only to rounding.
    same <- apply(orders, 2, identical, seq_len(n))
    expect_identical(res$pvalue, (sum(permuted >= observed * (1 - 1e-12) | same) + 1) / 100, info = n)
    expect_gt(res$pvalue, 1 / 100)
    if (n == 4) expect_gt(sum(same), 0)
  }
})

test_that("the observed order among the permutations counts, whichever table the test moves", {
  # The permuted statistics move the rows of the response when it is narrower than the
  # model (the bases when it is not), and a wide model's observed statistic is computed
  # by several threads at once: given back the observed order, every way must reach it.
  shapes <- list(c(n = 120, m = 60, p = 3), c(n = 120, m = 70, p = 70), c(n = 30, m = 2, p = 5))
  for (shape in shapes) {
    set.seed(56)
    X <- matrix(rnorm(shape[["n"]] * shape[["m"]]), shape[["n"]])
    Y <- X[, 1:2] %*% matrix(0.05, 2, shape[["p"]]) + matrix(rnorm(shape[["n"]] * shape[["p"]]), shape[["n"]])
    others <- t(replicate(6, sample.int(shape[["n"]])))
    orders <- rbind(matrix(seq_len(shape[["n"]]), 3, shape[["n"]], byrow = TRUE), others)
    Yc <- scale(Y, scale = FALSE)
    F_of <- function(rows) {
      R2 <- sum(fitted(lm(Yc[rows, , drop = FALSE] ~ X))^2) / sum(Yc^2)
      (R2 / shape[["m"]]) / ((1 - R2) / (shape[["n"]] - shape[["m"]] - 1))
    }
    observed <- F_of(seq_len(shape[["n"]]))
    beyond <- sum(apply(others, 1, F_of) >= observed)
    for (threads in c(1L, 4L)) {
      res <- globaltest(Y, X, permutations = orders, threads = threads)
      expect_identical(res$pvalue, (beyond + 3 + 1) / 10, info = paste(shape, collapse = " "))
    }
  }
})

test_that("several response columns: the explained share of the summed sums of squares", {
  set.seed(54)
  X <- matrix(rnorm(25 * 3), 25, 3)
  Y <- cbind(X[, 1] + rnorm(25), X[, 2] - X[, 3] + rnorm(25), rnorm(25))
  res <- globaltest(Y, X, nperm = 9)
  Yc <- scale(Y, scale = FALSE)
  R2 <- sum(fitted(lm(Yc ~ X))^2) / sum(Yc^2)
  expect_equal(res$R2, R2, tolerance = 1e-10)
  expect_equal(res$F, (R2 / 3) / ((1 - R2) / (25 - 3 - 1)), tolerance = 1e-10)
  Ys <- scale(Y)
  scaled <- globaltest(Y, X, nperm = 9, scaleY = TRUE)
  expect_equal(scaled$R2, sum(fitted(lm(Ys ~ X))^2) / sum(Ys^2), tolerance = 1e-10)
})

test_that("redundant columns cost no degrees of freedom", {
  set.seed(55)
  X <- matrix(rnorm(20 * 2), 20, 2)
  y <- X[, 1] + rnorm(20)
  set.seed(1)
  plain <- globaltest(y, X, nperm = 19)
  set.seed(1)
  doubled <- globaltest(y, cbind(X, X[, 2] * 3), nperm = 19)
  expect_identical(doubled$df1, 2L)
  expect_equal(doubled[c("R2", "adjR2", "F", "pvalue")], plain[c("R2", "adjR2", "F", "pvalue")],
               tolerance = 1e-10)
})

test_that("set.seed() reproduces the p-value, another seed changes it, and it stays a probability", {
  set.seed(56)
  X <- matrix(rnorm(12 * 2), 12, 2)
  y <- 0.4 * X[, 1] + rnorm(12)
  p_of <- function(seed, nperm = 99) { set.seed(seed); globaltest(y, X, nperm = nperm)$pvalue }
  expect_identical(p_of(1), p_of(1))
  expect_false(identical(p_of(1), p_of(2)))
  expect_identical(p_of(1, nperm = 0), 1)
  for (seed in 1:5) {
    p <- p_of(seed, nperm = 19)
    expect_true(p >= 1 / 20 && p <= 1)
  }
  strong <- 5 * X[, 1] + rnorm(12, sd = 0.01)
  set.seed(3)
  expect_identical(globaltest(strong, X, nperm = 99)$pvalue, 0.01)
})

test_that("the global test and the first selection step agree on a single variable", {
  # With one column in X the global model is the first step of the selection, and both
  # shuffle the rows of the same response.
  set.seed(57)
  x <- rnorm(18)
  y <- 0.3 * x + rnorm(18)
  res <- globaltest(y, x, nperm = 0)
  step <- forwardsel(y, x, nperm = 0, alpha = 1, verbose = FALSE)
  expect_equal(c(res$R2, res$adjR2, res$F), c(step$R2cum, step$adjR2cum, step$F),
               tolerance = 1e-10)
})
