# A dissimilarity response (a dist object): the selection runs on its principal
# coordinates, the axes whose cross-products are the Gower-centred matrix of -d^2 / 2,
# so that for Euclidean distances between the rows of a centred table the axes span
# the same geometry as the table itself (the same YY') and select alike.

# The corrections of a dissimilarity that is not Euclidean (negative eigenvalues):
# "lingoes" adds 2c to every squared dissimilarity, "cailliez" adds c to every
# dissimilarity (Legendre and Legendre 2012, Numerical Ecology, section 9.3.4), and FALSE
# leaves out the axes of negative eigenvalues.
dissimilarity_corrections <- c("lingoes", "cailliez")

check_add <- function(add) {
  if (isFALSE(add) || (is.character(add) && length(add) == 1L && add %in% dissimilarity_corrections)) return(add)
  stop_arg("add", sprintf("must be \"lingoes\", \"cailliez\" or FALSE, not %s", describe_value(add)))
}

# The checks of a dist object as a response: numbers, none missing, infinite or negative.
check_dissimilarity <- function(d) {
  values <- unclass(d)
  if (!is.numeric(values)) stop_arg("Y", sprintf("is a dist object of %s values, not numbers", typeof(values)))
  if (attr(d, "Size") < 2L) stop_arg("Y", sprintf("must have at least 2 rows, not %d", attr(d, "Size")))
  if (anyNA(values)) {
    stop_arg("Y", sprintf("must not have missing dissimilarities, but has %d", sum(is.na(values))))
  }
  if (any(!is.finite(values))) stop_arg("Y", "must not have infinite dissimilarities")
  if (any(values < 0)) stop_arg("Y", sprintf("must not have negative dissimilarities, but has %d", sum(values < 0)))
  d
}

# The dissimilarities among the rows `rows` of a dist object.
dist_rows <- function(d, rows) {
  full <- as.matrix(d)[rows, rows, drop = FALSE]
  stats::as.dist(full)
}

# The Gower-centred matrix of -x^2 / 2 for a matrix x of dissimilarities.
gower_centred <- function(x) {
  a <- -x^2 / 2
  row_means <- rowMeans(a)
  a - outer(row_means, row_means, "+") + mean(a)
}

# The principal coordinates of a dist object, corrected as `add` asks when some
# eigenvalues are negative: the axes (n x rank, named PCo1, PCo2, ...) and what the
# result records of them. Eigenvalues within n eps of the largest (in absolute value)
# are rounding: a Euclidean dissimilarity needs no correction.
principal_coordinates <- function(d, add) {
  x <- as.matrix(d)
  n <- nrow(x)
  g <- gower_centred(x)
  decomposition <- eigen(g, symmetric = TRUE)
  values <- decomposition$values
  tolerance <- n * .Machine$double.eps * max(abs(values))
  negative <- values < -tolerance
  negative_share <- sum(-values[negative]) / sum(abs(values[abs(values) > tolerance]))
  constant <- 0
  correction <- "none"
  if (any(negative) && !isFALSE(add)) {
    correction <- add
    off_diagonal <- 1 - diag(n)
    corrected <- if (identical(add, "lingoes")) {
      # d'^2 = d^2 + 2c with c the size of the most negative eigenvalue: every eigenvalue
      # of a direction orthogonal to the ones grows by c, so none is negative.
      constant <- -min(values)
      sqrt(x^2 + 2 * constant * off_diagonal)
    } else {
      # d' = d + c with Cailliez's constant, as cmdscale(add = TRUE) computes it: the
      # largest eigenvalue of a 2n x 2n table made of the centred matrices of d^2 and d.
      constant <- stats::cmdscale(d, k = 1L, add = TRUE)$ac
      x + constant * off_diagonal
    }
    decomposition <- eigen(gower_centred(corrected), symmetric = TRUE)
    values <- decomposition$values
  }
  # The ones are in the null space of a Gower-centred matrix: that direction, and any of
  # rounding size, carries nothing.
  tolerance <- n * .Machine$double.eps * max(abs(values))
  kept <- values > tolerance
  axes <- decomposition$vectors[, kept, drop = FALSE] %*% diag(sqrt(values[kept]), sum(kept))
  colnames(axes) <- paste0("PCo", seq_len(ncol(axes)))
  if (any(negative) && isFALSE(add)) {
    warning(sprintf(paste0("'Y' is not Euclidean: %s of negative eigenvalues (%s of the sum of the absolute ",
                           "eigenvalues) %s left out; add = \"lingoes\" or \"cailliez\" corrects the dissimilarities instead"),
                    plural(sum(negative), "axis", "axes"), format(negative_share, digits = 3),
                    if (sum(negative) == 1L) "is" else "are"), call. = FALSE)
  }
  list(axes = axes, summary = list(correction = correction, constant = constant, axes = ncol(axes),
                                   negative = sum(negative), negative_share = if (any(negative)) negative_share else 0))
}
