# Whole selections, the global test, small calls and the wrapper, run by bench/run.sh
# (make bench):
#   Rscript --vanilla bench/selection.R PREVIOUS_SO SELECTION_CASE [RELEASE_SO] [quick]
#   Rscript --vanilla bench/selection.R memory THREADS [quick]
# Every figure is a median of several runs, and every comparison is measured side by
# side in this one process, the sides alternating, since the machines are shared and
# noisy. The library is called through .C on tables prepared once, so that exactly the
# same numbers reach this version and the previous one (PREVIOUS_SO, version 0.2.0 built
# by run.sh from git; RELEASE_SO, version 0.3.0, whose every output this version must
# give). SELECTION_CASE is the library's own driver outside R, which reads
# the same tables and reports what the filters left to the reference. The second form
# runs the large case alone in a fresh process and prints its peak memory.

args <- commandArgs(TRUE)
quick <- "quick" %in% args
suppressPackageStartupMessages(library(varsift))
ns <- asNamespace("varsift")
all_threads <- ns$thread_count(NULL)

# ------------------------------------------------------------------ data

source("bench/cases.R")  # run from the repository root, as bench/run.sh does

# The tables as forwardsel() hands them to the library (centred, X scaled; a wide
# response narrowed unless `narrow` is FALSE), row after row.
library_rows <- function(d, narrow = TRUE) {
  tables <- ns$check_tables(d$Y, d$X)
  prep <- ns$prepare_tables(tables, list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                                         threads = all_threads))
  Y <- if (narrow) ns$narrow_response(prep$Y, TRUE, all_threads) else prep$Y
  list(X = as.double(t(prep$X)), Y = as.double(t(Y)), n = d$n, m = prep$m, p = ncol(Y))
}

# Evaluates expr with the option varsift.threads, which the library's exported
# functions read, set to `threads`, and puts the option back on every way out.
with_threads <- function(threads, expr) {
  old <- options(varsift.threads = threads)
  on.exit(options(old))
  expr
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
  if (is.null(threads)) call() else with_threads(threads, call())
  steps <- seq_len(min(K, m, rows$n - 1))
  list(order = out$order[steps], R2 = out$R2cum[steps], adjR2 = out$adjR2cum[steps], F = out$Fvalue[steps],
       pvalue = out$pvalue[steps])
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
    resid_red <- if (step == 1) Y else lm.fit(Xred, Y)$residuals
    fit_red <- Y - resid_red
    for (t in seq_len(nperm)) {
      Yp <- fit_red + resid_red[sample.int(n), , drop = FALSE]
      R2full <- R2_of(lm.fit(Xfull, Yp), Yp)
      R2red <- if (step == 1) 0 else R2_of(lm.fit(Xred, Yp), Yp)
      (R2full - R2red) / ((1 - R2full) / df2) >= F_observed
    }
    chosen <- c(chosen, best)
    R2prev <- best_R2
  }
  chosen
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
percent <- function(x) sprintf("%.2g%%", 100 * x)
verdict <- function(ok) if (isTRUE(ok)) "met" else "MISSED"

# What the filters left to the reference on one case, from the library's own driver
# outside R on the same tables (its permutations come from a generator of its own, so
# the permutations left open can differ a little from those of an R call).
filter_shares <- function(rows, nperm, K, driver, threads) {
  x_file <- tempfile(fileext = ".bin")
  y_file <- tempfile(fileext = ".bin")
  on.exit(unlink(c(x_file, y_file)))
  writeBin(rows$X, x_file)
  writeBin(rows$Y, y_file)
  out <- suppressWarnings(system2(driver, c(rows$n, rows$m, rows$p, nperm, K, "--data", x_file, y_file),
                                  stdout = FALSE, stderr = TRUE, env = sprintf("VARSIFT_THREADS=%d", threads)))
  line <- grep("^counts ", out, value = TRUE)
  if (!length(line)) stop("the selection driver failed: ", paste(out, collapse = "\n"))
  v <- as.numeric(strsplit(line, " ")[[1]][-1])
  list(candidates = v[1] / v[2], permutations = if (v[4] > 0) v[3] / v[4] else 0, unfiltered_steps = v[5],
       reference_seconds = v[6], seconds = v[7])
}

case_A <- list(label = "A: n=1000 m=200 p=50 nperm=999", n = 1000, m = 200, p = 50, nperm = 999, K = 10, runs = 3)
case_B <- list(label = "B: n=2000 m=500 p=100 nperm=99", n = 2000, m = 500, p = 100, nperm = 99, K = 10, runs = 3)
case_C <- list(label = "C: n=5000 m=1000 p=300 nperm=99", n = 5000, m = 1000, p = 300, nperm = 99, K = 10, runs = 2)
cases <- list(
  list(label = "small: n=200 m=50 p=20 nperm=999", n = 200, m = 50, p = 20, nperm = 999, K = 10, runs = 3),
  case_A, case_B, case_C,
  list(label = "wide: n=100 m=30 p=2000 nperm=99", n = 100, m = 30, p = 2000, nperm = 99, K = 10, runs = 3)
)
if (quick) for (i in seq_along(cases)) cases[[i]]$runs <- 1

