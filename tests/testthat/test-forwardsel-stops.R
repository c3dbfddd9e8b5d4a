# How each stop rule ends the selection: the accepted steps, the rule, the library's
# own line, and the variable tried last but not accepted.

# Twenty rows; u and v explain y, w adds exactly nothing (it is orthogonal to y and to
# u and v), and s adds a little.
orthogonal_design <- function() {
  set.seed(31)
  Z <- qr.Q(qr(cbind(1, matrix(rnorm(20 * 5), 20, 5))))[, -1]
  u <- Z[, 1]; v <- Z[, 2]; w <- Z[, 3]; s <- Z[, 4]
  list(X = cbind(u = u, v = v, w = w), Xs = cbind(u = u, v = v, s = s),
       y = 3 * u + 2 * v + 0.5 * Z[, 5], ys = 3 * u + 2 * v + 0.5 * Z[, 5] + 0.2 * s)
}

lm_R2 <- function(y, X) summary(lm(y ~ X))$r.squared

test_that("each rule ends the selection with its line and its accepted steps", {
  d <- orthogonal_design()
  set.seed(32)
  wide_X <- matrix(rnorm(5 * 8), 5, 8)
  wide_y <- rnorm(5)
  step1_R2 <- lm_R2(d$y, d$X[, "u"])
  cases <- list(
    alpha = list(args = list(Y = d$y, X = d$X, R2more = 0, adjR2thresh = Inf), rule = "alpha", steps = c("u", "v"),
                 line = "Procedure stopped (alpha criteria): pvalue for variable 3 is 1.000000 (superior to 0.050000)"),
    alpha_no_permutation = list(args = list(Y = d$y, X = d$X, nperm = 0), rule = "alpha",
                 steps = character(),
                 line = "Procedure stopped (alpha criteria): pvalue for variable 1 is 1.000000 (superior to 0.050000)"),
    R2more = list(args = list(Y = d$ys, X = d$Xs, alpha = 1, R2more = 0.01), rule = "R2more",
                  steps = c("u", "v"),
                  line = sprintf("Procedure stopped (R2more criteria): variable 3 explains only %f of the variance.",
                                 lm_R2(d$ys, d$Xs) - lm_R2(d$ys, d$Xs[, 1:2]))),
    K = list(args = list(Y = d$y, X = d$X, K = 1), rule = "K", steps = "u",
             line = "Procedure stopped (K criteria)"),
    R2thresh = list(args = list(Y = d$y, X = d$X, R2thresh = 0.5), rule = "R2thresh", steps = "u",
                    line = sprintf("Procedure stopped (R2thresh criteria) R2cum = %f with 1 variables (superior to 0.500000)",
                                   step1_R2)),
    adjR2thresh = list(args = list(Y = d$y, X = d$X, adjR2thresh = 0.5), rule = "adjR2thresh",
                       steps = "u",
                       line = sprintf("Procedure stopped (adjR2thresh criteria) adjR2cum = %f with 1 variables (superior to 0.500000)",
                                      summary(lm(d$y ~ d$X[, "u"]))$adj.r.squared)),
    global = list(args = list(Y = d$y, X = d$X, alpha = 1), rule = "global", steps = "u",
                  line = sprintf("Variable 2, v, would take the adjusted R squared to %.4f, above %.4f of the model with all of X: it is left out",
                                 summary(lm(d$y ~ d$X[, 1:2]))$adj.r.squared,
                                 summary(lm(d$y ~ d$X))$adj.r.squared),
                  library = sprintf("Procedure stopped (adjR2thresh criteria) adjR2cum = %f with 2 variables (superior to %f)",
                                    summary(lm(d$y ~ d$X[, 1:2]))$adj.r.squared,
                                    summary(lm(d$y ~ d$X))$adj.r.squared + sqrt(.Machine$double.eps))),
    # The library reaches its rows-minus-one rule, but its last step leaves no residual
    # degrees of freedom: that step is not accepted.
    rows = list(args = list(Y = wide_y, X = wide_X, nperm = 0, alpha = 1, R2more = 0,
                            R2thresh = 2, adjR2thresh = Inf),
                rule = "df", steps = 3L,
                library = paste("Procedure stopped: number of variables included equals number of rows minus one.",
                                "All is explained ! Redo your analysis with other parameters.")),
    all = list(args = list(Y = d$ys, X = d$Xs, alpha = 1, R2more = 0, adjR2thresh = Inf),
               rule = "all", steps = c("u", "v", "s"),
               line = "Every candidate variable was selected (3 variables)"),
    nothing = list(args = list(Y = rep(2, 20), X = d$X, adjR2thresh = Inf), rule = "nothing",
                   steps = character(),
                   line = "Nothing left to explain: no candidate variable explains any of the response")
  )
  for (case in names(cases)) {
    set.seed(33)
    args <- modifyList(list(nperm = 99, verbose = FALSE, globaltest = FALSE), cases[[case]]$args)
    res <- suppressWarnings(do.call(forwardsel, args))
    expected <- cases[[case]]
    expect_identical(attr(res, "stop")$rule, expected$rule, info = case)
    if (!is.null(expected$line)) expect_identical(attr(res, "stop")$message, expected$line, info = case)
    # The library's own lines stay as they were printed.
    if (!is.null(expected$library)) expect_identical(attr(res, "stop")$lines, expected$library, info = case)
    if (is.character(expected$steps)) expect_identical(res$variable, expected$steps, info = case)
    else expect_identical(nrow(res), expected$steps, info = case)
  }
})

