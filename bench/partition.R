# partition() on four sets of the selection case, run by bench/run.sh (make bench):
#   Rscript --vanilla bench/partition.R [quick]
# n = 1000 rows, p = 50 response columns, four sets of 10 columns each, nperm = 999:
# 15 fits and 19 tests. Timed on one thread and on all, beside the same 19 tests made
# by globaltest() one after the other (what partition() adds to them is the fits and
# the bookkeeping). All three runs must give the identical tests.

args <- commandArgs(TRUE)
quick <- "quick" %in% args
suppressPackageStartupMessages(library(varsift))
nperm <- if (quick) 199L else 999L
threads <- varsift:::thread_count(NULL)

source("bench/cases.R")  # run from the repository root, as bench/run.sh does
d <- make_case(1000, 40, 50)
sets <- lapply(1:4, function(i) d$X[, (i - 1) * 10 + 1:10])
names(sets) <- c("env", "space", "time", "other")

seconds <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}
run <- function(threads) {
  set.seed(5)
  do.call(partition, c(list(d$Y), sets, list(nperm = nperm, threads = threads)))
}
# The tests in partition()'s order: each set alone, each given the others, each union.
by_globaltest <- function(threads) {
  set.seed(5)
  test <- function(members, given = integer()) {
    globaltest(d$Y, do.call(cbind, sets[members]), covariates = if (length(given)) do.call(cbind, sets[given]),
               nperm = nperm, threads = threads)
  }
  unions <- unlist(lapply(2:4, function(s) combn(4, s, simplify = FALSE)), recursive = FALSE)
  c(lapply(1:4, test), lapply(1:4, function(i) test(i, setdiff(1:4, i))), lapply(unions, test))
}

cat(sprintf("== partition(): n = 1000, p = 50, four sets of 10 columns, nperm = %d (15 fits, 19 tests)\n", nperm))
one <- seconds(run(1L))
cat(sprintf("partition(), 1 thread: %.2f s\n", one$seconds))
all <- seconds(run(threads))
cat(sprintf("partition(), %d threads: %.2f s\n", threads, all$seconds))
bare <- seconds(by_globaltest(threads))
cat(sprintf("the same 19 tests by globaltest(), %d threads: %.2f s\n", threads, bare$seconds))
same <- identical(as.data.frame(one$value), as.data.frame(all$value))
tests <- as.data.frame(all$value)
tests <- tests[tests$testable, ]
ordered <- c(which(tests$kind == "set"), which(tests$kind == "unique"), which(tests$kind == "union"))
agree <- identical(tests$pvalue[ordered], vapply(bare$value, `[[`, numeric(1), "pvalue")) &&
  identical(tests$F[ordered], vapply(bare$value, `[[`, numeric(1), "F"))
cat(sprintf("identical on 1 and %d threads: %s; tests identical to globaltest()'s: %s\n", threads, same, agree))
if (!same || !agree) quit(status = 1)
