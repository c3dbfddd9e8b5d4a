# partition(): the variation of a response partitioned among two to four sets of
# explanatory variables, from the adjusted R squared of every union of the sets, with
# permutation tests of the fractions that can be tested.
#
# Y and the columns of every set are prepared once, together, and every fit and every
# test reads those tables: centring, scaling and the covariates' residuals act column by
# column, so the columns of a union prepared with the others are those it would have
# alone. Every fit is the compiled model with all of X of globaltest(); every test is
# globaltest()'s, with the set as X and the other sets and the covariates as covariates,
# and draws its row orders after the one before it from R's generator, in the order of
# the table of tests.

partition <- function(Y, ..., data = NULL, covariates = NULL, nperm = 999, permutations = NULL,
                      add = "lingoes", test = TRUE, alpha = 0.05, threads = getOption("varsift.threads")) {
  call <- match.call()
  dots <- match.call(expand.dots = FALSE)$...
  check_argument_names(dots)
  force_given(intersect(names(call), setdiff(names(formals(partition)), "...")))
  values <- dot_values(names(dots) %||% character(length(dots)), ...)
  set_names <- check_sets_given(dots, values)
  given <- given_settings(call, partition_setting_names)
  own <- with_defaults(given, c("test", "alpha"))
  test <- own$test
  check_flag(test, "test")
  alpha <- check_number(own$alpha, "alpha", 0, 1)
  settings <- test_settings(given[intersect(names(given), test_argument_names)])
  if (!is.null(data) && !is.list(data)) {
    stop_arg("data", sprintf("must be a data frame or a list, not %s", describe_value(data)))
  }
  envir <- parent.frame()
  on_behalf_of(call, {
    response <- partition_response(Y, settings)
    n <- response$n
    sets <- Map(function(value, name) set_table(value, name, data, response, envir), values, set_names)
    rows <- check_same_rows(sets, response)
    cov <- partition_covariates(covariates, data, response, rows)
    prepared <- prepare_sets(response, sets, cov, settings)
    k <- length(sets)
    tests <- if (test) test_plan(k) else list()
    plan <- if (test) permutation_plan(settings$permutations, n, NULL, n, settings$nperm, settings$nperm_given)
    # A unit of progress for each fit and each test, the tests' moving with their
    # permutations; shown only where the user enabled a handler.
    progress <- call_progress(2L^k - 1L + length(tests))
    tick <- function() if (!is.null(progress)) progress$advance(1, "fit")
    fits <- union_fits(prepared, set_names, n, tick)
    if (test) {
      check_sets_exact_fit(fits, prepared, set_names)
      tests <- run_partition_tests(tests, prepared, plan, set_names, settings, progress)
    }
    if (!is.null(progress)) progress$done()
    partition_result(call, set_names, sets, prepared, fits, tests, response, plan, n, alpha)
  })
}

# ---------------------------------------------------------------------------------
# The arguments.

# Everything after the dots is matched by its full name only, so a setting misspelt or
# cut short lands among the sets. The dots' names are read before any is evaluated: an
# argument of forwardsel() or globaltest() that partition() does not take, or a name
# that one of partition()'s own starts with (three letters at least, or two for a single
# value), is an unused argument, not a set.
check_argument_names <- function(dots) {
  given <- dot_names(dots)
  own <- partition_arguments()
  others <- setdiff(c(selection_argument_names, test_argument_names, "subset", "na.action", "candidates"), own)
  short <- vapply(seq_along(dots), function(i) {
    name <- given[i]
    least <- if (is.atomic(dots[[i]]) && length(dots[[i]]) <= 1L) 2L else 3L
    nchar(name) >= least && !is.na(pmatch(name, own))
  }, logical(1))
  unknown <- given %in% others | short
  if (any(unknown)) {
    hint <- if (any(short)) sprintf(" (partition() matches its arguments after the sets only by their full names, such as %s =)",
                                    own[pmatch(given[short][1L], own)]) else ""
    stop_unused(given[unknown], hint)
  }
}

# The sets, once evaluated: a value that no set can be (a single value, a function, a
# list that is no table) under a name that nearly spells an argument is that argument
# misspelt; under any other name it is a set given wrongly. Then 2 to 4 sets, each with
# a name of its own. Returns the names.
check_sets_given <- function(dots, values) {
  given <- dot_names(dots)
  no_set <- vapply(values, function(v) {
    is.null(v) || is.function(v) || (is.atomic(v) && is.null(dim(v)) && length(v) <= 1L) ||
      (is.list(v) && !is.data.frame(v) && !inherits(v, "varsift_selection"))
  }, logical(1))
  near <- vapply(given, near_argument, character(1))
  misspelt <- no_set & !is.na(near)
  if (any(misspelt)) {
    stop_unused(given[misspelt], sprintf(" (did you mean %s =?)", near[misspelt][1L]))
  }
  if (length(dots) < 2L || length(dots) > 4L) {
    stop_arg("...", sprintf("must hold 2 to 4 sets of explanatory variables, such as env = ..., space = ..., not %d",
                            length(dots)))
  }
  unnamed <- which(given == "")
  if (length(unnamed)) {
    stop_arg("...", sprintf("must name every set, such as env = ..., space = ..., but set %d has no name", unnamed[1L]))
  }
  repeated <- anyDuplicated(given)
  if (repeated) {
    stop_arg("...", sprintf("must give each set a name of its own, but '%s' names more than one", given[repeated]))
  }
  if (any(no_set)) stop_not_a_set(given[which(no_set)[1L]], values[[which(no_set)[1L]]])
  given
}

stop_not_a_set <- function(name, value) {
  stop_arg(name, sprintf(paste0("must be a set of explanatory variables with a value for each row of 'Y': a selection made ",
                                "by forwardsel(), a one-sided formula, or a numeric vector, matrix or data frame, not %s"),
                         if (is.function(value)) "a function"
                         else if (is.object(value)) sprintf("an object of class \"%s\"", class(value)[1L])
                         else describe_value(value)))
}

partition_arguments <- function() setdiff(names(formals(partition)), "...")

dot_names <- function(dots) {
  given <- names(dots)
  if (is.null(given)) given <- character(length(dots))
  given[is.na(given)] <- ""
  given
}

