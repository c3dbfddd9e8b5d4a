# eigenmaps() beside R's eigen() alone on the same matrix, run by bench/run.sh:
#   Rscript --vanilla bench/eigenmaps.R [quick]
# For n irregular sites in the unit square (uniform coordinates), the Gower-centred
# matrix of their distances truncated at the longest edge of a minimum spanning tree is
# built once in R; then eigenmaps(xy) (distances, tree, truncation, decomposition, Moran's
# I, the maps), on every thread and on one, and eigen(G, symmetric = TRUE) (the
# decomposition alone, every eigenvector) are timed in turn, alternately, and their
# medians compared. Both call the LAPACK and BLAS that R links; eigenmaps() runs the back
# transformation of its eigenvectors on the threads of varsift.threads.

args <- commandArgs(TRUE)
quick <- "quick" %in% args
suppressPackageStartupMessages(library(varsift))

seconds <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

# The matrix eigenmaps() decomposes, written out in R.
truncated_gower <- function(xy, threshold) {
  d <- as.matrix(dist(xy))
  d[d > threshold] <- 4 * threshold
  a <- -d^2 / 2
  a <- sweep(a, 1L, rowMeans(a))
  sweep(a, 2L, colMeans(a))
}

threads <- varsift:::thread_count(NULL)
cat("== eigenmaps(xy) beside eigen(G, symmetric = TRUE) on its truncated Gower-centred matrix G\n")
cat(sprintf("%6s %6s %6s %18s %16s %11s %9s %9s\n", "n", "rounds", "maps", sprintf("eigenmaps %dt s", threads),
            "eigenmaps 1t s", "eigen() s", "ratio", "ratio 1t"))
on_one_thread <- function(expr) {
  old <- options(varsift.threads = 1L)
  on.exit(options(old))
  expr
}
# (The quick run stops at 2000 sites: at 5000, R's eigen() alone takes minutes with the
# reference LAPACK.)
for (n in if (quick) c(1000L, 2000L) else c(1000L, 5000L)) {
  rounds <- if (n <= 1000L) (if (quick) 3L else 5L) else (if (quick) 1L else 2L)
  set.seed(n)
  xy <- cbind(runif(n), runif(n))
  maps <- eigenmaps(xy)
  G <- truncated_gower(xy, attr(maps, "threshold"))
  ours <- one <- theirs <- numeric(rounds)
  for (r in seq_len(rounds)) {
    gc()
    ours[r] <- seconds(maps <- eigenmaps(xy))
    gc()
    one[r] <- seconds(on_one_thread(single <- eigenmaps(xy)))
    gc()
    theirs[r] <- seconds(e <- eigen(G, symmetric = TRUE))
    rm(e)
  }
  if (!identical(single, maps)) stop("eigenmaps() gave other maps on one thread")
  cat(sprintf("%6d %6d %6d %18.3f %16.3f %11.3f %9.2f %9.2f\n", n, rounds, ncol(maps), median(ours), median(one),
              median(theirs), median(ours) / median(theirs), median(one) / median(theirs)))
}
cat("(ratio: eigenmaps / eigen(); below 1 is faster; the maps on one thread and on all are identical)\n")
