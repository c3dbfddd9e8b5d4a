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
# Every section starts from its own seed; the exit status is 1 when (a) or (b) fails.
# Usage: Rscript tools/validity.R [data sets for (a), default 5000] [for (c), default 1000]
#                                 [for each design of (b), default 2000]
suppressPackageStartupMessages(library(varsift))
args <- commandArgs(TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 5000L
power_sets <- if (length(args) >= 2) as.integer(args[2]) else 1000L
design_sets <- if (length(args) >= 3) as.integer(args[3]) else 2000L
# Many small calls: one thread each avoids starting workers for tests that take
# microseconds (results do not depend on the count).
options(varsift.threads = 1L)
nperm <- 199
level <- 0.05
started <- proc.time()[["elapsed"]]

interval <- function(N, prob = level) qbinom(c(0.005, 0.995), N, prob) / N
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

cat(sprintf("%s in %.0f s\n", if (length(failures)) paste("FAILED:", paste(failures, collapse = ", "))
                              else "validity: all checks passed",
            proc.time()[["elapsed"]] - started))
quit(status = if (length(failures)) 1 else 0)
