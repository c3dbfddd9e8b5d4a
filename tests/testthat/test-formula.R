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

test_that("with candidates = \"columns\" every level of a factor is a candidate of its own, so the order of the levels changes nothing", {
  d <- site_data()
  res <- select(abundance ~ habitat + shaded + `water depth` + noise, data = d, globaltest = FALSE,
                alpha = 1, adjR2thresh = Inf, R2more = 0, candidates = "columns")
  # Each level against the rest; a logical is its indicator of TRUE.
  indicators <- cbind(habitatmud = d$habitat == "mud", habitatreef = d$habitat == "reef",
                      habitatsand = d$habitat == "sand", shadedTRUE = d$shaded,
                      `water depth` = d$`water depth`, noise = d$noise)
  expect_true(all(res$variable %in% colnames(indicators)))
  expect_true("habitatsand" %in% res$variable)  # the level that matters, whatever the reference
  # The steps are those of lm() on the indicator columns, one at a time.
  for (i in seq_len(nrow(res))) {
    columns <- indicators[, res$variable[seq_len(i)], drop = FALSE]
    expect_equal(res$R2cum[i], summary(lm(d$abundance ~ columns))$r.squared, tolerance = 1e-10)
  }
  # The indicators of a factor name its term; the (Y, X) form numbers them by its column.
  expect_identical(res$column[res$variable == "habitatsand"], 1L)
  by_tables <- select(d$abundance, d[c("habitat", "shaded", "water depth", "noise")], globaltest = FALSE,
                      alpha = 1, adjR2thresh = Inf, R2more = 0, candidates = "columns")
  expect_identical(steps_of(by_tables), steps_of(res))
  # Another reference level, or an ordered factor: the same selection.
  for (levels in list(c("sand", "mud", "reef"), c("reef", "sand", "mud"))) {
    other <- d
    other$habitat <- factor(other$habitat, levels = levels, ordered = identical(levels[1], "reef"))
    again <- select(abundance ~ habitat + shaded + `water depth` + noise, data = other, globaltest = FALSE,
                    alpha = 1, adjR2thresh = Inf, R2more = 0, candidates = "columns")
    # Once one level is in, the other two give one model with the intercept: a tie in
    # real arithmetic, which goes to the earlier column, so the level taken may differ.
    as_factor <- function(v) sub("^habitat.*", "habitat", v)
    expect_identical(as_factor(again$variable), as_factor(res$variable), info = paste(levels, collapse = " "))
    expect_equal(again$R2cum, res$R2cum, tolerance = 1e-12)
    expect_identical(again$pvalue, res$pvalue)
  }
  # With the defaults too (relevel() is the usual way to move the reference).
  d$habitat <- relevel(d$habitat, "sand")
  expect_identical(steps_of(select(abundance ~ ., data = d[c("abundance", "habitat", "shaded", "noise")],
                                   candidates = "columns"))$table,
                   steps_of(select(abundance ~ ., data = site_data()[c("abundance", "habitat", "shaded", "noise")],
                                   candidates = "columns"))$table)
  # A character column is a factor; a factor left with one level is constant.
  d$habitat_text <- as.character(d$habitat)
  d$one <- factor(rep("a", nrow(d)))
  expect_warning(text <- select(abundance ~ habitat_text + one, data = d, globaltest = FALSE, candidates = "columns"),
                 "constant column.*'one'")
  expect_true(all(startsWith(text$variable, "habitat_text")))
})

test_that("names that would clash are made unique, and formula() writes each term by its step", {
  set.seed(85)
  n <- 40
  d <- data.frame(f = factor(sample(c("1", "2", "3"), n, TRUE)), f1 = rnorm(n), other = rnorm(n))
  d$y <- 2 * (d$f == "1") + 1.5 * d$f1 + rnorm(n, sd = 0.5)
  res <- select(y ~ f + f1 + other, data = d, globaltest = FALSE, alpha = 1, adjR2thresh = Inf, K = 2,
                candidates = "columns")
  expect_false(anyDuplicated(c(res$variable, attr(res, "tried")$variable)) > 0)
  expect_setequal(res$variable, c("f1", "f1.1"))
  f <- formula(res)
  expect_equal(summary(lm(f, d))$r.squared, tail(res$R2cum, 1), tolerance = 1e-10)
  expect_identical(length(attr(terms(f), "term.labels")), 2L)
})

test_that("formula() of a selection is the selected model, and lm() on it gives its last R squared", {
  d <- site_data()
  res <- select(abundance ~ ., data = d[c("abundance", "habitat", "shaded", "water depth", "noise")],
                globaltest = FALSE, alpha = 1, adjR2thresh = Inf, R2more = 0, K = 3)
  f <- formula(res)
  expect_identical(f[[2L]], quote(abundance))
  expect_true(any(grepl("`water depth`", deparse(f[[3L]]), fixed = TRUE)))
  expect_equal(summary(lm(f, d))$r.squared, res$R2cum[3], tolerance = 1e-10)
  # A factor is one term of its contrasts' columns.
  expect_identical(length(coef(lm(f, d))), 1L + sum(res$df))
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
    list(quote(forwardsel(abundance ~ noise, data = d, nperms = 9)), "unused argument: nperms"),
    list(quote(forwardsel(abundance ~ noise, data = d, weights = noise, offset = 1:40)),
         "unused arguments: weights, offset"),
    list(quote(forwardsel(d$abundance, d["noise"], weights = no_such_object)), "unused argument: weights"),
    list(quote(forwardsel(abundance ~ noise, data = d, covariates = shaded)),
         "'covariates' cannot be evaluated: object 'shaded' not found; for columns of 'data', write covariates = ~ shaded"),
    list(quote(forwardsel(abundance ~ noise + offset(noise), data = d)), "'formula' must not have an offset")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_true(startsWith(conditionMessage(err), case[[2]]), info = conditionMessage(err))
  }
})

