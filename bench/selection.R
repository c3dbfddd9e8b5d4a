# Whole selections, the global test and the wrapper, run by bench/run.sh (make bench):
#   Rscript --vanilla bench/selection.R PREVIOUS_SO [quick]
#   Rscript --vanilla bench/selection.R memory THREADS [quick]
# Every figure is a median of several runs, and every comparison is measured side by
# side in this one process, the sides alternating, since the machines are shared and
# noisy. The library is called through .C on tables prepared once, so that exactly
# the same numbers reach this version, the previous one (PREVIOUS_SO, built by run.sh
# from the release before the multi-core work) and the plain-R peer. The second form
# runs the large case alone in a fresh process and prints its peak memory.

args <- commandArgs(TRUE)
quick <- "quick" %in% args
suppressPackageStartupMessages(library(varsift))
ns <- asNamespace("varsift")
all_threads <- ns$thread_count(NULL)

# ------------------------------------------------------------------ data

# n sites, m candidate variables, p response columns. The response depends on five of
# the candidates with falling weights, plus noise, so that several steps find something.
make_case <- function(n, m, p, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * m), n, m)
  truth <- head(c(3, 11, 17, 24, 31) %% m + 1, min(5, m))
  weights <- matrix(runif(length(truth) * p, 0.3, 1), length(truth), p) * (1 - 0.15 * seq_along(truth) + 0.15)
  Y <- X[, truth, drop = FALSE] %*% weights + matrix(rnorm(n * p), n, p)
  list(X = X, Y = Y, n = n, m = m, p = p)
}

# The tables as forwardsel() hands them to the library (centred, X scaled; a wide
# response narrowed unless `narrow` is FALSE), row after row.
library_rows <- function(d, narrow = TRUE) {
  tables <- ns$check_tables(d$Y, d$X)
  prep <- ns$prepare_tables(tables, list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE))
  Y <- if (narrow) ns$narrow_response(prep$Y, TRUE) else prep$Y
  list(X = prep$x_rows, Y = as.double(t(Y)), n = d$n, m = prep$m, p = ncol(Y), prepared_Y = prep$Y)
}

# The selection with every stop rule out of the way but K, so that all sides run the
# same steps; `package` names the shared object (this version's or the previous one's).
run_library <- function(rows, nperm, K, package = "varsift", threads = NULL) {
  m <- rows$m
  out <- NULL
  call <- function() {
    invisible(capture.output(
      out <<- .C("forwardsel", rows$X, rows$Y, as.integer(rows$n), as.integer(m), as.integer(rows$p),
                 pvalue = double(m), order = integer(m), Fvalue = double(m), as.integer(nperm),
                 R2cum = double(m), adjR2cum = double(m), as.integer(K), as.double(2), as.double(2),
                 as.double(0), as.integer(0), as.double(1), PACKAGE = package)))
  }
  if (is.null(threads)) call() else ns$with_threads(threads, call())
  steps <- seq_len(min(K, m, rows$n - 1))
  list(order = out$order[steps], R2 = out$R2cum[steps], pvalue = out$pvalue[steps], F = out$Fvalue[steps])
}

# The same selection written from scratch in plain R, as a user would: each candidate
# fitted with lm.fit() on the chosen columns plus itself, the best R squared wins, and
# its partial F tested by permuting the residuals of the reduced model, refitting both
# models by QR for every permutation.
run_peer <- function(rows, nperm, K) {
  X <- matrix(rows$X, rows$n, byrow = TRUE)
  Y <- matrix(rows$Y, rows$n, byrow = TRUE)
  n <- rows$n
  R2_of <- function(fit, Yt) 1 - sum(fit$residuals^2) / sum(Yt^2)  # Y is centred
  chosen <- integer(0)
  R2s <- numeric(0)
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
    for (t in seq_len(nperm)) {
      Yp <- fit_red + resid_red[sample.int(n), , drop = FALSE]
      R2full <- R2_of(lm.fit(Xfull, Yp), Yp)
      R2red <- if (step == 1) 0 else R2_of(lm.fit(Xred, Yp), Yp)
      (R2full - R2red) / ((1 - R2full) / df2) >= F_observed
    }
    chosen <- c(chosen, best)
    R2s <- c(R2s, best_R2)
    R2prev <- best_R2
  }
  list(order = chosen, R2 = R2s)
}

seconds <- function(expr) {
  invisible(gc(FALSE))
  unname(system.time(expr, gcFirst = FALSE)["elapsed"])
}

