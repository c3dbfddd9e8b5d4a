# Statistical validity of forwardsel() and globaltest(), by simulation (make validity).
#   (a) Type I error of the permutation test of one candidate (m = 1, where the test is
#       exact): the rejection rate at 0.05 must lie in its binomial 99% interval. The
#       step-1 p-value of the best of m > 1 candidates is a minimum over candidates and
#       is not uniform; its rate is shown for information.
#   (b) The family-wise error of forwardsel() with its defaults (the global test first,
#       then alpha = 0.05 with the double stopping criterion) under the null, over
#       several designs: the rate of selecting any variable must be at most the upper
#       end of the binomial 99% interval around 0.05 in each, a partial selection
#       given covariates that explain the response included. The same without the
#       global test, and with alpha alone, for information.
#   (c) Power with 3 true predictors among 30, with the defaults: how often each and
#       all of them are chosen, how often exactly they are, and how many others come
#       along.
#   (d) Partial tests: the type I error of one step's test of a null candidate given r
#       covariates that explain the response (r = 2, 10, 20; one and five response
#       columns) must not lie above its binomial 99% interval (below it is reported as
#       conservative); beside it the rate of 0.2.0, whose test shuffled the residuals
#       without taking the covariates' share out again.
#   (e) A partial selection with one true variable among eleven null ones, given ten
#       covariates: how often a null variable is selected, by alpha alone and with the
#       defaults, beside 0.2.0 (alpha alone, the path of its library alone).
#   (f) The double stopping criterion with one true predictor among noise: how often
#       the global test opens the gate and the first variable already passes the global
#       adjusted R squared, so that nothing is selected.
#   (g) Permutation designs: the family-wise error of the defaults on null data with a
#       structure, under free permutation and under the scheme the design asks for: a
#       split-plot design (whole plots moved), blocks with an effect in the response
#       (within blocks, with and without the blocks as covariates), and a time series
#       (cyclic shifts, which are exact only for a circular series, so only reported).
#       The exact schemes must stay within the upper end of the 99% interval.
#   (h) Spatial fields on a grid: one null candidate's test under toroidal shifts, exact
#       on a field stationary on the torus (must stay within the upper end of the 99%
#       interval) and reported for ordinary autocorrelated fields, where it is not.
#   (i) stability() on null data: how often the resamples select something, and how
#       often a noise variable reaches a frequency of 0.6, by subsamples and bootstrap.
#   (j) Terms of unequal degrees of freedom on null data: how often each enters first,
#       factors of several levels beside numerics, by each choice among them (reported:
#       the adjusted R squared favours factors, the partial F's p-value none).
#   (k) The family-wise error of backward elimination and of the selection in both
#       directions (with the global test first, alpha = 0.05, alpha_out = 0.1) under the
#       null: the rate of a final model with any term must be at most the upper end of
#       the binomial 99% interval around 0.05.
# 0.2.0's library is built from git by the Makefile (tools/build-release.sh); its
# columns are left out when it is not available.
# Every section starts from its own seed; the exit status is 1 when (a), (b), (d), (g),
# (h) or (k) fails.
# Usage: Rscript tools/validity.R [data sets for (a), default 5000] [for (c), default 1000]
#                                 [for each design of (b), default 2000]
#                                 [for each case of (d) to (h), default 1000; a tenth of it for (i)]
#                                 [path of 0.2.0's library]
suppressPackageStartupMessages(library(varsift))
args <- commandArgs(TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 5000L
power_sets <- if (length(args) >= 2) as.integer(args[2]) else 1000L
design_sets <- if (length(args) >= 3) as.integer(args[3]) else 2000L
partial_sets <- if (length(args) >= 4) as.integer(args[4]) else 1000L
release_so <- if (length(args) >= 5 && file.exists(args[5])) args[5] else NA_character_
if (!is.na(release_so)) dyn.load(release_so)
release <- if (is.na(release_so)) NA_character_ else sub("\\.so$", "", basename(release_so))
# Many small calls: one thread each avoids starting workers for tests that take
# microseconds (results do not depend on the count).
options(varsift.threads = 1L)
nperm <- 199
level <- 0.05
started <- proc.time()[["elapsed"]]

interval <- function(N, prob = level) qbinom(c(0.005, 0.995), N, prob) / N
plural_text <- function(count, word) sprintf("%d %s%s", count, word, if (count == 1) "" else "s")
figure <- function(rate, N) sprintf("%.4f (%d of %d)", rate, round(rate * N), N)
failures <- character()
verdict <- function(ok, what) {
  if (!ok) failures <<- c(failures, what)
  if (ok) "PASS" else "FAIL"
}

cat(sprintf("varsift %s, %s; %d permutations per test\n\n", packageVersion("varsift"),
            R.version.string, nperm))

# ---------------------------------------------------------------- (a)
step1_pvalue <- function(y, X) {
  forwardsel(y, X, nperm = nperm, alpha = 1, K = 1, adjR2thresh = Inf, globaltest = FALSE,
             verbose = FALSE)$pvalue[1]
}
n_a <- 20
set.seed(101)
p_one <- replicate(sets, step1_pvalue(rnorm(n_a), matrix(rnorm(n_a), n_a, 1)))
set.seed(102)
m_many <- 10
p_many <- replicate(sets, step1_pvalue(rnorm(n_a), matrix(rnorm(n_a * m_many), n_a, m_many)))

rate_one <- mean(p_one <= level)
bounds <- interval(sets)
cat(sprintf("(a) type I error under the null, n = %d, %d data sets\n", n_a, sets))
cat(sprintf("    m = 1:  rejection rate at %.2f: %s; binomial 99%% interval [%.4f, %.4f]: %s\n",
            level, figure(rate_one, sets), bounds[1], bounds[2],
            verdict(rate_one >= bounds[1] && rate_one <= bounds[2], "(a) type I error")))
cat(sprintf("            at 0.01: %.4f, at 0.10: %.4f; mean p-value %.3f (uniform: about 0.5)\n",
            mean(p_one <= 0.01), mean(p_one <= 0.10), mean(p_one)))
cat(sprintf("    m = %d: step-1 rejection rate at %.2f: %s (for information: the best of %d candidates;\n",
            m_many, level, figure(mean(p_many <= level), sets), m_many))
cat(sprintf("            %.4f for %d independent tests at %.2f)\n\n", 1 - (1 - level)^m_many, m_many, level))

# ---------------------------------------------------------------- (b)
# Each design draws X and Y independently; nperm = 99 as a quick user would run it.
nperm_b <- 99
lognormal <- function(n, m) matrix(exp(rnorm(n * m)), n, m)
normal <- function(n, m) matrix(rnorm(n * m), n, m)
designs <- list(
  "normal X and Y (n 40, m 12, p 2)" = list(n = 40, m = 12, p = 2, X = normal, Y = normal),
  "lognormal X (n 40, m 12, p 2)" = list(n = 40, m = 12, p = 2, X = lognormal, Y = normal),
  "t(4) responses (n 40, m 12, p 2)" = list(n = 40, m = 12, p = 2, X = normal,
                                             Y = function(n, p) matrix(rt(n * p, df = 4), n, p)),
  "lognormal X, t(4) responses (n 40, m 12, p 2)" = list(n = 40, m = 12, p = 2, X = lognormal,
                                                         Y = function(n, p) matrix(rt(n * p, df = 4), n, p)),
  "binary and count X (n 40, m 12, p 2)" = list(n = 40, m = 12, p = 2, Y = normal, X = function(n, m) {
    cbind(matrix(rbinom(n * (m / 2), 1, 0.3), n), matrix(rpois(n * (m / 2), 2), n))
  }),
  "m close to n - 2 (n 20, m 17, p 2)" = list(n = 20, m = 17, p = 2, X = normal, Y = normal),
  "one response (n 40, m 12, p 1)" = list(n = 40, m = 12, p = 1, X = normal, Y = normal),
  "five responses (n 40, m 12, p 5)" = list(n = 40, m = 12, p = 5, X = normal, Y = normal),
  # Partial selection: the response depends on two covariates only, and the candidates
  # are correlated with one of them.
  "given two covariates (n 40, m 12, p 2)" = list(n = 40, m = 12, p = 2, X = normal, Y = normal,
                                                  Z = function(n) cbind(rnorm(n), rep(0:1, length.out = n)))
)
upper <- interval(design_sets)[2]
cat(sprintf("(b) family-wise error under the null, %d data sets per design, %d permutations; bound %.4f\n",
            design_sets, nperm_b, upper))
cat(sprintf("    %-48s %-22s %-22s %s\n", "design", "defaults", "without global test", "alpha alone"))
set.seed(201)
for (name in names(designs)) {
  g <- designs[[name]]
  any_selected <- function(...) nrow(forwardsel(..., nperm = nperm_b, verbose = FALSE)) > 0
  outcome <- replicate(design_sets, {
    # A constant count column is possible in small samples; it is left out with a warning.
    X <- g$X(g$n, g$m)
    Y <- g$Y(g$n, g$p)
    Z <- NULL
    if (!is.null(g$Z)) {
      Z <- g$Z(g$n)
      X <- X + 0.7 * Z[, 1]
      Y <- Y + Z %*% matrix(c(1, 0.5, -0.5, 1), 2)
    }
    suppressWarnings(c(defaults = any_selected(Y, X, covariates = Z),
                       ungated = any_selected(Y, X, covariates = Z, globaltest = FALSE),
                       alone = any_selected(Y, X, covariates = Z, globaltest = FALSE, adjR2thresh = Inf)))
  })
  rates <- rowMeans(outcome)
  cat(sprintf("    %-48s %-22s %-22s %s\n", name,
              sprintf("%.4f %s", rates[["defaults"]],
                      verdict(rates[["defaults"]] <= upper, sprintf("(b) %s", name))),
              sprintf("%.4f", rates[["ungated"]]), sprintf("%.4f", rates[["alone"]])))
}
cat("\n")

# ---------------------------------------------------------------- (c)
n_c <- 100
m_c <- 30
true <- c(1, 2, 3)
beta <- c(0.6, 0.45, 0.3)
set.seed(301)
chosen <- vector("list", power_sets)
global_power <- logical(power_sets)
for (s in seq_len(power_sets)) {
  X <- matrix(rnorm(n_c * m_c), n_c, m_c)
  y <- drop(X[, true] %*% beta) + rnorm(n_c)
  res <- forwardsel(y, X, nperm = nperm, verbose = FALSE)
  global_power[s] <- attr(res, "globaltest")$pvalue <= level
  chosen[[s]] <- res$column
}
each <- vapply(true, function(j) mean(vapply(chosen, function(cs) j %in% cs, logical(1))), numeric(1))
all_true <- mean(vapply(chosen, function(cs) all(true %in% cs), logical(1)))
exactly <- mean(vapply(chosen, function(cs) setequal(cs, true), logical(1)))
false_pos <- vapply(chosen, function(cs) sum(!cs %in% true), numeric(1))
cat(sprintf("(c) power with the defaults, n = %d, 3 true predictors among %d (coefficients %s, noise sd 1), %d data sets\n",
            n_c, m_c, paste(beta, collapse = ", "), power_sets))
cat(sprintf("    global test rejects: %s\n", figure(mean(global_power), power_sets)))
cat(sprintf("    each true predictor chosen: %s\n",
            paste(sprintf("x%d %.3f", true, each), collapse = ", ")))
cat(sprintf("    all three chosen: %.3f; exactly the three true ones chosen: %.3f\n", all_true, exactly))
cat(sprintf("    variables chosen on average: %.2f; false ones: %.2f on average, at least one in %.3f of the data sets\n\n",
            mean(lengths(chosen)), mean(false_pos), mean(false_pos > 0)))

# ---------------------------------------------------------------- (d), (e), (f)
ns <- asNamespace("varsift")
options(warn = -1)
# The first step of 0.2.0's library on the tables forwardsel() prepares (the covariates
# taken out of X and Y), through .C: its p-value.
release_step <- function(Y, X, Z, nperm, K = 1L, alpha = 1) {
  settings <- list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE, threads = ns$thread_count())
  prep <- ns$partial_out(ns$prepare_tables(ns$check_tables(Y, X), settings), Z, NULL, settings)
  r <- prep$covariates$rank
  m <- prep$m
  out <- NULL
  invisible(capture.output(out <- .C("forwardsel", as.double(t(prep$X)), as.double(t(prep$Y)), nrow(prep$Y), m,
                                     ncol(prep$Y), pvalue = double(m), order = integer(m), Fvalue = double(m),
                                     as.integer(nperm), R2cum = double(m), adjR2cum = double(m), as.integer(K),
                                     2, Inf, 0.001, as.integer(r), as.double(alpha), NAOK = TRUE,
                                     PACKAGE = release)))
  out
}
nperm_d <- 99
n_d <- 40
bounds_d <- interval(partial_sets)
cat(sprintf("(d) type I error of one step's partial test, n = %d, %d data sets per case, %d permutations; 99%% interval [%.4f, %.4f]\n",
            n_d, partial_sets, nperm_d, bounds_d[1], bounds_d[2]))
