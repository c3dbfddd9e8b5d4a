# Fitted models as input: the fits are built from the call and class their fitting
# functions record (object$call, class(object)), and each analysis is checked against
# an oracle that does not go through the fit: the formula or table form with the
# arguments the fit means, lm() and anova() for one response, cmdscale() and lm() for
# the principal coordinates of (corrected) dissimilarities.

# Counts of 8 species at 24 sites along two gradients, and the sites' variables.
community <- function(seed = 1, n = 24) {
  set.seed(seed)
  env <- data.frame(A1 = runif(n, 2, 12), pH = rnorm(n, 6, 0.6), depth = rnorm(n),
                    Moisture = factor(sample(c("dry", "mid", "wet"), n, TRUE)))
  mu <- exp(outer(env$A1 / 4, c(0.1, 0.4, 0.8, -0.2, 0.3, 0, 0.5, -0.4)) +
              outer(env$pH - 6, c(1, -1, 0.5, 0, -0.5, 0.8, 0, 0.3)))
  comm <- matrix(rpois(length(mu), mu * 3), n, dimnames = list(NULL, paste0("sp", 1:8)))
  list(env = env, comm = comm, y = comm[, 3] + rnorm(n))
}

# Bray-Curtis dissimilarities by their definition, under the name community ecologists
# call them by, so that a fit's call reads as theirs does.
vegdist <- function(x, method = "bray") {
  stopifnot(identical(method, "bray"))
  x <- as.matrix(x)
  pairs <- expand.grid(i = seq_len(nrow(x)), j = seq_len(nrow(x)))
  d <- mapply(function(i, j) sum(abs(x[i, ] - x[j, ])) / sum(x[i, ] + x[j, ]), pairs$i, pairs$j)
  stats::as.dist(matrix(d, nrow(x)))
}

# A fit as its function records it: the call and the class, nothing computed.
fitted_as <- function(call, class) structure(list(call = call), class = class)
rda_class <- c("rda", "cca")
capscale_class <- c("capscale", "rda", "cca")

# The share of the total sum of squares of the principal coordinates of `d` (all axes
# of positive eigenvalue, from cmdscale()) that the columns of `x` explain, by lm().
pcoa_R2 <- function(d, x) {
  eig <- cmdscale(d, k = 1, eig = TRUE)$eig
  axes <- cmdscale(d, k = sum(eig > 1e-10 * max(eig)))
  centred <- scale(axes, scale = FALSE)
  sum(scale(fitted(lm(axes ~ x)), scale = FALSE)^2) / sum(centred^2)
}

# The same dissimilarities with every off-diagonal cell changed by `f`.
off_diagonal <- function(d, f) stats::as.dist(f(as.matrix(d)))

test_that("an rda fit's scale = TRUE is scaleY = TRUE: the mean of the species' R squared of lm()", {
  s <- community(1)
  comm <- s$comm
  env <- s$env
  fit <- fitted_as(quote(rda(formula = comm ~ A1 + pH + depth, data = env, scale = TRUE)), rda_class)
  expect_message(test <- globaltest(fit, nperm = 19), "rda fit's formula comm ~ A1 \\+ pH \\+ depth, with data = env, scaleY = TRUE")
  each <- vapply(seq_len(ncol(comm)), function(j) summary(lm(comm[, j] ~ A1 + pH + depth, data = env))$r.squared, 0)
  expect_equal(test$R2, mean(each), tolerance = 1e-10)
  # The unscaled analysis, what such a fit gave before, is another model.
  unscaled <- globaltest(comm ~ A1 + pH + depth, data = env, nperm = 19)$R2
  expect_gt(abs(unscaled - mean(each)), 0.01)
  set.seed(2)
  from_fit <- suppressMessages(forwardsel(fit, nperm = 99, verbose = FALSE))
  set.seed(2)
  by_hand <- forwardsel(comm ~ A1 + pH + depth, data = env, scaleY = TRUE, nperm = 99, verbose = FALSE)
  expect_identical(plain_table(from_fit), plain_table(by_hand))
  # The result's call is the analysis it ran, which stability() makes again.
  expect_identical(attr(from_fit, "call")$scaleY, TRUE)
  # Without scale the fit is the plain analysis.
  plain <- fitted_as(quote(rda(comm ~ A1 + pH + depth, env)), rda_class)
  expect_identical(suppressMessages(globaltest(plain, nperm = 19))$R2, unscaled)
})