# Median seconds of each side over `runs` rounds, the sides alternating.
side_by_side <- function(runs, sides) {
  times <- matrix(NA_real_, runs, length(sides), dimnames = list(NULL, names(sides)))
  for (r in seq_len(runs))
    for (s in names(sides)) times[r, s] <- seconds(sides[[s]]())
  apply(times, 2, median)
}

fmt <- function(x) formatC(x, format = "fg", digits = 3)
verdict <- function(ok) if (isTRUE(ok)) "met" else "MISSED"

cases <- list(
  list(label = "n=200 m=50 p=20 nperm=999 K=10", n = 200, m = 50, p = 20, nperm = 999, K = 10, runs = 3),
  list(label = "n=1000 m=200 p=50 nperm=199 K=10", n = 1000, m = 200, p = 50, nperm = 199, K = 10, runs = 3),
  list(label = "n=5000 m=500 p=10 nperm=99 K=10", n = 5000, m = 500, p = 10, nperm = 99, K = 10, runs = 3),
  list(label = "wide n=100 m=30 p=2000 nperm=99 K=10", n = 100, m = 30, p = 2000, nperm = 99, K = 10, runs = 3)
)
if (quick) for (i in seq_along(cases)) cases[[i]]$runs <- 1

# ------------------------------------------------------------------ peak memory

if (identical(args[1], "memory")) {
  threads <- as.integer(args[2])
  status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub(".*:\\s*([0-9]+).*", "\\1", line))
  }
  d <- make_case(5000, 500, 10)
  rows <- library_rows(d)
  invisible(gc(FALSE))
  cat("5", file = "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  run_library(rows, if (quick) 19 else 99, 10, threads = threads)
  peak <- status_kb("VmHWM")
  input <- (length(d$X) + length(d$Y)) * 8 / 2^20
  cat(sprintf("%d %.1f %.1f\n", threads, (peak - before) / 1024, input))
  quit(save = "no")
}

previous_so <- args[1]
dyn.load(previous_so)
previous <- sub("\\.so$", "", basename(previous_so))

# ------------------------------------------------------------------ cases

cat(sprintf("\n== whole selections through the library: %d threads on this machine\n", all_threads))
cat("previous: the release before this work (one thread); peer: the same selection in plain R (lm.fit)\n")
cat(sprintf("%-38s %9s %9s %9s %9s  %-9s %-9s %-9s %s\n", "case", "previous", "1 thread", "all", "peer",
            "1t/prev", "all/prev", "all/1t", "same variables"))
speedups <- list()
for (cs in cases) {
  d <- make_case(cs$n, cs$m, cs$p)
  rows <- library_rows(d)
  results <- list()
  # Each side from the same seed, so that one thread and all threads must give the same
  # doubles, p-values included.
  seeded <- function(name, ...) function() {
    set.seed(1)
    results[[name]] <<- run_library(...)
  }
  t <- side_by_side(cs$runs, list(previous = seeded("previous", rows, cs$nperm, cs$K, previous),
                                  one = seeded("one", rows, cs$nperm, cs$K, threads = 1),
                                  all = seeded("all", rows, cs$nperm, cs$K, threads = all_threads)))
  peer <- seconds(results$peer <- run_peer(rows, if (quick) 9 else cs$nperm, cs$K))
  if (quick) peer <- peer * cs$nperm / 9  # a rough stand-in for the full count
  same <- identical(results$one$order, results$previous$order) && identical(results$all, results$one) &&
    identical(as.integer(results$peer$order), results$one$order)
  if (cs$p > cs$n) {
    # The previous version had no narrowing: it read the full response.
    full_rows <- library_rows(d, narrow = FALSE)
    full_previous <- side_by_side(cs$runs, list(p = function() run_library(full_rows, cs$nperm, cs$K, previous)))[["p"]]
    wide_note <- sprintf("wide case: the previous version on the full response took %s s, %s x one thread and %s x all threads of this one on the narrowed response",
                         fmt(full_previous), fmt(full_previous / t[["one"]]), fmt(full_previous / t[["all"]]))
  }
  speedups[[cs$label]] <- c(one = t[["previous"]] / t[["one"]], all = t[["previous"]] / t[["all"]],
                            scaling = t[["one"]] / t[["all"]])
  cat(sprintf("%-38s %9s %9s %9s %9s  %-9s %-9s %-9s %s\n", cs$label, fmt(t[["previous"]]), fmt(t[["one"]]),
              fmt(t[["all"]]), fmt(peer), fmt(t[["previous"]] / t[["one"]]), fmt(t[["previous"]] / t[["all"]]),
              fmt(t[["one"]] / t[["all"]]), if (same) "yes" else "NO"))
}
cat(sprintf("(seconds, medians of %d runs; the peer runs once%s; same variables: the same columns in the same order on every side, and identical doubles on one thread and all)\n",
            cases[[1]]$runs, if (quick) ", with 9 permutations scaled up" else ""))