# The argument of partition() whose name `name` nearly spells (one edit away for three
# letters, two for more, case aside), or NA.
near_argument <- function(name) {
  if (nchar(name) < 3L) return(NA_character_)
  own <- partition_arguments()
  distance <- drop(utils::adist(name, own, ignore.case = TRUE))
  best <- which.min(distance)
  if (distance[best] <= if (nchar(name) == 3L) 1L else 2L) own[best] else NA_character_
}

stop_unused <- function(names, hint) {
  stop(sprintf("unused argument%s: %s%s", if (length(names) == 1L) "" else "s", paste(names, collapse = ", "), hint),
       call. = FALSE)
}

# The response as the fits take it: a table, or a dist object's principal coordinates
# (corrected as `add` asks), computed once for every fit and test; its rows and the
# names they have.
partition_response <- function(Y, settings) {
  check_dist_shape(Y)
  if (inherits(Y, "dist")) {
    d <- check_dissimilarity(Y)
    n <- attr(d, "Size")
    if (n < 2L) stop_arg("Y", sprintf("must have at least 2 rows, not %d", n))
    coordinates <- principal_coordinates(d, settings$add)
    return(list(Y = coordinates$axes, Y_names = colnames(coordinates$axes), n = n, row_names = attr(d, "Labels"),
                dissimilarity = coordinates$summary, nresp = ncol(coordinates$axes)))
  }
  warn_dissimilarity_table(Y)
  table <- check_table(Y, "Y", "Y", na_hint = FALSE)
  n <- nrow(table$values)
  if (n < 2L) stop_arg("Y", sprintf("must have at least 2 rows, not %d", n))
  list(Y = table$values, Y_names = table$names, n = n, row_names = own_row_names(Y), dissimilarity = NULL,
       nresp = ncol(table$values))
}

# Errors of the readers shared with forwardsel() name the argument they read there
# ('X', 'formula'); here they name the set instead.
as_argument <- function(expr, from, to) {
  tryCatch(expr, error = function(e) {
    message <- conditionMessage(e)
    prefix <- sprintf("'%s' ", from)
    if (!startsWith(message, prefix)) stop(e)
    stop(sprintf("'%s' %s", to, substring(message, nchar(prefix) + 1L)), call. = FALSE)
  })
}

# One set as a double matrix over the rows of Y, with its column names, what it was
# given as, and the names of its rows where it has them: a selection's chosen terms
# from the data it was made from, a one-sided formula's terms in `data`, or a table
# (factors, character and logical columns expanded into indicators with treatment
# contrasts, as forwardsel() expands them).
set_table <- function(value, name, data, response, envir) {
  set <- if (inherits(value, "varsift_selection")) {
    selection_set(value, name, response$n, envir)
  } else if (inherits(value, "formula")) {
    formula_set(value, name, data)
  } else if (is.data.frame(value) || is.matrix(value) ||
             (is.null(dim(value)) && (is_plain_numeric(value) || is_expandable(value)))) {
    table_set(value, name)
  } else {
    stop_not_a_set(name, value)
  }
  check_set_rows(set, name, response)
  set
}

# The columns a selection chose, in the tables of the data it was made from, found
# again from its call as stability() finds them: a factor's indicators together, the
# columns the selection left out as constant left out here too. The selection's
# covariates are not part of the set.
selection_set <- function(x, name, n, envir) {
  if (!nrow(x)) stop_arg(name, "is empty: the selection chose no variable")
  if (nobs(x) != n) {
    stop_arg(name, sprintf("must have the rows of 'Y', but it is a selection made on %s and 'Y' has %d",
                           plural(nobs(x), "row"), n))
  }
  inputs <- selection_inputs(x, NULL, envir, arg = name, caller = "partition")
  tables <- inputs$tables
  chosen <- selection_columns(x, inputs)$columns
  list(values = tables$X[, chosen, drop = FALSE], names = tables$X_names[chosen], row_names = inputs$row_names,
       kind = "selection")
}

# The terms of a one-sided formula, evaluated as forwardsel() evaluates those of its
# formula: in `data`, then in the formula's environment.
formula_set <- function(f, name, data) {
  if (length(f) != 2L) {
    stop_arg(name, sprintf("must be a one-sided formula such as ~ pH + Ca, not %s", formula_label(f)))
  }
  rhs <- f[[2L]]
  if ("." %in% all.names(rhs)) stop_arg(name, "must name its variables: '.' does not say which columns of 'data' a set holds")
  if (length(split_conditions(rhs)$conditions)) {
    stop_arg(name, "must not have Condition() terms: give what every set is taken given as covariates =")
  }
  env <- environment(f) %||% globalenv()
  # The readers take a two-sided formula, whose right side is the set's.
  two_sided <- stats::as.formula(call("~", quote(.response), rhs), env = env)
  terms <- as_argument(formula_terms(rhs, NULL, two_sided, data), "formula", name)
  if (!length(terms$labels)) stop_arg(name, "is empty: its formula has no term")
  values <- as_argument(formula_values(terms, data, env), "formula", name)
  names(values) <- terms$labels
  rows <- vapply(values, function(v) as.integer(NROW(v)), integer(1))
  if (length(unique(rows)) > 1L) {
    stop_arg(name, sprintf("has terms of different lengths: '%s' has %d values, '%s' has %d", terms$labels[1L], rows[1L],
                           terms$labels[rows != rows[1L]][1L], rows[rows != rows[1L]][1L]))
  }
  missing <- vapply(values, anyNA, logical(1))
  if (any(missing)) stop_arg(name, sprintf("must not have missing values, but its term '%s' has", terms$labels[missing][1L]))
  expanded <- candidate_table(values, terms$labels, term_name(terms$labels), name)
  table <- check_table(expanded$X, name, name, na_hint = FALSE)
  list(values = table$values, names = table$names, row_names = if (is.data.frame(data)) own_row_names(data),
       kind = "formula")
}

# A table of explanatory variables, or a single one (named after the set).
table_set <- function(value, name) {
  row_names <- own_row_names(value)
  if (is.null(dim(value)) && !is.data.frame(value)) {
    value <- if (is.numeric(value)) matrix(as.double(value), ncol = 1L, dimnames = list(NULL, name))
             else stats::setNames(data.frame(value, stringsAsFactors = FALSE), name)
  }
  if (is.data.frame(value) && anyNA(value)) {
    bad <- names(value)[vapply(value, anyNA, logical(1))][1L]
    stop_arg(name, sprintf("must not contain missing values, but its column '%s' has", bad))
  }
  expanded <- as_argument(expand_candidates(value), "X", name)
  table <- check_table(expanded$X, name, name, na_hint = FALSE)
  list(values = table$values, names = table$names, row_names = row_names, kind = "table")
}

