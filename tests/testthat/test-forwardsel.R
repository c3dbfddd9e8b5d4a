# forwardsel() against slow, obvious references: lm() and anova() for one response
# column, a forward selection written with lm() that maximises R squared, the sums of
# squares of a multivariate lm() and a direct call of the library for several columns.

# Settings under which only the every-variable and rows-minus-one rules can end the
# selection, and no random number is drawn (nperm = 0 makes every p-value 1).
no_stop <- list(globaltest = FALSE, nperm = 0, alpha = 1, R2thresh = 2, adjR2thresh = Inf, R2more = 0,
                verbose = FALSE)

simulated <- function(n, m, seed, p = 1, active = min(m, 4)) {
  set.seed(seed)
  X <- matrix(rnorm(n * m), n, m, dimnames = list(NULL, paste0("v", seq_len(m))))
  beta <- matrix(0, m, p)
  beta[seq_len(active), ] <- rev(seq_len(active)) / active * 2
  Y <- X %*% beta + matrix(rnorm(n * p), n, p)
  list(X = X, Y = Y)
}

# Forward selection by brute force: at each step the variable whose lm() has the
# highest R squared, with the partial F of anova() against the previous model.
lm_forward <- function(y, X, steps) {
  chosen <- integer()
  rows <- vector("list", steps)
  for (i in seq_len(steps)) {
    left <- setdiff(seq_len(ncol(X)), chosen)
    R2 <- vapply(left, function(j) summary(lm(y ~ X[, c(chosen, j)]))$r.squared, numeric(1))
    best <- left[which.max(R2)]
    full <- lm(y ~ X[, c(chosen, best)])
    reduced <- if (length(chosen)) lm(y ~ X[, chosen]) else lm(y ~ 1)
    rows[[i]] <- data.frame(column = best, R2cum = summary(full)$r.squared,
                            adjR2cum = summary(full)$adj.r.squared,
                            F = anova(reduced, full)$F[2])
    chosen <- c(chosen, best)
  }
  do.call(rbind, rows)
}

test_that("one response column: the steps of lm() and anova() over tall, square and wide tables", {
  shapes <- list(tall = c(n = 30, m = 4), square = c(n = 9, m = 8), wide = c(n = 8, m = 12))
  for (shape in names(shapes)) {
    n <- shapes[[shape]][["n"]]
    m <- shapes[[shape]][["m"]]
    d <- simulated(n, m, seed = 1)
    # Square and wide tables are saturated: they select on alpha alone, with a warning.
    res <- suppressWarnings(do.call(forwardsel, c(list(Y = d$Y[, 1], X = d$X), no_stop)))
    # As many steps as variables, or rows minus two: the step that would leave no
    # residual degrees of freedom has no F and is not accepted. lm() is compared while
    # it keeps two residual degrees of freedom.
    expect_equal(nrow(res), min(m, n - 2), info = shape)
    compared <- seq_len(min(m, n - 3))
    ref <- lm_forward(d$Y[, 1], d$X, length(compared))
    expect_identical(res$column[compared], ref$column, info = shape)
    expect_identical(res$variable[compared], colnames(d$X)[ref$column], info = shape)
    expect_equal(res$R2cum[compared], ref$R2cum, tolerance = 1e-9, info = shape)
    expect_equal(res$adjR2cum[compared], ref$adjR2cum, tolerance = 1e-9, info = shape)
    expect_equal(res$F[compared], ref$F, tolerance = 1e-8, info = shape)
    expect_equal(res$R2, diff(c(0, res$R2cum)), info = shape)
    expect_equal(attr(res, "stop")$rule, if (m < n - 1) "all" else "df", info = shape)
  }
})

test_that("the table goes to the library row after row: a non-square X keeps its columns apart", {
  # Nine rows and three columns: read column after column, the values of the third
  # variable would spread over all three, and the choice and R squared would change.
  set.seed(11)
  X <- cbind(a = rnorm(9), b = rnorm(9), c = rnorm(9))
  y <- 3 * X[, "c"] + rnorm(9, sd = 0.1)
  res <- do.call(forwardsel, c(list(Y = y, X = X, K = 1), no_stop))
  expect_identical(res$variable, "c")
  expect_identical(res$column, 3L)
  expect_equal(res$R2cum, cor(y, X[, "c"])^2, tolerance = 1e-12)
})

