# eigenmaps(): Moran's eigenvector maps of sites against a construction in plain R
# (truncation, Gower's centring by the centring matrix, eigen(), Moran's I by its
# formula, the minimum spanning tree by Kruskal's algorithm), their use as candidates,
# and the errors.

# Irregular sites in the plane, and a regular transect of 30 sites one unit apart.
irregular_sites <- function(n = 60, seed = 12) {
  set.seed(seed)
  xy <- cbind(x = runif(n, 0, 10), y = runif(n, 0, 5))
  rownames(xy) <- sprintf("site%02d", seq_len(n))
  xy
}
transect <- function(n = 30) matrix(seq_len(n), ncol = 1L)

# The longest edge of a minimum spanning tree by Kruskal's algorithm: the pairs in
# increasing order of distance, each joining two components until one is left.
kruskal_longest_edge <- function(d) {
  n <- nrow(d)
  pairs <- which(upper.tri(d), arr.ind = TRUE)
  pairs <- pairs[order(d[pairs]), , drop = FALSE]
  component <- seq_len(n)
  joined <- 0L
  for (k in seq_len(nrow(pairs))) {
    a <- component[pairs[k, 1L]]
    b <- component[pairs[k, 2L]]
    if (a == b) next
    component[component == b] <- a
    joined <- joined + 1L
    if (joined == n - 1L) return(d[pairs[k, , drop = FALSE]])
  }
}

# The maps as the construction defines them, from a full distance matrix: every
# eigenvector of a positive eigenvalue (above n eps of the largest in size, and not the
# constant vector), its Moran's I, centred and scaled to unit variance.
plain_eigenmaps <- function(d, threshold) {
  n <- nrow(d)
  truncated <- ifelse(d <= threshold, d, 4 * threshold)
  diag(truncated) <- 0
  centring <- diag(n) - matrix(1 / n, n, n)
  G <- centring %*% (-truncated^2 / 2) %*% centring
  e <- eigen((G + t(G)) / 2, symmetric = TRUE)
  tolerance <- n * .Machine$double.eps * max(abs(e$values))
  positive <- e$values > tolerance & abs(colSums(e$vectors)) < sqrt(n / 2)
  W <- ifelse(d > 0 & d <= threshold, 1 - (d / (4 * threshold))^2, 0)
  maps <- scale(e$vectors[, positive, drop = FALSE])
  moran <- n / sum(W) * colSums(maps * (W %*% maps)) / colSums(maps^2)
  list(values = e$values[positive], moran = moran, maps = maps, W = W)
}

# The maps with each column's sign turned to agree with the reference's.
signed_like <- function(maps, reference) {
  signs <- sign(colSums(unclass(maps) * reference))
  sweep(eigenmaps_cells(maps), 2L, signs, `*`)
}
eigenmaps_cells <- function(maps) matrix(as.double(maps), nrow(maps), ncol(maps))

# The smallest gap between consecutive eigenvalues, relative to the largest: the
# comparison of single eigenvectors needs eigenvalues without ties.
smallest_gap <- function(values) min(abs(diff(values))) / max(abs(values))

test_that("the maps of irregular sites and of a transect are those of the plain construction", {
  fixtures <- list(irregular = irregular_sites(), transect = transect(),
                   "irregular, given threshold" = irregular_sites(40, seed = 3))
  thresholds <- list(irregular = NULL, transect = NULL, "irregular, given threshold" = 2.5)
  for (name in names(fixtures)) {
    x <- fixtures[[name]]
    d <- as.matrix(dist(x))
    threshold <- if (is.null(thresholds[[name]])) kruskal_longest_edge(d) else thresholds[[name]]
    all <- eigenmaps(x, threshold = thresholds[[name]], moran = "all")
    reference <- plain_eigenmaps(d, threshold)
    expect_gt(smallest_gap(reference$values), 1e-8)
    expect_equal(attr(all, "threshold"), threshold, info = name)
    expect_equal(attr(all, "positive"), length(reference$values), info = name)
    expect_equal(attr(all, "values"), reference$values, tolerance = 1e-9, info = name)
    expect_equal(attr(all, "moran"), unname(reference$moran), tolerance = 1e-8, info = name)
    expect_equal(signed_like(all, reference$maps), unname(reference$maps), tolerance = 1e-7,
                 ignore_attr = TRUE, info = name)
    expect_equal(attr(all, "expectation"), -1 / (nrow(d) - 1), info = name)
  }
})

