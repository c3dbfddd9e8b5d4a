# The package's compiled routines beside the library (the shared object rvarsift): the
# selection under the package's rules, the model with all of X, the reduction of a wide
# response, the principal coordinates of a dissimilarity and the eigenvector maps of
# sites.
# Tables travel as R holds them, column after column: each routine fills its own tables
# from them. `tables` names what a fit reads: X and the response the library works on
# (X, Y), their rows n, the count m of X's columns in the model, the response's columns p,
# and optionally `columns`, the columns of X that make the model (NULL: all of X).

# Calls a compiled routine. A failure it reports for the user (memory that ran out, a
# failed decomposition, a design it cannot draw) is a condition of class
# "varsift_failure", which carries the routine's internal name apart from the reason
# (see host::raise_failure()); it is raised again as the reason alone, without the R
# function that called it, as a condition of class "varsift_compiled_error", which
# on_behalf_of() gives the user's call. Any other condition passes as it came, with its
# own class and message: an interrupt, an error R raised while the compiled code asked
# about interrupts (a time limit).
compiled <- function(routine, ...) {
  # (Called through do.call(), so that R's checks of .Call() see the routine objects at
  # the call sites, which hand them here.)
  tryCatch(do.call(.Call, list(routine, ...)), varsift_failure = function(e) {
    stop(structure(class = c("varsift_compiled_error", "error", "condition"), list(message = e$reason, call = NULL)))
  })
}

# Evaluates `expr`, in which the compiled code is called, on behalf of the user's `call`
# (forwardsel(...), globaltest(...) or stability(...)): an error of the compiled code is
# raised again as that call's, and so is one of the package's checks of the input
# (stop_input(), stop_arg()), which keeps its class. Both are then of class
# "varsift_error": the package's own errors, which stability() tells from anything else
# that ends a resample's selection (an interrupt, a time limit, an error of R's).
on_behalf_of <- function(call, expr) {
  tryCatch(expr,
           varsift_compiled_error = function(e) {
             stop(errorCondition(conditionMessage(e), class = c("varsift_error", "simpleError"), call = call))
           },
           varsift_error = function(e) {
             e$call <- call
             stop(e)
           })
}

# The library's constants (the singular-value floor, the tie tolerance, the most
# threads, the codes of the permutation schemes), read once from the compiled code.
library_constants <- local({
  constants <- NULL
  function() {
    if (is.null(constants)) constants <<- compiled(C_constants)
    constants
  }
})

# The model with all of X: its R squared and rank. The rank counts the variables, so
# that redundant columns cost no degrees of freedom (the caller derives the adjusted R
# squared, which also counts the covariates).
global_fit <- function(tables, threads) {
  compiled(C_global_fit, tables$X, tables$Y, as.integer(tables$n), stored_columns(tables), as.integer(tables$p),
           as.integer(threads), tables$columns)
}

# The residual degrees of freedom n - k - r - 1 of a model of rank k given covariates of
# rank r on n rows, whether it is saturated (it leaves none: it can be neither tested nor
# given an adjusted R squared), and the adjusted R squared of its R squared R2, which
# counts one degree of freedom for the centring, as the library does, and r for the
# covariates: 1 - (1 - R2) (n - r - 1) / (n - r - k - 1), where R2 is the share of the
# variance the covariates leave; NA when saturated. By the compiled code's rules, which
# the selection's steps follow.
fit_statistics <- function(n, k, r = 0L, R2 = NA_real_) {
  compiled(C_fit_statistics, as.double(R2), as.integer(n), as.integer(k), as.integer(r))
}

# The count of columns of X as `tables` holds it: m, or with `columns` all of X's.
stored_columns <- function(tables) as.integer(if (is.null(tables$columns)) tables$m else ncol(tables$X))

# The rank that the rank rule gives a prepared table (a double matrix, as `tables` holds
# X): that of the model with all of its columns. The compiled code decides every rank,
# the covariates' and the exact-fit check's as the global model's and the steps'.
table_rank <- function(X, threads) {
  compiled(C_rank, X, nrow(X), ncol(X), as.integer(threads), TRUE)$rank
}

# Which columns of such a table are no direction on their own (the rule on one column:
# its sum of squares at most the floor).
empty_columns <- function(X) {
  compiled(C_rank, X, nrow(X), ncol(X), 1L, FALSE)$empty
}

# The permutation test of that model; given covariates (what partial_out() returns),
# the partial test, whose F and df2 count their rank; given a reporter (see
# call_progress()), the test is one unit of the call's progress.
# An exact fit (see exact_fit_tolerance) draws no permutation: it is an error.
global_permutation_test <- function(tables, nperm, threads, covariates = NULL, permutations = NULL, progress = NULL) {
  basis <- if (!is.null(covariates) && covariates$rank > 0L) covariates$basis
  compiled(C_global_test, tables$X, tables$Y, as.integer(tables$n), stored_columns(tables),
        as.integer(tables$p), as.integer(nperm), basis,
        as.integer(if (is.null(basis)) 0L else covariates$rank), exact_fit_tolerance, permutations,
        as.integer(threads), progress, tables$columns)
}