test_that("the alpha rule reports the variable it rejected with its p-value", {
  d <- orthogonal_design()
  set.seed(34)
  res <- forwardsel(d$y, d$X, nperm = 99, R2more = 0, adjR2thresh = Inf, verbose = FALSE)
  tried <- attr(res, "tried")
  expect_identical(tried$variable, "w")
  expect_identical(tried$column, 3L)
  expect_identical(tried$pvalue, 1)
  expect_equal(tried$R2, 0, tolerance = 1e-12)
  expect_equal(res$pvalue, c(0.01, 0.01))

  # Without permutations the first step already fails: the variable tried is the one
  # with the highest squared correlation.
  first <- forwardsel(d$y, d$X, nperm = 0, verbose = FALSE, globaltest = FALSE)
  expect_identical(nrow(first), 0L)
  expect_identical(attr(first, "tried")$variable, colnames(d$X)[which.max(cor(d$y, d$X)^2)])
  expect_equal(attr(first, "tried")$R2cum, lm_R2(d$y, d$X[, "u"]))
})

test_that("the gain rule reports the variable that added too little, with its gain from lm()", {
  d <- orthogonal_design()
  res <- forwardsel(d$ys, d$Xs, nperm = 19, alpha = 1, R2more = 0.01, verbose = FALSE)
  tried <- attr(res, "tried")
  expect_identical(tried$variable, "s")
  expect_equal(tried$R2, lm_R2(d$ys, d$Xs) - lm_R2(d$ys, d$Xs[, 1:2]), tolerance = 1e-10)
  expect_lt(tried$R2, 0.01)
  expect_true(is.na(tried$pvalue))
})

test_that("the double stopping criterion leaves out the variable that passes the global adjusted R squared", {
  d <- orthogonal_design()
  res <- forwardsel(d$y, d$X, nperm = 19, alpha = 1, verbose = FALSE)
  global <- summary(lm(d$y ~ d$X))$adj.r.squared
  expect_equal(attr(res, "global")$adjR2, global, tolerance = 1e-10)
  expect_equal(attr(res, "global")$R2, lm_R2(d$y, d$X), tolerance = 1e-10)
  tried <- attr(res, "tried")
  expect_identical(tried$variable, "v")
  expect_gt(tried$adjR2cum, global)
  expect_equal(tried$adjR2cum, summary(lm(d$y ~ d$X[, 1:2]))$adj.r.squared, tolerance = 1e-10)
  expect_true(all(res$adjR2cum <= global))
})

test_that("a model equal to the global one up to rounding does not pass it", {
  # The fourth column repeats the first, so the model of the first three variables is
  # the model with all of X, and its adjusted R squared equals the global one.
  set.seed(35)
  X <- matrix(rnorm(30 * 3), 30, 3)
  X <- cbind(X, X[, 1])
  y <- X[, 1] + 0.8 * X[, 2] + 0.6 * X[, 3] + rnorm(30, sd = 0.3)
  res <- forwardsel(y, X, nperm = 19, alpha = 1, verbose = FALSE)
  expect_identical(attr(res, "global")$rank, 3L)
  expect_identical(nrow(res), 3L)
  expect_identical(attr(res, "stop")$rule, "R2more")
  expect_equal(res$adjR2cum[3], attr(res, "global")$adjR2, tolerance = 1e-10)
})

test_that("a saturated model with all of X is an error, unless the call selects on alpha alone", {
  set.seed(36)
  X <- matrix(rnorm(6 * 7), 6, 7)
  y <- rnorm(6)
  # Neither the global test nor the double stopping criterion can guard the selection.
  for (args in list(list(), list(globaltest = FALSE), list(adjR2thresh = 0.5))) {
    set.seed(37)
    before <- .Random.seed
    err <- tryCatch(do.call(forwardsel, c(list(y, X, nperm = 9, verbose = FALSE), args)), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), paste0(
      "^'X' is saturated: the model with all of X \\(rank 5 with 6 rows\\) leaves no residual degrees of freedom, ",
      "so neither the global test nor the double stopping criterion can guard the selection\\. ",
      "Give fewer candidate variables, or select on alpha alone with globaltest = FALSE and a numeric adjR2thresh"))
    expect_identical(.Random.seed, before)
  }
  # The explicit choice of alpha alone selects, with a warning that the result carries.
  expect_warning(res <- forwardsel(y, X, nperm = 9, verbose = FALSE, globaltest = FALSE, adjR2thresh = Inf),
                 "leaves no residual degrees of freedom: the selection ran on alpha alone")
  expect_match(attr(res, "warning"), "ran on alpha alone")
  expect_true(attr(res, "global")$saturated)
  expect_true(any(startsWith(capture.output(print(res)), "Warning: The model with all of X (rank 5 with 6 rows)")))
  # Covariates count towards the saturation.
  set.seed(38)
  Z <- matrix(rnorm(30 * 9), 30, 9)
  X <- matrix(rnorm(30 * 20), 30, 20)
  expect_error(forwardsel(rnorm(30), X, covariates = Z, nperm = 9, verbose = FALSE),
               "(rank 20 with 30 rows and covariates of rank 9) leaves no residual degrees of freedom", fixed = TRUE)
})