test_that("the default threshold is the longest edge of a minimum spanning tree, also of a dist", {
  for (seed in 1:4) {
    xy <- irregular_sites(50, seed)
    expect_equal(attr(eigenmaps(xy), "threshold"), kruskal_longest_edge(as.matrix(dist(xy))), info = seed)
    manhattan <- dist(xy, method = "manhattan")
    expect_equal(attr(eigenmaps(manhattan), "threshold"), kruskal_longest_edge(as.matrix(manhattan)), info = seed)
  }
  # Two clusters far apart: the tree's longest edge is the one between them, and every
  # pair within a cluster is a neighbour.
  clusters <- rbind(cbind(c(0, 1, 0, 1), c(0, 0, 1, 1)), cbind(c(0, 1, 0, 1), c(0, 0, 1, 1)) + 100)
  expect_equal(attr(eigenmaps(clusters), "threshold"), 99 * sqrt(2))
})

test_that("moran = \"positive\" keeps the maps of \"all\" whose Moran's I exceeds its expectation", {
  for (x in list(irregular_sites(), transect(), dist(irregular_sites(45, 5), method = "manhattan"))) {
    all <- eigenmaps(x, moran = "all")
    positive <- eigenmaps(x)
    above <- attr(all, "moran") > attr(all, "expectation")
    expect_true(any(above) && !all(above))
    expect_identical(unname(eigenmaps_cells(positive)), unname(eigenmaps_cells(all)[, above]))
    expect_identical(attr(positive, "values"), attr(all, "values")[above])
    expect_identical(attr(positive, "moran"), attr(all, "moran")[above])
    expect_identical(colnames(positive), paste0("MEM", seq_len(sum(above))))
    expect_identical(attr(positive, "positive"), ncol(all))
    expect_true(all(diff(attr(positive, "values")) < 0))
  }
})

test_that("the maps are centred with unit variance and a sign that rounding does not choose", {
  xy <- irregular_sites()
  maps <- eigenmaps(xy, moran = "all")
  cells <- eigenmaps_cells(maps)
  expect_equal(colMeans(cells), rep(0, ncol(cells)), tolerance = 1e-12)
  expect_equal(apply(cells, 2L, var), rep(1, ncol(cells)), tolerance = 1e-12)
  expect_equal(crossprod(cells) / (nrow(cells) - 1), diag(ncol(cells)), tolerance = 1e-9)
  # Irregular sites: each map's largest entry in size is positive.
  expect_true(all(cells[cbind(apply(abs(cells), 2L, which.max), seq_len(ncol(cells)))] > 0))
  # The antisymmetric maps of a transect have two largest entries of one size: the
  # earlier site's is positive.
  line <- eigenmaps_cells(eigenmaps(transect(), moran = "all"))
  first_largest <- apply(line, 2L, function(z) z[which(abs(z) >= max(abs(z)) * (1 - 1e-8))[1L]])
  expect_true(all(first_largest > 0))
  # The same sites in other units: the same maps, not only up to sign. Beyond 1e154
  # the squared distances would overflow, below 1e-154 they would be subnormal, and
  # so would the eigenvalues.
  for (factor in c(1000, 1e-140, 1e140, 2^-530, 1e160)) {
    scaled <- eigenmaps(xy * factor, moran = "all")
    expect_equal(eigenmaps_cells(scaled), cells, tolerance = 1e-8, info = factor)
    expect_equal(attr(scaled, "threshold") / factor, attr(maps, "threshold"), info = factor)
    if (abs(log10(factor)) < 150) {
      expect_equal(attr(scaled, "values") / factor^2, attr(maps, "values"), tolerance = 1e-9, info = factor)
    }
  }
})

