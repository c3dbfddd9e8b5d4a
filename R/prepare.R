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
# magnitude, 1e-300 as well as 1e300, within reach of the sums of squares. Both come back
# as R holds them, column after column: the compiled routines read them so.
#
# With `narrow` (no covariates to take out of Y, and the reduction within the memory
# limit: see narrow_response()), a centred response with at least as many columns as
# rows comes back as the coordinates narrow_response() would give the prepared one, read
# through its preparation: the same doubles, without a prepared copy as large as Y.
# `narrowed` says whether it did, and then `prepared_response()` gives the prepared
# response itself; `p` is the response's count of columns either way.
prepare_tables <- function(tables, settings, narrow = FALSE) {
  prepare <- function(narrow) {
    compiled(C_prepare_tables, tables$X, tables$Y, c(settings$centerY, settings$scaleY, settings$centerX, settings$scaleX),
             as.integer(settings$threads), if (!is.null(tables$Y_names)) as.character(tables$Y_names), narrow)
  }
  prepared <- prepare(isTRUE(narrow) && settings$centerX)
  names_X <- tables$X_names
  if (!length(prepared$kept)) {
    stop_arg("X", sprintf("has no column that varies: %s %s constant",
                          paste(sprintf("'%s'", names_X), collapse = ", "),
                          if (length(names_X) == 1L) "is" else "are all"))
  }
  dropped <- names_X[prepared$constant]
  if (length(dropped)) {
    warning(sprintf("'X' has %s, left out of the selection: %s", plural(length(dropped), "constant column"),
                    paste(sprintf("'%s'", dropped), collapse = ", ")), call. = FALSE)
  }
  columns <- prepared$kept
  if (!settings$scaleX) warn_unusable_columns(names_X[columns], prepared$unusable)
  # The library standardises the response as one table: if all its cells are equal
  # then, no variable can explain anything.
  if (prepared$y_constant) warn_constant_response()
  Y <- prepared$y  # its columns named by the compiled code
  list(X = prepared$x, m = length(columns), names = names_X[columns], Y = Y, p = ncol(tables$Y),
       narrowed = prepared$narrowed, prepared_response = if (prepared$narrowed) function() prepare(FALSE)$y, columns = columns, dropped = dropped, all_names = names_X,
       y_constant = prepared$y_constant, covariates = list(rank = 0L), threads = settings$threads)
}

warn_constant_response <- function() warning("'Y' has no variance: there is nothing to explain", call. = FALSE)

# The decomposition treats every direction whose sum of squares is at most the
# library's singular-value floor (1e-11) as empty, and cannot square values beyond about
# 1e154: without scaling, such columns can never be chosen, which the user should know.
warn_unusable_columns <- function(names, unusable) {
  if (any(unusable)) {
    warning(sprintf(paste0("'X' has %s whose sum of squares is at most %s or too large to ",
                           "compute, so %s can never be chosen without scaling (scaleX = TRUE): %s"),
                    plural(sum(unusable), "column"), format(library_constants()$singular_value_floor), if (sum(unusable) == 1L) "it" else "they",
                    paste(sprintf("'%s'", names[unusable]), collapse = ", ")),
            call. = FALSE)
  }
}

# Replaces Y and the candidates by their residuals on the covariates, so that the
# library's fits are those of models that include them. With centerX the covariates
# are centred too (the centring stands for the intercept). Their rank is the rank rule's
# on the covariates as covariate_columns() weighs them, and their basis spans what the
# rule keeps (rule_basis()). Candidates that the covariates leave no direction of their
# own (a residual whose sum of squares is at most the floor) are left out with a
# warning, and with scaleX the residuals are scaled again (scaling changes no statistic,
# and keeps the rule on the same footing as without covariates). Also returns the share
# of the variance of Y the covariates explain.
partial_out <- function(prep, Z, labels, settings) {
  if (is.null(Z)) return(prep)
  partial_out_of(prep, covariate_tables(Z, settings), labels, settings)
}

# The covariates Z as partial_out() takes them: centred with centerX, and as the rank
# rule weighs them. Each column is made on its own, so the columns of a table made for
# several calls are those each call would make of its own.
covariate_tables <- function(Z, settings) {
  centred <- if (settings$centerX) Z - rep(colMeans(Z), each = nrow(Z)) else Z
  list(centred = centred, weighed = covariate_columns(Z, centred, settings$scaleX))
}

warn_covariates_constant <- function() warning("'covariates' have no variance: they are left out", call. = FALSE)