cat(sprintf("    %-38s %-22s %s\n", "case", "this version", "0.2.0 (for comparison)"))
set.seed(401)
for (r in c(2L, 10L, 20L)) for (p in c(1L, 5L)) {
  rejected <- replicate(partial_sets, {
    Z <- matrix(rnorm(n_d * r), n_d, r)
    x <- drop(Z %*% rnorm(r, sd = 0.5)) + rnorm(n_d)                  # related to the covariates
    Y <- Z %*% matrix(rnorm(r * p), r, p) + matrix(rnorm(n_d * p), n_d, p)  # which explain Y; x does not
    now <- forwardsel(Y, cbind(x = x), covariates = Z, nperm = nperm_d, alpha = 1, K = 1, adjR2thresh = Inf,
                      globaltest = FALSE, verbose = FALSE)$pvalue[1]
    then <- if (is.na(release)) NA else release_step(Y, cbind(x = x), Z, nperm_d)$pvalue[1]
    c(now = now <= level, then = then <= level)
  })
  rate <- rowMeans(rejected)
  # A rate above the interval is a test that does not keep its level; one below it is
  # conservative, which Freedman and Lane's test can be when the covariates take up half
  # the rows: that is reported, not failed.
  shown <- verdict(rate[["now"]] <= bounds_d[2], sprintf("(d) r = %d, p = %d", r, p))
  if (rate[["now"]] < bounds_d[1]) shown <- "conservative"
  cat(sprintf("    %-38s %-22s %s\n", sprintf("r = %d covariates, %s", r, plural_text(p, "response column")),
              sprintf("%.4f %s", rate[["now"]], shown),
              if (is.na(release)) "not built" else sprintf("%.4f", rate[["then"]])))
}
cat("\n")

