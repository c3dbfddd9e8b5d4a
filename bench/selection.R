# Timings of whole selections, run by bench/run.sh (make bench) as
#   Rscript --vanilla bench/selection.R [quick]
#   Rscript --vanilla bench/selection.R large [quick]
# The second form runs only the large case and its memory, in a process of its own, so
# that memory freed by earlier work of the process does not hide what the call needs.
# Every figure is a median over several runs, and every comparison is measured side by
# side in this one process, alternating the two sides, since the machines are shared
# and noisy. The package is called through .C("forwardsel") on tables prepared here, so
# that exactly the same numbers reach it and the peer below.

args <- commandArgs(TRUE)
quick <- "quick" %in% args  # fewer repetitions, for trying the script out
large_only <- "large" %in% args
suppressPackageStartupMessages(library(varsift))

# ------------------------------------------------------------------ data

# n sites, m candidate variables, p response columns. The response depends on five of
# the candidates with falling weights, plus noise, so that several steps find
# something; the columns of both tables are centred and those of X scaled, as the R
# interface does by default.
make_case <- function(n, m, p, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * m), n, m)
  truth <- head(c(3, 11, 17, 24, 31) %% m + 1, min(5, m))
  weights <- matrix(runif(length(truth) * p, 0.3, 1), length(truth), p) * (1 - 0.15 * seq_along(truth) + 0.15)
  Y <- X[, truth, drop = FALSE] %*% weights + matrix(rnorm(n * p), n, p)
  X <- scale(X)
  Y <- scale(Y, scale = FALSE)
  attributes(X) <- list(dim = dim(X))
  attributes(Y) <- list(dim = dim(Y))
  list(X = X, Y = Y, n = n, m = m, p = p)
}

# ------------------------------------------------------------------ the two sides

# The library's selection with every stop rule out of the way but K, so that both
# sides run the same number of steps.
run_varsift <- function(d, nperm, K) {
  m <- d$m
  out <- NULL
  invisible(capture.output(
    out <- .C("forwardsel", as.double(t(d$X)), as.double(t(d$Y)), as.integer(d$n), as.integer(m),
              as.integer(d$p), pvalue = double(m), order = integer(m), Fvalue = double(m),
              as.integer(nperm), R2cum = double(m), adjR2cum = double(m), as.integer(K),
              as.double(2), as.double(2), as.double(0), as.integer(0), as.double(1),
              PACKAGE = "varsift")))
  steps <- min(K, m, d$n - 1)
  list(order = out$order[seq_len(steps)], R2 = out$R2cum[seq_len(steps)], pvalue = out$pvalue[seq_len(steps)])
}

# The same selection written from scratch in plain R, as a user would: at every step
# each candidate is fitted with lm.fit() on the chosen columns plus itself, the best R
# squared wins, and its partial F is tested by permuting the residuals of the reduced
# model, refitting both models by QR for every permutation.
run_peer <- function(d, nperm, K) {
  X <- d$X
  Y <- d$Y
  n <- d$n
  R2_of <- function(fit, Yt) 1 - sum(fit$residuals^2) / sum(Yt^2)  # Y is centred
  chosen <- integer(0)
  R2s <- pvalues <- numeric(0)
  R2prev <- 0
  for (step in seq_len(min(K, ncol(X), n - 1))) {
    best <- 0L
    best_R2 <- -Inf
    for (j in setdiff(seq_len(ncol(X)), chosen)) {
      R2 <- R2_of(lm.fit(X[, c(chosen, j), drop = FALSE], Y), Y)
      if (R2 > best_R2) {
        best <- j
        best_R2 <- R2
      }
    }
    df2 <- n - step - 1
    F_observed <- (best_R2 - R2prev) / ((1 - best_R2) / df2)
    Xred <- X[, chosen, drop = FALSE]
    Xfull <- X[, c(chosen, best), drop = FALSE]
    if (step == 1) {
      fit_red <- matrix(0, n, ncol(Y))
      resid_red <- Y
    } else {
      resid_red <- lm.fit(Xred, Y)$residuals
      fit_red <- Y - resid_red
    }
    exceed <- 0L
    for (t in seq_len(nperm)) {
      Yp <- fit_red + resid_red[sample.int(n), , drop = FALSE]
      R2full <- R2_of(lm.fit(Xfull, Yp), Yp)
      R2red <- if (step == 1) 0 else R2_of(lm.fit(Xred, Yp), Yp)
      if ((R2full - R2red) / ((1 - R2full) / df2) >= F_observed) exceed <- exceed + 1L
    }
    chosen <- c(chosen, best)
    R2s <- c(R2s, best_R2)
    pvalues <- c(pvalues, (exceed + 1) / (nperm + 1))
    R2prev <- best_R2
  }
  list(order = chosen, R2 = R2s, pvalue = pvalues)
}