# partial_out() given the covariates' tables (covariate_tables()).
partial_out_of <- function(prep, covariates, labels, settings) {
  n <- nrow(prep$Y)
  r <- table_rank(covariates$weighed, settings$threads)
  if (r == 0L) {
    warn_covariates_constant()
    return(prep)
  }
  basis <- rule_basis(covariates$centred, r, covariates$weighed)
  residuals <- function(values) values - basis %*% crossprod(basis, values)
  X_left <- residuals(prep$X)
  gone <- empty_columns(X_left)
  if (all(gone)) {
    stop_arg("covariates", sprintf("explain every candidate variable: %s %s collinear with them, so nothing is left to select",
                                   paste(sprintf("'%s'", prep$names), collapse = ", "),
                                   if (prep$m == 1L) "is" else "are all"))
  }
  if (any(gone)) {
    warning(sprintf("%s %s left constant by the covariates, left out of the selection: %s",
                    plural(sum(gone), "candidate variable"), if (sum(gone) == 1L) "is" else "are",
                    paste(sprintf("'%s'", prep$names[gone]), collapse = ", ")), call. = FALSE)
    X_left <- X_left[, !gone, drop = FALSE]
  }
  if (settings$scaleX) X_left <- X_left / rep(sqrt(colSums(X_left^2) / (n - 1)), each = n)
  Y_left <- residuals(prep$Y)
  total <- sum(prep$Y^2)
  left <- sum(Y_left^2)
  # A response that the covariates reproduce leaves only rounding for X to explain.
  if (!prep$y_constant && total > 0 && left <= exact_fit_tolerance * total) {
    stop_arg("covariates", sprintf(paste0("reproduce 'Y' exactly (what they leave of its sum of squares is %s ",
                                          "of it): there is nothing left for 'X' to explain"),
                                   format(left / total, digits = 2)))
  }
  R2 <- if (total > 0) 1 - left / total else 0
  dimnames(Y_left) <- dimnames(prep$Y)
  prep$Y <- Y_left
  prep$X <- X_left
  prep$dropped <- c(prep$dropped, prep$names[gone])
  prep$names <- prep$names[!gone]
  prep$columns <- prep$columns[!gone]
  prep$m <- length(prep$columns)
  prep$covariates <- list(names = labels, rank = r, R2 = R2, adjR2 = fit_statistics(n, r, 0L, R2)$adjR2, basis = basis)
  prep
}

# The covariates as the rank rule weighs them, prepared as X is: centred with centerX
# (`centred`) and, with `scale` (scaleX), each column that varies scaled to unit
# variance. A column varies when its standard deviation is above rounding level of its
# largest magnitude in `given` (the test that finds X's constant columns); one that does
# not keeps its cells, which centring has made rounding residue.
covariate_columns <- function(given, centred, scale) {
  if (!scale) return(centred)
  n <- nrow(given)
  spread <- sqrt(colSums((given - rep(colMeans(given), each = n))^2) / (n - 1))
  varies <- spread > 64 * .Machine$double.eps * apply(abs(given), 2L, max)
  centred[, varies] <- centred[, varies, drop = FALSE] / rep(spread[varies], each = n)
  centred
}

# An orthonormal basis (n x rank) of the columns of `values` as the rank rule keeps
# them, given the `rank` that the compiled code found for `weighed` (the same columns as
# the rule weighs them): the QR decomposition that lm() makes where that finds the same
# rank, else the first `rank` columns of a QR decomposition of `weighed` with full
# column pivoting, which takes the columns in the order of the global model's pivoted
# Cholesky decomposition.
rule_basis <- function(values, rank, weighed = values) {
  decomposition <- qr(values, tol = 1e-7)
  if (decomposition$rank != rank) decomposition <- qr(weighed, LAPACK = TRUE)
  qr.Q(decomposition)[, seq_len(rank), drop = FALSE]
}

# A fit whose residual sum of squares is at most this share of the total reproduces the
# response: the residual standard deviation is at most 1e-5 of the response's, which
# leaves a partial F at the mercy of rounding (the decompositions that give the fits
# have relative errors of about 1e-16 times the squared condition number of X). Real
# data measured to the usual three or four significant digits stay far above it.
exact_fit_tolerance <- 1e-10

# Stops when X (with the covariates, which Y and X were made orthogonal to) reproduces
# the response: the F statistics of the selection would then be rounding noise, or
# infinite. `R2` is the R squared of the model with all of X; only when it is within
# 1e-6 of 1 is the residual sum of squares computed again, by a QR decomposition, for
# the verdict, on the columns of X as the rank rule keeps them (the global model's rank),
# and then the columns that reproduce Y on their own are named. `columns` are those of
# prep$X that the model has, or NULL for all of them.
check_exact_fit <- function(R2, prep, columns = NULL) {
  if (!(R2 >= 1 - 1e-6)) return(invisible())
  X <- if (is.null(columns)) prep$X else prep$X[, columns, drop = FALSE]
  Y <- if (isTRUE(prep$narrowed)) prep$prepared_response() else prep$Y
  total <- sum(Y^2)
  basis <- rule_basis(X, table_rank(X, prep$threads))
  left <- sum((Y - basis %*% crossprod(basis, Y))^2)
  if (!(total > 0) || left > exact_fit_tolerance * total) return(invisible())
  alone <- rowSums(crossprod(X, Y)^2) / (colSums(X^2) * total)
  culprits <- prep$names[alone >= 1 - exact_fit_tolerance]
  given <- if (prep$covariates$rank > 0L) "with the covariates " else ""
  why <- if (length(culprits)) {
    sprintf("%s %s 'Y' on %s own (is the response, or a copy of it, among the candidates?): leave %s out of 'X'",
            paste(sprintf("'%s'", culprits), collapse = ", "), if (length(culprits) == 1L) "reproduces" else "each reproduce",
            if (length(culprits) == 1L) "its" else "their", if (length(culprits) == 1L) "it" else "them")
  } else {
    "no column does it on its own, but together they do (are the parts of a sum, or of the response, among the candidates?)"
  }
  stop_arg("X", sprintf(paste0("reproduces 'Y' exactly: the model with all of X %sleaves %s of its sum of squares, ",
                               "so no F statistic can be computed; %s"),
                        given, format(left / total, digits = 2), why))
}
