# The global test that forwardsel() runs first: its draws come before the selection's,
# a p-value above alpha selects nothing, and the cases where it cannot or need not run.

gate_case <- function(seed, effect) {
  set.seed(seed)
  n <- 30
  X <- matrix(rnorm(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6)))
  list(y = effect * X[, 3] + rnorm(n), X = X)
}

without_call <- function(res) {
  attr(res, "call") <- NULL
  res
}

test_that("a significant global test draws first, then the selection goes on as without it", {
  d <- gate_case(71, effect = 1)
  set.seed(72)
  gated <- forwardsel(d$y, d$X, nperm = 99, verbose = FALSE)
  set.seed(72)
  global <- globaltest(d$y, d$X, nperm = 99)
  plain <- forwardsel(d$y, d$X, nperm = 99, verbose = FALSE, globaltest = FALSE)
  expect_gte(nrow(gated), 1)
  expect_identical(plain_table(gated), plain_table(plain))
  expect_identical(attr(gated, "stop"), attr(plain, "stop"))
  expect_identical(attr(gated, "tried"), attr(plain, "tried"))
  test <- attr(gated, "globaltest")
  expect_true(test$tested)
  for (field in c("R2", "adjR2", "F", "df1", "df2", "pvalue")) {
    expect_identical(test[[field]], global[[field]], info = field)
  }
  expect_null(attr(plain, "globaltest"))
  out <- capture.output(print(gated))
  expect_true(sprintf("Global test: R2 = %s, adjusted R2 = %s, F = %s on 6 and 23 df, p-value = %s (99 permutations)",
                      format(global$R2, digits = 4), format(global$adjR2, digits = 4),
                      format(global$F, digits = 4), format(global$pvalue, digits = 4)) %in% out)
})

test_that("a global test above alpha selects nothing and says why, with its p-value", {
  d <- gate_case(86, effect = 0)
  set.seed(74)
  lines <- capture.output(res <- forwardsel(d$y, d$X, nperm = 99))
  set.seed(74)
  global <- globaltest(d$y, d$X, nperm = 99)
  expect_gt(global$pvalue, 0.05)
  expect_identical(nrow(res), 0L)
  expect_identical(attr(res, "stop")$rule, "global")
  message <- sprintf("Nothing selected: the global test of the model with all of X is not significant (p-value = %s > alpha = 0.05)",
                     format(global$pvalue, digits = 4))
  expect_identical(attr(res, "stop")$message, message)
  expect_identical(lines, message)
  expect_null(attr(res, "tried"))
  expect_identical(attr(res, "globaltest")$pvalue, global$pvalue)
  # Past the gate, with the same draws, the best candidate would have passed alpha.
  set.seed(74)
  invisible(globaltest(d$y, d$X, nperm = 99))
  expect_gte(nrow(forwardsel(d$y, d$X, nperm = 99, verbose = FALSE, globaltest = FALSE,
                             adjR2thresh = Inf)), 1L)
  # alpha is the gate's level too.
  set.seed(74)
  expect_identical(attr(forwardsel(d$y, d$X, nperm = 99, alpha = 1, verbose = FALSE,
                                   adjR2thresh = Inf), "globaltest")$pvalue, global$pvalue)
})

test_that("a saturated global model cannot open the gate: an error, before any draw", {
  # On null data the ungated selection of a saturated set picks something most of the
  # time; with the defaults it is refused instead.
  set.seed(75)
  X <- matrix(rnorm(8 * 9), 8, 9)
  y <- X[, 2] + rnorm(8, sd = 0.2)
  set.seed(76)
  before <- .Random.seed
  expect_error(forwardsel(y, X, nperm = 19, verbose = FALSE),
               "so neither the global test nor the double stopping criterion can guard the selection", fixed = TRUE)
  expect_identical(.Random.seed, before)
  expect_error(globaltest(y, X, nperm = 19), "leaves no residual degrees of freedom, so it cannot be tested",
               fixed = TRUE)
})

test_that("a global model that explains no more than chance gets a readable stop, with or without the gate", {
  # Four unrelated candidates and a response orthogonal to them: adjusted R2 below 0.
  set.seed(77)
  X <- matrix(rnorm(20 * 4), 20, 4)
  y <- residuals(lm(rnorm(20) ~ X))
  y <- y + 1e-3 * X[, 1]
  global <- summary(lm(y ~ X))$adj.r.squared
  expect_lt(global, 0)
  for (gate in c(FALSE, TRUE)) {
    set.seed(78)
    res <- forwardsel(y, X, nperm = 19, alpha = 1, verbose = FALSE, globaltest = gate)
    expect_identical(nrow(res), 0L)
    expect_identical(attr(res, "stop")$rule, "global")
    expect_identical(attr(res, "stop")$message, sprintf(
      "Nothing to select: the model with all of X explains no more than chance (adjusted R2 = %s, at or below 0)",
      format(global, digits = 4)), info = gate)
  }
  # Without the gate no permutation ran.
  set.seed(78)
  before <- .Random.seed
  invisible(forwardsel(y, X, nperm = 19, alpha = 1, verbose = FALSE, globaltest = FALSE))
  expect_identical(.Random.seed, before)
})