cat(sprintf("(e) a partial selection given 10 covariates, n = 40, one true variable among 12 candidates, %d data sets, %d permutations\n",
            partial_sets, nperm_d))
set.seed(501)
false_ones <- replicate(partial_sets, {
  Z <- matrix(rnorm(40 * 10), 40, 10)
  X <- Z %*% matrix(rnorm(10 * 12, sd = 0.3), 10, 12) + matrix(rnorm(40 * 12), 40, 12)
  y <- drop(Z %*% rnorm(10)) + 0.8 * X[, 1] + rnorm(40)
  alone <- forwardsel(y, X, covariates = Z, nperm = nperm_d, globaltest = FALSE, adjR2thresh = Inf,
                      verbose = FALSE)$column
  defaults <- forwardsel(y, X, covariates = Z, nperm = nperm_d, verbose = FALSE)$column
  then <- if (is.na(release)) NA else {
    out <- release_step(y, X, Z, nperm_d, K = 12L, alpha = level)
    chosen <- out$order[out$order > 0]
    any(chosen != 1)
  }
  c(alone = any(alone != 1), defaults = any(defaults != 1), then = then, true_alone = 1 %in% alone)
})
shares <- rowMeans(false_ones)
cat(sprintf("    a null variable selected: alpha alone %.4f (0.2.0: %s), defaults %.4f; the true one chosen by alpha alone: %.4f\n\n",
            shares[["alone"]], if (is.na(release)) "not built" else sprintf("%.4f", shares[["then"]]),
            shares[["defaults"]], shares[["true_alone"]]))