# A set has as many rows as Y.
check_set_rows <- function(set, name, response) {
  n <- response$n
  rows <- nrow(set$values)
  if (rows != n) stop_arg(name, sprintf("must have the rows of 'Y': it has %d rows, 'Y' has %d", rows, n))
}

# Where the tables name their rows, the same names in the same order: those of Y, or
# where Y has none, those of the first set that has them. Returns the names and what
# gave them, for the covariates.
check_same_rows <- function(sets, response) {
  reference <- list(names = response$row_names, arg = "Y")
  for (name in names(sets)) {
    found <- sets[[name]]$row_names
    if (is.null(reference$names)) reference <- list(names = found, arg = name)
    else check_row_names(found, reference, name)
  }
  reference
}

check_row_names <- function(row_names, reference, arg) {
  expected <- reference$names
  if (is.null(row_names) || is.null(expected) || identical(as.character(row_names), as.character(expected))) return(invisible())
  of <- reference$arg
  if (setequal(row_names, expected) && !anyDuplicated(row_names)) {
    stop_arg(arg, sprintf("must have the rows of '%s', but its rows are those of '%s' in another order: give them in the order of '%s'",
                          of, of, of))
  }
  at <- which(as.character(row_names) != as.character(expected))[1L]
  stop_arg(arg, sprintf("must have the rows of '%s', but its row names differ from those of '%s', the first in row %d (\"%s\" where '%s' has \"%s\")",
                        of, of, at, row_names[at], of, expected[at]))
}

# The covariates as a numeric matrix over the rows of Y with their labels, or NULL: a
# table, or a one-sided formula evaluated in `data`.
partition_covariates <- function(covariates, data, response, rows) {
  if (is.null(covariates)) return(NULL)
  cov <- covariate_matrix(covariates, if (inherits(covariates, "formula")) data)
  row_names <- if (inherits(covariates, "formula")) { if (is.data.frame(data)) own_row_names(data) }
               else own_row_names(covariates)
  values <- covariate_values(cov)
  Z <- check_table(values, "covariates", "Z", na_hint = FALSE)$values
  if (nrow(Z) != response$n) {
    stop_arg("covariates", sprintf("must have the rows of 'Y': 'covariates' has %d rows, 'Y' has %d", nrow(Z), response$n))
  }
  check_row_names(row_names, rows, "covariates")
  list(Z = Z, labels = cov$labels)
}

# ---------------------------------------------------------------------------------
# The preparation and the fits.

# Y and the columns of every set prepared together as globaltest() prepares them
# (centred and scaled, then made orthogonal to the covariates). Constant columns, and
# columns the covariates leave constant, are left out with a warning for each set; a
# set with nothing left is an error. `prep` holds the prepared tables, `set_of` the set
# of each of their columns and `library_Y` the response the library works on; `plain`
# holds them before the covariates' residuals were taken, with `in_plain` the column of
# plain$X that is each column of prep$X, and `raw` the sets' columns as given.
prepare_sets <- function(response, sets, cov, settings) {
  set_names <- names(sets)
  X <- do.call(cbind, lapply(sets, `[[`, "values"))
  X_names <- unlist(lapply(sets, `[[`, "names"), use.names = FALSE)
  set_of <- rep(seq_along(sets), vapply(sets, function(s) ncol(s$values), integer(1)))
  tables <- list(X = X, Y = response$Y, X_names = X_names, Y_names = response$Y_names)
  prep <- tryCatch(quiet_set_warnings(prepare_tables(tables, settings), "^'X' has"), error = function(e) {
    if (!startsWith(conditionMessage(e), "'X' has no column that varies")) stop(e)
    stop_arg(set_names[1L], "has no column that varies: every column of every set is constant")
  })
  warn_set_columns(setdiff(seq_len(ncol(X)), prep$columns), set_of, X_names, set_names,
                   function(count) plural(count, "constant column"))
  check_set_left(prep$columns, set_of, set_names, "has no column that varies: each of its columns is constant")
  plain <- prep
  r <- 0L
  if (!is.null(cov)) {
    before <- prep$columns
    prep <- tryCatch(quiet_set_warnings(partial_out(prep, cov$Z, cov$labels, settings), "left constant by the covariates"),
                     error = function(e) {
                       if (!startsWith(conditionMessage(e), "'covariates' explain every candidate")) stop(e)
                       stop_arg("covariates", "explain every column of every set: nothing is left to partition")
                     })
    warn_set_columns(setdiff(before, prep$columns), set_of, X_names, set_names,
                     function(count) sprintf("%s that the covariates leave constant", plural(count, "column")))
    check_set_left(prep$columns, set_of, set_names, "is explained by the covariates: each of its columns is collinear with them")
    r <- prep$covariates$rank
    check_covariate_room(response$n, r, 0L)
  }
  kept_set <- set_of[prep$columns]
  library_Y <- narrow_response(prep$Y, TRUE, settings$threads)
  n <- response$n
  sizes <- set_memory_terms(set_names, n, ncol(X), response$nresp, !is.null(response$dissimilarity))
  threads <- check_memory(n, prep$m, ncol(library_Y), min(prep$m, n - 1L), settings$threads, 0L, r,
                          chosen = settings$threads_given, terms = sizes)
  list(prep = prep, plain = plain, library_Y = library_Y, memory_terms = sizes, set_of = kept_set,
       in_plain = match(prep$columns, plain$columns), raw = X,
       raw_names = lapply(seq_along(sets), function(i) X_names[prep$columns[kept_set == i]]),
       Z = cov$Z, Z_labels = cov$labels, r = r, threads = as.integer(threads))
}

# Evaluates `expr` without the warnings whose message matches `pattern`: those speak of
# the candidates of one table, and the caller says the same of each set.
quiet_set_warnings <- function(expr, pattern) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl(pattern, conditionMessage(w))) invokeRestart("muffleWarning")
  })
}

# One warning for each set with columns left out: `what` says what they are, given
# their count.
warn_set_columns <- function(left_out, set_of, X_names, set_names, what) {
  for (i in unique(set_of[left_out])) {
    columns <- left_out[set_of[left_out] == i]
    warning(sprintf("'%s' has %s, left out: %s", set_names[i], what(length(columns)),
                    paste(sprintf("'%s'", X_names[columns]), collapse = ", ")), call. = FALSE)
  }
}