test_that("the maps do not depend on the thread count", {
  xy <- irregular_sites(300, seed = 4)  # several items of the back transformation
  maps <- lapply(c(1, 2, 5), function(threads) {
    old <- options(varsift.threads = threads)
    on.exit(options(old))
    eigenmaps(xy, moran = "all")
  })
  expect_gt(ncol(maps[[1]]), 100L)
  expect_identical(maps[[2]], maps[[1]])
  expect_identical(maps[[3]], maps[[1]])
})

# The basis of a space of tied eigenvalues by the rule ?eigenmaps gives, from the space's
# projector alone (so from any orthonormal basis z of it): the projection of the site
# the space reaches most (the first within sqrt(eps) of the largest diagonal of what is
# left of the projector), normalised, then the same on what is left.
canonical_maps <- function(z) {
  projector <- tcrossprod(z)
  out <- matrix(0, nrow(z), ncol(z))
  for (t in seq_len(ncol(z))) {
    reach <- diag(projector)
    site <- which(reach >= max(reach) * (1 - sqrt(.Machine$double.eps)))[1L]
    out[, t] <- projector[, site] / sqrt(projector[site, site])
    projector <- projector - tcrossprod(out[, t])
  }
  out
}

test_that("the tied eigenvalues of a regular grid get the canonical basis of their space on any thread count", {
  grid <- as.matrix(expand.grid(x = 1:10, y = 1:10))
  maps <- lapply(c(1, 3), function(threads) {
    old <- options(varsift.threads = threads)
    on.exit(options(old))
    eigenmaps(grid, moran = "all")
  })
  expect_identical(maps[[2]], maps[[1]])
  d <- as.matrix(dist(grid))
  reference <- plain_eigenmaps(d, 1)
  values <- reference$values
  # The spaces: runs of eigenvalues that rounding cannot tell apart.
  space <- cumsum(c(TRUE, -diff(values) > nrow(grid) * .Machine$double.eps * max(abs(values))))
  expect_gt(sum(duplicated(space)), 10L)
  cells <- eigenmaps_cells(maps[[1]])
  expect_equal(attr(maps[[1]], "values"), values, tolerance = 1e-9)
  n <- nrow(grid)
  for (s in unique(space[duplicated(space)])) {
    columns <- which(space == s)
    ours <- cells[, columns, drop = FALSE] / sqrt(n - 1)
    # The same space as the construction's,
    expect_equal(tcrossprod(ours), tcrossprod(reference$maps[, columns] / sqrt(n - 1)), tolerance = 1e-8,
                 info = s)
    # and in it the canonical basis, up to the sign rule.
    canonical <- canonical_maps(reference$maps[, columns] / sqrt(n - 1))
    expect_equal(signed_like(ours, canonical), canonical, tolerance = 1e-7, ignore_attr = TRUE, info = s)
  }
})

test_that("coordinates as a matrix, a data frame, a vector or a dist give the same maps", {
  xy <- irregular_sites()
  maps <- eigenmaps(xy)
  expect_identical(rownames(maps), rownames(xy))
  from_dist <- eigenmaps(dist(xy))
  expect_equal(eigenmaps_cells(from_dist), eigenmaps_cells(maps), tolerance = 1e-9)
  expect_equal(attributes(from_dist)[c("values", "moran", "threshold", "positive")],
               attributes(maps)[c("values", "moran", "threshold", "positive")], tolerance = 1e-9)
  expect_identical(rownames(from_dist), rownames(xy))
  expect_identical(eigenmaps(as.data.frame(xy)), maps)
  expect_null(rownames(eigenmaps(data.frame(unname(xy)))))
  positions <- setNames(c(0, 1.5, 2, 3.7, 4, 6, 6.5, 8, 9.2, 10), letters[1:10])
  expect_identical(unname(eigenmaps(positions)), unname(eigenmaps(matrix(positions))))
  expect_identical(rownames(eigenmaps(positions)), letters[1:10])
})

