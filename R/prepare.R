# Preprocessing of the tables, shared by forwardsel() and globaltest().

# Leaves out the constant columns of X with a warning that names them, then centres
# and scales the columns of both tables as asked, in compiled code. A column counts as
# constant when its standard deviation is at rounding level of its largest value: such a
# column carries no information, and scaling it would divide by (almost) zero. Constant
# columns of Y stay (after centring they are zeros and weigh nothing); they are never
# scaled. `columns` maps the columns kept back to their numbers in the X the user gave.
#
# Each column of X, and Y as a whole, is first divided by the power of two at or below
# its largest magnitude. That is exact and changes no result: scaled X columns come out
# the same, and every statistic of the selection (R squared, F, p-values) is unchanged
# when the whole response is multiplied by a constant. It keeps data of any finite
# magnitude, 1e-300 as well as 1e300, within reach of the sums of squares. X comes back
# row after row, as the library reads it.
prepare_tables <- function(tables, centerY, scaleY, centerX, scaleX) {
  prepared <- .Call(C_prepare_tables, tables$X, tables$Y, c(centerY, scaleY, centerX, scaleX))
  names_X <- tables$X_names
  if (!length(prepared$kept)) {
    stop_arg("X", sprintf("has no column that varies: %s %s constant",
                          paste(sprintf("'%s'", names_X), collapse = ", "),
                          if (length(names_X) == 1L) "is" else "are all"))
  }
  dropped <- names_X[prepared$constant]
  if (length(dropped)) {
    warning(sprintf("'X' has %d constant column%s, left out of the selection: %s",
                    length(dropped), if (length(dropped) == 1L) "" else "s",
                    paste(sprintf("'%s'", dropped), collapse = ", ")), call. = FALSE)
  }
  columns <- prepared$kept
  if (!scaleX) warn_unusable_columns(names_X[columns], prepared$unusable)
  # The library standardises the response as one table: if all its cells are equal
  # then, no variable can explain anything.
  if (prepared$y_constant) warning("'Y' has no variance: there is nothing to explain", call. = FALSE)
  Y <- prepared$y
  colnames(Y) <- tables$Y_names
  list(x_rows = prepared$x_rows, m = length(columns), names = names_X[columns], Y = Y,
       columns = columns, dropped = dropped)
}

# The decomposition treats every direction whose sum of squares is at most 1e-11 as
# empty, and cannot square values beyond about 1e154: without scaling, such columns
# can never be chosen, which the user should know.
warn_unusable_columns <- function(names, unusable) {
  if (any(unusable)) {
    warning(sprintf(paste0("'X' has %d column%s whose sum of squares is at most 1e-11 or too large to ",
                           "compute, so %s can never be chosen without scaling (scaleX = TRUE): %s"),
                    sum(unusable), if (sum(unusable) == 1L) "" else "s",
                    if (sum(unusable) == 1L) "it" else "they",
                    paste(sprintf("'%s'", names[unusable]), collapse = ", ")),
            call. = FALSE)
  }
}

# The adjusted R squared with k variables, counting one degree of freedom for the
# centring as the library does; undefined (NA) when n - k - 1 < 1.
adjusted_R2 <- function(R2, n, k) {
  if (n - k - 1 < 1) return(NA_real_)
  1 - (1 - R2) * (n - 1) / (n - k - 1)
}