check_set_left <- function(kept, set_of, set_names, message) {
  for (i in seq_along(set_names)) if (!any(set_of[kept] == i)) stop_arg(set_names[i], message)
}

# The unions of k sets as bit masks (set i is bit i), by size, then in the order of
# their sets.
union_masks <- function(k) {
  unions <- unlist(lapply(seq_len(k), function(size) utils::combn(k, size, simplify = FALSE)), recursive = FALSE)
  vapply(unions, function(members) as.integer(sum(2L^(members - 1L))), integer(1))
}

mask_members <- function(mask, k) which(bitwAnd(mask, 2L^(seq_len(k) - 1L)) > 0L)

# The fit of every union of the sets by the compiled model with all of X: its R squared
# (of the variance the covariates leave), rank, adjusted R squared and residual degrees
# of freedom, which count the covariates' rank. A union that leaves no residual degrees
# of freedom has no adjusted R squared: an error that names its last set.
union_fits <- function(prepared, set_names, n, tick) {
  k <- length(set_names)
  r <- prepared$r
  masks <- union_masks(k)
  fits <- data.frame(mask = masks, sets = "", R2 = NA_real_, adjR2 = NA_real_, rank = NA_integer_, df2 = NA_integer_,
                     stringsAsFactors = FALSE)
  for (u in seq_along(masks)) {
    members <- mask_members(masks[u], k)
    at <- which(prepared$set_of %in% members)
    tables <- list(X = prepared$prep$X, Y = prepared$library_Y, n = n, m = length(at), p = ncol(prepared$library_Y),
                   columns = at)
    fit <- global_fit(tables, prepared$threads)
    rank <- as.integer(fit$rank)
    statistics <- fit_statistics(n, rank, r, fit$R2)
    if (statistics$saturated) stop_saturated(members, set_names, rank, n, r)
    fits$sets[u] <- paste(set_names[members], collapse = " + ")
    fits$R2[u] <- fit$R2
    fits$rank[u] <- rank
    fits$adjR2[u] <- statistics$adjR2
    fits$df2[u] <- statistics$df
    tick()
  }
  fits
}

stop_saturated <- function(members, set_names, rank, n, r) {
  last <- set_names[members[length(members)]]
  with <- if (length(members) > 1L) sprintf(" together with %s", paste(sprintf("'%s'", set_names[members[-length(members)]]), collapse = ", ")) else ""
  stop_arg(last, sprintf(paste0("is saturated%s: %s of rank %d with %d rows%s leave%s no residual degrees of freedom, ",
                                "so %s adjusted R squared is undefined; give fewer variables"),
                         with, if (length(members) > 1L) "the union" else "its columns", rank, n,
                         if (r > 0L) sprintf(" and covariates of rank %d", r) else "",
                         if (length(members) > 1L) "s" else "", if (length(members) > 1L) "its" else "their"))
}

# A union that reproduces Y leaves no F statistic to test: the error of globaltest(),
# naming the sets.
check_sets_exact_fit <- function(fits, prepared, set_names) {
  all_sets <- sprintf("'%s'", paste(set_names, collapse = "' + '"))
  tryCatch(check_exact_fit(fits$R2[nrow(fits)], prepared$prep), error = function(e) {
    message <- gsub("'X'", all_sets, conditionMessage(e), fixed = TRUE)
    stop(gsub("all of X", "all the sets", message, fixed = TRUE), call. = FALSE)
  })
}

# ---------------------------------------------------------------------------------
# The fractions.

# The letters of the fractions of k sets, as Legendre and Legendre (2012) give them and
# as ecologists copy them between tools and figures (set i is bit i of a fraction's
# mask). Two sets read across the diagram: [a] the first only, [b] shared, [c] the
# second only, as Borcard et al. (1992) named the spatially structured part of the
# environment [b]. From three sets the unique fractions come first, in the order of the
# sets, then the shared ones: with three, [d] is shared by the first two, [e] by the
# last two, [f] by the first and the third; with four, the pairs run 12, 23, 13, 14, 24,
# 34 and the triples 124, 123, 234, 134. The residuals take the next letter.
fraction_masks <- function(k) {
  switch(as.character(k),
         "2" = c(a = 1L, b = 3L, c = 2L),
         "3" = c(a = 1L, b = 2L, c = 4L, d = 3L, e = 6L, f = 5L, g = 7L),
         "4" = c(a = 1L, b = 2L, c = 4L, d = 8L, e = 3L, f = 6L, g = 5L, h = 9L, i = 10L, j = 12L,
                 k = 11L, l = 7L, m = 14L, n = 13L, o = 15L))
}

# The fractions by inclusion and exclusion from the values `A` of the unions (A[mask]):
# with O all the sets and g(T) = A(O) - A(O \ T), the fraction of exactly the sets S is
# f(S) = sum over the nonempty T within S of (-1)^(|S| - |T|) g(T).
fractions_of <- function(A, k, masks) {
  full <- 2L^k - 1L
  value <- function(mask) if (mask == 0L) 0 else A[[mask]]
  vapply(masks, function(S) {
    total <- 0
    T <- S
    while (T > 0L) {  # every nonempty submask of S
      sign <- if ((bit_count(S) - bit_count(T)) %% 2L == 0L) 1 else -1
      total <- total + sign * (value(full) - value(bitwAnd(full, bitwNot(T))))
      T <- bitwAnd(T - 1L, S)
    }
    total
  }, numeric(1))
}

bit_count <- function(mask) sum(bitwAnd(mask, 2L^(0:3)) > 0L)

# The letters of the fractions a union covers: those shared by any of its sets, joined
# by + ([a+b]); the unions of four sets, which cover up to fifteen, written together
# ([aefgklmo]).
union_letters <- function(mask, fraction) {
  sprintf("[%s]", paste(names(fraction)[bitwAnd(fraction, mask) > 0L], collapse = if (length(fraction) > 7L) "" else "+"))
}

# ---------------------------------------------------------------------------------
# The tests.

# The tests, in the order they draw their row orders: each set alone, each set given all
# the others (its unique fraction), then each union of two or more sets.
test_plan <- function(k) {
  masks <- union_masks(k)
  singles <- 2L^(seq_len(k) - 1L)
  c(lapply(singles, function(m) list(kind = "set", mask = m)),
    lapply(singles, function(m) list(kind = "unique", mask = m)),
    lapply(masks[masks > 0L & !(masks %in% singles)], function(m) list(kind = "union", mask = m)))
}

