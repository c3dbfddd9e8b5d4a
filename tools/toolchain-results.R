# Selections, tests and library calls whose doubles must not depend on the toolchain
# that built the package: run once against each build, and the two files compared with
# identical(). Usage: Rscript tools/toolchain-results.R OUTPUT.rds
suppressPackageStartupMessages(library(varsift))
output <- commandArgs(TRUE)[1]

# A result without what names the session (the call, environments).
plain <- function(x) {
  x <- unclass(x)
  attr(x, "call") <- NULL
  if (is.list(x) && !is.data.frame(x)) x$call <- NULL
  if (!is.null(attr(x, "model"))) attr(x, "model")$env <- NULL
  x
}
seeded <- function(seed, expr) {
  set.seed(seed)
  plain(expr)
}
quiet <- function(...) suppressMessages(suppressWarnings(...))

set.seed(1)
tall <- matrix(rnorm(200 * 30), 200, 30)
tall_y <- tall[, c(2, 7, 11)] %*% matrix(c(1, 0.5, -0.7, 0.2, 1, 0.3, -0.4, 0.1, 0.8), 3) + matrix(rnorm(600), 200)
wide <- matrix(rnorm(40 * 120), 40, 120)
wide_y <- wide[, 5] - wide[, 17] + rnorm(40)
blocks <- factor(rep(1:8, each = 5))
aq <- na.omit(airquality)
aq$Month <- factor(aq$Month)

results <- list(
  swiss = seeded(2, forwardsel(Fertility ~ ., data = swiss, verbose = FALSE)),
  terms = seeded(3, forwardsel(Ozone ~ ., data = aq, verbose = FALSE, alpha = 0.2)),
  columns = seeded(3, forwardsel(Ozone ~ ., data = aq, verbose = FALSE, candidates = "columns")),
  tall = seeded(4, forwardsel(tall_y, tall, nperm = 199, verbose = FALSE)),
  wide = seeded(5, quiet(forwardsel(wide_y, wide, nperm = 99, verbose = FALSE, K = 5, globaltest = FALSE,
                                    adjR2thresh = 1))),
  covariates = seeded(6, forwardsel(tall_y, tall[, -1], covariates = tall[, 1, drop = FALSE], nperm = 99,
                                    verbose = FALSE)),
  global = seeded(7, globaltest(tall_y, tall, nperm = 199)),
  dissimilarity = seeded(8, forwardsel(dist(tall_y[1:60, ]), tall[1:60, 1:10], nperm = 99, verbose = FALSE)),
  library = seeded(9, {
    out <- NULL
    invisible(capture.output(out <- .C("forwardsel", as.double(t(tall[1:50, 1:8])), as.double(t(tall_y[1:50, ])), 50L, 8L, 3L,
              pvalue = double(8), order = integer(8), Fvalue = double(8), 99L, R2cum = double(8),
              adjR2cum = double(8), 8L, 2, 2, 0, 0L, 1, PACKAGE = "varsift")))
    out[c("pvalue", "order", "Fvalue", "R2cum", "adjR2cum")]
  })
)
if (requireNamespace("permute", quietly = TRUE)) {
  results$blocks <- seeded(10, forwardsel(wide_y, wide[, 1:20], nperm = 99, verbose = FALSE,
                                          permutations = permute::how(blocks = blocks)))
  results$series <- seeded(11, forwardsel(wide_y, wide[, 1:20], verbose = FALSE, alpha = 0.2,
                                          permutations = permute::how(within = permute::Within(type = "series"))))
}
if (requireNamespace("future.apply", quietly = TRUE)) {
  future::plan(future::sequential)
  set.seed(12)
  selection <- forwardsel(Fertility ~ ., data = swiss, verbose = FALSE)
  set.seed(13)
  results$stability <- plain(stability(selection, B = 20))$candidates
}
# The maps' own reduction to tridiagonal form and back transformation (several panels
# and items at 300 sites), and the basis of the tied eigenvalues of a regular grid.
set.seed(14)
results$eigenmaps <- plain(eigenmaps(cbind(runif(300), runif(300)), moran = "all"))
results$grid_maps <- plain(eigenmaps(as.matrix(expand.grid(1:10, 1:10)), moran = "all"))
saveRDS(results, output)
cat(sprintf("toolchain results: %d cases written to %s\n", length(results), output))