# One selection on both tables, by the package's own copy of the library's driver under
# the package's rules: the candidates' terms, the double stopping criterion, the console.
# The driver fills its tables from R's columns. `limits` names the driver's settings
# (nperm, K, R2thresh, adjR2thresh, R2more, dfextra, alpha, threads), which the compiled
# code reads by name. Inf is a valid threshold (a rule turned off); the tables
# themselves were checked to be finite. Given covariates, their basis goes with the
# tables, and each step's test projects its shuffled residuals off it; given the row
# orders' source of a permutation plan, the tests take their row orders from it.
select_terms <- function(tables, limits, rules, covariates = list(rank = 0L), permutations = NULL) {
  basis <- if (covariates$rank > 0L) covariates$basis
  compiled(C_forward_selection, tables$X, tables$Y, as.integer(c(tables$n, tables$m, tables$p)), limits, basis,
           as.integer(covariates$rank), permutations, rules)
}

# With X and Y centred, every statistic of a selection depends on Y only through YY',
# so a response with at least as many columns as rows (rank n - 1 at most, once
# centred) can be replaced by any table L with LL' = YY': the pivoted Cholesky factor
# of YY', which is Y times an orthonormal basis of its row space. Fewer columns, the
# same results up to rounding. `pays` is narrowing_pays()'s answer for the call.
narrow_response <- function(Y, centred, threads, pays = TRUE) {
  if (!centred || !pays || ncol(Y) < nrow(Y) || !narrowing_fits(nrow(Y))) return(Y)
  narrow <- compiled(C_row_space, Y, as.integer(nrow(Y)), as.integer(ncol(Y)), as.integer(threads))
  if (ncol(narrow) == 0L) Y else narrow  # a response without variance stays as it is
}

# The reduction goes through the n x n table YY': not when that alone would take a large
# share of the memory the call may use.
narrowing_fits <- function(n) 8 * 2 * as.double(n)^2 <= memory_limit() / 4

# Whether narrowing a response of p >= n columns costs less than the work it saves, by
# counts of multiply-adds of the sizes alone, so that the choice never depends on the
# machine, a timing or the thread count. Narrowing costs the cross-product YY' (n^2 p /
# 2) and its decomposition (n^3 / 3, taken twice for its serial pivots and gathers),
# and leaves the library min(p, n - 1) columns instead of p. The library's work is
# proportional to that width: for each column and row, the fit of the model with all of
# m columns (m), the global test's permutations when it runs (nperm min(m, n - 1)), and
# for each of the `steps` a selection may take (min(K, m, n - 1)) the scan of the m
# candidates and the permutations of its test, step s fitting s columns (nperm s).
narrowing_pays <- function(n, p, m, nperm, steps = 0L, global = TRUE) {
  n <- as.double(n)
  p <- as.double(p)
  m <- as.double(m)
  s <- seq_len(steps)
  per_column <- n * (m + global * nperm * min(m, n - 1) + sum(m + nperm * s))
  reduction <- n^2 * p / 2 + 2 * n^3 / 3
  reduction + min(p, n - 1) * per_column < p * per_column
}

# The response the library works on: the prepared one, narrowed as narrow_response()
# does unless the preparation already did (see prepare_tables()).
library_response <- function(prep, centred, threads, pays = TRUE) {
  if (isTRUE(prep$narrowed)) prep$Y else narrow_response(prep$Y, centred, threads, pays)
}

# The progress of a call for progressr, in `units` units (a selection's global test and
# each of its steps), or NULL when progressr is not installed. A bar shows only where
# the user enabled a handler (progressr::handlers(global = TRUE), with_progress()), and
# ends when the function `envir` belongs to returns. `reporter(describe)`, given a
# function of the unit number that says what runs, gives the function of (amount, unit)
# that a compiled routine calls with each fraction of a unit gained, at most a few times
# a second; the bar moves in hundredths of a unit. `done()` fills what the call did not
# need (the steps of a selection that stopped early). `advance(amount, message)` moves
# it from R code (a fit of partition()).
call_progress <- function(units, envir = parent.frame()) {
  if (units < 1L || !requireNamespace("progressr", quietly = TRUE)) return(NULL)
  resolution <- 100L
  bar <- progressr::progressor(steps = units * resolution, envir = envir)
  position <- 0
  shown <- 0L
  advance <- function(amount, message) {
    position <<- position + amount
    ticks <- as.integer(round(position * resolution)) - shown
    shown <<- shown + ticks
    bar(amount = ticks, message = message)
  }
  list(
    advance = advance,
    reporter = function(describe) {
      force(describe)
      function(amount, unit) advance(amount, describe(unit))
    },
    done = function() {
      ticks <- units * resolution - shown
      shown <<- shown + ticks
      if (ticks > 0L) bar(amount = ticks, message = "done")
    }
  )
}

# Whether a call reports its progress: not when it runs inside another's (a resample of
# stability(), a test of partition()), whose own progress counts it.
wants_progress <- function(settings) !isFALSE(settings$progress)
