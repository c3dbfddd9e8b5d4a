# Statistical validity, quick version of tools/validity.R (make validity runs the long
# one): under the null the permutation p-value of one candidate is uniform, it agrees
# with the F test of lm() and anova() on normal data, it reaches its floor for a real
# effect, and the double stopping criterion holds the family-wise error near 0.05
# where selection by alpha alone does not.

step1_pvalue <- function(y, X, nperm) {
  forwardsel(y, X, nperm = nperm, alpha = 1, K = 1, adjR2thresh = Inf, verbose = FALSE)$pvalue[1]
}
# The rate of `hits` successes out of `N` lies within the binomial 99.9% interval around `prob`.
within_binomial <- function(hits, N, prob) {
  hits >= qbinom(0.0005, N, prob) && hits <= qbinom(0.9995, N, prob)
}

test_that("one candidate under the null: uniform p-values that follow the F test of anova()", {
  set.seed(1)
  N <- 400
  n <- 15
  sims <- replicate(N, {
    x <- rnorm(n)
    y <- rnorm(n)
    c(perm = step1_pvalue(y, matrix(x), nperm = 199),
      F = anova(lm(y ~ 1), lm(y ~ x))$`Pr(>F)`[2])
  })
  for (level in c(0.05, 0.25, 0.5)) {
    expect_true(within_binomial(sum(sims["perm", ] <= level), N, level), info = level)
  }
  # Normal data: the permutation test estimates the F test's p-value, with a Monte
  # Carlo error of at most sqrt(0.25 / 200) = 0.035 per data set.
  expect_lt(mean(abs(sims["perm", ] - sims["F", ])), 0.05)
  expect_gt(cor(sims["perm", ], sims["F", ]), 0.95)
})

test_that("a real effect takes the p-value to its floor", {
  set.seed(2)
  p <- replicate(50, {
    x <- rnorm(15)
    step1_pvalue(x + rnorm(15, sd = 0.5), matrix(x), nperm = 99)
  })
  expect_gte(mean(p == 1 / 100), 0.9)
})

test_that("the double stopping criterion holds the family-wise error under the null", {
  set.seed(3)
  N <- 300
  n <- 20
  m <- 5
  outcomes <- replicate(N, {
    y <- rnorm(n)
    X <- matrix(rnorm(n * m), n, m)
    # The defaults: the global test first, then the double stopping criterion.
    double <- nrow(forwardsel(y, X, nperm = 99, verbose = FALSE)) > 0
    alone <- nrow(forwardsel(y, X, nperm = 99, alpha = 0.05, adjR2thresh = Inf,
                             globaltest = FALSE, verbose = FALSE)) > 0
    c(double = double, alone = alone)
  })
  expect_lte(sum(outcomes["double", ]), qbinom(0.9995, N, 0.05))
  # Without the global test, the best of five candidates is significant far more often.
  expect_gt(sum(outcomes["alone", ]), qbinom(0.9995, N, 0.05))
})
