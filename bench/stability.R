# stability() on the large selection case, run by bench/run.sh (make bench):
#   Rscript --vanilla bench/stability.R [quick]
# B = 100 subsamples of half the rows of n = 1000, m = 200, p = 50, nperm = 199 (the
# selection as the selection bench runs it: globaltest = FALSE, K = 10), once with the
# sequential plan, each selection on every thread, and once with a multisession plan of
# one worker per core, each selection on one thread. The workers are started and warmed
# up before the clock runs; their start is timed on its own. Both runs must give the
# identical result.

args <- commandArgs(TRUE)
quick <- "quick" %in% args
suppressPackageStartupMessages({
  library(varsift)
  library(future)
})
B <- if (quick) 20L else 100L
cores <- as.integer(availableCores())
threads <- varsift:::thread_count(NULL)

source("bench/cases.R")  # run from the repository root, as bench/run.sh does
d <- make_case(1000, 200, 50)
set.seed(2)
sel <- forwardsel(d$Y, d$X, nperm = 199, K = 10, globaltest = FALSE, verbose = FALSE)

seconds <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}
run <- function() {
  set.seed(3)
  stability(sel, B = B)
}

cat(sprintf("== stability(): B = %d subsamples of 500 of n = 1000 rows, m = 200, p = 50, nperm = 199, K = 10\n", B))
plan(sequential)
one <- seconds(forwardsel(d$Y[1:500, ], d$X[1:500, ], nperm = 199, K = 10, globaltest = FALSE, verbose = FALSE))
cat(sprintf("one selection on 500 rows, %d threads: %.3f s\n", threads, one$seconds))
alone <- seconds(run())
cat(sprintf("sequential plan, %d threads per selection: %.2f s\n", threads, alone$seconds))

started <- seconds({
  plan(multisession, workers = cores)
  # A first round loads varsift in every worker.
  invisible(future.apply::future_lapply(seq_len(cores), function(i) requireNamespace("varsift", quietly = TRUE)))
})
cat(sprintf("multisession plan: %d workers started and loaded in %.2f s\n", cores, started$seconds))
multisession <- seconds(run())
cat(sprintf("multisession plan, %d workers of 1 thread: %.2f s\n", cores, multisession$seconds))
plan(sequential)

same <- identical(alone$value, multisession$value)
cat(sprintf("identical results: %s\n", if (same) "yes" else "NO"))
cat(sprintf("sequential / multisession: %.2f (%s faster; %.2f with the workers' start counted)\n",
            alone$seconds / multisession$seconds,
            if (alone$seconds >= multisession$seconds) "multisession" else "sequential",
            alone$seconds / (multisession$seconds + started$seconds)))
if (!same) quit(status = 1)