# Each test as globaltest(Y, X, covariates = Z) runs it: X the columns of its sets as
# given, Z the other sets (for a unique fraction) and the covariates. Their warnings are
# shown once, after the tests, with the test they came from; the design's messages were
# shown once already. A set whose columns the others span adds nothing, and its unique
# fraction cannot be tested.
run_partition_tests <- function(tests, prepared, plan, set_names, settings, progress) {
  k <- length(set_names)
  warnings <- character()
  out <- vector("list", length(tests))
  # The tables the unique fractions' covariates come from, made for the first of them.
  covariates <- NULL
  for (t in seq_along(tests)) {
    members <- mask_members(tests[[t]]$mask, k)
    kind <- tests[[t]]$kind
    given <- if (kind == "unique") setdiff(seq_len(k), members) else integer()
    what <- test_label(kind, set_names[members], set_names[given])
    if (kind == "unique" && is.null(covariates)) covariates <- set_covariates(prepared, settings)
    result <- tryCatch(withCallingHandlers(
      set_test(prepared, members, given, covariates, plan, settings, progress),
      warning = function(w) {
        warnings <<- c(warnings, sprintf("the test of %s: %s", what, conditionMessage(w)))
        invokeRestart("muffleWarning")
      }),
      error = function(e) {
        if (kind == "unique" && startsWith(conditionMessage(e), "'covariates' explain every candidate")) return(NULL)
        stop(e)
      })
    if (is.null(result)) {
      warnings <- c(warnings, sprintf("'%s' lies in the span of the other sets%s: its unique fraction adds no degrees of freedom and is not tested",
                                      set_names[members], if (is.null(prepared$Z)) "" else " and the covariates"))
      out[[t]] <- list(kind = kind, mask = tests[[t]]$mask, F = NA_real_, df = 0L, df2 = NA_integer_, pvalue = NA_real_)
    } else {
      out[[t]] <- list(kind = kind, mask = tests[[t]]$mask, F = result$F, df = result$df1, df2 = result$df2,
                       pvalue = result$pvalue)
    }
    # (A test that ran moved the bar by its unit as its permutations came.)
    if (is.null(result) && !is.null(progress)) progress$advance(1, what)
  }
  for (w in unique(warnings)) warning(w, call. = FALSE)
  out
}

# The test of the sets `members` given the sets `given` and the covariates, on the
# prepared tables, with the warnings globaltest() would give in preparing its tables. A
# set or a union reads its columns of the tables prepared once.
set_test <- function(prepared, members, given, covariates, plan, settings, progress) {
  if (prepared$plain$y_constant) warn_constant_response()
  if (length(given)) return(unique_test(prepared, members, given, covariates, plan, settings, progress))
  columns <- which(prepared$set_of %in% members)
  prep <- prepared$prep
  if (!is.null(prepared$Z) && prep$covariates$rank == 0L) warn_covariates_constant()
  prep$m <- length(columns)
  prep$names <- prep$names[columns]
  prepared_test(prep, prepared$library_Y, plan, settings, prepared$memory_terms, progress, columns)
}

# A unique fraction's test: its set's columns and Y as prepared before the covariates'
# residuals were taken, and their residuals on the other sets and the covariates
# (`covariates`, from set_covariates()) taken here, as globaltest() takes them.
unique_test <- function(prepared, members, given, covariates, plan, settings, progress) {
  own <- prepared$set_of %in% members
  prep <- prepared$plain
  prep$X <- prep$X[, prepared$in_plain[own], drop = FALSE]
  prep$names <- prepared$prep$names[own]
  prep$columns <- prepared$prep$columns[own]
  prep$m <- sum(own)
  prep$dropped <- character()
  covariate_count <- if (is.null(prepared$Z)) 0L else ncol(prepared$Z)
  chosen <- c(which(prepared$set_of %in% given), length(prepared$set_of) + seq_len(covariate_count))
  labels <- c(unlist(prepared$raw_names[given]), prepared$Z_labels)
  prep <- partial_out_of(prep, lapply(covariates, function(table) table[, chosen, drop = FALSE]), labels, settings)
  prepared_test(prep, narrow_response(prep$Y, TRUE, settings$threads), plan, settings, prepared$memory_terms, progress)
}

# The covariates of the unique fractions as partial_out() takes them (covariate_tables()),
# made once for every column of every set and of the covariates.
set_covariates <- function(prepared, settings) {
  raw <- prepared$raw[, prepared$prep$columns, drop = FALSE]
  covariate_tables(if (is.null(prepared$Z)) raw else cbind(raw, prepared$Z), settings)
}

test_label <- function(kind, sets, given) {
  switch(kind,
         set = sprintf("%s alone", sets),
         unique = sprintf("%s given %s", sets, paste(given, collapse = " + ")),
         union = paste(sets, collapse = " + "))
}

# ---------------------------------------------------------------------------------
# The result.

