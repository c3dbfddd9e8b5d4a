# The selection's steps, small calls and large n beside the version before them: cases D
# (the defaults at n = 2000, m = 400, p = 100, nperm = 999), S, W and N (n = 20000,
# m = 100, p = 20, nperm = 99), forwardsel() with its defaults and D without the global
# test, and stability() and partition() of small cases, which repeat small calls. Each
# side runs in processes of its own (both packages are named varsift), alternating, and
# each figure is the least of its rounds; every output (steps, statistics, the global
# test, the generator's state after the call) is compared.
#   Rscript --vanilla bench/steps.R NEW_LIBRARY OLD_LIBRARY [threads] [alternations] [cases]
# threads: 0 for the default count (the default), or a count. Run it under
# `taskset -c 0,1` for what a two-core machine gets. (Run from the repository root.)

args <- commandArgs(TRUE)
source("bench/cases.R")  # make_case()

step_cases <- list(
  D = list(n = 2000, m = 400, p = 100, nperm = 999),
  Dnone = list(n = 2000, m = 400, p = 100, nperm = 999, globaltest = FALSE),
  S = list(n = 200, m = 50, p = 20, nperm = 199),
  W = list(n = 100, m = 30, p = 2000, nperm = 99),
  N = list(n = 20000, m = 100, p = 20, nperm = 99),
  stability = list(n = 200, m = 50, p = 20, nperm = 199, B = 20),
  partition = list(n = 200, m = 40, p = 20, nperm = 199)
)

# The multiply-adds a selection's arithmetic must do: the global test's permuted fits
# (nperm n p rank, p the response columns the library fits), the scan's cross-products
# of every candidate with the response (n m p), and each step's permuted fits (nperm n p
# q for a model of q columns). NA for stability() and partition().
arithmetic <- function(sel, size) {
  p <- if (!is.null(attr(sel, "reduced"))) attr(sel, "reduced") else size$p
  tried <- attr(sel, "tried")
  tests <- nrow(sel) + (!is.null(tried) && is.finite(tried$pvalue))
  global <- if (!isFALSE(size$globaltest)) size$nperm * size$n * p * attr(sel, "global")$rank else 0
  global + size$n * size$m * p + size$nperm * size$n * p * sum(seq_len(tests))
}

# One side: the least seconds of `rounds` calls (short ones timed over batches of about
# a fifth of a second) and the outputs of the last, saved.
child <- function(library, name, threads, rounds, out) {
  .libPaths(c(library, .libPaths()))
  suppressPackageStartupMessages(library(varsift))
  size <- step_cases[[name]]
  d <- make_case(size$n, size$m, size$p)
  threads_arg <- if (threads > 0) threads
  if (name == "stability") {
    set.seed(2)
    sel <- forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE, threads = threads_arg)
    run <- function() {
      set.seed(3)
      stability(sel, B = size$B)
    }
    outputs <- function(r) unclass(r)[c("frequency", "selections")]
  } else if (name == "partition") {
    sets <- lapply(1:4, function(i) d$X[, (i - 1) * 10 + 1:10])
    names(sets) <- c("a", "b", "c", "e")
    run <- function() {
      set.seed(5)
      do.call(partition, c(list(d$Y), sets, list(nperm = size$nperm, threads = threads_arg)))
    }
    outputs <- function(r) unclass(r)[intersect(c("fractions", "tests"), names(unclass(r)))]
  } else {
    globaltest <- !isFALSE(size$globaltest)
    run <- function() {
      set.seed(1)
      forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE, globaltest = globaltest, threads = threads_arg)
    }
    madds <- function(sel) arithmetic(sel, size)
    outputs <- function(sel) {
      test <- attr(sel, "globaltest")
      list(steps = as.data.frame(sel)[c("variable", "R2cum", "adjR2cum", "F", "pvalue")],
           global = attr(sel, "global")[c("R2", "adjR2", "rank")],
           test = if (!is.null(test)) test[intersect(c("F", "pvalue", "R2"), names(test))])
    }
  }
  first <- system.time(result <- run())[["elapsed"]]
  batch <- if (first < 0.05) as.integer(min(50, max(1, round(0.2 / max(first, 0.001))))) else 1L
  times <- numeric(rounds)
  for (r in seq_len(rounds)) times[r] <- system.time(for (i in seq_len(batch)) result <- run())[["elapsed"]] / batch
  saveRDS(list(time = min(times), outputs = outputs(result), seed = .Random.seed,
               madds = if (exists("madds", inherits = FALSE)) madds(result) else NA_real_), out)
}

