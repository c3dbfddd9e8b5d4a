# eigenmaps(): distance-based Moran's eigenvector maps of sites, spatial candidates for
# forwardsel(). The sites' distances are truncated at a threshold (4 times it beyond),
# the eigenvectors of the Gower-centred matrix of the truncated distances with positive
# eigenvalues are the maps, and the Moran's I of each, with weights that fall with
# distance within the threshold, says the spatial correlation it stands for. The
# construction runs in compiled code.

eigenmaps <- function(x, threshold = NULL, moran = c("positive", "all")) {
  force_given(names(match.call())[-1L])
  moran <- check_moran(moran)
  sites <- eigenmap_sites(x)
  given <- check_threshold(threshold)
  check_eigenmap_memory(sites$n, is.null(sites$coordinates))
  run <- tryCatch(compiled(C_eigenmaps, sites$coordinates, sites$dissimilarities, sites$n,
                           if (is.null(given)) NA_real_ else given, identical(moran, "all"), thread_count()),
                  varsift_compiled_error = function(e) {
                    stop_arg("x", sprintf("cannot be decomposed into eigenvector maps: %s", conditionMessage(e)))
                  })
  stop_on_site_problem(run$problem, sites$labels, given)
  maps <- run$maps
  dimnames(maps) <- list(sites$labels, if (ncol(maps) > 0L) paste0("MEM", seq_len(ncol(maps))))
  structure(maps, values = run$values, moran = run$moran, expectation = run$expectation, threshold = run$threshold,
            chosen = if (is.null(given)) "spanning tree" else "given", positive = run$positive, selection = moran,
            class = c("varsift_eigenmaps", "matrix", "array"))
}

check_moran <- function(moran) {
  if (identical(moran, c("positive", "all"))) return("positive")
  if (is.character(moran) && length(moran) == 1L && !is.na(moran) && moran %in% c("positive", "all")) return(moran)
  stop_arg("moran", sprintf("must be \"positive\" or \"all\", not %s", describe_value(moran)))
}

# NULL (the longest edge of a minimum spanning tree, chosen in the compiled code) or one
# positive finite distance.
check_threshold <- function(threshold) {
  if (is.null(threshold)) return(NULL)
  if (!(is_single_number(threshold) && is.finite(threshold) && threshold > 0)) {
    stop_arg("threshold", sprintf("must be NULL or a single positive finite distance, not %s",
                                  describe_value(threshold)))
  }
  as.double(threshold)
}

# The sites as the compiled code takes them: a double matrix of coordinates (NULL for a
# dist) or the dissimilarities as doubles (NULL for coordinates), their count and their
# labels (a dist's labels, the row names of a matrix or data frame, the names of a
# vector of positions; NULL when there are none, or only a data frame's automatic ones).
eigenmap_sites <- function(x) {
  if (inherits(x, "dist")) {
    check_dist_shape(x, "x")
    check_dissimilarity_cells(x, "x")
    sites <- list(coordinates = NULL, dissimilarities = as.double(x), n = as.integer(attr(x, "Size")),
                  labels = attr(x, "Labels"))
  } else {
    labels <- if (is.data.frame(x)) { if (.row_names_info(x) > 0L) row.names(x) }
              else if (is.null(dim(x))) names(x) else rownames(x)
    coordinates <- check_table(x, "x", "x", na_hint = FALSE)$values
    sites <- list(coordinates = coordinates, dissimilarities = NULL, n = nrow(coordinates), labels = labels)
  }
  if (sites$n < 3L) stop_arg("x", sprintf("must have at least 3 sites, not %d", sites$n))
  if (!is.null(sites$labels)) sites$labels <- as.character(sites$labels)
  sites
}

# A site as an error names it: its row, with its label when it has one.
site_name <- function(site, labels) {
  if (is.null(labels)) sprintf("%d", site) else sprintf("%d (\"%s\")", site, labels[site])
}