test_that("a constant response warns that there is nothing to explain", {
  X <- matrix(c(1, 4, 2, 8, 5, 7, 3, 6), 4, 2)
  expect_warning(res <- forwardsel(rep(1, 4), X, nperm = 0, adjR2thresh = Inf, verbose = FALSE,
                                   globaltest = FALSE),
                 "'Y' has no variance: there is nothing to explain")
  expect_identical(attr(res, "stop")$rule, "nothing")
})

test_that("a perfect fit is an error that names the columns reproducing Y, never 'not significant'", {
  # The response left among the candidates, a common slip.
  for (gate in c(TRUE, FALSE)) {
    set.seed(39)
    before <- .Random.seed
    err <- tryCatch(forwardsel(swiss$Fertility, swiss, nperm = 99, verbose = FALSE, globaltest = gate),
                    error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), paste0("^'X' reproduces 'Y' exactly: the model with all of X leaves .* of its ",
                                               "sum of squares, so no F statistic can be computed; 'Fertility' ",
                                               "reproduces 'Y' on its own"))
    expect_identical(.Random.seed, before)  # not even the global test drew
  }
  expect_error(globaltest(Fertility ~ ., data = cbind(swiss, copy = 2 * swiss$Fertility), nperm = 9),
               "'copy' reproduces 'Y' on its own", fixed = TRUE)
  # Parts of a sum: no single column, but all of them together.
  set.seed(40)
  X <- matrix(rnorm(30 * 4), 30, 4)
  expect_error(forwardsel(rowSums(X[, 1:3]), X, nperm = 9, verbose = FALSE),
               "no column does it on its own, but together they do", fixed = TRUE)
  # A fit good to a part in ten thousand is still a fit to be tested.
  y <- rowSums(X[, 1:3]) + 1e-4 * rnorm(30)
  expect_s3_class(forwardsel(y, X, nperm = 9, verbose = FALSE), "varsift_selection")
})

test_that("a statistic that cannot be computed is never reported with a small p-value", {
  # Two rows: after centring the one candidate spans all there is, so the model leaves no
  # residual degrees of freedom; the default refuses it, and alpha alone leaves it out.
  expect_error(forwardsel(c(1, 2), c(3, 5), nperm = 99, verbose = FALSE), "'X' is saturated", fixed = TRUE)
  res <- suppressWarnings(forwardsel(c(1, 2), c(3, 5), nperm = 99, verbose = FALSE, globaltest = FALSE,
                                     adjR2thresh = Inf, alpha = 1))
  expect_identical(nrow(res), 0L)
  expect_identical(attr(res, "stop")$rule, "df")
  # dfextra can take the last residual degree of freedom away at a later step.
  set.seed(41)
  X <- matrix(rnorm(10 * 3), 10, 3)
  y <- X %*% c(1, 1, 1) + rnorm(10)
  res <- forwardsel(y, X, nperm = 19, alpha = 1, adjR2thresh = Inf, R2more = 0, dfextra = 7, verbose = FALSE,
                    globaltest = FALSE)
  expect_identical(nrow(res), 1L)
  expect_true(all(is.finite(res$F)))
  expect_identical(attr(res, "stop")$rule, "df")
  expect_match(attr(res, "stop")$message, "^Variable 2, .* would leave no residual degrees of freedom")
})

test_that("the stop says what the selection is when the first variable already passes the global rule", {
  d <- orthogonal_design()
  set.seed(42)
  lines <- capture.output(res <- forwardsel(d$y, d$X[, c("u", "w")], nperm = 19, alpha = 1, K = 1,
                                            globaltest = FALSE))
  # The library's own lines stay as they are...
  expect_true("Procedure stopped (K criteria)" %in% lines)
  expect_true(any(grepl("^Procedure stopped \\(adjR2thresh criteria\\) adjR2cum = .* with 1 variables", lines)))
  # ...while the result says that nothing was selected, and why.
  expect_identical(nrow(res), 0L)
  expect_identical(attr(res, "stop")$rule, "global")
  out <- capture.output(print(res))
  expect_true(any(grepl("^Stop: The first variable, u, already takes the adjusted R squared to", out)))
  expect_true(any(grepl("double stopping criterion keeps the adjusted R squared", out, fixed = TRUE)))
  expect_false(any(grepl("K criteria", out, fixed = TRUE)))
})