test_that("the maps work as candidates, in the default and the formula form", {
  xy <- irregular_sites(80, seed = 8)
  maps <- eigenmaps(xy)
  set.seed(2)
  env <- data.frame(depth = rnorm(80), row.names = rownames(xy))
  Y <- cbind(2 * maps[, 2] + rnorm(80), maps[, 4] - maps[, 1] + rnorm(80))
  select <- function(...) { set.seed(5); res <- forwardsel(..., nperm = 99, verbose = FALSE); attr(res, "call") <- NULL; res }
  plain <- select(Y, unclass(maps))
  expect_gte(nrow(plain), 2L)
  expect_identical(select(Y, maps), plain)
  frame <- data.frame(maps)
  expect_identical(names(frame), colnames(maps))
  by_formula <- select(Y ~ ., data = frame)
  expect_identical(by_formula$variable, plain$variable)
  expect_equal(by_formula[c("R2", "R2cum", "F", "pvalue")], plain[c("R2", "R2cum", "F", "pvalue")])
  # Beside other variables, and with the maps as covariates.
  both <- cbind(env, maps)
  expect_s3_class(both, "data.frame")
  expect_identical(names(both), c("depth", colnames(maps)))
  expect_identical(select(Y, both), select(Y, cbind(depth = env$depth, unclass(maps))))
  expect_identical(select(Y, env, covariates = maps), select(Y, env, covariates = unclass(maps)))
})

test_that("a part of the maps is a plain matrix, and the print says what the maps are", {
  maps <- eigenmaps(transect())
  part <- maps[, 1:3]
  expect_identical(attributes(part), list(dim = c(30L, 3L), dimnames = list(NULL, c("MEM1", "MEM2", "MEM3"))))
  expect_identical(unname(part), eigenmaps_cells(maps)[, 1:3])
  expect_identical(maps[2, 3], unclass(maps)[2, 3])
  expect_identical(attributes(as.data.frame(maps)), attributes(as.data.frame(unclass(maps)[, seq_len(ncol(maps))])))
  expect_identical(as.matrix(maps), unclass(maps)[, seq_len(ncol(maps))])
  printed <- capture.output(print(maps))
  expect_match(printed[1L], "of 30 sites")
  expect_match(printed[2L], "^Threshold: 1 \\(the longest edge of a minimum spanning tree\\)")
  expect_match(printed[3L], sprintf("^%d maps of %d with a positive eigenvalue", ncol(maps), attr(maps, "positive")))
  expect_match(capture.output(print(eigenmaps(transect(), threshold = 2)))[2L], "^Threshold: 2 \\(given\\)")
})

