# The package's compiled routines beside the library (the shared object rvarsift): the
# model with all of X, the variable tried last, and the reduction of a wide response.
# Tables travel row after row, as `rows` holds them for the library.

# Evaluates `expr`, in which the compiled code is called, on behalf of the user's `call`
# (forwardsel(...) or globaltest(...)). An error that the compiled code raises for the
# user (memory that ran out, a failed decomposition) comes back from .Call with the
# routine's name in front: it is raised again as the user's call's, without that name.
# Any other condition passes as it came, with its own class and message: an interrupt,
# an error R raised while the compiled code asked about interrupts (a time limit).
on_behalf_of <- function(call, expr) {
  tryCatch(expr, error = function(e) {
    where <- conditionCall(e)
    if (!(is.call(where) && identical(where[[1L]], quote(.Call)))) stop(e)
    message <- sub(paste0("^(forwardsel|globaltest|global fit|preparation|response reduction|tried variable|",
                          "forward selection): "), "", conditionMessage(e))
    stop(simpleError(message, call))
  })
}

# The model with all of X: its R squared and rank. The rank counts the variables, so
# that redundant columns cost no degrees of freedom (the caller derives the adjusted R
# squared, which also counts the covariates).
global_fit <- function(rows) {
  .Call(C_global_fit, rows$X, rows$Y, as.integer(rows$n), as.integer(rows$m), as.integer(rows$p))
}

# The permutation test of that model; given covariates (what partial_out() returns),
# the partial test, whose F and df2 count their rank.
# An exact fit (see exact_fit_tolerance) draws no permutation: it is an error.
global_permutation_test <- function(rows, nperm, covariates = NULL, permutations = NULL) {
  basis <- if (!is.null(covariates) && covariates$rank > 0L) covariates$basis_rows
  .Call(C_global_test, rows$X, rows$Y, as.integer(rows$n), as.integer(rows$m),
        as.integer(rows$p), as.integer(nperm), basis,
        as.integer(if (is.null(basis)) 0L else covariates$rank), exact_fit_tolerance, permutations)
}

# One selection on both tables row after row as the driver reads them (R stores them
# column after column, hence `rows`, made once), by the package's own copy of the
# library's driver under the package's rules: the candidates' terms, the double stopping
# criterion, the console. Inf is a valid threshold (a rule turned off), so the call must
# let it through; the tables themselves were checked to be finite. Given covariates,
# their basis goes with the tables, and each step's test projects its shuffled residuals
# off it; given the row orders' source of a permutation plan, the tests take their row
# orders from it.
select_terms <- function(rows, settings, rules, covariates = list(rank = 0L), permutations = NULL) {
  basis <- if (covariates$rank > 0L) covariates$basis_rows
  .Call(C_forward_selection, rows$X, rows$Y, as.integer(c(rows$n, rows$m, rows$p)),
        as.integer(c(settings$nperm, settings$K, settings$dfextra)),
        as.double(c(settings$R2thresh, settings$adjR2thresh, settings$R2more, settings$alpha)),
        basis, as.integer(covariates$rank), permutations, rules)
}

# With X and Y centred, every statistic of a selection depends on Y only through YY',
# so a response with at least as many columns as rows (rank n - 1 at most, once
# centred) can be replaced by Y times an orthonormal basis of its row space: fewer
# columns, the same results up to rounding.
narrow_response <- function(Y, centred) {
  # The reduction goes through the n x n table YY': not when that alone would take a
  # large share of the memory the call may use.
  gram_bytes <- 8 * 2 * as.double(nrow(Y))^2
  if (!centred || ncol(Y) < nrow(Y) || gram_bytes > memory_limit() / 4) return(Y)
  narrow <- .Call(C_row_space, Y, as.integer(nrow(Y)), as.integer(ncol(Y)))
  if (ncol(narrow) == 0L) Y else narrow  # a response without variance stays as it is
}