# The problems of the sites that the compiled code found before the decomposition (see
# C_eigenmaps): two sites at distance zero, or a site without a neighbour.
stop_on_site_problem <- function(problem, labels, given) {
  kind <- problem[1L]
  if (kind == 1) {
    stop_arg("x", sprintf(paste0("has sites at distance zero: rows %s and %s are the same place. Give each site ",
                                 "once, for instance by averaging the rows of a site that was sampled more ",
                                 "than once"), site_name(problem[2L], labels), site_name(problem[3L], labels)))
  }
  if (kind == 2) {
    stop_arg("threshold", sprintf(paste0("(%s) leaves site %s without a neighbour: its nearest site is %s away. ",
                                         "Give a threshold of at least that, or NULL for the longest edge of a ",
                                         "minimum spanning tree, which keeps every site connected"),
                                  format(given, digits = 6), site_name(problem[2L], labels),
                                  format(problem[4L], digits = 6)))
  }
}

# The working memory of the maps of n sites, in bytes, at its worst: the n x n matrix
# that is decomposed, its eigenvectors (at most n of them), the lists of neighbours
# within the threshold (12 bytes a pair, all of them for a threshold beyond every
# distance), and the maps once in the compiled code's table and once in R's; for a dist,
# its copy as doubles for .Call.
eigenmap_memory <- function(n, dissimilarities) 8 * as.double(n)^2 * (4.5 + if (dissimilarities) 0.5 else 0)

check_eigenmap_memory <- function(n, dissimilarities) {
  check_memory_limit("x", sprintf("the eigenvector maps of %s would need up to", plural(n, "site")),
                     eigenmap_memory(n, dissimilarities))
}

# The maps as a plain numeric matrix (their dimensions and names only), which is how
# every table of the package reads them.
eigenmaps_table <- function(x) {
  attributes(x) <- list(dim = dim(x), dimnames = dimnames(x))
  x
}

# A table that is read as numbers: eigenvector maps as their plain matrix, anything else
# as it came.
numeric_table <- function(x) if (inherits(x, "varsift_eigenmaps")) eigenmaps_table(x) else x

# Subsetting gives a plain matrix: the eigenvalues and Moran's I describe the maps as
# eigenmaps() made them, and a part of them (some rows, or columns in another order)
# is no longer that.
`[.varsift_eigenmaps` <- function(x, ...) {
  x <- eigenmaps_table(x)
  x[...]
}

as.matrix.varsift_eigenmaps <- function(x, ...) eigenmaps_table(x)

as.data.frame.varsift_eigenmaps <- function(x, ...) as.data.frame(eigenmaps_table(x), ...)

print.varsift_eigenmaps <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  n <- nrow(x)
  kept <- ncol(x)
  chosen <- if (identical(attr(x, "chosen"), "spanning tree")) "the longest edge of a minimum spanning tree" else "given"
  cat(sprintf("Moran's eigenvector maps of %s\n", plural(n, "site")))
  cat(sprintf("Threshold: %s (%s)\n", format(attr(x, "threshold"), digits = digits), chosen))
  rule <- if (identical(attr(x, "selection"), "all")) "all kept"
          else sprintf("kept: Moran's I above its expectation %s", format(attr(x, "expectation"), digits = digits))
  cat(sprintf("%s of %d with a positive eigenvalue (%s)\n", plural(kept, "map"), attr(x, "positive"), rule))
  shown <- seq_len(min(kept, 6L))
  if (length(shown)) {
    # Each row formatted on its own: eigenvalues and Moran's I differ in scale.
    first <- rbind(eigenvalue = format(attr(x, "values")[shown], digits = digits),
                   "Moran's I" = format(attr(x, "moran")[shown], digits = digits))
    colnames(first) <- colnames(x)[shown]
    print(first, quote = FALSE, right = TRUE)
    if (kept > length(shown)) cat(sprintf("... and %s more\n", plural(kept - length(shown), "map")))
  }
  invisible(x)
}