cat(sprintf("(f) the double stopping criterion, one true predictor (coefficient 1, noise sd 1) among 12 candidates, n = 40, %d data sets, %d permutations\n",
            partial_sets, nperm_d))
set.seed(601)
outcome <- replicate(partial_sets, {
  X <- matrix(rnorm(40 * 12), 40, 12)
  y <- X[, 1] + rnorm(40)
  res <- forwardsel(y, X, nperm = nperm_d, verbose = FALSE)
  opened <- attr(res, "globaltest")$pvalue <= level
  c(opened = opened, first_left_out = opened && nrow(res) == 0 && identical(attr(res, "stop")$rule, "global"))
})
opened <- sum(outcome["opened", ])
cat(sprintf("    the gate opens in %.3f of the data sets; of those, the first variable already passes the global adjusted R2 in %.3f\n\n",
            opened / partial_sets, sum(outcome["first_left_out", ]) / max(opened, 1)))

# ---------------------------------------------------------------- (g)
have_permute <- requireNamespace("permute", quietly = TRUE)
upper_g <- interval(partial_sets)[2]
cat(sprintf("(g) family-wise error of the defaults on null data with a design, %d data sets per design, %d permutations; bound %.4f\n",
            partial_sets, nperm_d, upper_g))
if (!have_permute) cat("    permute is not installed: left out\n\n") else {
  cat(sprintf("    %-58s %-10s %s\n", "design", "free", "the design's scheme"))
  selects <- function(...) nrow(forwardsel(..., nperm = nperm_d, verbose = FALSE)) > 0
  report <- function(name, rates, exact) {
    scheme <- if (exact) sprintf("%.4f %s", rates[["design"]], verdict(rates[["design"]] <= upper_g, sprintf("(g) %s", name)))
              else sprintf("%.4f (cyclic shifts of a series that is not circular: not exact)", rates[["design"]])
    cat(sprintf("    %-58s %-10s %s\n", name, if (is.na(rates[["free"]])) "-" else sprintf("%.4f", rates[["free"]]), scheme))
  }
  # Split plot: 12 plots of 5 subplots; the candidates are measured on the plots, the
  # response carries a plot effect; nothing relates them.
  set.seed(701)
  plot <- gl(12, 5)
  whole <- permute::how(within = permute::Within(type = "none"), plots = permute::Plots(strata = plot, type = "free"))
  rates <- rowMeans(replicate(partial_sets, {
    X <- matrix(rnorm(12 * 5), 12, 5)[as.integer(plot), ]
    Y <- matrix(rnorm(12 * 2, sd = 1.5), 12, 2)[as.integer(plot), ] + matrix(rnorm(60 * 2), 60, 2)
    c(free = selects(Y, X), design = selects(Y, X, permutations = whole))
  }))
  report("split plot (12 plots of 5), whole plots moved", rates, TRUE)
  # Blocks with an effect in the response and in the candidates: within blocks, with
  # and without the blocks as covariates.
  set.seed(702)
  block <- gl(10, 6)
  within_blocks <- permute::how(blocks = block)
  rates <- rowMeans(replicate(partial_sets, {
    effect <- rnorm(10, sd = 1.5)[as.integer(block)]
    X <- matrix(rnorm(60 * 5), 60, 5) + effect
    Y <- cbind(effect, -effect) + matrix(rnorm(60 * 2), 60, 2)
    c(free = selects(Y, X), design = selects(Y, X, permutations = within_blocks),
      covariates = selects(Y, X, permutations = within_blocks, covariates = ~ block))
  }))
  report("blocks (10 of 6) with an effect, within blocks", rates[c("free", "design")], TRUE)
  report("the same, the blocks also as covariates", c(free = NA, design = rates[["covariates"]]), TRUE)
  # A time series: AR(1) of coefficient 0.6 in the response and in five candidates,
  # independent of each other; its 99 cyclic shifts are enumerated.
  set.seed(703)
  series <- permute::how(within = permute::Within(type = "series"))
  ar <- function(n) as.numeric(stats::arima.sim(list(ar = 0.6), n))
  rates <- rowMeans(replicate(partial_sets, {
    X <- sapply(1:5, function(j) ar(100))
    Y <- cbind(ar(100), ar(100))
    c(free = selects(Y, X), design = selects(Y, X, permutations = series))
  }))
  report("time series (n 100, AR(1) 0.6), cyclic shifts", rates, FALSE)
  cat("\n")
}

