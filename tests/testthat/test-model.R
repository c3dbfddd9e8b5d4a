# The selected model as a model: coef(), fitted(), residuals(), predict(), deviance()
# and df.residual() against lm() of the response on the covariates and the selected
# terms; update() against the call made anew; tidy() and glance().

# The steps of a selection without its attributes.
plain_frame <- function(x) {
  attributes(x) <- attributes(x)[c("names", "row.names")]
  class(x) <- "data.frame"
  x
}

# Data of every kind a term can be: numbers, a factor of 4 levels, a character vector,
# a logical, a matrix term, with a covariate formula and missing values.
model_data <- function(seed = 301, n = 60) {
  set.seed(seed)
  d <- data.frame(a = rnorm(n), b = rnorm(n), g = factor(sample(c("lo", "mid", "hi", "top"), n, TRUE)),
                  h = sample(c("x", "y"), n, TRUE), w = runif(n) > 0.5, z = rnorm(n), stringsAsFactors = FALSE)
  d$y <- 2 * d$a - d$b + c(lo = 0, mid = 1, hi = 2.5, top = -1)[as.character(d$g)] + 0.8 * (d$h == "y") +
    0.7 * d$z + rnorm(n, sd = 0.6)
  d$y2 <- d$a + 0.5 * d$y + rnorm(n)
  d$y3 <- -d$b + rnorm(n)
  d$a[c(3, 17)] <- NA
  d
}

# Each case: the call, the lm() fit of the same model on the same rows, and new data.
model_cases <- function() {
  d <- model_data()
  nd <- data.frame(a = c(0.3, -1, NA), b = c(1, 0, 2), g = c("hi", "lo", "top"), h = c("y", "x", "x"),
                   w = c(TRUE, FALSE, TRUE), z = c(0, 1, -1), stringsAsFactors = FALSE)
  list(
    one_column = list(
      select = quote(forwardsel(y ~ a + b + g + h + w + poly(z, 2), data = d, na.action = na.exclude,
                                nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)),
      fit = function(sel) lm(formula(sel), d, na.action = na.exclude), newdata = nd, d = d),
    covariates = list(
      select = quote(forwardsel(y ~ a + b + g + h, data = d, covariates = ~ z + w, na.action = na.omit,
                                nperm = 19, verbose = FALSE)),
      fit = function(sel) lm(formula(sel), d), newdata = nd, d = d),
    several_columns = list(
      select = quote(forwardsel(cbind(y, y2, y3) ~ a + b + g + h, data = d, subset = z > -1.5, na.action = na.omit,
                                nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)),
      fit = function(sel) lm(formula(sel), d, subset = z > -1.5), newdata = nd, d = d),
    columns_of_factors = list(
      select = quote(forwardsel(y ~ g + b, data = d, candidates = "columns", nperm = 19, alpha = 1,
                                adjR2thresh = Inf, R2more = 0, verbose = FALSE)),
      fit = function(sel) lm(formula(sel), d), newdata = nd, d = d),
    table_form = list(
      select = quote(forwardsel(d$y, d[, c("b", "g", "h", "z")], covariates = ~ z, nperm = 19, alpha = 1,
                                adjR2thresh = Inf, verbose = FALSE)),
      fit = function(sel) lm(formula(sel), data.frame(d, `d$y` = d$y, check.names = FALSE)), newdata = nd, d = d)
  )
}