cat(wide_note, "\n")

# The wide case: the narrowed response against the full one, through the same library.
d <- make_case(100, 30, 2000)
narrowed <- library_rows(d)
full <- library_rows(d, narrow = FALSE)
set.seed(5)
a <- run_library(narrowed, 99, 10)
set.seed(5)
b <- run_library(full, 99, 10)
t <- side_by_side(if (quick) 1 else 3, list(narrow = function() run_library(narrowed, 99, 10),
                                            full = function() run_library(full, 99, 10)))
cat(sprintf("\nwide response: %d columns narrowed to %d: the library call %s x faster; same variables %s, same p-values %s, largest relative difference in R2 %.1e and in F %.1e\n",
            full$p, narrowed$p, fmt(t[["full"]] / t[["narrow"]]), identical(a$order, b$order),
            identical(a$pvalue, b$pvalue), max(abs(a$R2 / b$R2 - 1)), max(abs(a$F / b$F - 1))))

# ------------------------------------------------------------------ thread scaling

cat("\n== thread scaling on the large case (n=5000 m=500 p=10 nperm=99 K=10)\n")
d <- make_case(5000, 500, 10)
rows <- library_rows(d)
counts <- unique(c(1, 2, 4, 8, all_threads))
counts <- counts[counts <= all_threads]
t <- side_by_side(if (quick) 1 else 3, setNames(lapply(counts, function(k) function() run_library(rows, 99, 10, threads = k)),
                                                 paste0("t", counts)))
cat(sprintf("%8s %10s %10s\n", "threads", "seconds", "speed-up"))
for (k in counts) cat(sprintf("%8d %10s %10s\n", k, fmt(t[[paste0("t", k)]]), fmt(t[["t1"]] / t[[paste0("t", k)]])))
scaling_all <- t[["t1"]] / t[[paste0("t", all_threads)]]

# ------------------------------------------------------------------ global test

cat("\n== globaltest() beside a plain-R loop of QR fits (n=1000 m=200 p=50 nperm=199)\n")
d <- make_case(1000, 200, 50)
plain_R <- function(Y, X, nperm) {
  X <- scale(X)
  Y <- scale(Y, scale = FALSE)
  q <- qr(X)
  F_of <- function(Yp) {
    R2 <- sum(qr.fitted(q, Yp)^2) / sum(Yp^2)
    (R2 / q$rank) / ((1 - R2) / (nrow(Y) - q$rank - 1))
  }
  observed <- F_of(Y)
  count <- 0
  for (t in seq_len(nperm)) count <- count + (F_of(Y[sample.int(nrow(Y)), , drop = FALSE]) >= observed)
  (count + 1) / (nperm + 1)
}
gt_nperm <- if (quick) 49 else 199
pvalues <- list()
t <- side_by_side(if (quick) 1 else 3, list(
  plain = function() pvalues$plain <<- plain_R(d$Y, d$X, gt_nperm),
  one = function() pvalues$one <<- globaltest(d$Y, d$X, nperm = gt_nperm, threads = 1)$pvalue,
  all = function() pvalues$all <<- globaltest(d$Y, d$X, nperm = gt_nperm, threads = all_threads)$pvalue))
cat(sprintf("plain R %s s, globaltest() one thread %s s (%s x), all threads %s s (%s x); p-values %s, %s, %s\n",
            fmt(t[["plain"]]), fmt(t[["one"]]), fmt(t[["plain"]] / t[["one"]]), fmt(t[["all"]]),
            fmt(t[["plain"]] / t[["all"]]), fmt(pvalues$plain), fmt(pvalues$one), fmt(pvalues$all)))
global_ratio <- t[["plain"]] / t[["all"]]

# ------------------------------------------------------------------ designs

