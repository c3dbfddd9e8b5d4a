# Statistical validity of forwardsel() and globaltest(), by simulation (make validity).
#   (a) Type I error of the permutation test of one candidate (m = 1, where the test is
#       exact): the rejection rate at 0.05 must lie in its binomial 99% interval. The
#       step-1 p-value of the best of m > 1 candidates is a minimum over candidates and
#       is not uniform; its rate is shown for information.
#   (b) The double stopping criterion (global test first, then selection with alpha and
#       adjR2thresh = the global adjusted R squared): the family-wise rate of selecting
#       any variable under the null must stay at about 0.05 (at most the upper end of the
#       binomial 99% interval around 0.05).
#   (c) Power with 3 true predictors among 30: how often each and all of them are chosen,
#       how often exactly they are, and how many others come along.
# Every section starts from its own seed; the exit status is 1 when (a) or (b) fails.
# Usage: Rscript tools/validity.R [data sets for (a) and (b), default 5000] [for (c), default 1000]
suppressPackageStartupMessages(library(varsift))
args <- commandArgs(TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 5000L
power_sets <- if (length(args) >= 2) as.integer(args[2]) else 1000L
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
  forwardsel(y, X, nperm = nperm, alpha = 1, K = 1, adjR2thresh = Inf, verbose = FALSE)$pvalue[1]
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
n_b <- 30
m_b <- 10
set.seed(201)
selected_any <- logical(sets)
alone_any <- logical(sets)
global_rejects <- logical(sets)
for (s in seq_len(sets)) {
  y <- rnorm(n_b)
  X <- matrix(rnorm(n_b * m_b), n_b, m_b)
  global_rejects[s] <- globaltest(y, X, nperm = nperm)$pvalue <= level
  if (global_rejects[s]) {
    selected_any[s] <- nrow(forwardsel(y, X, nperm = nperm, alpha = level,
                                       adjR2thresh = "global", verbose = FALSE)) > 0
  }
  alone_any[s] <- nrow(forwardsel(y, X, nperm = nperm, alpha = level, adjR2thresh = Inf,
                                  verbose = FALSE)) > 0
}
fwer <- mean(selected_any)
upper <- interval(sets)[2]
cat(sprintf("(b) family-wise error under the null, n = %d, m = %d, %d data sets\n", n_b, m_b, sets))
cat(sprintf("    global test rejects: %s\n", figure(mean(global_rejects), sets)))
cat(sprintf("    any variable selected with the double stopping criterion: %s; at most %.4f: %s\n",
            figure(fwer, sets), upper, verdict(fwer <= upper, "(b) family-wise error")))
cat(sprintf("    for information, selection with alpha = %.2f alone: %s\n\n", level,
            figure(mean(alone_any), sets)))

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
  global_power[s] <- globaltest(y, X, nperm = nperm)$pvalue <= level
  chosen[[s]] <- if (global_power[s]) {
    forwardsel(y, X, nperm = nperm, alpha = level, adjR2thresh = "global", verbose = FALSE)$column
  } else integer()
}
each <- vapply(true, function(j) mean(vapply(chosen, function(cs) j %in% cs, logical(1))), numeric(1))
all_true <- mean(vapply(chosen, function(cs) all(true %in% cs), logical(1)))
exactly <- mean(vapply(chosen, function(cs) setequal(cs, true), logical(1)))
false_pos <- vapply(chosen, function(cs) sum(!cs %in% true), numeric(1))
cat(sprintf("(c) power, n = %d, 3 true predictors among %d (coefficients %s, noise sd 1), %d data sets\n",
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