seconds <- function(expr) {
  invisible(gc(FALSE))
  unname(system.time(expr, gcFirst = FALSE)["elapsed"])
}

# Median seconds of each side over `runs` rounds, the sides alternating.
side_by_side <- function(runs, ours, theirs) {
  a <- b <- numeric(runs)
  for (r in seq_len(runs)) {
    a[r] <- seconds(ours())
    b[r] <- seconds(theirs())
  }
  c(ours = median(a), theirs = median(b))
}

fmt <- function(x) formatC(x, format = "fg", digits = 3)

# ------------------------------------------------------------------ cases and the peer

if (!large_only) {

cat("\n== whole selections: varsift beside a plain-R peer (lm.fit by QR, same permutations)\n")
cat("vegan's ordiR2step: not run: the project does not run other implementations of this routine\n")
cat("(the peer below is the same selection written from scratch in plain R instead)\n\n")

cases <- list(
  list(n = 70, m = 40, p = 35, nperm = 999, K = 10, runs = 3),
  list(n = 200, m = 50, p = 20, nperm = 999, K = 10, runs = 3),
  # The large case with the peer: the permutations are fewer, on both sides alike,
  # since the peer needs minutes for 999 of them.
  list(n = 1000, m = 200, p = 100, nperm = 99, K = 20, runs = 1)
)
if (quick) for (i in seq_along(cases)) cases[[i]]$nperm <- 99
cat(sprintf("%-34s %10s %10s %8s  %s\n", "case", "varsift s", "peer s", "ratio", "same variables, same order"))
for (cs in cases) {
  d <- make_case(cs$n, cs$m, cs$p)
  ours <- theirs <- NULL
  t <- side_by_side(cs$runs, function() ours <<- run_varsift(d, cs$nperm, cs$K),
                    function() theirs <<- run_peer(d, cs$nperm, cs$K))
  steps <- min(length(ours$order), length(theirs$order))
  same <- identical(as.integer(ours$order[seq_len(steps)]), as.integer(theirs$order[seq_len(steps)]))
  R2_gap <- max(abs(ours$R2[seq_len(steps)] - theirs$R2[seq_len(steps)]))
  label <- sprintf("n=%d m=%d p=%d nperm=%d K=%d", cs$n, cs$m, cs$p, cs$nperm, cs$K)
  cat(sprintf("%-34s %10s %10s %8s  %s over %d steps (largest R2 difference %.1e)\n", label, fmt(t[["ours"]]),
              fmt(t[["theirs"]]), fmt(t[["theirs"]] / t[["ours"]]), if (same) "yes" else "NO", steps, R2_gap))
  if (!same) {
    cat("  varsift:", ours$order, "\n  peer:   ", theirs$order, "\n")
  }
}
cat(sprintf("(medians of %s runs for the first two cases, one run for the large one)\n",
            paste(unique(vapply(cases, `[[`, 0, "runs")), collapse = "/")))

}

# ------------------------------------------------------------------ large case and memory

