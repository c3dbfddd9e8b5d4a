# The arguments of partition(): the names after its dots, the sets each read as a table
# over the rows of Y (a selection's chosen columns, a one-sided formula's terms, a
# table), the response and the covariates, with the names of their rows.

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
  if (!nrow(final_terms(x))) stop_arg(name, "is empty: the selection chose no variable")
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