if (length(args) >= 1 && args[1] == "child") {
  child(args[2], args[3], as.integer(args[4]), as.integer(args[5]), args[6])
  quit(save = "no")
}

new_library <- args[1]
old_library <- args[2]
threads <- if (length(args) >= 3) as.integer(args[3]) else 0L
alternations <- if (length(args) >= 4) as.integer(args[4]) else 3L
selected <- if (length(args) >= 5) strsplit(args[5], ",")[[1]] else names(step_cases)

run_side <- function(library, name, rounds) {
  out <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("--vanilla", "bench/steps.R", "child", library, name, threads, rounds, out))
  if (status != 0 || !file.exists(out)) stop("the ", name, " case did not run with ", library)
  readRDS(out)
}

# The largest relative difference between two outputs' doubles (0 when identical).
largest_difference <- function(a, b) {
  x <- unlist(a)
  y <- unlist(b)
  if (!is.numeric(x) || !is.numeric(y) || length(x) != length(y)) return(NA_real_)
  scale <- pmax(abs(x), abs(y), 1e-300)
  max(c(0, abs(x - y) / scale), na.rm = TRUE)
}

# This machine's multiply-add roof on the threads the calls run on (the cores this
# process may use for the default count), measured beside the cases by bench/roofs.cpp.
cores <- as.integer(system2("nproc", stdout = TRUE))
used <- if (threads == 0L) cores else min(threads, cores)
roofs_binary <- file.path(tempdir(), "roofs")
if (system2("g++", c("-O2", "-pthread", "bench/roofs.cpp", "-o", roofs_binary)) != 0) stop("bench/roofs.cpp did not build")
roof_lines <- system2(roofs_binary, used, stdout = TRUE)
roof <- as.numeric(sub("^fma[0-9]+ ", "", roof_lines[2])) * 1e9

cat(sprintf("\n== the steps, small calls and large n beside the version before (seconds, least of %d alternations; threads: %s)\n",
            alternations, if (threads == 0L) sprintf("default, %d", cores) else threads))
cat(sprintf("multiply-add roof on %d threads: %.1f G a second\n", used, roof / 1e9))
cat(sprintf("%-10s %10s %10s %7s %10s %9s %9s\n", "case", "before", "now", "ratio", "minimum", "/minimum", "same"))
for (name in selected) {
  rounds <- if (name %in% c("D", "Dnone", "N")) 3L else 5L
  old <- new <- Inf
  same <- TRUE
  difference <- 0
  for (a in seq_len(alternations)) {
    o <- run_side(old_library, name, rounds)
    n <- run_side(new_library, name, rounds)
    old <- min(old, o$time)
    new <- min(new, n$time)
    same <- same && identical(o[-1], n[-1])
    difference <- max(difference, largest_difference(o$outputs, n$outputs))
  }
  minimum <- n$madds / roof
  cat(sprintf("%-10s %10.5f %10.5f %7.2f %10.5f %9.1f %9s\n", name, old, new, old / new, minimum, new / minimum,
              if (same) "yes" else sprintf("%.1e", difference)))
}
cat("(minimum: the multiply-adds of the global test's and the steps' permuted fits and of the scan over the roof;",
    "same: every output and .Random.seed identical, else the largest relative difference of the outputs)\n")