if (large_only) {

# Peak resident memory of this process since the last reset (Linux: VmHWM, reset by
# writing 5 to clear_refs).
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub(".*:\\s*([0-9]+).*", "\\1", line))
}
peak_kb <- function() status_kb("VmHWM")
reset_peak <- function() {
  ok <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  ok
}

cat("\n== large case: n=1000 m=200 p=100 nperm=999 K=20\n")
d <- make_case(1000, 200, 100)
input_mb <- (length(d$X) + length(d$Y)) * 8 / 2^20
large_nperm <- if (quick) 99 else 999
runs <- 3
times <- numeric(runs)
peaks <- numeric(runs)
# The first call is measured from the resident size before it: later calls reuse the
# memory that the allocator kept from it, so their peaks show growth, if any.
invisible(gc(FALSE))
can_reset <- reset_peak()
before_kb <- status_kb("VmRSS")
for (r in seq_len(runs)) {
  if (can_reset) reset_peak()
  times[r] <- seconds(run_varsift(d, large_nperm, 20))
  peaks[r] <- peak_kb()
}
cat(sprintf("time: median %s s over %d runs in one process (nperm=%d)\n", fmt(median(times)), runs, large_nperm))
cat(sprintf("input tables: %.2f MB; resident memory before the calls %.1f MB\n", input_mb, before_kb / 1024))
cat(sprintf("peak resident memory during call 1..%d: %s MB (%s)\n", runs,
            paste(fmt(peaks / 1024), collapse = ", "),
            if (can_reset) "peak reset before each call" else "cumulative peak: clear_refs not writable"))
cat(sprintf("added by the first call at its peak: %.1f MB = %.1f x the input tables; growth from the first call to the last: %.1f MB\n",
            (peaks[1] - before_kb) / 1024, (peaks[1] - before_kb) / 1024 / input_mb,
            (peaks[runs] - peaks[1]) / 1024))

}

# ------------------------------------------------------------------ scaling

if (!large_only) {

# Time against one dimension at a time, around n=200 m=50 p=20 nperm=199 K=5; the
# growth exponent is the least-squares slope of log time against log size.
cat("\n== scaling: one dimension varied at a time around n=200 m=50 p=20 nperm=199 K=5 (medians of 3)\n")
base <- list(n = 200, m = 50, p = 20, nperm = 199)
ranges <- list(nperm = c(99, 199, 399, 799, 1599), n = c(100, 200, 400, 800, 1600),
               m = c(25, 50, 100, 200, 400), p = c(10, 20, 40, 80, 160))
implied <- c(nperm = "1: the test repeats the same work per permutation",
             n = "1: every product, sum and shuffle is linear in n",
             m = "0 to 1: only the candidate scan grows with m",
             p = "up to 1: products and sums grow with p, the pseudo-inverses do not")
exponents <- c()
for (what in names(ranges)) {
  sizes <- ranges[[what]]
  t <- numeric(length(sizes))
  for (s in seq_along(sizes)) {
    cfg <- base
    cfg[[what]] <- sizes[s]
    d <- make_case(cfg$n, cfg$m, cfg$p, seed = 2)
    t[s] <- median(replicate(3, seconds(run_varsift(d, cfg$nperm, 5))))
  }
  slope <- unname(coef(lm(log(t) ~ log(sizes)))[2])
  exponents[what] <- slope
  cat(sprintf("%-6s %s\n", what, paste(sprintf("%6g", sizes), collapse = " ")))
  cat(sprintf("%-6s %s   exponent %.2f (algorithm: %s)\n", "s", paste(sprintf("%6.3f", t), collapse = " "),
              slope, implied[[what]]))
}
cat(sprintf("\nexponents: nperm %.2f, n %.2f, m %.2f, p %.2f\n", exponents[["nperm"]], exponents[["n"]],
            exponents[["m"]], exponents[["p"]]))
}