test_that("an rda fit made with tables is the table form: X the response, Y the candidates, Z the covariates", {
  s <- community(2)
  y <- s$y
  comm <- s$comm
  env <- s$env
  fit <- fitted_as(quote(rda(X = y, Y = env[c("A1", "pH")], Z = env["depth"])), rda_class)
  expect_message(test <- globaltest(fit, nperm = 19), "constraints Y = env\\[c\\(\"A1\", \"pH\"\\)\\], with the response X = y")
  reduced <- lm(y ~ depth, data = env)
  full <- lm(y ~ depth + A1 + pH, data = env)
  expect_equal(test$F, anova(reduced, full)$F[2], tolerance = 1e-10)
  expect_identical(c(test$df1, test$df2), c(2L, 20L))
  set.seed(3)
  from_fit <- suppressMessages(forwardsel(fitted_as(quote(rda(X = comm, Y = env[1:3], scale = TRUE)), rda_class),
                                          nperm = 49, verbose = FALSE))
  set.seed(3)
  expect_identical(plain_table(from_fit), plain_table(forwardsel(comm, env[1:3], scaleY = TRUE, nperm = 49, verbose = FALSE)))
})

test_that("dissimilarity fits carry their correction, square root and distance, each as cmdscale() and lm() give it", {
  s <- community(3)
  comm <- s$comm
  env <- s$env
  bray <- vegdist(comm)
  x <- as.matrix(env[c("A1", "pH", "depth")])
  eig <- cmdscale(bray, k = 1, eig = TRUE)$eig
  expect_lt(min(eig), -1e-3 * max(eig))  # Bray-Curtis is not Euclidean here
  lingoes <- off_diagonal(bray, function(m) sqrt(m^2 + 2 * -min(eig)))
  cailliez <- off_diagonal(bray, function(m) m + cmdscale(bray, k = 1, add = TRUE)$ac)
  cases <- list(
    list(call = quote(capscale(formula = vegdist(comm) ~ A1 + pH + depth, data = env, add = TRUE)), R2 = pcoa_R2(lingoes, x),
         note = "add = \"lingoes\" \\(its add = TRUE\\)"),
    list(call = quote(capscale(formula = vegdist(comm) ~ A1 + pH + depth, data = env, add = "lingoes")), R2 = pcoa_R2(lingoes, x),
         note = "add = \"lingoes\""),
    list(call = quote(dbrda(formula = vegdist(comm) ~ A1 + pH + depth, data = env, add = "cailliez")), R2 = pcoa_R2(cailliez, x),
         note = "add = \"cailliez\""),
    # The square roots of Bray-Curtis dissimilarities are Euclidean: no correction is
    # needed, and none is asked for.
    list(call = quote(capscale(formula = vegdist(comm) ~ A1 + pH + depth, data = env, sqrt.dist = TRUE)),
         R2 = pcoa_R2(sqrt(bray), x), note = "sqrt\\(vegdist\\(comm\\)\\) ~ .*add = FALSE"),
    # Euclidean distances of the table: the analysis of the table itself.
    list(call = quote(capscale(formula = comm ~ A1 + pH + depth, data = env)), R2 = pcoa_R2(dist(comm), x),
         note = "stats::dist\\(comm\\) ~ A1"),
    list(call = quote(dbrda(formula = comm ~ A1 + pH + depth, data = env, distance = "manhattan", add = "lingoes")),
         R2 = pcoa_R2(off_diagonal(dist(comm, "manhattan"), function(m) {
           e <- cmdscale(dist(comm, "manhattan"), k = 1, eig = TRUE)$eig
           sqrt(m^2 + 2 * max(0, -min(e)))
         }), x), note = "method = \"manhattan\""))
  for (case in cases) {
    class <- if (identical(case$call[[1L]], quote(dbrda))) c("dbrda", "rda", "cca") else capscale_class
    label <- deparse(case$call)
    expect_message(test <- globaltest(fitted_as(case$call, class), nperm = 9), case$note, info = label)
    expect_equal(test$R2, case$R2, tolerance = 1e-8, info = label)
  }
  # Cailliez's correction is not Lingoes' (a cailliez fit once ran as lingoes).
  expect_gt(abs(pcoa_R2(cailliez, x) - pcoa_R2(lingoes, x)), 1e-3)
  # The Euclidean capscale selects as the formula form on the table.
  set.seed(4)
  from_fit <- suppressMessages(forwardsel(fitted_as(quote(capscale(comm ~ A1 + pH + depth + Moisture, env)), capscale_class),
                                          nperm = 99, verbose = FALSE))
  set.seed(4)
  on_table <- forwardsel(comm ~ A1 + pH + depth + Moisture, data = env, nperm = 99, verbose = FALSE)
  expect_identical(from_fit$variable, on_table$variable)
  expect_equal(from_fit$R2cum, on_table$R2cum, tolerance = 1e-10)
  expect_identical(from_fit$pvalue, on_table$pvalue)
})

