# eigenmaps() beside R's eigen() alone on the same matrix, run by bench/run.sh:
#   Rscript --vanilla bench/eigenmaps.R [quick]
# For n irregular sites in the unit square (uniform coordinates), the Gower-centred
# matrix of their distances truncated at the longest edge of a minimum spanning tree is
# built once in R; then eigenmaps(xy) (distances, tree, truncation, decomposition, Moran's
# I, the maps) and eigen(G, symmetric = TRUE) (the decomposition alone, every
# eigenvector) are timed in turn, alternately, and their medians compared. Both call the
# LAPACK that R links.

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

cat("== eigenmaps(xy) beside eigen(G, symmetric = TRUE) on its truncated Gower-centred matrix G\n")
cat(sprintf("%6s %6s %8s %14s %14s %8s\n", "n", "rounds", "maps", "eigenmaps s", "eigen() s", "ratio"))
for (n in c(1000L, 5000L)) {
  rounds <- if (n <= 1000L) (if (quick) 3L else 5L) else (if (quick) 1L else 2L)
  set.seed(n)
  xy <- cbind(runif(n), runif(n))
  maps <- eigenmaps(xy)
  G <- truncated_gower(xy, attr(maps, "threshold"))
  ours <- theirs <- numeric(rounds)
  for (r in seq_len(rounds)) {
    gc()
    ours[r] <- seconds(maps <- eigenmaps(xy))
    gc()
    theirs[r] <- seconds(e <- eigen(G, symmetric = TRUE))
    rm(e)
  }
  cat(sprintf("%6d %6d %8d %14.3f %14.3f %8.2f\n", n, rounds, ncol(maps), median(ours), median(theirs),
              median(ours) / median(theirs)))
}
cat("(ratio: eigenmaps / eigen(); below 1 is faster)\n")