partition_result <- function(call, set_names, sets, prepared, fits, tests, response, plan, n, alpha) {
  k <- length(set_names)
  masks <- fraction_masks(k)
  A <- fits$adjR2[order(fits$mask)]
  R2 <- fits$R2[order(fits$mask)]
  rank <- fits$rank[order(fits$mask)]
  union_df2 <- fits$df2[order(fits$mask)]
  full <- 2L^k - 1L
  r <- prepared$r
  residual_df <- union_df2[full]
  tested <- length(tests) > 0L
  test_of <- function(kind, mask) {
    for (t in tests) if (t$kind == kind && t$mask == mask) return(t)
    list(F = NA_real_, df = NA_integer_, df2 = NA_integer_, pvalue = NA_real_)
  }
  is_unique <- vapply(masks, bit_count, integer(1)) == 1L
  fraction_rows <- lapply(seq_along(masks), function(f) {
    S <- masks[[f]]
    members <- mask_members(S, k)
    if (is_unique[f]) {
      t <- test_of("unique", S)
      others <- bitwAnd(full, bitwNot(S))
      df <- if (tested) t$df else rank[full] - rank[others]
      df2 <- if (tested && !is.na(t$df2)) t$df2 else residual_df
      # A set that the others span adds no degree of freedom: its fraction has no test.
      list(kind = "unique", what = sprintf("%s only", set_names[members]), testable = df > 0L, F = t$F,
           df = as.integer(df), df2 = as.integer(df2), pvalue = t$pvalue)
    } else {
      list(kind = "shared", what = paste(set_names[members], collapse = " & "), testable = FALSE, F = NA_real_,
           df = NA_integer_, df2 = NA_integer_, pvalue = NA_real_)
    }
  })
  fractions <- data.frame(
    fraction = sprintf("[%s]", c(names(masks), letters[2L^k])),
    sets = c(vapply(masks, function(S) paste(set_names[mask_members(S, k)], collapse = ", "), character(1)), NA_character_),
    kind = c(vapply(fraction_rows, `[[`, character(1), "kind"), "residual"),
    what = c(vapply(fraction_rows, `[[`, character(1), "what"), "residuals"),
    adjR2 = c(fractions_of(A, k, masks), 1 - A[full]),
    R2 = c(fractions_of(R2, k, masks), 1 - R2[full]),
    testable = c(vapply(fraction_rows, `[[`, logical(1), "testable"), FALSE),
    F = c(vapply(fraction_rows, `[[`, numeric(1), "F"), NA_real_),
    df = c(vapply(fraction_rows, `[[`, integer(1), "df"), NA_integer_),
    df2 = c(vapply(fraction_rows, `[[`, integer(1), "df2"), residual_df),
    pvalue = c(vapply(fraction_rows, `[[`, numeric(1), "pvalue"), NA_real_),
    stringsAsFactors = FALSE)
  union_at <- union_masks(k)
  union_rows <- lapply(union_at, function(U) {
    members <- mask_members(U, k)
    t <- test_of(if (length(members) == 1L) "set" else "union", U)
    list(fraction = union_letters(U, masks), sets = paste(set_names[members], collapse = ", "),
         kind = if (length(members) == 1L) "set" else "union",
         what = if (length(members) == 1L) sprintf("%s alone", set_names[members]) else paste(set_names[members], collapse = " + "),
         adjR2 = A[U], R2 = R2[U], F = t$F, df = if (tested) as.integer(t$df) else rank[U],
         df2 = if (tested) as.integer(t$df2) else union_df2[U], pvalue = t$pvalue)
  })
  column <- function(name, type) vapply(union_rows, `[[`, type, name)
  unions <- data.frame(fraction = column("fraction", character(1)), sets = column("sets", character(1)),
                       kind = column("kind", character(1)), what = column("what", character(1)),
                       adjR2 = column("adjR2", numeric(1)), R2 = column("R2", numeric(1)), testable = TRUE,
                       F = column("F", numeric(1)), df = column("df", integer(1)), df2 = column("df2", integer(1)),
                       pvalue = column("pvalue", numeric(1)), stringsAsFactors = FALSE)
  set_info <- data.frame(set = set_names, kind = vapply(sets, `[[`, character(1), "kind"),
                         columns = lengths(prepared$raw_names), rank = rank[2L^(seq_len(k) - 1L)],
                         stringsAsFactors = FALSE)
  set_info$variables <- I(unname(prepared$raw_names))
  structure(list(fractions = fractions, unions = unions, fits = fits[, c("sets", "R2", "adjR2", "rank")],
                 residuals = 1 - A[full], sets = set_info, nobs = n, nresp = response$nresp,
                 covariates = if (r > 0L) prepared$prep$covariates[c("names", "rank", "R2", "adjR2")],
                 tested = tested, alpha = alpha, nperm = if (tested) plan$nperm, permutations = if (tested) plan$design,
                 dissimilarity = response$dissimilarity, call = call),
            class = "varsift_partition")
}

# ---------------------------------------------------------------------------------
# Methods.

as.data.frame.varsift_partition <- function(x, row.names = NULL, optional = FALSE, ...) {
  columns <- c("fraction", "sets", "adjR2", "testable", "F", "df", "pvalue", "df2", "R2", "kind")
  table <- rbind(x$fractions[columns], x$unions[columns])
  rownames(table) <- row.names
  table
}

# The lines above the tables: the rows, the response, the sets, the covariates and the
# design of the tests.
partition_header <- function(x, digits) {
  lines <- sprintf("Variation partitioning among %d sets (%s, %s%s)", nrow(x$sets), plural(x$nobs, "row"),
                   response_text(x$nresp, x$dissimilarity),
                   if (x$tested) sprintf(", %s in each test", plural(x$nperm, "permutation")) else ", not tested")
  sets <- x$sets
  shown <- vapply(seq_len(nrow(sets)), function(i) {
    variables <- sets$variables[[i]]
    listed <- if (length(variables) > 6L) paste(c(variables[1:5], "..."), collapse = ", ") else paste(variables, collapse = ", ")
    sprintf("  %s: %s of rank %d (%s)", sets$set[i], plural(sets$columns[i], "column"), sets$rank[i], listed)
  }, character(1))
  lines <- c(lines, "Sets:", shown)
  cov <- x$covariates
  if (!is.null(cov)) {
    lines <- c(lines, sprintf(paste0("Covariates: %s (rank %d, adjusted R2 = %s of Y), partialled out of everything: ",
                                     "each share below is of the variance they leave"),
                              paste(cov$names, collapse = ", "), cov$rank, format(cov$adjR2, digits = digits)))
  }
  c(lines, design_lines(x$permutations, x$dissimilarity, digits))
}

# Fractions to `digits` decimals, honest about their sign: a negative fraction that
# would round to zero is written to its first significant digit ("-0.002", not "-0.00"),
# and one within the rounding of the sums that make it (1e-10, where the adjusted R
# squared values are of order one) is zero.
fraction_text <- function(values, digits) {
  values[!is.na(values) & abs(values) < 1e-10] <- 0
  text <- formatC(values, digits = digits, format = "f")
  small <- !is.na(values) & values < 0 & round(values, digits) == 0
  text[small] <- formatC(values[small], digits = 1L, format = "fg")
  text
}