test_that("coef(), fitted(), residuals(), deviance() and df.residual() are those of lm() of the selected model", {
  for (case in names(model_cases())) {
    example <- model_cases()[[case]]
    d <- example$d
    sel <- suppressWarnings(eval(example$select))
    expect_gt(nrow(sel), 1L)
    fit <- example$fit(sel)
    # (Each indicator of candidates = "columns" is named by its factor and level, as
    # the selection names it.)
    expect_equal(coef(sel), coef(fit), tolerance = 1e-10, info = case, ignore_attr = case == "columns_of_factors")
    expect_equal(fitted(sel), fitted(fit), tolerance = 1e-10, info = case)
    expect_equal(residuals(sel), residuals(fit), tolerance = 1e-10, info = case)
    expect_equal(resid(sel), residuals(fit), tolerance = 1e-10, info = case)
    expect_equal(deviance(sel), deviance(fit), tolerance = 1e-10, info = case)
    expect_identical(df.residual(sel), df.residual(fit), info = case)
    expect_identical(nobs(sel), nobs(fit), info = case)
    # The last R squared of the selection is that of the fit (given the covariates).
    if (case %in% c("one_column", "columns_of_factors")) {
      expect_equal(tail(sel$R2cum, 1), summary(fit)$r.squared, tolerance = 1e-10, info = case)
    }
  }
})

test_that("predict() rebuilds the terms of new data as predict() of lm() does", {
  for (case in names(model_cases())) {
    example <- model_cases()[[case]]
    d <- example$d
    sel <- suppressWarnings(eval(example$select))
    fit <- example$fit(sel)
    expect_equal(predict(sel, example$newdata), predict(fit, example$newdata), tolerance = 1e-10, info = case)
    # Without new data, the fitted values; on the selection's own rows, the same again.
    expect_equal(predict(sel), fitted(fit), tolerance = 1e-10, info = case)
  }
  # Factor levels are those of the selection's rows, whatever new data hold: one row of
  # a level, or a factor with its levels in another order, gives the same prediction.
  d <- model_data(302)
  sel <- suppressWarnings(forwardsel(y ~ a + g + poly(b, 2), data = d, na.action = na.omit, nperm = 19, alpha = 1,
                                     adjR2thresh = Inf, verbose = FALSE))
  expect_identical(sel$variable, c("a", "g", "poly(b, 2)")[order(match(c("a", "g", "poly(b, 2)"), sel$variable))])
  one <- data.frame(a = 1, b = 0.5, g = "top")
  reordered <- data.frame(a = c(1, 2), b = c(0.5, 0.1), g = factor(c("top", "lo"), levels = c("top", "mid", "lo", "hi")))
  fit <- lm(formula(sel), d)
  expect_equal(predict(sel, one), predict(fit, one), tolerance = 1e-10)
  expect_equal(predict(sel, reordered), predict(fit, reordered), tolerance = 1e-10)
  expect_equal(unname(predict(sel, reordered)[1]), unname(predict(sel, one)), tolerance = 1e-12)
})

