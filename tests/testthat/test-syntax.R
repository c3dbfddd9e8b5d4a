# The syntax of the field's users: Condition() terms, permutations = <count>, a fitted
# model as input, formula() with Condition() for ordination functions.

syntax_data <- function(seed = 1, n = 40) {
  set.seed(seed)
  d <- data.frame(pH = rnorm(n), N = rnorm(n), P = rnorm(n), K = rnorm(n), site = factor(rep(c("a", "b"), n / 2)))
  d$y <- d$pH + 0.8 * d$N + 0.3 * d$K + rnorm(n)
  d
}

selected <- function(expr, seed = 2) {
  set.seed(seed)
  res <- expr
  list(table = plain_table(res), covariates = attr(res, "covariates"), stop = attr(res, "stop")$rule)
}

test_that("Condition() terms are covariates, as covariates = gives them, and both together are joined", {
  d <- syntax_data()
  by_condition <- selected(forwardsel(y ~ N + P + K + Condition(pH), data = d, nperm = 99, verbose = FALSE))
  by_argument <- selected(forwardsel(y ~ N + P + K, data = d, covariates = ~ pH, nperm = 99, verbose = FALSE))
  expect_identical(by_condition, by_argument)
  expect_identical(by_condition$covariates$names, "pH")
  # `.` leaves the Condition() variables out, as it leaves the response out.
  dotted <- selected(forwardsel(y ~ . + Condition(pH), data = d[c("y", "pH", "N", "P", "K")], nperm = 99, verbose = FALSE))
  expect_identical(dotted, by_argument)
  both <- selected(forwardsel(y ~ N + P + Condition(site), data = d, covariates = ~ pH, nperm = 99, verbose = FALSE))
  joined <- selected(forwardsel(y ~ N + P, data = d, covariates = ~ pH + site, nperm = 99, verbose = FALSE))
  expect_identical(both, joined)
  table <- selected(forwardsel(y ~ N + P + Condition(site), data = d, covariates = d["pH"], nperm = 99, verbose = FALSE))
  expect_identical(table$table, joined$table)
  expect_error(forwardsel(y ~ Condition(pH), data = d), "formula.*only Condition\\(\\) terms")
})

test_that("permutations = <count> is that many free permutations, and an nperm that differs is an error", {
  d <- syntax_data(3)
  expect_identical(selected(forwardsel(y ~ N + P + K, data = d, permutations = 199, verbose = FALSE)),
                   selected(forwardsel(y ~ N + P + K, data = d, nperm = 199, verbose = FALSE)))
  expect_identical(selected(forwardsel(d$y, d[c("N", "P", "K")], permutations = 99, nperm = 99, verbose = FALSE)),
                   selected(forwardsel(d$y, d[c("N", "P", "K")], nperm = 99, verbose = FALSE)))
  set.seed(4)
  g1 <- globaltest(y ~ N + P, data = d, permutations = 99)
  set.seed(4)
  g2 <- globaltest(y ~ N + P, data = d, nperm = 99)
  expect_identical(g1$pvalue, g2$pvalue)
  expect_identical(g1$nperm, 99L)
  expect_error(forwardsel(y ~ N, data = d, permutations = 99, nperm = 199),
               "permutations.*asks for 99 permutations, but nperm = 199")
  expect_error(forwardsel(y ~ N, data = d, permutations = 2.5), "permutations.*whole number")
})

test_that("a fitted model selects among its formula's terms on its call's data, with a message", {
  d <- syntax_data(5)
  fit <- lm(y ~ pH + N + P + K, data = d)
  expect_message(from_fit <- selected(forwardsel(fit, nperm = 99, verbose = FALSE)),
                 "Selecting among the terms of the lm fit's formula y ~ pH \\+ N \\+ P \\+ K, with data = d")
  expect_identical(from_fit, selected(forwardsel(y ~ pH + N + P + K, data = d, nperm = 99, verbose = FALSE)))
  # An ordination fitted with a formula, with Condition(), as rda() records its call.
  ordination <- structure(list(call = quote(rda(formula = y ~ N + P + K + Condition(pH), data = d))), class = c("rda", "cca"))
  expect_message(conditioned <- selected(forwardsel(ordination, nperm = 99, verbose = FALSE)), "rda fit")
  expect_identical(conditioned, selected(forwardsel(y ~ N + P + K, data = d, covariates = ~ pH, nperm = 99, verbose = FALSE)))
  no_data <- lm(d$y ~ d$N)
  expect_error(forwardsel(no_data), "Y.*whose call has no data argument")
})

test_that("formula(condition = TRUE) writes the covariates inside Condition(), the default as terms for lm()", {
  d <- syntax_data(6)
  set.seed(7)
  sel <- forwardsel(y ~ N + P + K + Condition(pH), data = d, nperm = 99, adjR2thresh = 2, verbose = FALSE)
  expect_gte(nrow(sel), 1L)
  expect_identical(deparse(formula(sel)), paste("y ~", paste(c("pH", sel$variable), collapse = " + ")))
  expect_identical(deparse(formula(sel, condition = TRUE)), paste("y ~", paste(c("Condition(pH)", sel$variable), collapse = " + ")))
  expect_equal(summary(lm(formula(sel), d))$r.squared,
               1 - (1 - tail(sel$R2cum, 1)) * (1 - attr(sel, "covariates")$R2), tolerance = 1e-10)
  expect_error(formula(sel, condition = NA), "condition")
})

test_that("a covariate given as a bare vector is named by its expression", {
  d <- syntax_data(8)
  pH <- d$pH
  set.seed(9)
  sel <- forwardsel(d$y, d[c("N", "P", "K")], covariates = pH, nperm = 49, verbose = FALSE)
  expect_identical(attr(sel, "covariates")$names, "pH")
  sel <- forwardsel(y ~ N + P + K, data = d, covariates = d$pH, nperm = 49, verbose = FALSE)
  expect_identical(attr(sel, "covariates")$names, "`d$pH`")
  expect_output(print(sel), "d\\$pH")
})