test_that("fits of lm(), aov() and gaussian glm() carry their subset and missing values, as lm() fits them", {
  s <- community(4)
  d <- data.frame(y = s$y, s$env)
  d$pH[c(3, 11)] <- NA
  fits <- list(
    lm = fitted_as(quote(lm(y ~ A1 + pH + depth, data = d, subset = depth > -1, model = FALSE)), "lm"),
    aov = fitted_as(quote(aov(y ~ A1 + pH + depth, data = d, subset = depth > -1)), c("aov", "lm")),
    glm = fitted_as(quote(glm(y ~ A1 + pH + depth, family = gaussian(link = "identity"), data = d,
                              subset = depth > -1, control = list(epsilon = 1e-10))), c("glm", "lm")),
    glm_name = fitted_as(quote(glm(y ~ A1 + pH + depth, "gaussian", d, subset = depth > -1)), c("glm", "lm")))
  oracle <- lm(y ~ A1 + pH + depth, data = d, subset = depth > -1)
  for (name in names(fits)) {
    # lm()'s default for the missing values is the option na.action, na.omit.
    expect_message(test <- suppressWarnings(globaltest(fits[[name]], nperm = 9)),
                   "subset = depth > -1, na.action = \"na.omit\"", info = name)
    expect_identical(test$nobs, nobs(oracle), info = name)
    expect_equal(c(test$R2, test$F), c(summary(oracle)$r.squared, summary(oracle)$fstatistic[["value"]]),
                 tolerance = 1e-10, info = name)
  }
  set.seed(5)
  sel <- suppressWarnings(suppressMessages(forwardsel(fits$lm, nperm = 99, verbose = FALSE)))
  expect_gte(nrow(sel), 1L)
  # (On the rows of the fit: those with a missing value in any of its variables left out.)
  kept <- d[stats::complete.cases(d[c("y", "A1", "pH", "depth")]), ]
  chosen <- lm(formula(sel), data = kept, subset = depth > -1)
  expect_equal(tail(sel$R2cum, 1), summary(chosen)$r.squared, tolerance = 1e-10)
  # An ordination's default is na.fail, as this package's: the missing values stop it.
  expect_error(suppressMessages(globaltest(fitted_as(quote(rda(y ~ A1 + pH, d)), rda_class), nperm = 9)),
               "'pH' has missing values in 2 rows")
})