test_that("predict() says what new data lack or hold that the selection never saw", {
  d <- model_data(303)
  sel <- forwardsel(y ~ b + g, data = d, covariates = ~ z, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  cases <- list(
    list(newdata = data.frame(b = 1, g = "lo"), message = "'newdata' must have the variables of the selected terms and of the covariates: 'z' is missing"),
    list(newdata = data.frame(z = 1, g = "lo"), message = "'b' is missing"),
    list(newdata = data.frame(b = 1, z = 0, g = "new"), message = "'newdata' cannot give the model's terms: factor g has new level new"),
    list(newdata = 1:3, message = "'newdata' must be a data frame, a list or a matrix of the variables, not"))
  for (case in cases) {
    err <- tryCatch(predict(sel, case$newdata), error = function(e) e)
    expect_s3_class(err, "varsift_error")
    expect_true(grepl(case$message, conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
  }
})

test_that("the (Y, X) form of a numeric table predicts from columns named as X's, or in its order", {
  set.seed(304)
  X <- matrix(rnorm(40 * 4), 40, 4)
  y <- 1.5 * X[, 2] - 2 * X[, 4] + rnorm(40, sd = 0.5)
  Z <- cbind(s = rnorm(40))
  sel <- forwardsel(y, X, covariates = Z, nperm = 19, adjR2thresh = Inf, verbose = FALSE)
  expect_identical(sort(sel$column), c(2L, 4L))
  fit <- lm(y ~ Z + X[, sel$column])
  expect_equal(unname(coef(sel)), unname(coef(fit)), tolerance = 1e-10)
  expect_identical(names(coef(sel)), c("(Intercept)", "s", paste0("X", sel$column)))
  new <- matrix(rnorm(3 * 4), 3, 4)
  manual <- drop(cbind(1, 0.5, new[, sel$column]) %*% coef(fit))
  by_name <- predict(sel, data.frame(X2 = new[, 2], X4 = new[, 4], s = 0.5))
  expect_equal(unname(by_name), manual, tolerance = 1e-10)
  expect_equal(unname(predict(sel, data.frame(X2 = new[, 2], X4 = new[, 4], s = 0.5, X1 = 9))), manual,
               tolerance = 1e-10)
  # Without column names, new data are in the order of X's columns; the covariate must
  # still be given by its name.
  no_names <- forwardsel(y, X, nperm = 19, adjR2thresh = Inf, verbose = FALSE)
  expect_equal(unname(predict(no_names, new)), unname(drop(cbind(1, new[, no_names$column]) %*% coef(no_names))),
               tolerance = 1e-10)
  expect_error(predict(sel, new), "'s' is missing")
})

test_that("a dissimilarity response is fitted as its principal coordinates", {
  set.seed(305)
  n <- 30
  env <- data.frame(u = rnorm(n), v = rnorm(n), f = factor(rep(c("p", "q", "r"), length.out = n)))
  community <- cbind(2 * env$u, env$u - env$v, as.numeric(env$f) + rnorm(n, sd = 0.3), rnorm(n))
  d <- dist(community)
  sel <- forwardsel(d ~ u + v + f, data = env, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  # Euclidean distances: the principal coordinates are the centred table turned, so the
  # fitted and residual distances are those of lm() of the table itself.
  table_fit <- lm(community ~ u + v + f, data = env)
  fitted_coordinates <- fitted(sel)
  expect_identical(dim(fitted_coordinates), c(30L, 4L))
  expect_equal(as.vector(dist(fitted_coordinates)), as.vector(dist(fitted(table_fit))), tolerance = 1e-8)
  expect_equal(as.vector(dist(residuals(sel))), as.vector(dist(residuals(table_fit))), tolerance = 1e-8)
  expect_equal(deviance(sel), sum(residuals(table_fit)^2), tolerance = 1e-8)
  expect_equal(1 - deviance(sel) / sum(scale(community, scale = FALSE)^2), tail(sel$R2cum, 1), tolerance = 1e-10)
  expect_equal(dist(predict(sel, env[1:5, ])), dist(predict(table_fit, env[1:5, ])), tolerance = 1e-8,
               ignore_attr = TRUE)
})

test_that("update() makes the selection again with the arguments changed", {
  set.seed(306)
  sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 49, verbose = FALSE)
  set.seed(307)
  again <- update(sel, alpha = 0.2, nperm = 99)
  set.seed(307)
  direct <- forwardsel(Fertility ~ ., data = swiss, nperm = 99, verbose = FALSE, alpha = 0.2)
  expect_identical(plain_frame(again), plain_frame(direct))
  expect_identical(attr(again, "parameters")$alpha, 0.2)
  expect_identical(attr(again, "call")$alpha, 0.2)
  # `.` in the new formula stands for the call's own sides: the candidates without one.
  set.seed(308)
  fewer <- update(sel, . ~ . - Education)
  expect_false("Education" %in% fewer$variable)
  expect_identical(attr(fewer, "candidates"), 4L)
  expect_identical(deparse(attr(fewer, "call")$formula), "Fertility ~ . - Education")
  expect_identical(deparse(update(sel, log(.) ~ ., evaluate = FALSE)$formula), "log(Fertility) ~ .")
  # A NULL takes an argument out; the call is given back without evaluate.
  call <- update(sel, verbose = NULL, evaluate = FALSE)
  expect_false("verbose" %in% names(call))
  expect_output(update(sel, verbose = NULL, nperm = 99), "Testing variable 1")
  expect_identical(call[[1L]], as.name("forwardsel"))
  # The table form changes its arguments, not a formula.
  set.seed(309)
  tab <- forwardsel(swiss$Fertility, swiss[, -1], nperm = 19, verbose = FALSE)
  expect_identical(attr(update(tab, X = swiss[, 2:3]), "candidates"), 2L)
  for (case in list(list(quote(update(tab, . ~ . - Education)), "'formula.' changes the formula of a selection made with one"),
                    list(quote(update(sel, . ~ ., 0.2)), "'...' must name the arguments it changes"),
                    list(quote(update(sel, ~ . - Education, evaluate = NA)), "'evaluate' must be TRUE or FALSE"),
                    list(quote(update(sel, "Education")), "'formula.' must be a formula such as . ~ . - x"))) {
    err <- tryCatch(eval(case[[1L]]), error = function(e) e)
    expect_s3_class(err, "varsift_error")
    expect_true(grepl(case[[2L]], conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
    expect_identical(conditionCall(err), case[[1L]])
  }
  # A one-sided formula keeps the response.
  expect_identical(deparse(update(sel, ~ . - Education, evaluate = FALSE)$formula), "Fertility ~ . - Education")
})

test_that("methods refuse a selection whose fit is no model of lm(), and name the data they cannot find", {
  set.seed(310)
  mixed <- forwardsel(Fertility ~ ., data = swiss, centerX = FALSE, nperm = 19, verbose = FALSE, globaltest = FALSE,
                      adjR2thresh = Inf)
  for (method in list(coef, fitted, residuals, predict, deviance)) {
    expect_error(method(mixed), "'object' was selected with centerY = TRUE and centerX = FALSE, a fit that is no model of lm()",
                 fixed = TRUE)
  }
  make <- function() {
    local_data <- swiss
    set.seed(311)
    forwardsel(Fertility ~ ., data = local_data, nperm = 19, verbose = FALSE)
  }
  far <- make()
  expect_error(coef(far), "'object' was selected from data that cannot be found here: its argument data = local_data")
  expect_error(coef(far), "call coef() where forwardsel() was called", fixed = TRUE)
})

test_that("without centring the model has no intercept", {
  set.seed(312)
  d <- data.frame(scale(swiss))
  sel <- forwardsel(Fertility ~ ., data = d, centerY = FALSE, centerX = FALSE, scaleX = FALSE, nperm = 19,
                    verbose = FALSE)
  fit <- lm(update(formula(sel), . ~ 0 + .), d)
  expect_equal(coef(sel), coef(fit), tolerance = 1e-10)
  expect_identical(df.residual(sel), df.residual(fit))
})

test_that("tidy() and glance() give the steps and the selection as one row each", {
  skip_if_not_installed("generics")
  set.seed(313)
  sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 49, verbose = FALSE)
  steps <- generics::tidy(sel)
  expect_identical(names(steps), c("step", "term", "df", "r.squared", "cum.r.squared", "cum.adj.r.squared",
                                   "statistic", "p.value"))
  expect_identical(steps$term, sel$variable)
  expect_identical(steps$statistic, sel$F)
  expect_identical(steps$p.value, sel$pvalue)
  one <- generics::glance(sel)
  fit <- summary(lm(formula(sel), swiss))
  expect_identical(nrow(one), 1L)
  expect_equal(one$r.squared, fit$r.squared, tolerance = 1e-10)
  expect_equal(one$adj.r.squared, fit$adj.r.squared, tolerance = 1e-10)
  expect_identical(one$df.residual, as.integer(fit$df[2]))
  expect_identical(one$selected, nrow(sel))
  expect_identical(one$candidates, 5L)
  expect_equal(one$global.statistic, summary(lm(Fertility ~ ., swiss))$fstatistic[["value"]], tolerance = 1e-10)
})