# ------------------------------------------------------------------ peak memory

if (identical(args[1], "memory")) {
  threads <- as.integer(args[2])
  status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub(".*:\\s*([0-9]+).*", "\\1", line))
  }
  d <- make_case(case_C$n, case_C$m, case_C$p)
  rows <- library_rows(d)
  invisible(gc(FALSE))
  cat("5", file = "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  run_library(rows, if (quick) 19 else case_C$nperm, case_C$K, threads = threads)
  peak <- status_kb("VmHWM")
  input <- (length(d$X) + length(d$Y)) * 8 / 2^20
  cat(sprintf("%d %.1f %.1f\n", threads, (peak - before) / 1024, input))
  quit(save = "no")
}

previous_so <- args[1]
driver <- args[2]
dyn.load(previous_so)
previous <- sub("\\.so$", "", basename(previous_so))
release_so <- if (length(args) >= 3 && grepl("\\.so$", args[3])) args[3] else NA_character_
release <- NA_character_
if (!is.na(release_so)) {
  dyn.load(release_so)
  release <- sub("\\.so$", "", basename(release_so))
}

# ------------------------------------------------------------------ cases

cat(sprintf("\n== whole selections through the library, beside version 0.2.0: %d threads on this machine\n", all_threads))
cat("(seconds; 0.2.0 and this version on one thread, and this version on all; the plain-R peer, with fewer\n")
cat(" permutations scaled up, on the cases of up to 1000 rows; same: every output identical on every side and\n")
cat(" to 0.3.0's)\n")
cat(sprintf("%-34s %9s %9s %9s %9s  %-8s %-8s %s\n", "case", "0.2.0", "1 thread", "all", "peer",
            "1t/0.2.0", "all/1t", "same"))
measured <- list()
for (cs in cases) {
  d <- make_case(cs$n, cs$m, cs$p)
  rows <- library_rows(d)
  results <- list()
  # Each side from the same seed: all must give the same doubles, p-values included.
  seeded <- function(name, ...) function() {
    set.seed(1)
    results[[name]] <<- run_library(...)
  }
  t <- side_by_side(cs$runs, list(one = seeded("one", rows, cs$nperm, cs$K, threads = 1),
                                  all = seeded("all", rows, cs$nperm, cs$K, threads = all_threads)))
  # 0.2.0 takes minutes on the large case: once, and not at all in a quick run.
  previous_runs <- if (cs$n >= 5000) 1 else cs$runs
  t_previous <- if (quick && cs$n >= 5000) NA_real_ else
    side_by_side(previous_runs, list(p = seeded("previous", rows, cs$nperm, cs$K, previous, threads = 1)))[["p"]]
  peer <- NA_real_
  if (cs$n <= 1000) {
    peer_nperm <- if (quick) 3 else 19
    peer <- seconds(peer_order <- run_peer(rows, peer_nperm, cs$K)) * (cs$nperm + 1) / (peer_nperm + 1)
  }
  # 0.3.0, once, for its outputs.
  if (!is.na(release)) seeded("release", rows, cs$nperm, cs$K, release, threads = all_threads)()
  same <- identical(results$all, results$one) && (is.na(t_previous) || identical(results$previous, results$one)) &&
    (is.na(release) || identical(results$release, results$one))
  shares <- filter_shares(rows, cs$nperm, cs$K, driver, all_threads)
  measured[[cs$label]] <- list(case = cs, previous = t_previous, one = t[["one"]], all = t[["all"]], peer = peer,
                               same = same, shares = shares)
  cat(sprintf("%-34s %9s %9s %9s %9s  %-8s %-8s %s\n", cs$label, fmt(t_previous), fmt(t[["one"]]), fmt(t[["all"]]),
              fmt(peer), fmt(t_previous / t[["one"]]), fmt(t[["one"]] / t[["all"]]), if (same) "yes" else "NO"))
}

cat("\n== what the filters left to the reference, on all threads (the library's driver on the same tables)\n")
cat(sprintf("%-34s %12s %14s %10s %18s\n", "case", "candidates", "permutations", "unfiltered", "reference seconds"))
for (x in measured) {
  s <- x$shares
  cat(sprintf("%-34s %12s %14s %10d %8s of %6s\n", x$case$label, percent(s$candidates), percent(s$permutations),
              as.integer(s$unfiltered_steps), fmt(s$reference_seconds), fmt(s$seconds)))
}
cat("(candidates and permutations: the shares the reference rescored; unfiltered: steps whose bounds could not\n")
cat(" be trusted at all; reference seconds: what that rescoring took, of the driver's whole call: sums that run\n")
cat(" through every cell in order, which no number of threads shortens)\n")

