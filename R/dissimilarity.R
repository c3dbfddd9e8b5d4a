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

# The shape of a dist object: a whole Size of at least 2, Size (Size - 1) / 2 cells (a
# shorter or longer vector would be read with its cells in the wrong pairs) and, when it
# has labels, one for each row. `arg` names the argument in the errors.
check_dist_shape <- function(d, arg = "Y") {
  if (!inherits(d, "dist")) return(d)
  size <- attr(d, "Size")
  if (!(is_single_number(size) && is.finite(size) && size == round(size))) {
    stop_arg(arg, sprintf("is a dist object whose attribute Size is %s, not a whole number of rows", describe_value(size)))
  }
  if (size < 2) stop_arg(arg, sprintf("must have at least 2 rows, not %d", as.integer(size)))
  cells <- size * (size - 1) / 2
  if (length(d) != cells) {
    stop_arg(arg, sprintf("is a dist object of Size %.0f, which needs %.0f dissimilarities, but it has %.0f",
                          size, cells, as.double(length(d))))
  }
  labels <- attr(d, "Labels")
  if (!is.null(labels) && length(labels) != size) {
    stop_arg(arg, sprintf("is a dist object of Size %.0f with %d labels", size, length(labels)))
  }
  d
}

# The cells of a dist object: numbers, none missing, infinite or negative.
check_dissimilarity_cells <- function(d, arg = "Y") {
  values <- unclass(d)
  if (!is.numeric(values)) stop_arg(arg, sprintf("is a dist object of %s values, not numbers", typeof(values)))
  if (anyNA(values)) {
    stop_arg(arg, sprintf("must not have missing dissimilarities, but has %d", sum(is.na(values))))
  }
  if (any(!is.finite(values))) stop_arg(arg, "must not have infinite dissimilarities")
  if (any(values < 0)) stop_arg(arg, sprintf("must not have negative dissimilarities, but has %d", sum(values < 0)))
  d
}

# The checks of a dist object as a response: its shape, then its cells, not all zero.
check_dissimilarity <- function(d) {
  check_dist_shape(d)
  check_dissimilarity_cells(d)
  if (all(unclass(d) == 0)) stop_arg("Y", "has only zero dissimilarities: all rows are alike, so there is nothing to explain")
  d
}

# The response of the formula form as it pairs with the rows of `data`: a dist object
# whose labels and the row names of `data` are the same set is put in data's order;
# labels that differ are an error, as pairing them by position would silently match
# the wrong rows. Without labels, or without row names of its own in `data` (the
# automatic 1, 2, ...), it pairs by position. Anything but a dist passes as it came.
dissimilarity_in_data_order <- function(Y, data, label) {
  if (!inherits(Y, "dist")) return(Y)
  check_dist_shape(Y)
  labels <- attr(Y, "Labels")
  if (is.null(labels) || !is.data.frame(data) || .row_names_info(data) <= 0L) return(Y)
  rows <- row.names(data)
  if (length(rows) != length(labels)) return(Y)  # the lengths check names the response
  if (identical(as.character(labels), rows)) return(Y)
  order <- match(rows, labels)
  if (anyNA(order) || anyDuplicated(labels)) {
    unmatched <- if (anyDuplicated(labels)) sprintf("the label \"%s\" is repeated", labels[anyDuplicated(labels)])
                 else sprintf("%s of 'data' %s no label, such as \"%s\"", plural(sum(is.na(order)), "row"),
                              if (sum(is.na(order)) == 1L) "has" else "have", rows[is.na(order)][1L])
    stop_arg("Y", sprintf(paste0("(the dissimilarity %s) and 'data' name different rows: %s. Give labels that are ",
                                 "the row names of 'data', or remove them (attr(%s, \"Labels\") <- NULL) to pair ",
                                 "the rows by position"), label, unmatched, label))
  }
  dist_rows(Y, order)
}

# The dissimilarities among the rows `rows` of a dist object.
dist_rows <- function(d, rows) {
  full <- as.matrix(d)[rows, rows, drop = FALSE]
  stats::as.dist(full)
}

# The eigenvalues (decreasing) of the Gower-centred matrix of -d'^2 / 2, for d' the
# dissimilarities of `d` divided by `scale` (plus `added_linear`, with 2 `added_square`
# added to their squares), the principal axes of those above rounding (n eps of the
# largest in size), scaled back by `scale`, and the count of those negative beyond
# rounding (the last ones). In compiled code, which alone decides what is rounding, and
# where an interrupt ends the wait for the decomposition at once. A failure in it
# (memory that ran out) is an error about Y.
gower_decomposition <- function(d, scale, added_square = 0, added_linear = 0) {
  tryCatch(compiled(C_gower_axes, as.double(d), as.integer(attr(d, "Size")), as.double(scale),
                    as.double(added_square), as.double(added_linear)),
           error = function(e) stop_arg("Y", sprintf("cannot be decomposed into principal coordinates: %s",
                                                     conditionMessage(e))))
}

# The power of two at or below the largest dissimilarity. Dividing by it is exact, and
# brings the dissimilarities to [0, 2): their squares neither underflow (1e-300) nor
# overflow (1e160), and the selection is that of the rescaled dissimilarities, as the
# R squared does not depend on the scale.
dissimilarity_scale <- function(d) {
  largest <- max(unclass(d))
  # log2() rounds up to the next integer just below a power of two.
  exponent <- floor(log2(largest))
  if (2^exponent > largest) exponent <- exponent - 1
  2^exponent
}