test_that("several response columns: a direct library call and the sums of squares of lm()", {
  d <- simulated(20, 6, seed = 2, p = 3)
  settings <- list(nperm = 99L, K = 6L, R2thresh = 0.99, adjR2thresh = 0.95, R2more = 0.001,
                   dfextra = 0L, alpha = 0.2)
  for (scaleY in c(FALSE, TRUE)) {
    set.seed(21)
    res <- forwardsel(d$Y, d$X, nperm = 99, alpha = 0.2, K = 6, adjR2thresh = 0.95,
                      scaleY = scaleY, verbose = FALSE, globaltest = FALSE)
    Xs <- scale(d$X)
    Ys <- scale(d$Y, scale = scaleY)
    set.seed(21)
    console <- capture.output(direct <- .C("forwardsel", as.double(t(Xs)), as.double(t(Ys)), 20L, 6L, 3L,
                 pvalue = double(6), order = integer(6), Fvalue = double(6), settings$nperm,
                 R2cum = double(6), adjR2cum = double(6), settings$K, settings$R2thresh,
                 settings$adjR2thresh, settings$R2more, settings$dfextra, settings$alpha,
                 PACKAGE = "varsift"))
    k <- nrow(res)
    expect_gt(k, 1)
    expect_identical(res$column, direct$order[seq_len(k)])
    expect_equal(res$pvalue, direct$pvalue[seq_len(k)])
    expect_equal(res$F, direct$Fvalue[seq_len(k)], tolerance = 1e-10)
    expect_equal(res$R2cum, direct$R2cum[seq_len(k)], tolerance = 1e-10)
    # R squared of several columns: the explained share of the summed sums of squares.
    for (i in seq_len(k)) {
      fit <- lm(Ys ~ Xs[, res$column[seq_len(i)]])
      expect_equal(res$R2cum[i], sum(fitted(fit)^2) / sum(Ys^2), tolerance = 1e-9)
    }
  }
})

test_that("names are carried through and made up where missing", {
  d <- simulated(15, 3, seed = 3)
  cases <- list(
    matrix = list(X = d$X, names = colnames(d$X)),
    unnamed = list(X = unname(d$X), names = c("X1", "X2", "X3")),
    data.frame = list(X = data.frame(alpha = d$X[, 1], beta = d$X[, 2], gamma = d$X[, 3]),
                      names = c("alpha", "beta", "gamma")),
    partly = list(X = `colnames<-`(d$X, c("first", "", NA)), names = c("first", "X2", "X3"))
  )
  for (case in names(cases)) {
    res <- do.call(forwardsel, c(list(Y = d$Y, X = cases[[case]]$X), no_stop))
    expect_setequal(res$variable, cases[[case]]$names)
    expect_identical(res$variable, cases[[case]]$names[res$column], info = case)
  }
})

test_that("constant columns of X are left out with a warning, and columns keep their numbers", {
  d <- simulated(12, 3, seed = 4)
  X <- cbind(d$X[, 1], flat = 5, d$X[, 2:3], zero = 0)
  colnames(X) <- c("p", "flat", "q", "r", "zero")
  expect_warning(res <- do.call(forwardsel, c(list(Y = d$Y, X = X), no_stop)),
                 "'X' has 2 constant columns, left out of the selection: 'flat', 'zero'")
  expect_identical(attr(res, "candidates"), 3L)
  expect_identical(attr(res, "dropped"), c("flat", "zero"))
  expect_setequal(res$column, c(1L, 3L, 4L))
  expect_identical(res$variable, colnames(X)[res$column])
  ref <- lm_forward(d$Y[, 1], X[, c(1, 3, 4)], 3)
  expect_identical(res$column, c(1L, 3L, 4L)[ref$column])
})

test_that("verbose = TRUE shows the library's lines as they come; verbose = FALSE prints nothing", {
  d <- simulated(15, 3, seed = 5)
  expect_silent(forwardsel(d$Y, d$X, nperm = 9, K = 2, verbose = FALSE))
  lines <- capture.output(res <- forwardsel(d$Y, d$X, nperm = 9, alpha = 1, K = 2, adjR2thresh = Inf))
  expect_identical(lines, c("Testing variable 1", "Testing variable 2",
                            "Procedure stopped (K criteria)"))
  expect_identical(attr(res, "stop")$message, "Procedure stopped (K criteria)")
  expect_identical(sink.number(), 0L)
})

test_that("set.seed() reproduces the p-values and another seed changes them", {
  # Weak effects, so that the p-values are not all at their floor of 1 / (nperm + 1).
  set.seed(6)
  X <- matrix(rnorm(25 * 4), 25, 4)
  y <- 0.4 * X[, 1] + 0.3 * X[, 2] + rnorm(25)
  run <- function(seed) {
    set.seed(seed)
    forwardsel(y, X, nperm = 99, alpha = 1, R2more = 0, adjR2thresh = Inf, verbose = FALSE)
  }
  first <- run(1)
  expect_identical(run(1), first)
  other <- run(2)
  expect_identical(other$column, first$column)
  expect_identical(other$F, first$F)
  expect_false(identical(other$pvalue, first$pvalue))
  expect_true(all(first$pvalue >= 1 / 100 & first$pvalue <= 1))
})

test_that("dfextra takes degrees of freedom from the partial F only", {
  d <- simulated(20, 3, seed = 7)
  base <- do.call(forwardsel, c(list(Y = d$Y, X = d$X), no_stop))
  extra <- do.call(forwardsel, c(list(Y = d$Y, X = d$X, dfextra = 2), no_stop))
  expect_identical(extra$column, base$column)
  expect_identical(extra$adjR2cum, base$adjR2cum)
  i <- seq_len(nrow(base))
  expect_equal(extra$F, extra$R2 / ((1 - extra$R2cum) / (20 - i - 2 - 1)))
})