# ---------------------------------------------------------------- (h)
# Toroidal shifts of a grid keep the joint law of two independent fields only when the
# fields are stationary on the torus, as a field whose correlation follows the
# wrapped-around distance is. An ordinary field, whose correlation follows the plain
# distance, is not: its edges are not neighbours. The type I error of one null
# candidate's step test, on a 10 x 10 grid of two independent Gaussian fields with
# exponential correlation exp(-d / range); the 100 shifts are enumerated.
cat(sprintf("(h) spatial fields on a 10 x 10 grid, one null candidate's step test, %d data sets per field, %d free permutations; 99%% interval [%.4f, %.4f]\n",
            partial_sets, nperm_d, bounds_d[1], bounds_d[2]))
if (!have_permute) cat("    permute is not installed: left out\n\n") else {
  cat(sprintf("    %-52s %-10s %s\n", "field", "free", "toroidal shifts (all 100)"))
  cells <- expand.grid(row = 1:10, col = 1:10)
  torus <- permute::how(within = permute::Within(type = "grid", nrow = 10, ncol = 10))
  # A field is crossprod(R, noise): for an ordinary field R is the Cholesky factor of
  # its correlation; a toroidal one is a moving average of the noise around the torus
  # with weights exp(-d / range) of the wrapped distance (its correlation matrix would
  # not always be positive definite).
  field_factor <- function(range, toroidal) {
    gap <- function(a) { d <- abs(outer(a, a, "-")); if (toroidal) pmin(d, 10 - d) else d }
    weights <- exp(-sqrt(gap(cells$row)^2 + gap(cells$col)^2) / range)
    if (toroidal) weights else chol(weights)
  }
  step_p <- function(y, x, ...) forwardsel(y, cbind(x = x), alpha = 1, K = 1, adjR2thresh = Inf, globaltest = FALSE,
                                           verbose = FALSE, ...)$pvalue[1]
  set.seed(801)
  for (field in list(list(range = 5, toroidal = TRUE), list(range = 2, toroidal = FALSE), list(range = 5, toroidal = FALSE))) {
    R <- field_factor(field$range, field$toroidal)
    rates <- rowMeans(replicate(partial_sets, {
      x <- drop(crossprod(R, rnorm(100)))
      y <- drop(crossprod(R, rnorm(100)))
      c(free = step_p(y, x, nperm = nperm_d) <= level, grid = step_p(y, x, permutations = torus) <= level)
    }))
    name <- sprintf("%s field, range %g", if (field$toroidal) "toroidal" else "ordinary", field$range)
    shown <- if (field$toroidal) sprintf("%.4f %s", rates[["grid"]], verdict(rates[["grid"]] <= bounds_d[2], sprintf("(h) %s", name)))
             else sprintf("%.4f (not exact: an ordinary field is not stationary on the torus)", rates[["grid"]])
    cat(sprintf("    %-52s %-10s %s\n", name, sprintf("%.4f", rates[["free"]]), shown))
  }
  cat("\n")
}