test_that("bad sites, thresholds and choices stop with an error naming the argument", {
  xy <- irregular_sites(10)
  twice <- xy
  twice[7, ] <- twice[3, ]
  labelled_zero <- dist(xy)
  labelled_zero[2] <- 0  # between the first and the third site
  with_na <- dist(xy)
  with_na[5] <- NA
  cases <- list(
    list(quote(eigenmaps(letters)), "'x' must be a numeric vector, matrix or data frame, not a character of length 26"),
    list(quote(eigenmaps(data.frame(a = 1:5, b = letters[1:5]))), "'x' must have numeric columns only, but column 'b' is character"),
    list(quote(eigenmaps(replace(xy, 4, NA))), "'x' must not contain NA, NaN or Inf, but has 1 such cell, the first in row 4, column 1"),
    list(quote(eigenmaps(replace(xy, 12, -Inf))), "'x' must not contain NA, NaN or Inf, but has 1 such cell, the first in row 2, column 2"),
    list(quote(eigenmaps(with_na)), "'x' must not have missing dissimilarities, but has 1"),
    list(quote(eigenmaps(twice)), "'x' has sites at distance zero: rows 3 (\"site03\") and 7 (\"site07\") are the same place. Give each site once, for instance by averaging the rows of a site that was sampled more than once"),
    list(quote(eigenmaps(unname(twice))), "'x' has sites at distance zero: rows 3 and 7 are the same place"),
    list(quote(eigenmaps(labelled_zero)), "'x' has sites at distance zero: rows 1 (\"site01\") and 3 (\"site03\")"),
    list(quote(eigenmaps(c(1, 2))), "'x' must have at least 3 sites, not 2"),
    list(quote(eigenmaps(dist(1:2))), "'x' must have at least 3 sites, not 2"),
    list(quote(eigenmaps(xy, threshold = 0)), "'threshold' must be NULL or a single positive finite distance, not 0"),
    list(quote(eigenmaps(xy, threshold = -1)), "'threshold' must be NULL or a single positive finite distance, not -1"),
    list(quote(eigenmaps(xy, threshold = Inf)), "'threshold' must be NULL or a single positive finite distance, not Inf"),
    list(quote(eigenmaps(xy, threshold = NA_real_)), "'threshold' must be NULL or a single positive finite distance, not NA"),
    list(quote(eigenmaps(xy, threshold = c(1, 2))), "'threshold' must be NULL or a single positive finite distance, not a numeric of length 2"),
    list(quote(eigenmaps(xy, threshold = "1")), "'threshold' must be NULL or a single positive finite distance, not \"1\""),
    list(quote(eigenmaps(c(a = 1, b = 2, c = 3, d = 10, e = 14), threshold = 2)),
         "'threshold' (2) leaves site 4 (\"d\") without a neighbour: its nearest site is 4 away"),
    list(quote(eigenmaps(dist(c(1, 2, 3, 10, 15)), threshold = 2.5)),
         "'threshold' (2.5) leaves site 4 without a neighbour: its nearest site is 5 away. Give a threshold of at least that, or NULL"),
    list(quote(eigenmaps(xy, moran = "negative")), "'moran' must be \"positive\" or \"all\", not \"negative\""),
    list(quote(eigenmaps(xy, moran = c("all", "positive"))), "'moran' must be \"positive\" or \"all\", not a character of length 2"),
    list(quote(eigenmaps(xy, moran = NA_character_)), "'moran' must be \"positive\" or \"all\", not NA"),
    list(quote(eigenmaps(nothere)), "'x' cannot be evaluated: object 'nothere' not found"),
    list(quote(eigenmaps(xy, threshold = nothere)), "'threshold' cannot be evaluated: object 'nothere' not found"),
    list(quote(eigenmaps(xy, moran = nothere)), "'moran' cannot be evaluated: object 'nothere' not found"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_true(startsWith(conditionMessage(err), case[[2]]), info = paste(deparse(case[[1]]), conditionMessage(err)))
    expect_null(conditionCall(err))
  }
})

test_that("sites whose tables would pass the memory limit stop before any is made", {
  old <- options(varsift.max.memory = 2^20)
  on.exit(options(old))
  expect_error(eigenmaps(irregular_sites(200)),
               "^'x' is too large: the eigenvector maps of 200 sites would need up to 1\\.4 MiB of working memory, more than the limit of 1\\.0 MiB")
  expect_s3_class(eigenmaps(irregular_sites(100)), "varsift_eigenmaps")
})

test_that("an interrupt ends the wait for the decomposition as R's interrupt, and the session goes on", {
  skip_on_os("windows")
  interrupted_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    set.seed(3)
    xy <- cbind(runif(3500), runif(3500))  # a decomposition of several seconds
    signal_in <- function(delay) system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
    # The compiled code hands its interrupt back through signalCondition(); R's own, for
    # an interrupt that lands while R code runs, does not.
    from_compiled <- function() any(vapply(sys.calls(), function(f) identical(f[[1L]], quote(signalCondition)), logical(1)))
    for (delay in input$delays) {
      signal_in(delay)
      seen <- NA
      outcome <- tryCatch({
        withCallingHandlers(eigenmaps(xy), interrupt = function(e) seen <<- from_compiled())
        "returned"
      }, interrupt = function(e) class(e))
      if (isTRUE(seen)) break
    }
    list(outcome = outcome, from_compiled = seen, next_call = ncol(eigenmaps(xy[1:50, ])))
  }
  out <- in_fresh_r(interrupted_session, list(delays = c(1, 2)), timeout = 120)
  expect_identical(out$outcome, c("interrupt", "condition"))
  expect_true(out$from_compiled)
  expect_gte(out$next_call, 1L)
})
