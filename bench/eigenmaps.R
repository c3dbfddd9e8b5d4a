# eigenmaps() beside R's eigen() alone on the same matrix, run by bench/run.sh:
#   Rscript --vanilla bench/eigenmaps.R [quick]
# and beside an earlier version of the package (case E and 1000 sites), when given the
# libraries of both:
#   Rscript --vanilla bench/eigenmaps.R NEW_LIBRARY OLD_LIBRARY [quick]
# For n irregular sites in the unit square (uniform coordinates), the Gower-centred
# matrix of their distances truncated at the longest edge of a minimum spanning tree is
# built once in R; then eigenmaps(xy) (distances, tree, truncation, decomposition, Moran's
# I, the maps), on every thread and on one, and eigen(G, symmetric = TRUE) (the
# decomposition alone, every eigenvector) are timed in turn, alternately, and their
# medians compared. Both call the LAPACK and BLAS that R links; eigenmaps() runs the back
# transformation of its eigenvectors on the threads of varsift.threads.

args <- commandArgs(TRUE)
quick <- "quick" %in% args

# One timed call in a process of its own (see beside_before() below): the maps of n
# irregular sites, saved, and the seconds of a second call after a first that warms
# the allocator, printed.
if (identical(args[1], "worker")) {
  n <- as.integer(args[2])
  suppressPackageStartupMessages(library(varsift))
  if (args[3] != "default") options(varsift.threads = as.integer(args[3]))
  set.seed(n)
  xy <- cbind(runif(n), runif(n))
  maps <- eigenmaps(xy)
  gc()
  start <- proc.time()[["elapsed"]]
  maps <- eigenmaps(xy)
  cat(proc.time()[["elapsed"]] - start, "\n")
  saveRDS(maps, args[4])
  quit(save = "no")
}

libraries <- args[args != "quick"]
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

# ------------------------------------------------ beside the version before
#
# Case E (2000 sites) and 1000 sites, each call in a fresh process of the package of
# each library in turn (both are named varsift), the two sides alternating round after
# round, and each side's minimum over the rounds: on one thread, on the default count
# (every core), and on two threads, also with the process bound to two cores (taskset),
# as a two-core machine runs it. The maps are compared: their number, the eigenvalues,
# Moran's I, and the principal angles between the spaces the two sides' maps span.
#
# The arithmetic minimum: the reduction to tridiagonal form does 2n^3/3 multiply-adds
# (half of them the products of the trailing matrix with each reflector, which read it,
# half its updates), the back transformation n^2 k for the k eigenvectors of positive
# eigenvalues; over the roof of fused multiply-adds (bench/roofs.cpp) of the threads the
# case may use: one core's times their count, or all of the default count's at once.
if (length(libraries) == 2L) {
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))
  cores <- varsift:::thread_count(NULL)
  dir <- tempfile("eigenmaps-bench")
  dir.create(dir)
  # This machine's multiply-add roofs, on one thread and on the default count at once.
  roofs_binary <- file.path(tempdir(), "roofs")
  if (system2("g++", c("-O2", "-pthread", file.path(dirname(script), "roofs.cpp"), "-o", roofs_binary)) != 0) {
    stop("bench/roofs.cpp did not build")
  }
  roof_lines <- system2(roofs_binary, cores, stdout = TRUE)
  roof <- as.numeric(sub("^fma[0-9]+ ", "", roof_lines[1:2])) * 1e9
  cat(sprintf("\n== eigenmaps() beside the version before, each call in a process of its own\n"))
  cat(sprintf("multiply-add roofs: %.1f G a second on one thread, %.1f G on %d at once\n", roof[1] / 1e9, roof[2] / 1e9,
              cores))
  one_call <- function(library, n, threads, pinned, out) {
    command <- c(if (pinned) c("-c", "0,1", file.path(R.home("bin"), "Rscript")), "--vanilla", script, "worker", n,
                 threads, out)
    # The other library of the two is left out of the process's paths.
    others <- setdiff(normalizePath(.libPaths()), normalizePath(libraries))
    env <- sprintf("R_LIBS=%s", paste(c(normalizePath(library), others), collapse = ":"))
    line <- system2(if (pinned) "taskset" else file.path(R.home("bin"), "Rscript"), command, stdout = TRUE, env = env)
    as.numeric(line[length(line)])
  }
  settings <- list(list(label = "1 thread", threads = "1", pinned = FALSE, used = 1),
                   list(label = "default", threads = "default", pinned = FALSE, used = cores),
                   list(label = "2 threads", threads = "2", pinned = FALSE, used = 2),
                   list(label = "2 threads, 2 cores", threads = "2", pinned = TRUE, used = 2))
  rounds <- if (quick) 3L else 5L
  cat(sprintf("%6s %-20s %9s %9s %7s %9s %9s   (minimum over %d rounds)\n", "sites", "threads", "before s", "after s",
              "ratio", "minimum s", "x minimum", rounds))
  for (n in c(1000L, 2000L)) {
    compared <- FALSE
    for (setting in settings) {
      before <- after <- numeric(rounds)
      for (r in seq_len(rounds)) {
        before[r] <- one_call(libraries[2L], n, setting$threads, setting$pinned, file.path(dir, "before.rds"))
        after[r] <- one_call(libraries[1L], n, setting$threads, setting$pinned, file.path(dir, "after.rds"))
      }
      old <- readRDS(file.path(dir, "before.rds"))
      new <- readRDS(file.path(dir, "after.rds"))
      positive <- attr(new, "positive")
      work <- 2 * as.double(n)^3 / 3 + as.double(n)^2 * positive
      floor_seconds <- work / (if (setting$used >= cores) roof[2] else roof[1] * setting$used)
      cat(sprintf("%6d %-20s %9.3f %9.3f %7.2f %9.3f %9.1f\n", n, setting$label, min(before), min(after),
                  min(before) / min(after), floor_seconds, min(after) / floor_seconds))
      if (!compared) {
        compared <- TRUE
        top <- max(abs(attr(old, "values")))
        same <- ncol(old) == ncol(new)
        # The sines of the principal angles: the singular values of what the new basis
        # has outside the old one's span (acos of the cosines would lose angles below
        # sqrt(eps)).
        angles <- if (same) {
          q_old <- qr.Q(qr(unclass(old)))
          q_new <- qr.Q(qr(unclass(new)))
          asin(pmin(1, svd(q_new - q_old %*% crossprod(q_old, q_new), nu = 0, nv = 0)$d))
        } else NA_real_
        cat(sprintf(paste0("       maps: %d before, %d after (of %d and %d positive); largest eigenvalue difference ",
                           "%.2g of the largest; largest Moran's I difference %.2g; largest principal angle ",
                           "between the spaces %.2g rad\n"),
                    ncol(old), ncol(new), attr(old, "positive"), positive,
                    if (same) max(abs(attr(old, "values") - attr(new, "values"))) / top else NA_real_,
                    if (same) max(abs(attr(old, "moran") - attr(new, "moran"))) else NA_real_, max(angles)))
      }
    }
  }
  cat("(ratio: before / after, above 1 is faster; minimum: the multiply-adds over the roof of the threads used)\n")
}