# The working memory of the principal coordinates of n rows, in bytes: the n x n
# matrices held at once. The compiled decomposition holds the Gower-centred matrix, the
# eigenvectors and the room for the axes beside the dissimilarities (half of one) and
# their copy for .Call (another half); a Lingoes correction may hold the axes of the
# first decomposition until R collects them; Cailliez's constant, as cmdscale()
# computes it, holds the square dissimilarities and their centred squares, a 2n x 2n
# table (four n x n) with the copy and the work of its decomposition (measured: 14 of
# them at its peak).
decomposition_matrices <- c(plain = 4, lingoes = 5, cailliez = 18)

decomposition_memory <- function(n, path) 8 * as.double(n)^2 * decomposition_matrices[[path]]

# Stops before a decomposition that would not fit in the memory limit of
# varsift.max.memory, named as the limit of forwardsel() and globaltest() is.
check_decomposition_memory <- function(n, path) {
  check_memory_limit("Y", sprintf("the principal coordinates of a dissimilarity among %s%s would need about",
                                  plural(n, "row"), if (path == "plain") "" else sprintf(" corrected by %s", path)),
                     decomposition_memory(n, path))
}

# The principal coordinates of a dist object, corrected as `add` asks when some
# eigenvalues are negative: the axes (n x rank, named PCo1, PCo2, ...) and what the
# result records of them. Eigenvalues within n eps of the largest (in absolute value)
# are rounding: a Euclidean dissimilarity needs no correction. The decomposition runs on
# the dissimilarities divided by dissimilarity_scale(); the axes and the constant are
# scaled back (a Lingoes constant, which adds to squared dissimilarities, by the
# square, which is Inf beyond dissimilarities of about 1e154).
principal_coordinates <- function(d, add) {
  n <- attr(d, "Size")
  check_decomposition_memory(n, "plain")
  scale <- dissimilarity_scale(d)
  decomposition <- gower_decomposition(d, scale)
  values <- decomposition$values
  # The values decrease: those above rounding give the axes, those negative beyond it
  # are the last.
  negative <- decomposition$negative
  negative_values <- values[seq_len(negative) + (n - negative)]
  negative_share <- sum(-negative_values) / sum(abs(c(values[seq_len(ncol(decomposition$axes))], negative_values)))
  constant <- 0
  correction <- "none"
  if (negative > 0L && !isFALSE(add)) {
    correction <- add
    decomposition <- NULL
    check_decomposition_memory(n, add)
    if (identical(add, "lingoes")) {
      # d'^2 = d^2 + 2c with c the size of the most negative eigenvalue: every eigenvalue
      # of a direction orthogonal to the ones grows by c, so none is negative.
      constant <- -min(values)
      decomposition <- gower_decomposition(d, scale, added_square = constant)
      constant <- constant * scale^2
    } else {
      # d' = d + c with Cailliez's constant, as cmdscale(add = TRUE) computes it: the
      # largest eigenvalue of a 2n x 2n table made of the centred matrices of d^2 and d.
      constant <- stats::cmdscale(d / scale, k = 1L, add = TRUE)$ac
      decomposition <- gower_decomposition(d, scale, added_linear = constant)
      constant <- constant * scale
    }
    values <- decomposition$values
  }
  axes <- decomposition$axes
  colnames(axes) <- paste0("PCo", seq_len(ncol(axes)))
  if (negative > 0L && isFALSE(add)) {
    # Of its own class, with the count and share, for a caller that must refuse such
    # dissimilarities uncorrected (a fitted model's call that asked for no correction).
    axes_left <- sprintf("%s of negative eigenvalues (%s of the sum of the absolute eigenvalues)",
                         plural(negative, "axis", "axes"), format(negative_share, digits = 3))
    warning(warningCondition(
      sprintf("'Y' is not Euclidean: %s %s left out; add = \"lingoes\" or \"cailliez\" corrects the dissimilarities instead",
              axes_left, if (negative == 1L) "is" else "are"),
      negative = axes_left, class = "varsift_not_euclidean"))
  }
  list(axes = axes, summary = list(correction = correction, constant = constant, axes = ncol(axes),
                                   negative = negative, negative_share = if (negative > 0L) negative_share else 0))
}

# A square numeric table with a zero diagonal that is symmetric looks like dissimilarities
# written out in full (as.matrix() of a dist object), and as a table its n columns would
# each be a response: a warning says how to give it as dissimilarities. The analysis goes
# on as a table, which is what was asked for.
warn_dissimilarity_table <- function(Y) {
  if (!(is.matrix(Y) || is.data.frame(Y)) || nrow(Y) != ncol(Y) || nrow(Y) < 2L) return(invisible())
  if (is.data.frame(Y)) {
    if (!all(vapply(Y, is_plain_numeric, logical(1)))) return(invisible())
    Y <- as.matrix(Y)
  }
  if (!is.numeric(Y) || anyNA(Y) || any(diag(Y) != 0) || all(Y == 0)) return(invisible())
  if (!isTRUE(all.equal(unname(Y), unname(t(Y)), check.attributes = FALSE))) return(invisible())
  warning(sprintf(paste0("'Y' is a symmetric %d x %d table with a zero diagonal, as dissimilarities are: it is ",
                         "analysed as a table of %d response columns; to analyse the dissimilarities, give ",
                         "as.dist(Y)"), nrow(Y), nrow(Y), nrow(Y)), call. = FALSE)
}
