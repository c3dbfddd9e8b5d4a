# The formula form, factors as indicator candidates, missing values and formula() of a
# selection, against the (Y, X) form on the same columns and against lm().

steps_of <- function(res) {
  list(table = plain_table(res), stop = attr(res, "stop"), tried = attr(res, "tried"),
       global = attr(res, "global"), globaltest = attr(res, "globaltest"))
}

select <- function(..., seed = 81) {
  set.seed(seed)
  forwardsel(..., nperm = 99, verbose = FALSE)
}

# A small data set with a factor that matters, a logical, a numeric column with a
# non-syntactic name and an unrelated number.
site_data <- function(n = 40, seed = 82) {
  set.seed(seed)
  d <- data.frame(habitat = factor(sample(c("reef", "sand", "mud"), n, TRUE), levels = c("mud", "reef", "sand")),
                  shaded = runif(n) < 0.5, `water depth` = rnorm(n), noise = rnorm(n),
                  check.names = FALSE)
  d$abundance <- 1.5 * (d$habitat == "sand") + 0.8 * d$`water depth` + rnorm(n, sd = 0.7)
  d$second <- d$abundance + rnorm(n)
  d
}

test_that("the formula form selects as the (Y, X) form on the same columns", {
  cases <- list(
    dot = list(f = Fertility ~ ., data = swiss, Y = swiss$Fertility, X = swiss[, -1]),
    some = list(f = Fertility ~ Agriculture + Education + Catholic, data = swiss,
                Y = swiss$Fertility, X = swiss[, c("Agriculture", "Education", "Catholic")]),
    cbind = list(f = cbind(mpg, qsec) ~ cyl + disp + hp + wt + am, data = mtcars,
                 Y = mtcars[, c("mpg", "qsec")], X = mtcars[, c("cyl", "disp", "hp", "wt", "am")]))
  for (case in names(cases)) {
    k <- cases[[case]]
    by_formula <- select(k$f, data = k$data)
    by_tables <- select(k$Y, k$X)
    expect_identical(steps_of(by_formula), steps_of(by_tables), info = case)
    expect_gte(nrow(by_formula), 1L)
  }
  # A matrix response from the formula's environment, and a subset as lm() takes it.
  Y <- as.matrix(mtcars[, c("mpg", "qsec")])
  expect_identical(steps_of(select(Y ~ cyl + hp + wt, data = mtcars)),
                   steps_of(select(Y, mtcars[, c("cyl", "hp", "wt")])))
  # (subset is evaluated as lm() evaluates it, so the call is made here, not through a
  # wrapper's dots.)
  set.seed(81)
  subset_res <- forwardsel(Fertility ~ ., data = swiss, subset = Catholic > 10, nperm = 99,
                           verbose = FALSE)
  expect_identical(steps_of(subset_res), steps_of(select(Fertility ~ ., data = swiss[swiss$Catholic > 10, ])))
  expect_identical(nobs(subset_res), sum(swiss$Catholic > 10))
  g1 <- { set.seed(83); globaltest(Fertility ~ ., data = swiss, nperm = 99) }
  g2 <- { set.seed(83); globaltest(swiss$Fertility, swiss[, -1], nperm = 99) }
  expect_identical(g1[c("R2", "F", "df1", "df2", "pvalue")], g2[c("R2", "F", "df1", "df2", "pvalue")])
})

test_that("a factor enters as its treatment indicators, named as model.matrix() names them", {
  d <- site_data()
  res <- select(abundance ~ habitat + shaded + `water depth` + noise, data = d, globaltest = FALSE,
                alpha = 1, adjR2thresh = Inf, R2more = 0)
  indicators <- model.matrix(~ habitat + shaded + `water depth` + noise, d)[, -1]
  expect_setequal(res$variable, c("habitatreef", "habitatsand", "shadedTRUE", "water depth", "noise"))
  # The steps are those of lm() on the indicator columns, one at a time.
  for (i in seq_len(nrow(res))) {
    columns <- indicators[, sub("^water depth$", "`water depth`", res$variable[seq_len(i)]), drop = FALSE]
    expect_equal(res$R2cum[i], summary(lm(d$abundance ~ columns))$r.squared, tolerance = 1e-10)
  }
  # Both indicators of a factor name its term; the (Y, X) form numbers them by its column.
  expect_identical(res$column[res$variable == "habitatsand"], 1L)
  by_tables <- select(d$abundance, d[c("habitat", "shaded", "water depth", "noise")], globaltest = FALSE,
                      alpha = 1, adjR2thresh = Inf, R2more = 0)
  expect_identical(steps_of(by_tables), steps_of(res))
  # A character column is a factor; a factor left with one level is constant.
  d$habitat_text <- as.character(d$habitat)
  d$one <- factor(rep("a", nrow(d)))
  expect_warning(text <- select(abundance ~ habitat_text + one, data = d, globaltest = FALSE),
                 "constant column.*'one'")
  expect_true(all(startsWith(text$variable, "habitat_text")))
})

