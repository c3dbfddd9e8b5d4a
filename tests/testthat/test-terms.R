# Whole terms as candidates: a factor (its treatment contrasts) or a matrix is one
# candidate of as many degrees of freedom as the rank it adds, chosen by the adjusted R
# squared of the enlarged model and tested on those degrees of freedom.

term_data <- function(seed, n = 60) {
  set.seed(seed)
  d <- data.frame(habitat = factor(sample(c("mud", "reef", "sand", "weed"), n, TRUE)), depth = rnorm(n),
                  noise = rnorm(n), slope = runif(n))
  d$y <- 1.5 * (d$habitat == "sand") - 0.8 * (d$habitat == "weed") + 0.6 * d$depth + 0.4 * d$slope^2 + rnorm(n)
  d
}

# The adjusted R squared, R squared and partial F (with its df) of adding each term to
# the model `chosen`, by lm() and anova().
lm_step <- function(d, chosen, term) {
  reduced <- stats::reformulate(c("1", chosen), response = "y")
  full <- stats::reformulate(c(chosen, term), response = "y")
  fit <- lm(full, d)
  test <- anova(lm(reduced, d), fit)
  list(adjR2 = summary(fit)$adj.r.squared, R2 = summary(fit)$r.squared, F = test$F[2], df = test$Df[2])
}

test_that("each step adds the term of highest adjusted R squared, with lm()'s R squared and anova()'s F and df", {
  for (seed in 1:3) {
    d <- term_data(seed)
    terms <- c("habitat", "depth", "noise", "poly(slope, 2)")
    set.seed(10)
    sel <- forwardsel(y ~ habitat + depth + noise + poly(slope, 2), data = d, nperm = 49, alpha = 1, R2more = 0,
                      adjR2thresh = 2, globaltest = FALSE, verbose = FALSE)
    chosen <- character()
    for (i in seq_len(nrow(sel))) {
      left <- setdiff(terms, chosen)
      steps <- lapply(left, function(t) lm_step(d, chosen, t))
      best <- left[which.max(vapply(steps, `[[`, 0, "adjR2"))]
      expected <- steps[[match(best, left)]]
      label <- sprintf("seed %d, step %d", seed, i)
      expect_identical(sel$variable[i], best, info = label)
      expect_equal(sel$R2cum[i], expected$R2, tolerance = 1e-10, info = label)
      expect_equal(sel$adjR2cum[i], expected$adjR2, tolerance = 1e-10, info = label)
      expect_equal(sel$F[i], expected$F, tolerance = 1e-10, info = label)
      expect_identical(sel$df[i], as.integer(expected$df), info = label)
      chosen <- c(chosen, best)
    }
    expect_identical(nrow(sel), length(terms))
    expect_identical(attr(sel, "candidates"), 4L)
  }
})

test_that("a factor's reference level and contrasts change nothing", {
  d <- term_data(4)
  run <- function(data) {
    set.seed(11)
    forwardsel(y ~ habitat + depth + noise, data = data, nperm = 99, alpha = 1, R2more = 0, verbose = FALSE)
  }
  base <- run(d)
  expect_true("habitat" %in% base$variable)
  others <- list(relevel = transform(d, habitat = relevel(habitat, "weed")),
                 ordered = transform(d, habitat = factor(habitat, levels = c("sand", "weed", "mud", "reef"), ordered = TRUE)),
                 character = transform(d, habitat = as.character(habitat)))
  others$sum_contrasts <- d
  contrasts(others$sum_contrasts$habitat) <- contr.sum(4)
  for (name in names(others)) {
    again <- run(others[[name]])
    expect_identical(again$variable, base$variable, info = name)
    expect_identical(again$df, base$df, info = name)
    expect_equal(again$R2cum, base$R2cum, tolerance = 1e-12, info = name)
    expect_equal(again$F, base$F, tolerance = 1e-10, info = name)
    expect_identical(again$pvalue, base$pvalue, info = name)
  }
})

test_that("the (Y, X) form takes a data frame's factor as one term and a numeric matrix column by column", {
  d <- term_data(5)
  X <- d[c("habitat", "depth", "noise")]
  set.seed(12)
  by_tables <- forwardsel(d$y, X, nperm = 49, alpha = 1, R2more = 0, adjR2thresh = 2, verbose = FALSE)
  set.seed(12)
  by_formula <- forwardsel(y ~ habitat + depth + noise, data = d, nperm = 49, alpha = 1, R2more = 0, adjR2thresh = 2,
                           verbose = FALSE)
  expect_identical(plain_table(by_tables), plain_table(by_formula))
  expect_identical(by_tables$column[by_tables$variable == "habitat"], 1L)
  # A numeric matrix: each column a candidate, with the doubles of a selection of columns.
  M <- cbind(a = d$depth, b = d$noise, c = d$slope)
  set.seed(13)
  columns <- forwardsel(d$y, M, nperm = 49, alpha = 1, R2more = 0, verbose = FALSE)
  set.seed(13)
  library_steps <- library_run(list(X = as.double(t(scale(M))), Y = as.double(t(scale(d$y, scale = FALSE))), n = 60L,
                                    m = 3L, p = 1L),
                               list(nperm = 49L, K = 3L, R2thresh = 0.99, adjR2thresh = attr(columns, "parameters")$adjR2limit,
                                    R2more = 0, dfextra = 0L, alpha = 1))
  steps <- seq_len(nrow(columns))
  expect_identical(columns$column, library_steps$order[steps])
  expect_identical(columns$pvalue, library_steps$pvalue[steps])
  expect_identical(columns$df, rep(1L, nrow(columns)))
})

test_that("K and the stop rules count terms; candidates = \"columns\" splits a factor into its levels", {
  d <- term_data(6)
  set.seed(14)
  one <- forwardsel(y ~ habitat + depth + noise, data = d, nperm = 49, alpha = 1, R2more = 0, K = 1, verbose = FALSE)
  expect_identical(nrow(one), 1L)
  expect_identical(attr(one, "stop")$rule, "K")
  set.seed(14)
  levels <- forwardsel(y ~ habitat + depth + noise, data = d, nperm = 49, alpha = 1, R2more = 0, adjR2thresh = 2,
                       candidates = "columns", verbose = FALSE)
  expect_true(all(levels$df == 1L))
  expect_true(any(startsWith(levels$variable, "habitat") & levels$variable != "habitat"))
  expect_error(forwardsel(y ~ depth, data = d, candidates = "levels"), "candidates.*must be \"terms\" or \"columns\"")
})