# ---------------------------------------------------------------- (i)
# stability() on null data: how often a resample's selection (the defaults) chooses
# anything, and how often some noise variable reaches an inclusion frequency of 0.6,
# with subsamples of half the rows and with the bootstrap, whose duplicated rows make
# every permutation test of a resample liberal (a row and its copy move apart).
stability_sets <- max(20L, partial_sets %/% 10L)
stability_B <- 50L
cat(sprintf("(i) stability() on null data, n = 100, 30 candidates, %d data sets of %d resamples each, %d permutations\n",
            stability_sets, stability_B, nperm_d))
if (!requireNamespace("future.apply", quietly = TRUE)) cat("    future.apply is not installed: left out\n\n") else {
  future::plan(future::sequential)
  set.seed(901)
  outcome <- replicate(stability_sets, {
    X <- matrix(rnorm(100 * 30), 100, 30)
    y <- rnorm(100)
    sel <- forwardsel(y, X, nperm = nperm_d, verbose = FALSE)
    unlist(lapply(c("subsample", "bootstrap"), function(resample) {
      st <- suppressWarnings(stability(sel, B = stability_B, resample = resample))
      c(selects = (st$successful - st$empty) / st$successful,
        reaches = any(st$candidates$frequency >= 0.6, na.rm = TRUE))
    }))
  })
  shares <- rowMeans(outcome)
  cat(sprintf("    %-12s resamples that select something: %.4f; data sets where a noise variable reaches 0.6: %.4f\n",
              c("subsamples", "bootstrap"), shares[c(1, 3)], shares[c(2, 4)]), sep = "")
  cat("\n")
}