test_that("formula() of a selection is the selected model, and lm() on it gives its last R squared", {
  d <- site_data()
  res <- select(abundance ~ ., data = d[c("abundance", "habitat", "shaded", "water depth", "noise")],
                globaltest = FALSE, alpha = 1, adjR2thresh = Inf, R2more = 0, K = 3)
  f <- formula(res)
  expect_identical(f[[2L]], quote(abundance))
  expect_true(any(grepl("`water depth`", deparse(f[[3L]]), fixed = TRUE)))
  expect_equal(summary(lm(f, d))$r.squared, res$R2cum[3], tolerance = 1e-10)
  expect_identical(length(coef(lm(f, d))), 4L)
  # The (Y, X) form writes the response as the call gave it.
  set.seed(84)
  sel <- forwardsel(swiss$Fertility, swiss[, -1], nperm = 99, verbose = FALSE)
  expect_identical(formula(sel)[[2L]], quote(swiss$Fertility))
  expect_equal(summary(lm(formula(sel), swiss))$r.squared, tail(sel$R2cum, 1), tolerance = 1e-10)
  # Nothing selected: the model with the intercept alone.
  none <- select(abundance ~ noise, data = d, alpha = 0, globaltest = FALSE)
  expect_identical(nrow(none), 0L)
  expect_identical(deparse(formula(none)), "abundance ~ 1")
})

test_that("na.omit drops every row with a missing value, records them and counts nobs after", {
  d <- site_data()
  d$noise[c(3, 17)] <- NA
  d$habitat[5] <- NA
  d$abundance[9] <- NA
  complete <- d[-c(3, 5, 9, 17), ]
  expect_warning(res <- select(abundance ~ habitat + noise + `water depth`, data = d, na.action = na.omit),
                 "4 rows with missing values left out")
  expect_identical(steps_of(res), steps_of(select(abundance ~ habitat + noise + `water depth`, data = complete)))
  expect_identical(as.vector(na.action(res)), c(3L, 5L, 9L, 17L))
  expect_s3_class(na.action(res), "omit")
  expect_identical(nobs(res), 36L)
  # The (Y, X) form, with covariates holding a missing value of their own.
  Z <- rnorm(nrow(d))
  Z[20] <- NA
  expect_warning(tables <- select(d$abundance, d[c("habitat", "noise")], covariates = Z,
                                  na.action = "na.omit"), "5 rows")
  expect_identical(as.vector(na.action(tables)), c(3L, 5L, 9L, 17L, 20L))
  # na.fail names the variable and the row.
  expect_error(select(abundance ~ habitat + noise, data = d),
               "'abundance' has missing values in 1 row, the first in row 9; na.action = na.omit leaves such rows out",
               fixed = TRUE)
  expect_error(select(d$abundance, d["noise"]), "'Y' must not contain NA")
  expect_error(select(abundance ~ noise, data = site_data(), covariates = Z),
               "'covariates' has missing values in 1 row, the first in row 20", fixed = TRUE)
})

test_that("bad formulas stop with an error that names the argument", {
  d <- site_data()
  cases <- list(
    list(quote(forwardsel(~ habitat, data = d)), "'formula' must be a two-sided formula such as y ~ x1 + x2, not ~habitat"),
    list(quote(forwardsel(abundance ~ 1, data = d)), "'formula' has no candidate variable on its right side"),
    list(quote(forwardsel(abundance ~ noise + abundance, data = d)), "'formula' has its response abundance on the right side too"),
    list(quote(forwardsel(abundance ~ habitat * noise, data = d)),
         "'formula' must list single variables, not interactions (habitat:noise): add their products to the data as columns"),
    list(quote(forwardsel(abundance ~ nowhere, data = d)), "'formula' cannot be evaluated: "),
    list(quote(forwardsel(abundance ~ noise, data = d, covariates = ~ absent)), "'covariates' cannot be evaluated: "),
    list(quote(forwardsel(abundance ~ noise, data = d, covariates = matrix(1, 3, 1))),
         "'covariates' must have as many rows as 'data': 'covariates' has 3 rows, 'data' has 40"),
    list(quote(forwardsel(habitat ~ noise, data = d)), "'Y' must be a numeric vector, matrix or data frame, not a factor"),
    list(quote(globaltest(abundance ~ 1, data = d)), "'formula' has no candidate variable on its right side"),
    list(quote(forwardsel(abundance ~ noise, data = d, nperms = 9)), "unused argument (nperms = 9)")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_true(startsWith(conditionMessage(err), case[[2]]), info = conditionMessage(err))
  }
})