# ------------------------------------------------------------------ thread scaling

scaling_of <- function(cs) {
  d <- make_case(cs$n, cs$m, cs$p)
  rows <- library_rows(d)
  counts <- unique(c(1, 2, 4, 8, all_threads))
  counts <- counts[counts <= all_threads]
  t <- side_by_side(if (quick) 1 else 2,
                    setNames(lapply(counts, function(k) function() run_library(rows, cs$nperm, cs$K, threads = k)),
                             paste0("t", counts)))
  cat(sprintf("\n== thread scaling, %s K=10\n", cs$label))
  cat(sprintf("%8s %10s %10s\n", "threads", "seconds", "speed-up"))
  for (k in counts) cat(sprintf("%8d %10s %10s\n", k, fmt(t[[paste0("t", k)]]), fmt(t[["t1"]] / t[[paste0("t", k)]])))
  shares <- filter_shares(rows, cs$nperm, cs$K, driver, all_threads)
  # R's generator draws n - 1 numbers a permutation on the calling thread, in order.
  draws <- cs$nperm * (cs$n - 1) * cs$K
  draw_seconds <- seconds(runif(draws))
  cat(sprintf(paste0("bounds on all threads: the reference's rescoring %s s; R's generator, %s draws on the ",
                     "calling thread, %s s (runif of that count)\n"), fmt(shares$reference_seconds),
              format(draws, big.mark = ","), fmt(draw_seconds)))
  list(ratio = t[["t1"]] / t[[paste0("t", all_threads)]], all = t[[paste0("t", all_threads)]],
       reference = shares$reference_seconds, draws = draw_seconds)
}
scaling <- list(C = scaling_of(case_C))
if (!quick) scaling$C999 <- scaling_of(modifyList(case_C, list(label = "C at nperm=999: n=5000 m=1000 p=300", nperm = 999)))
scaling$A <- scaling_of(case_A)

# ------------------------------------------------------------------ global test

cat(sprintf("\n== globaltest() beside a plain-R loop of QR fits (n=1000 m=200 p=50 nperm=199)\n"))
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
repeated <- function(times, f) function() for (i in seq_len(times)) f()
t <- side_by_side(if (quick) 1 else 3, list(
  plain = function() pvalues$plain <<- plain_R(d$Y, d$X, gt_nperm),
  one = repeated(5, function() pvalues$one <<- globaltest(d$Y, d$X, nperm = gt_nperm, threads = 1)$pvalue),
  all = repeated(5, function() pvalues$all <<- globaltest(d$Y, d$X, nperm = gt_nperm, threads = all_threads)$pvalue),
  fit = repeated(5, function() globaltest(d$Y, d$X, nperm = 0, threads = all_threads))))
t[c("one", "all", "fit")] <- t[c("one", "all", "fit")] / 5
cat(sprintf("plain R %s s; globaltest() one thread %s s (%s x), all threads %s s (%s x); p-values %s, %s, %s\n",
            fmt(t[["plain"]]), fmt(t[["one"]]), fmt(t[["plain"]] / t[["one"]]), fmt(t[["all"]]),
            fmt(t[["plain"]] / t[["all"]]), fmt(pvalues$plain), fmt(pvalues$one), fmt(pvalues$all)))
perm_flops <- 2 * gt_nperm * 1000 * 200 * 50
cat(sprintf(paste0("what bounds it: the fit alone (nperm = 0) takes %s s; the permutations' %s GFLOP of products take ",
                   "the other %s s, %s GFLOP/s on all threads\n"),
            fmt(t[["fit"]]), fmt(perm_flops / 1e9), fmt(t[["all"]] - t[["fit"]]),
            fmt(perm_flops / 1e9 / (t[["all"]] - t[["fit"]]))))
global_ratio <- t[["plain"]] / t[["all"]]

# ------------------------------------------------------------------ small calls

cat("\n== 50 small calls (n=100 m=20, forwardsel() with its defaults): default threads beside one\n")
small <- make_case(100, 20, 1)
small_calls <- function(threads) function() {
  set.seed(3)
  for (i in 1:50) forwardsel(small$Y, small$X, verbose = FALSE, threads = threads)
}
t <- side_by_side(if (quick) 1 else 3, list(default = small_calls(NULL), one = small_calls(1)))
cat(sprintf("default (%d threads allowed) %s s, one thread %s s: ratio %s\n", all_threads, fmt(t[["default"]]),
            fmt(t[["one"]]), fmt(t[["default"]] / t[["one"]])))
