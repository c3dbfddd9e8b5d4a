# The package's compiled routines beside the library (the shared object rvarsift): the
# model with all of X, the variable tried last, and the reduction of a wide response.
# Tables travel row after row, as `rows` holds them for the library.

# The model with all of X: its R squared and rank. The rank counts the variables, so
# that redundant columns cost no degrees of freedom (the caller derives the adjusted R
# squared, which also counts the covariates).
global_fit <- function(rows) {
  .Call(C_global_fit, rows$X, rows$Y, as.integer(rows$n), as.integer(rows$m), as.integer(rows$p))
}

# The permutation test of that model; given covariates (what partial_out() returns),
# the partial test, whose F and df2 count their rank.
global_permutation_test <- function(rows, nperm, covariates = NULL) {
  basis <- if (!is.null(covariates) && covariates$rank > 0L) covariates$basis_rows
  .Call(C_global_test, rows$X, rows$Y, as.integer(rows$n), as.integer(rows$m),
        as.integer(rows$p), as.integer(nperm), basis,
        as.integer(if (is.null(basis)) 0L else covariates$rank))
}

# The variable that the step after `chosen` tried and did not accept, as the library's
# scan chooses it: its column (0 when none is left) and the R squared of its model.
# `recorded` is that R squared when the library recorded it, NA otherwise.
tried_variable <- function(rows, chosen, recorded) {
  .Call(C_tried_variable, rows$X, rows$Y, as.integer(rows$n), as.integer(rows$m),
        as.integer(rows$p), as.integer(chosen), as.double(recorded))
}

# With X and Y centred, every statistic of a selection depends on Y only through YY',
# so a response with at least as many columns as rows (rank n - 1 at most, once
# centred) can be replaced by Y times an orthonormal basis of its row space: fewer
# columns, the same results up to rounding.
narrow_response <- function(Y, centred) {
  # The reduction goes through the n x n table YY': not when that alone would take a
  # large share of the memory the call may use.
  gram_bytes <- 8 * 2 * as.double(nrow(Y))^2
  if (!centred || ncol(Y) < nrow(Y) || gram_bytes > getOption("varsift.max.memory", 8 * 2^30) / 4) return(Y)
  narrow <- .Call(C_row_space, Y, as.integer(nrow(Y)), as.integer(ncol(Y)))
  if (ncol(narrow) == 0L) Y else narrow  # a response without variance stays as it is
}