# (j) Terms of unequal degrees of freedom: which candidate the first step chooses on
# null data, where a choice that favours none would pick each as often. The adjusted R
# squared, the default rule of the steps, favours factors of many levels; the p-value of
# the partial F favours none. The figures are those the help of forwardsel() gives.
first_entries <- function(levels, sets, seed, choose, n = 40L, numerics = 5L) {
  set.seed(seed)
  names <- c(sprintf("f%d", levels), sprintf("x%d", seq_len(numerics)))
  first <- replicate(sets, {
    d <- data.frame(y = rnorm(n))
    for (k in levels) d[[sprintf("f%d", k)]] <- factor(sample(rep_len(seq_len(k), n)))
    for (j in seq_len(numerics)) d[[sprintf("x%d", j)]] <- rnorm(n)
    sel <- forwardsel(y ~ ., data = d, nperm = 0, K = 1, globaltest = FALSE, alpha = 1, R2more = 0,
                      adjR2thresh = Inf, verbose = FALSE, choose = choose)
    sel$variable[1L]
  })
  table(factor(first, levels = names)) / sets
}
entry_sets <- partial_sets
cat(sprintf("(j) the candidate chosen first on null data, n = 40, five normal candidates beside factors, %d and %d data sets
",
            entry_sets, 2L * entry_sets))
for (choose in c("adjR2", "pvalue")) {
  for (case in list(list(levels = 6L, sets = entry_sets, seed = 1001), list(levels = c(3L, 4L, 6L), sets = 2L * entry_sets, seed = 1002))) {
    shares <- first_entries(case$levels, case$sets, case$seed, choose)
    fair <- 1 / length(shares)
    cat(sprintf("    choose = \"%s\", factors of %s levels: %s (fair: %.3f each)\n", choose, paste(case$levels, collapse = ", "),
                paste(sprintf("%s %.3f", names(shares), shares), collapse = ", "), fair))
  }
}
cat("\n")

# (k) Backward elimination and both directions on null data: the global test gates each,
# and the rate of a final model with any term is their family-wise error.
direction_sets <- design_sets
upper_k <- interval(direction_sets)[2]
cat(sprintf("(k) family-wise error of the backward and both directions under the null, n = 40, 8 normal candidates, %d data sets, %d permutations; bound %.4f\n",
            direction_sets, nperm_b, upper_k))
for (case in list(list(p = 1L, seed = 1101), list(p = 3L, seed = 1102))) {
  set.seed(case$seed)
  kept <- replicate(direction_sets, {
    Y <- matrix(rnorm(40 * case$p), 40)
    X <- matrix(rnorm(40 * 8), 40)
    c(backward = nrow(attr(forwardsel(Y, X, nperm = nperm_b, direction = "backward", verbose = FALSE), "final")$terms) > 0,
      both = nrow(attr(forwardsel(Y, X, nperm = nperm_b, direction = "both", verbose = FALSE), "final")$terms) > 0)
  })
  rates <- rowMeans(kept)
  for (direction in names(rates)) {
    cat(sprintf("    %-10s %d response column%s: %s %s\n", direction, case$p, if (case$p == 1L) "" else "s",
                figure(rates[[direction]], direction_sets),
                verdict(rates[[direction]] <= upper_k, sprintf("(k) %s, p = %d", direction, case$p))))
  }
}
cat("\n")

cat(sprintf("%s in %.0f s\n", if (length(failures)) paste("FAILED:", paste(failures, collapse = ", "))
                              else "validity: all checks passed",
            proc.time()[["elapsed"]] - started))
quit(status = if (length(failures)) 1 else 0)