# A table as the print shows it: the names to the left, the numbers to the right, and
# blanks where a row has no value.
partition_display <- function(table, digits, tested) {
  left <- function(text, title) {
    width <- max(nchar(c(text, title)))
    stats::setNames(list(formatC(text, width = -width)), formatC(title, width = -width))
  }
  shown <- data.frame(c(left(table$fraction, "fraction"), left(table$what, "of")), check.names = FALSE,
                      stringsAsFactors = FALSE)
  shown$adjR2 <- fraction_text(table$adjR2, digits)
  if ("testable" %in% names(table) && !all(table$testable)) shown$testable <- ifelse(table$testable, "yes", "no")
  blank <- function(values, text) ifelse(is.na(values), "", text)
  if (tested) {
    shown$F <- blank(table$F, formatC(table$F, digits = max(1L, digits - 1L), format = "f"))
    shown$df <- blank(table$df, format(table$df))
    shown$df2 <- blank(table$df2, format(table$df2))
    shown$pvalue <- blank(table$pvalue, format(table$pvalue, digits = digits))
  }
  shown
}

print.varsift_partition <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  cat(paste0(partition_header(x, digits), "\n"), sep = "")
  fractions <- x$fractions
  cat("\nFractions (adjusted R squared):\n")
  print(partition_display(fractions, digits, x$tested), row.names = FALSE)
  cat("\nSets alone and their unions:\n")
  print(partition_display(x$unions, digits, x$tested), row.names = FALSE)
  residual <- fractions[fractions$kind == "residual", ]
  cat(sprintf("\nResiduals %s = %s\n", residual$fraction, fraction_text(residual$adjR2, digits)))
  untested <- fractions[fractions$kind == "unique" & !fractions$testable, , drop = FALSE]
  if (nrow(untested)) {
    cat(sprintf("No test of %s: %s adds no degree of freedom (it lies in the span of the other sets%s)\n",
                paste(sprintf("%s (%s)", untested$fraction, untested$what), collapse = ", "),
                if (nrow(untested) == 1L) "its set" else "each of their sets",
                if (is.null(x$covariates)) "" else " and the covariates"))
  }
  cat(paste0("Shared fractions are sums and differences of adjusted R squared values: they have no test, and ",
             "they may be negative (when sets explain more together than the sum of what they explain apart).\n"))
  invisible(x)
}

summary.varsift_partition <- function(object, ...) {
  structure(list(partition = object, fits = object$fits, call = object$call), class = "summary.varsift_partition")
}

print.summary.varsift_partition <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(paste0(partition_header(x$partition, digits), "\n"), sep = "")
  cat("\nFits of every union of the sets:\n")
  fits <- x$fits
  shown <- data.frame(union = formatC(fits$sets, width = -max(nchar(c(fits$sets, "union")))),
                      R2 = formatC(fits$R2, digits = digits, format = "f"),
                      adjR2 = fraction_text(fits$adjR2, digits), rank = fits$rank,
                      stringsAsFactors = FALSE)
  names(shown)[1L] <- formatC("union", width = -nchar(shown$union[1L]))
  print(shown, row.names = FALSE)
  fractions <- x$partition$fractions
  cat("\nFractions:\n")
  table <- partition_display(fractions, digits, x$partition$tested)
  table$R2 <- fraction_text(fractions$R2, digits)
  print(table, row.names = FALSE)
  cat("\nSets alone and their unions:\n")
  print(partition_display(x$partition$unions, digits, x$partition$tested), row.names = FALSE)
  invisible(x)
}

# ---------------------------------------------------------------------------------
# The plot: a diagram of the sets as circles (two or three) or ellipses (four), with
# the fractions written in their regions, or a bar chart of the fractions.

plot.varsift_partition <- function(x, type = c("diagram", "bars"), digits = 2L, main = "Variation partitioning", ...) {
  type <- if (identical(type, c("diagram", "bars"))) "diagram" else type
  if (!(is.character(type) && length(type) == 1L && type %in% c("diagram", "bars"))) {
    stop_arg("type", sprintf("must be \"diagram\" or \"bars\", not %s", describe_value(type)))
  }
  digits <- check_count(digits, "digits", 0L)
  if (type == "bars") partition_bars(x, digits, main, ...) else partition_diagram(x, digits, main, ...)
  invisible(x)
}

# Shapes of the diagram: centres, semi-axes and angle. Three circles meet in a middle
# region; four ellipses (two pairs, tilted towards each other) make all fifteen.
diagram_shapes <- function(k) {
  shape <- function(x, y, a, b = a, angle = 0) list(x = x, y = y, a = a, b = b, angle = angle)
  switch(as.character(k),
         "2" = list(shape(-0.55, 0, 1), shape(0.55, 0, 1)),
         "3" = list(shape(-0.55, 0.35, 1), shape(0.55, 0.35, 1), shape(0, -0.6, 1)),
         "4" = list(shape(-0.51, -0.42, 1.8, 1, -0.64), shape(-0.03, 0.12, 1.8, 1, -0.64),
                    shape(0.03, 0.12, 1.8, 1, 0.64), shape(0.51, -0.42, 1.8, 1, 0.64)))
}

# Where to write each fraction: the point of a fine grid, among those in exactly its
# sets, that lies farthest inside its region (the distance to each outline taken as
# the distance to a circle, scaled by the ellipse's gradient).
region_points <- function(shapes, masks) {
  grid <- expand.grid(x = seq(-3, 3, length.out = 241), y = seq(-3, 3, length.out = 241))
  code <- integer(nrow(grid))
  depth <- rep(Inf, nrow(grid))
  for (i in seq_along(shapes)) {
    s <- shapes[[i]]
    dx <- grid$x - s$x
    dy <- grid$y - s$y
    u <- dx * cos(s$angle) + dy * sin(s$angle)
    v <- -dx * sin(s$angle) + dy * cos(s$angle)
    q <- sqrt((u / s$a)^2 + (v / s$b)^2)
    gradient <- sqrt((u / s$a^2)^2 + (v / s$b^2)^2) / pmax(q, 1e-12)
    code <- code + (q <= 1) * 2L^(i - 1L)
    depth <- pmin(depth, abs(q - 1) / pmax(gradient, 1e-12))
  }
  t(vapply(masks, function(mask) {
    at <- which(code == mask)
    best <- at[which.max(depth[at])]
    c(grid$x[best], grid$y[best])
  }, numeric(2)))
}