test_that("formulas read as lm() reads them: minus terms, a table on the left, no intercept asked for", {
  free <- list(globaltest = FALSE, alpha = 1, adjR2thresh = Inf, R2more = 0)
  run <- function(...) do.call(select, c(list(...), free))
  # `-` takes terms out, of `.` too; the candidates are those of lm()'s terms.
  cases <- list(
    minus_dot = list(Fertility ~ . - Examination, swiss[, -c(1, 3)]),
    minus_term = list(Fertility ~ Agriculture + Catholic + Education - Catholic, swiss[c("Agriculture", "Education")]),
    inner = list(Fertility ~ (Agriculture + Catholic) - Agriculture + log(Education), cbind(swiss["Catholic"], `log(Education)` = log(swiss$Education)))
  )
  for (case in names(cases)) {
    f <- cases[[case]][[1]]
    res <- run(f, data = swiss)
    expect_identical(length(attr(terms(f, data = swiss), "term.labels")), attr(res, "candidates"), info = case)
    expect_identical(steps_of(res)$table, steps_of(run(swiss$Fertility, cases[[case]][[2]]))$table, info = case)
    expect_equal(summary(lm(formula(res), swiss))$r.squared, tail(res$R2cum, 1), tolerance = 1e-10, info = case)
  }
  # A data frame on the left, as the peers' users write it: formula() gives lm() a matrix.
  fish <- mtcars[c("mpg", "qsec", "drat")]
  env <- mtcars[c("cyl", "disp", "hp", "wt", "am")]
  res <- run(fish ~ ., data = env)
  expect_identical(steps_of(res)$table, steps_of(run(as.matrix(fish), env))$table)
  f <- formula(res)
  expect_identical(f[[2L]], quote(as.matrix(fish)))
  fit <- lm(f, data = env)
  fitted_share <- sum(scale(fitted(fit), scale = FALSE)^2) / sum(scale(as.matrix(fish), scale = FALSE)^2)
  expect_equal(fitted_share, tail(res$R2cum, 1), tolerance = 1e-10)
  # The same from the (Y, X) form.
  f2 <- formula(forwardsel(fish, env, nperm = 9, verbose = FALSE))
  expect_identical(f2[[2L]], quote(as.matrix(fish)))
  # No intercept asked for: the fit keeps it, and a warning says so.
  for (f in list(Fertility ~ 0 + Agriculture + Education, Fertility ~ Agriculture + Education - 1)) {
    expect_warning(res <- run(f, data = swiss), "always fits one through its centring", fixed = TRUE)
    expect_identical(steps_of(res)$table, steps_of(run(Fertility ~ Agriculture + Education, data = swiss))$table)
  }
})

test_that("rows left out for missing values are recorded by their row names", {
  aq <- airquality
  set.seed(86)
  by_formula <- suppressWarnings(forwardsel(Ozone ~ Solar.R + Wind + Temp, data = aq[aq$Month != 5, ],
                                            na.action = na.omit, nperm = 9, verbose = FALSE))
  kept <- aq[aq$Month != 5, ]
  incomplete <- !complete.cases(kept[c("Ozone", "Solar.R", "Wind", "Temp")])
  expect_identical(names(na.action(by_formula)), rownames(kept)[incomplete])
  expect_identical(as.vector(na.action(by_formula)), which(incomplete))
  by_tables <- suppressWarnings(forwardsel(kept$Ozone, kept[c("Solar.R", "Wind", "Temp")], na.action = na.omit,
                                           nperm = 9, verbose = FALSE))
  expect_identical(na.action(by_tables), na.action(by_formula))
  expect_identical(attr(na.action(lm(Ozone ~ Solar.R + Wind + Temp, kept)), "names"), names(na.action(by_formula)))
})

test_that("ten thousand candidates through y ~ . are read in about the time of the (Y, X) form", {
  # Reading the formula must not build the variables x terms table of terms(), a hundred
  # million cells here: this would take minutes if it did.
  set.seed(87)
  wide <- as.data.frame(matrix(rnorm(50 * 10000), 50, 10000))
  wide$y <- rnorm(50)
  design <- varsift:::design_formula(y ~ ., wide, NULL, na.fail, NULL, environment())
  expect_identical(ncol(design$X), 10000L)
  expect_identical(colnames(design$X)[c(1, 10000)], c("V1", "V10000"))
})

test_that("the compiled pass over the candidates agrees with R's own checks of each value", {
  values <- list(1:3 + 0.5, c(1L, NA, 3L), c(TRUE, NA, FALSE), c("a", NA, "b"), c(NaN, 1, 2),
                 factor(c("u", NA, "v")), matrix(c(1, NA, 3, 4), 2), data.frame(a = 1:2, b = c(NA, 1)),
                 NULL, list(1, NA), as.Date(c("2020-01-01", NA)), integer(0), c(a = 1, b = 2))
  facts <- varsift:::column_facts(values)
  expect_identical(facts$plain, vapply(values, function(v) is.numeric(v) && !is.object(v) && is.null(dim(v)), NA))
  known <- !is.na(facts$rows)
  expect_identical(facts$rows[known], vapply(values[known], function(v) as.integer(NROW(v)), integer(1)))
  expect_true(all(is.na(facts$rows[vapply(values, is.object, NA)])))
  known <- !is.na(facts$missing)
  expect_identical(facts$missing[known], vapply(values[known], anyNA, NA))
  expect_true(all(known[!vapply(values, function(v) is.object(v) || is.list(v), NA)]))
})