test_that("what a fit's call means and this package cannot make is refused, naming the argument and the remedy", {
  s <- community(5)
  comm <- s$comm
  env <- s$env
  d <- data.frame(y = s$y, env)
  w <- runif(nrow(d))
  d$count <- rpois(nrow(d), 3)
  cases <- list(
    list(quote(cca(formula = comm ~ A1 + pH, data = env)), "cca",
         "cca: .*weighted analysis of chi-square-standardised data, and this package fits unweighted least squares.*sqrt\\(comm/rowSums\\(comm\\)\\) ~ A1 \\+ pH, data = env\\) for Hellinger's transformation, or give the table as it is, forwardsel\\(comm ~ A1 \\+ pH, data = env\\)"),
    list(quote(cca(X = comm, Y = env[1:2])), "cca", "cca: .*forwardsel\\(sqrt\\(comm/rowSums\\(comm\\)\\), env\\[1:2\\]\\)"),
    list(quote(capscale(formula = vegdist(comm) ~ A1 + pH, data = env)), capscale_class,
         "without a correction \\(add\\) of dissimilarities that are not Euclidean.*add = \"lingoes\" or add = \"cailliez\""),
    list(quote(dbrda(formula = vegdist(comm) ~ A1 + pH, data = env, add = FALSE)), c("dbrda", "rda", "cca"),
         "without a correction \\(add\\)"),
    list(quote(capscale(formula = comm ~ A1 + pH, data = env, distance = "bray")), capscale_class,
         "distance = \"bray\": .*Euclidean and Manhattan.*forwardsel\\(vegdist\\(Y, \"bray\"\\) ~ A1 \\+ pH, data = env, add = \"lingoes\"\\)"),
    list(quote(capscale(formula = comm ~ A1 + pH, data = env, metaMDSdist = TRUE)), capscale_class, "metaMDSdist = TRUE"),
    list(quote(capscale(formula = comm ~ A1 + pH, data = env, dfun = dist)), capscale_class, "dfun = dist"),
    list(quote(capscale(formula = vegdist(comm) ~ A1 + pH, data = env, distance = "bray")), capscale_class,
         "distance = \"bray\": it is given beside dissimilarities"),
    list(quote(capscale(formula = vegdist(comm) ~ A1 + pH, data = env, add = "lingo")), capscale_class, "add = \"lingo\""),
    list(quote(rda(formula = vegdist(comm) ~ A1 + pH, data = env)), rda_class, "dissimilarities on the left of its formula"),
    list(quote(rda(formula = comm ~ A1 + pH, data = env, scale = "yes")), rda_class, "scale = \"yes\": it must be TRUE or FALSE"),
    list(quote(rda(formula = comm ~ A1 + pH, data = env, weights = w)), rda_class, "weights = w: an argument of rda\\(\\)"),
    list(quote(rda(X = comm, Y = env[1:2], subset = A1 > 3)), rda_class, "subset = A1 > 3: an argument of rda\\(\\)"),
    list(quote(rda(X = comm)), rda_class, "without constraints \\(its call has no Y\\)"),
    list(quote(lm(y ~ A1 + pH, data = d, weights = w)), "lm", "weights = w: a weighted fit.*unweighted least squares"),
    list(quote(lm(y ~ A1 + pH, data = d, offset = depth)), "lm",
         "offset = depth: .*forwardsel\\(I\\(y - depth\\) ~ A1 \\+ pH, data = d\\)"),
    list(quote(lm(y ~ A1 + pH, data = d, tol = 1e-5)), "lm", "tol = 1e-05: an argument of lm\\(\\) that forwardsel\\(\\) cannot carry"),
    list(quote(lm(y ~ A1 + pH, data = d, method = "model.frame")), "lm", "method = \"model.frame\""),
    list(quote(glm(count ~ A1 + pH, family = poisson, data = d)), c("glm", "lm"),
         "family = poisson: the poisson family with the log link is not least squares"),
    list(quote(glm(y ~ A1 + pH, family = gaussian(link = "log"), data = d)), c("glm", "lm"), "gaussian family with the log link"),
    list(quote(aov(y ~ A1 + Error(Moisture), data = d)), c("aov", "lm"), "Error\\(\\) term"),
    list(quote(nls(y ~ a * A1, data = d, start = list(a = 1))), "nls", "nls made by nls\\(\\), which forwardsel\\(\\) does not read"),
    list(quote(mylm(y ~ A1, data = d)), "lm", "lm made by mylm\\(\\)"))
  for (case in cases) {
    fit <- fitted_as(case[[1]], case[[2]])
    label <- deparse(case[[1]])
    err <- tryCatch(suppressMessages(forwardsel(fit, nperm = 9, verbose = FALSE)), error = identity)
    expect_s3_class(err, "varsift_error")
    expect_match(conditionMessage(err), paste0("^'Y' is a fitted .*", case[[3]]), info = label)
    expect_identical(conditionCall(err), quote(forwardsel(Y = fit, nperm = 9, verbose = FALSE)), info = label)
  }
  # globaltest() reads the same fits by the same rules.
  fit <- fitted_as(quote(cca(comm ~ A1, env)), "cca")
  expect_error(globaltest(fit), "globaltest\\(sqrt\\(comm/rowSums\\(comm\\)\\) ~ A1, data = env\\)")
  # An argument the fit sets cannot be given beside it; the selection's own can.
  fit <- fitted_as(quote(rda(comm ~ A1 + pH, env, scale = TRUE)), rda_class)
  for (arg in list(list(data = quote(env)), list(scaleY = FALSE), list(subset = quote(A1 > 2)))) {
    expect_error(suppressMessages(do.call(forwardsel, c(list(fit), arg))),
                 sprintf("^'%s' is set by the fitted rda: .*forwardsel\\(comm ~ A1 \\+ pH, data = env, scaleY = TRUE\\)", names(arg)))
  }
  expect_error(suppressMessages(forwardsel(fit, nperm = 9, alfa = 0.1)), "unused argument: alfa")
})

test_that("a fit's data are found where the analysis runs, or the error says where to call", {
  s <- community(6)
  fit <- local({
    dd <- data.frame(y = s$y, s$env)
    lm(y ~ A1 + pH, data = dd)
  })
  err <- tryCatch(forwardsel(fit, nperm = 9), error = identity)
  expect_match(conditionMessage(err),
               "^'Y' is a fitted lm whose data cannot be found here: its call's data = dd gives \"object 'dd' not found\"; call forwardsel\\(\\) where")
  expect_identical(conditionCall(err), quote(forwardsel(Y = fit, nperm = 9)))
  # A real lm() fit made here: its formula's environment is the fit's.
  dd <- data.frame(y = s$y, s$env)
  real <- lm(y ~ A1 + pH, data = dd)
  set.seed(7)
  from_fit <- suppressMessages(forwardsel(real, nperm = 49, verbose = FALSE))
  set.seed(7)
  expect_identical(plain_table(from_fit), plain_table(forwardsel(y ~ A1 + pH, data = dd, na.action = "na.omit", nperm = 49,
                                                                  verbose = FALSE)))
})