# Where each set's name goes: beyond its circle, away from the middle of the diagram;
# beyond the end of an ellipse's long axis that lies farther from the middle.
name_points <- function(shapes) {
  middle <- c(mean(vapply(shapes, `[[`, numeric(1), "x")), mean(vapply(shapes, `[[`, numeric(1), "y")))
  t(vapply(shapes, function(s) {
    centre <- c(s$x, s$y)
    if (s$a == s$b) {
      away <- centre - middle
      return(centre + away / sqrt(sum(away^2)) * (s$a + 0.3))
    }
    axis <- c(cos(s$angle), sin(s$angle))
    ends <- rbind(centre + axis * s$a, centre - axis * s$a)
    far <- which.max(rowSums((ends - rep(middle, each = 2L))^2))
    ends[far, ] + (if (far == 1L) axis else -axis) * 0.3
  }, numeric(2)))
}

# How a name is aligned at its point: written leftwards, rightwards or centred, and
# downwards, upwards or centred, away from its shape.
name_sides <- function(s, point) {
  away <- point - c(s$x, s$y)
  side <- function(d) if (d < -0.15) 1 else if (d > 0.15) 0 else 0.5
  c(side(away[1]), side(away[2]))
}

# The half-width of the square plotted (asp = 1), at least `reach`, and enough that every
# name fits: a name of w inches takes w times (2 reach / the plot's smaller side) in the
# units of the diagram, so the reach that fits it is found by a few rounds of that rule.
diagram_reach <- function(reach, shapes, points, names) {
  side <- min(graphics::par("pin"))
  widths <- graphics::strwidth(names, units = "inches", font = 2)
  heights <- graphics::strheight(names, units = "inches", font = 2)
  need <- reach
  for (round in 1:8) {
    scale <- 2 * need / side
    extent <- vapply(seq_along(names), function(i) {
      adj <- name_sides(shapes[[i]], points[i, ])
      outward <- function(at, size, a) if (at < 0) -at + size * a else at + size * (1 - a)
      max(outward(points[i, 1], widths[i] * scale, adj[1]), outward(points[i, 2], heights[i] * scale, adj[2]))
    }, numeric(1))
    need <- max(reach, extent * 1.04)
  }
  need
}

outline <- function(s) {
  t <- seq(0, 2 * pi, length.out = 181)
  u <- s$a * cos(t)
  v <- s$b * sin(t)
  list(x = s$x + u * cos(s$angle) - v * sin(s$angle), y = s$y + u * sin(s$angle) + v * cos(s$angle))
}

# The fractions' values as the plots write them, a significant test marked with "*";
# and the line that says what the mark means, or NULL when nothing was tested.
marked_fractions <- function(x, digits) {
  fractions <- x$fractions
  alpha <- x$alpha %||% 0.05
  significant <- fractions$testable & !is.na(fractions$pvalue) & fractions$pvalue <= alpha
  key <- if (x$tested) {
    if (any(significant)) sprintf("* significant at alpha = %s (permutation test)", format(alpha))
    else sprintf("no fraction significant at alpha = %s", format(alpha))
  }
  list(values = paste0(fraction_text(fractions$adjR2, digits), ifelse(significant, "*", "")), key = key)
}

partition_diagram <- function(x, digits, main, ...) {
  k <- nrow(x$sets)
  shapes <- diagram_shapes(k)
  masks <- fraction_masks(k)
  fractions <- x$fractions
  marked <- marked_fractions(x, digits)
  at <- region_points(shapes, masks)
  name_points <- name_points(shapes)
  old <- graphics::par(mar = c(1, 1, 3, 1))
  on.exit(graphics::par(old))
  reach <- diagram_reach(c(2.1, 2.3, 2.5)[k - 1L], shapes, name_points, x$sets$set)
  frame <- utils::modifyList(list(x = NA, xlim = c(-reach, reach), ylim = c(-reach, reach), asp = 1, axes = FALSE, xlab = "",
                                  ylab = "", main = main), list(...))
  do.call(graphics::plot, frame)
  colours <- grDevices::adjustcolor(c("steelblue", "firebrick", "darkgoldenrod", "darkgreen")[seq_len(k)], alpha.f = 0.15)
  for (i in seq_len(k)) {
    o <- outline(shapes[[i]])
    graphics::polygon(o$x, o$y, col = colours[i], border = "grey30")
  }
  cex <- if (k == 4L) 0.7 else 0.9
  regions <- seq_along(masks)
  graphics::text(at[, 1], at[, 2], sprintf("%s\n%s", fractions$fraction[regions], marked$values[regions]), cex = cex)
  # Each name beyond its shape, on the side away from the middle of the diagram, and
  # written from there outwards, so that a long name never runs into the shape.
  for (i in seq_len(k)) {
    graphics::text(name_points[i, 1], name_points[i, 2], x$sets$set[i], font = 2,
                   adj = name_sides(shapes[[i]], name_points[i, ]), xpd = TRUE)
  }
  # The residuals in the bottom right corner, the key of the mark in the bottom left.
  residual <- fractions$kind == "residual"
  corner <- graphics::par("usr")
  inset <- 0.02 * (corner[2L] - corner[1L])
  graphics::text(corner[2L] - inset, corner[3L] + inset, sprintf("Residuals %s = %s", fractions$fraction[residual],
                                                                 marked$values[residual]), adj = c(1, 0), cex = 0.85)
  if (!is.null(marked$key)) graphics::text(corner[1L] + inset, corner[3L] + inset, marked$key, adj = c(0, 0), cex = 0.85)
  invisible()
}

partition_bars <- function(x, digits, main, ...) {
  fractions <- x$fractions
  marked <- marked_fractions(x, digits)
  labels <- ifelse(fractions$kind == "residual", sprintf("%s residuals", fractions$fraction),
                   sprintf("%s %s", fractions$fraction, fractions$what))
  colours <- c(unique = "steelblue", shared = "grey60", residual = "white")[fractions$kind]
  values <- fractions$adjR2
  old <- graphics::par(mar = c(4.5, max(4, max(graphics::strwidth(labels, units = "inches")) / graphics::par("csi") + 1.5), 3, 1))
  on.exit(graphics::par(old))
  args <- utils::modifyList(list(height = rev(values), names.arg = rev(labels), horiz = TRUE, las = 1,
                                 col = rev(colours), xlim = range(0, values, 1), main = main,
                                 xlab = "adjusted R squared"), list(...))
  mids <- do.call(graphics::barplot, args)
  graphics::abline(v = 0, col = "grey30")
  graphics::text(pmax(rev(values), 0), mids, rev(marked$values), pos = 4, cex = 0.8, xpd = TRUE)
  if (!is.null(marked$key)) graphics::mtext(marked$key, side = 3, line = 0.2, cex = 0.8)
  invisible()
}