# The permutation tests under restricted designs beside free ones of the same size: each
# side's tests are what its selection takes beyond the same selection without
# permutations (globaltest = FALSE), all of them run side by side.
design_ratios <- c()
if (requireNamespace("permute", quietly = TRUE)) {
  cat("\n== restricted permutation tests beside free ones: seconds of the tests of a selection (its time less that\n")
  cat("   of the same selection with nperm = 0), on all threads\n")
  cat(sprintf("%-38s %9s %9s %9s %9s %9s   %s\n", "case", "free", "blocks", "plots", "series", "matrix", "largest ratio"))
  for (cs in cases[1:3]) {
    d <- make_case(cs$n, cs$m, cs$p)
    n <- cs$n
    nperm <- cs$nperm
    designs <- list(
      free = NULL,
      blocks = permute::how(blocks = gl(10, ceiling(n / 10))[seq_len(n)], nperm = nperm),
      plots = permute::how(within = permute::Within(type = "free"), plots = permute::Plots(strata = gl(n / 5, 5)),
                           blocks = gl(5, n / 5), nperm = nperm),
      series = permute::how(within = permute::Within(type = "series", mirror = TRUE), minperm = 1, nperm = nperm),
      matrix = { set.seed(3); t(replicate(nperm, sample.int(n))) })
    run_with <- function(design, permutations = nperm) function() {
      set.seed(1)
      forwardsel(d$Y, d$X, nperm = permutations, K = cs$K, alpha = 1, adjR2thresh = 2, R2thresh = 2, R2more = 0,
                 globaltest = FALSE, verbose = FALSE, permutations = design)
    }
    t <- side_by_side(cs$runs, c(list(none = run_with(NULL, 0L)), lapply(designs, run_with)))
    tests <- t[names(designs)] - t[["none"]]
    ratios <- tests[-1] / tests[["free"]]
    design_ratios[cs$label] <- max(ratios)
    cat(sprintf("%-38s %9s %9s %9s %9s %9s   %s\n", cs$label, fmt(tests[["free"]]), fmt(tests[["blocks"]]),
                fmt(tests[["plots"]]), fmt(tests[["series"]]), fmt(tests[["matrix"]]), fmt(max(ratios))))
  }
}

# ------------------------------------------------------------------ wrapper

cat("\n== the wrapper's own cost: forwardsel() beside the library call it makes (defaults but nperm, K and\n")
cat("   globaltest = FALSE); and the cost of the global test that the defaults run first\n")
library_seconds <- 0
trace("call_library", where = ns, print = FALSE,
      tracer = quote(start_of_call <- proc.time()[["elapsed"]]),
      exit = quote(library_seconds <<- library_seconds + proc.time()[["elapsed"]] - start_of_call))
overheads <- c()
for (cs in cases) {
  d <- make_case(cs$n, cs$m, cs$p)
  total <- inside <- gated <- numeric(cs$runs)
  for (r in seq_len(cs$runs)) {
    library_seconds <- 0
    total[r] <- seconds(sel <- forwardsel(d$Y, d$X, nperm = cs$nperm, K = cs$K, verbose = FALSE,
                                          globaltest = FALSE))
    inside[r] <- library_seconds
    gated[r] <- seconds(forwardsel(d$Y, d$X, nperm = cs$nperm, K = cs$K, verbose = FALSE))
  }
  overheads[cs$label] <- median(total / inside)
  cat(sprintf("%-38s forwardsel() %8s s, library %8s s, ratio %s (stopped by %s); with the global test %s s (%s x)\n",
              cs$label, fmt(median(total)), fmt(median(inside)), fmt(overheads[[cs$label]]),
              paste(attr(sel, "stop")$rule, collapse = ", "), fmt(median(gated)), fmt(median(gated / total))))
}
untrace("call_library", where = ns)

# ------------------------------------------------------------------ targets

cat("\n== targets\n")
if (length(design_ratios)) {
  cat(sprintf("restricted permutation tests <= 1.2 x the free ones: largest ratio %s (%s)\n",
              fmt(max(design_ratios)), verdict(max(design_ratios) <= 1.2)))
}
one_200 <- speedups[[cases[[1]]$label]][["one"]]
one_1000 <- speedups[[cases[[2]]$label]][["one"]]
cat(sprintf("one thread >= 4 x the previous version, n=200: %s x (%s); n=1000: %s x (%s)\n", fmt(one_200),
            verdict(one_200 >= 4), fmt(one_1000), verdict(one_1000 >= 4)))
cat(sprintf("all %d cores >= 6 x one thread on the large case: %s x (%s)\n", all_threads, fmt(scaling_all),
            verdict(scaling_all >= 6)))
cat(sprintf("globaltest() >= 15 x the plain-R loop: %s x (%s)\n", fmt(global_ratio), verdict(global_ratio >= 15)))
cat(sprintf("forwardsel() <= 1.15 x its library call: %s\n",
            paste(sprintf("%s %s (%s)", names(overheads), fmt(overheads), vapply(overheads <= 1.15, verdict, "")),
                  collapse = "; ")))
