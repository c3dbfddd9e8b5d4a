# Preprocessing of the tables, shared by forwardsel() and globaltest().

# A column counts as constant when its standard deviation is at rounding level of its
# largest value: such a column carries no information, and scaling it would divide by
# (almost) zero.
is_constant_column <- function(x) {
  apply(x, 2L, function(col) {
    s <- stats::sd(col)
    s <= 64 * .Machine$double.eps * max(abs(col))
  })
}

center_columns <- function(x) sweep(x, 2L, colMeans(x), check.margin = FALSE)

# Divides each column by its standard deviation (n - 1 divisor), whether or not it was
# centred; `keep` marks the columns left as they are.
scale_columns <- function(x, keep = rep(FALSE, ncol(x))) {
  s <- apply(x, 2L, stats::sd)
  s[keep] <- 1
  sweep(x, 2L, s, "/", check.margin = FALSE)
}

# The power of two at or below the largest magnitude of x (1 when x is all zero).
# Dividing by it is exact and brings the cells near 1, so that sums of squares neither
# overflow (cells beyond about 1e154) nor underflow (cells below about 1e-154).
binary_magnitude <- function(x) {
  top <- max(abs(x))
  if (top > 0) 2^floor(log2(top)) else 1
}

# Drops the constant columns of X with a warning that names them, then centres and
# scales the columns of both tables as asked. Constant columns of Y stay (after
# centring they are zeros and weigh nothing); they are never scaled. `columns` maps
# the columns kept back to their numbers in the X the user gave.
#
# Each column of X, and Y as a whole, is first divided by a power of two near its
# largest magnitude. That changes no result: scaled X columns come out the same, and
# every statistic of the selection (R squared, F, p-values) is unchanged when the
# whole response is multiplied by a constant. It keeps data of any finite magnitude,
# 1e-300 as well as 1e300, within reach of the sums of squares.
prepare_tables <- function(tables, centerY, scaleY, centerX, scaleX) {
  X <- tables$X
  X_unit <- sweep(X, 2L, apply(X, 2L, binary_magnitude), "/", check.margin = FALSE)
  constant <- is_constant_column(X_unit)
  if (all(constant)) {
    stop_arg("X", sprintf("has no column that varies: %s %s constant",
                          paste(sprintf("'%s'", colnames(X)), collapse = ", "),
                          if (ncol(X) == 1L) "is" else "are all"))
  }
  dropped <- colnames(X)[constant]
  if (length(dropped)) {
    warning(sprintf("'X' has %d constant column%s, left out of the selection: %s",
                    length(dropped), if (length(dropped) == 1L) "" else "s",
                    paste(sprintf("'%s'", dropped), collapse = ", ")), call. = FALSE)
  }
  columns <- unname(which(!constant))
  # Unscaled columns go to the library as given, so their magnitude must suit it.
  X <- (if (scaleX) X_unit else X)[, columns, drop = FALSE]
  if (centerX) X <- center_columns(X)
  if (scaleX) X <- scale_columns(X) else warn_unusable_columns(X)

  Y <- tables$Y
  Y <- Y / binary_magnitude(Y)
  if (centerY) Y <- center_columns(Y)
  if (scaleY) Y <- scale_columns(Y, keep = is_constant_column(Y))
  # The library standardises the response as one table: if all its cells are equal
  # then, no variable can explain anything.
  if (is_constant_column(matrix(Y, ncol = 1L))) {
    warning("'Y' has no variance: there is nothing to explain", call. = FALSE)
  }
  list(Y = Y, X = X, columns = columns, dropped = dropped)
}

# The decomposition treats every direction whose sum of squares is at most 1e-11 as
# empty, and cannot square values beyond about 1e154: without scaling, such columns
# can never be chosen, which the user should know.
warn_unusable_columns <- function(X) {
  sums <- colSums(X^2)
  unusable <- !is.finite(sums) | sums <= 1e-11
  if (any(unusable)) {
    warning(sprintf(paste0("'X' has %d column%s whose sum of squares is at most 1e-11 or too large to ",
                           "compute, so %s can never be chosen without scaling (scaleX = TRUE): %s"),
                    sum(unusable), if (sum(unusable) == 1L) "" else "s",
                    if (sum(unusable) == 1L) "it" else "they",
                    paste(sprintf("'%s'", colnames(X)[unusable]), collapse = ", ")),
            call. = FALSE)
  }
}

# The adjusted R squared with k variables, counting one degree of freedom for the
# centring as the library does; undefined (NA) when n - k - 1 < 1.
adjusted_R2 <- function(R2, n, k) {
  if (n - k - 1 < 1) return(NA_real_)
  1 - (1 - R2) * (n - 1) / (n - k - 1)
}