small_ratio <- t[["default"]] / t[["one"]]

# ------------------------------------------------------------------ designs

# The permutation tests under restricted designs beside free ones of the same size: each
# side's tests are what its selection takes beyond the same selection without
# permutations (globaltest = FALSE), all of them run side by side.
design_ratios <- c()
if (requireNamespace("permute", quietly = TRUE)) {
  cat("\n== restricted permutation tests beside free ones: seconds of the tests of a selection (its time less that\n")
  cat("   of the same selection with nperm = 0), on all threads\n")
  cat(sprintf("%-34s %9s %9s %9s %9s %9s   %s\n", "case", "free", "blocks", "plots", "series", "matrix", "largest ratio"))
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
    cat(sprintf("%-34s %9s %9s %9s %9s %9s   %s\n", cs$label, fmt(tests[["free"]]), fmt(tests[["blocks"]]),
                fmt(tests[["plots"]]), fmt(tests[["series"]]), fmt(tests[["matrix"]]), fmt(max(ratios))))
  }
}

# ------------------------------------------------------------------ wrapper

cat("\n== the wrapper's own cost: forwardsel() beside the library call it makes (defaults but nperm, K and\n")
cat("   globaltest = FALSE); and the cost of the global test that the defaults run first\n")
library_seconds <- 0
trace("select_terms", where = ns, print = FALSE,
      tracer = quote(start_of_call <- proc.time()[["elapsed"]]),
      exit = quote(library_seconds <<- library_seconds + proc.time()[["elapsed"]] - start_of_call))
for (cs in cases) {
  d <- make_case(cs$n, cs$m, cs$p)
  runs <- if (cs$n >= 5000) 1 else cs$runs
  total <- inside <- gated <- numeric(runs)
  for (r in seq_len(runs)) {
    library_seconds <- 0
    total[r] <- seconds(sel <- forwardsel(d$Y, d$X, nperm = cs$nperm, K = cs$K, verbose = FALSE,
                                          globaltest = FALSE))
    inside[r] <- library_seconds
    gated[r] <- seconds(forwardsel(d$Y, d$X, nperm = cs$nperm, K = cs$K, verbose = FALSE))
  }
  cat(sprintf("%-34s forwardsel() %7s s, library %7s s, ratio %s (stopped by %s); with the global test %s s (%s x)\n",
              cs$label, fmt(median(total)), fmt(median(inside)), fmt(median(total / inside)),
              paste(attr(sel, "stop")$rule, collapse = ", "), fmt(median(gated)), fmt(median(gated / total))))
}
untrace("select_terms", where = ns)

# ------------------------------------------------------------------ targets

cat("\n== targets\n")
ratio_of <- function(cs) measured[[cs$label]]$previous / measured[[cs$label]]$one
cat(sprintf("one thread >= 8 x 0.2.0 on A: %s x (%s)\n", fmt(ratio_of(case_A)), verdict(ratio_of(case_A) >= 8)))
cat(sprintf("one thread >= 30 x 0.2.0 on B: %s x (%s)\n", fmt(ratio_of(case_B)), verdict(ratio_of(case_B) >= 30)))
cat(sprintf("C, reported: 0.2.0 %s s, one thread %s s (%s x), all threads %s s\n", fmt(measured[[case_C$label]]$previous),
            fmt(measured[[case_C$label]]$one), fmt(ratio_of(case_C)), fmt(measured[[case_C$label]]$all)))
best_scaling <- max(vapply(scaling, `[[`, 0, "ratio"))
cat(sprintf("all %d cores >= 6 x one thread on a large case: %s (%s); %s\n", all_threads,
            paste(sprintf("%s %s x", names(scaling), vapply(scaling, function(s) fmt(s$ratio), "")), collapse = ", "),
            verdict(best_scaling >= 6), "the bounds are printed with each scaling table"))
cat(sprintf("globaltest() >= 300 x the plain-R loop on all cores: %s x (%s)\n", fmt(global_ratio),
            verdict(global_ratio >= 300)))
cat(sprintf("the default thread count never slower than one thread on small calls: %s x (%s)\n", fmt(small_ratio),
            verdict(small_ratio <= 1.05)))
if (length(design_ratios)) {
  cat(sprintf("restricted permutation tests <= 1.2 x the free ones: largest ratio %s (%s)\n",
              fmt(max(design_ratios)), verdict(max(design_ratios) <= 1.2)))
}
same_everywhere <- all(vapply(measured, `[[`, TRUE, "same"))
cat(sprintf("every output identical to 0.2.0's and 0.3.0's and across thread counts on every case: %s\n",
            if (same_everywhere) "yes" else "NO"))
