# The tables of a call before any check of their cells: the response, the candidate
# variables (factors expanded into indicator columns), the covariates, the rows left out
# for missing values, and what formula() of the result needs to write the model back.
#
# A design is a list with
#   Y, X       the response and the candidates, numeric (a vector, matrix or data frame)
#   source     for each column of X, the number of the variable it comes from (NULL when
#              the columns of X are the variables themselves)
#   terms      for each column of X, the term that stands for it in a model formula
#   term_of    for each column of X, the candidate it belongs to, when some candidate
#              has several columns (a factor, a matrix); NULL when every column is one
#   term_names the names of those candidates
#   Z          the covariates as a numeric matrix, or NULL
#   Z_labels   the terms of the covariates in a model formula
#   response   the expression of the response (formula form)
#   frame_response  TRUE when the response is a data frame, which lm() takes as a matrix
#   env        the environment of the formula (formula form)
#   na_action  the rows left out for missing values, as lm() records them, or NULL
#   given      the number of rows of the data given
#   rows       the rows of those that the call keeps (after subset and na.action), or
#              NULL for all of them

# A name as it must be written in a formula: back-quoted unless it is syntactic.
formula_name <- function(name) {
  quoted <- make.names(name) != name
  name[quoted] <- paste0("`", gsub("([`\\])", "\\\\\\1", name[quoted]), "`")
  name
}

# A term label as a plain name: without the back-quotes of a non-syntactic one.
term_name <- function(label) {
  quoted <- grepl("^`[^`]*`$", label)
  label[quoted] <- substr(label[quoted], 2L, nchar(label[quoted]) - 1L)
  label
}

is_plain_numeric <- function(x) is.numeric(x) && !is.object(x) && is.null(dim(x))
is_expandable <- function(x) is.factor(x) || is.character(x) || is.logical(x)

# The candidate columns of one variable, with their names and the terms that stand for
# them in a formula of lm(). With `whole` (candidates = "terms", the default) a variable
# is one candidate however many columns it has, as a model formula treats it:
#   a number or a logical: one column (a logical's indicator of TRUE);
#   a numeric matrix (poly(x, 2), a basis): its columns, together;
#   a factor or a character vector: treatment contrasts, one indicator for each level but
#     the first, together (any other contrasts span the same space and select alike). A
#     factor of one level gives one constant column, which the selection leaves out.
# Without `whole` (candidates = "columns") every column is a candidate of its own: a
# matrix's columns one by one, and a factor's levels as indicators, the level against
# the rest, so that no level serves as a reference that could never be chosen (with two
# levels one indicator, of the second level: the other gives the same model). Ordered
# factors are treated as unordered ones in both, without polynomial contrasts.
# Anything else is NULL, for the caller to report.
variable_columns <- function(value, label, name, whole = TRUE) {
  n <- NROW(value)
  if (is.numeric(value) && is.null(dim(value)) && !is.factor(value) && !inherits(value, c("Date", "POSIXt", "difftime"))) {
    return(list(values = matrix(as.double(value), n, 1L), names = name, terms = label))
  }
  if (is.numeric(value) && is.matrix(value)) {
    k <- ncol(value)
    suffix <- colnames(value)
    if (is.null(suffix)) suffix <- seq_len(k)
    terms <- if (k == 1L || whole) rep(label, k) else sprintf("I(%s[, %d])", label, seq_len(k))
    return(list(values = matrix(as.double(value), n, k), names = paste0(name, suffix), terms = terms))
  }
  if (is.logical(value) && is.null(dim(value))) {
    return(list(values = matrix(as.double(value), n, 1L), names = paste0(name, "TRUE"), terms = label))
  }
  if ((is.factor(value) || is.character(value)) && is.null(dim(value))) {
    value <- droplevels(as.factor(value))
    levels <- levels(value)
    if (length(levels) < 2L) return(list(values = matrix(0, n, 1L), names = name, terms = label))
    kept <- if (whole || length(levels) == 2L) levels[-1L] else levels
    columns <- vapply(kept, function(level) as.double(value == level), numeric(n))
    dim(columns) <- c(n, length(kept))
    terms <- if (whole) rep(label, length(kept)) else sprintf("I(%s == %s)", label, vapply(kept, deparse, character(1)))
    return(list(values = columns, names = paste0(name, kept), terms = terms))
  }
  NULL
}

# The candidate table of a list of variables with their formula labels and plain names:
# a double matrix of every candidate column, the number of the variable each column
# comes from, the term of each in a formula, and the candidate (term) each belongs to
# with the candidates' names. Names that would clash (a factor `f` with a level "1"
# beside a number `f1`) are made unique as make.unique() does.
candidate_table <- function(values, labels, names, arg, whole = TRUE) {
  n <- NROW(values[[1L]])
  plain <- column_facts(values)$plain
  if (all(plain)) {
    X <- matrix(as.double(unlist(values, use.names = FALSE)), n, length(values))
    dimnames(X) <- list(NULL, make.unique(names))  # (the primitive: no copy of X)
    return(list(X = X, source = seq_along(values), terms = labels, term_of = NULL, term_names = NULL))
  }
  parts <- vector("list", length(values))
  for (t in seq_along(values)) {
    # (parts[t] <- list(): a NULL assigned with [[ would drop the element.)
    parts[t] <- list(variable_columns(values[[t]], labels[t], names[t], whole))
    if (is.null(parts[[t]])) {
      stop_arg(arg, sprintf("must have numeric, factor, character or logical %s only, but %s '%s' is %s",
                            if (arg == "X") "columns" else "terms", if (arg == "X") "column" else "term",
                            names[t], value_kind(values[[t]])))
    }
  }
  widths <- vapply(parts, function(part) ncol(part$values), integer(1))
  X <- matrix(as.double(unlist(lapply(parts, `[[`, "values"), use.names = FALSE)), n, sum(widths))
  dimnames(X) <- list(NULL, make.unique(unlist(lapply(parts, `[[`, "names"), use.names = FALSE)))
  source <- rep(seq_along(parts), widths)
  list(X = X, source = source, terms = unlist(lapply(parts, `[[`, "terms"), use.names = FALSE),
       term_of = if (whole) source, term_names = if (whole) make.unique(names))
}

# The candidates of a data frame X in the (Y, X) form: numeric tables pass through
# untouched (their checks then name what is wrong, and each column is a candidate); a
# data frame with factor, character or logical columns, or a single such vector, is
# expanded. Eigenvector maps (eigenmaps()) are their plain matrix.
expand_candidates <- function(X, whole = TRUE) {
  X <- numeric_table(X)
  if (is_expandable(X) && is.null(dim(X))) X <- data.frame(X = X, stringsAsFactors = FALSE)
  if (!is.data.frame(X) || !any(vapply(X, is_expandable, logical(1)))) {
    return(list(X = X, source = NULL, terms = NULL, term_of = NULL, term_names = NULL))
  }
  names_in <- names(X)
  if (is.null(names_in)) names_in <- character(ncol(X))
  names_in[is.na(names_in) | names_in == ""] <- paste0("X", which(is.na(names_in) | names_in == ""))
  candidate_table(as.list(X), formula_name(names_in), names_in, "X", whole)
}

# Covariates as a numeric matrix: a data frame has its factors expanded as a model
# matrix with treatment contrasts (without the intercept, which the centring stands
# for); a formula is evaluated in `data`, then in its own environment. Eigenvector maps
# (eigenmaps()) are their plain matrix.
covariate_matrix <- function(covariates, data = NULL) {
  covariates <- numeric_table(covariates)
  if (inherits(covariates, "formula")) {
    if (length(covariates) != 2L) {
      stop_arg("covariates", sprintf("must be a one-sided formula such as ~ z1 + z2, not %s",
                                     paste(deparse(covariates), collapse = " ")))
    }
    find_covariates(covariates, data)
    frame <- tryCatch(
      stats::model.frame(covariates, data = data, na.action = stats::na.pass,
                         drop.unused.levels = TRUE),
      error = function(e) stop_arg("covariates", sprintf("cannot be evaluated: %s", conditionMessage(e))))
    labels <- attr(stats::terms(frame), "term.labels")
    if (!length(labels)) stop_arg("covariates", "has no term on its right side")
    return(list(frame = frame, labels = labels, terms = stats::terms(frame)))
  }
  if (is.data.frame(covariates)) {
    return(list(frame = covariates, labels = formula_name(names(covariates)), terms = NULL))
  }
  if (is.numeric(covariates) && !is.object(covariates) && (is.null(dim(covariates)) || length(dim(covariates)) == 2L)) {
    if (is.null(dim(covariates))) covariates <- matrix(covariates, ncol = 1L)
    names_in <- colnames(covariates)
    if (is.null(names_in)) names_in <- paste0("Z", seq_len(ncol(covariates)))
    return(list(frame = covariates, labels = formula_name(names_in), terms = NULL))
  }
  stop_arg("covariates", sprintf("must be NULL, a numeric matrix, a data frame or a one-sided formula, not %s",
                                 describe_value(covariates)))
}

# Every variable of a covariate formula must be a column of `data` or be found from the
# formula's environment.
find_covariates <- function(covariates, data) {
  env <- environment(covariates)
  if (is.null(env)) env <- parent.frame(2L)
  for (name in all.vars(covariates)) {
    if (!(is.list(data) && name %in% names(data)) && !exists(name, envir = env)) {
      stop_arg("covariates", sprintf("cannot be evaluated: object '%s' not found", name))
    }
  }
}

# The numeric matrix of covariates once their rows are final: factors expanded with
# treatment contrasts, the intercept column left out.
covariate_values <- function(cov) {
  frame <- cov$frame
  if (is.matrix(frame)) return(frame)
  if (is.null(cov$terms) && all(vapply(frame, is_plain_numeric, logical(1)))) {
    return(frame)
  }
  frame <- factor_frame(frame)
  terms <- if (is.null(cov$terms)) stats::terms(~ ., data = frame) else cov$terms
  values <- tryCatch(
    stats::model.matrix(terms, frame, contrasts.arg = treatment_contrasts(frame, terms)),
    error = function(e) stop_arg("covariates", sprintf("cannot be expanded: %s", conditionMessage(e))))
  values[, colnames(values) != "(Intercept)", drop = FALSE]
}

# A frame whose character columns are factors, with the levels no row uses dropped; its
# other attributes (a model frame's terms) stay.
factor_frame <- function(frame) {
  for (j in seq_along(frame)) {
    column <- frame[[j]]
    if (is.character(column)) frame[[j]] <- factor(column)
    else if (is.factor(column)) frame[[j]] <- droplevels(column)
  }
  frame
}

# Treatment contrasts for every factor among the variables of `terms`, ordered factors
# included.
treatment_contrasts <- function(frame, terms) {
  used <- frame[intersect(names(frame), term_name(attr(terms, "term.labels")))]
  factors <- names(used)[vapply(used, function(v) is.factor(v) && nlevels(v) >= 2L, logical(1))]
  stats::setNames(rep(list("contr.treatment"), length(factors)), factors)
}

table_rows <- function(x) if (inherits(x, "dist")) attr(x, "Size") else NROW(x)

# Of each value of a list, in one compiled pass: whether it is a plain numeric vector,
# its rows, and whether it has a missing cell (NA where a classed value's own methods
# must say). The formula form asks this of every candidate, and y ~ . on a wide data
# frame has thousands, each of which costs a microsecond for every pass of R's own
# checks.
column_facts <- function(values) compiled(C_column_facts, values)

# With na.action = na.fail, the first variable that has a missing value stops the call,
# named with the row.
stop_missing <- function(variables) {
  has_missing <- column_facts(variables)$missing
  unknown <- is.na(has_missing)
  if (any(unknown)) has_missing[unknown] <- vapply(variables[unknown], anyNA, NA)
  for (t in which(has_missing)) {
    value <- variables[[t]]
    # A dissimilarity with missing cells has no row to leave out: its checks stop the call.
    if (inherits(value, "dist")) next
    missing <- if (is.null(dim(value))) is.na(value) else rowSums(is.na(value)) > 0
    stop_input(sprintf("'%s' has missing values in %s, the first in row %d; na.action = na.omit leaves such rows out",
                       names(variables)[t], plural(sum(missing), "row"), which(missing)[1L]))
  }
}

# The rows with a missing value in any of the tables, and what to do with them:
# na.fail leaves them to the checks of the tables, which name the first one; na.omit
# and na.exclude drop them with a warning and record them as lm() does, named by the
# row names where the data have them.
missing_rows <- function(tables, na.action, row_names = NULL) {
  action <- na_action_name(na.action)
  if (action == "na.fail") return(NULL)
  rows <- unique(vapply(tables, table_rows, integer(1)))
  # Tables whose rows cannot be matched are left to the checks, which say why.
  if (length(rows) != 1L) return(NULL)
  complete <- rep(TRUE, rows)
  for (table in tables) {
    # (An array of other dimensions than two has no rows to leave out: the checks of
    # the tables refuse it.)
    if (inherits(table, "dist") || !has_rows(table) || !anyNA(table)) next
    complete <- complete & if (is.null(dim(table))) !is.na(table) else rowSums(is.na(table)) == 0
  }
  dropped <- which(!complete)
  if (!length(dropped)) return(NULL)
  if (length(dropped) == length(complete)) {
    stop_arg("na.action", sprintf("%s leaves no row: each of the %d rows has a missing value",
                                  action, length(complete)))
  }
  warning(sprintf("%s with missing values left out (na.action = %s)", plural(length(dropped), "row"), action),
          call. = FALSE)
  names(dropped) <- if (is.null(row_names)) dropped else row_names[dropped]
  class(dropped) <- if (action == "na.exclude") "exclude" else "omit"
  dropped
}

na_action_name <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1L) {
    if (na.action %in% c("na.fail", "na.omit", "na.exclude")) return(na.action)
  } else if (is.function(na.action)) {
    for (name in c("na.fail", "na.omit", "na.exclude")) {
      if (identical(na.action, get(name, envir = asNamespace("stats")))) return(name)
    }
  }
  stop_arg("na.action", sprintf("must be na.fail, na.omit or na.exclude, not %s",
                                if (is.function(na.action)) "another function" else describe_value(na.action)))
}

# What a value is, for an error that refuses it: its class, or what makes it no column.
value_kind <- function(x) {
  if (!has_rows(x)) return(sprintf("a %d-dimensional array", length(dim(x))))
  if (is.list(x) && !is.data.frame(x)) return("a list")
  class(x)[1L]
}

# Whether x is a table of rows: a vector, a matrix or a data frame.
has_rows <- function(x) is.null(dim(x)) || length(dim(x)) == 2L

# The rows `rows` of a vector, matrix, data frame or dist object (NULL: all of them).
# Anything else is left as it is, for the checks of the tables to refuse.
keep_rows <- function(x, rows) {
  if (is.null(rows) || is.null(x) || !(has_rows(x) || inherits(x, "dist"))) return(x)
  if (inherits(x, "dist")) return(dist_rows(x, seq_len(attr(x, "Size"))[rows]))
  if (is.null(dim(x))) x[rows] else x[rows, , drop = FALSE]
}
drop_rows <- function(x, rows) if (is.null(rows)) x else keep_rows(x, -rows)

# The rows kept of `given`, after `subset` rows (NULL: all) and then the rows `omitted`
# of those; NULL when that is all of them.
kept_rows <- function(given, subset = NULL, omitted = NULL) {
  if (is.null(subset) && is.null(omitted)) return(NULL)
  rows <- if (is.null(subset)) seq_len(given) else subset
  if (!is.null(omitted)) rows <- rows[-omitted]
  rows
}

# The first row names among the tables: those R would show for the rows of the call.
first_row_names <- function(...) {
  for (table in list(...)) {
    names <- if (is.data.frame(table)) row.names(table) else if (is.matrix(table)) rownames(table) else names(table)
    if (!is.null(names)) return(names)
  }
  NULL
}

# The names a table gives its rows (a dist object its labels), or NULL: the automatic
# 1, 2, ... of a data frame name no row.
own_row_names <- function(x) {
  if (inherits(x, "dist")) return(attr(x, "Labels"))
  if (is.data.frame(x)) return(if (.row_names_info(x) > 0L) row.names(x))
  if (is.matrix(x)) return(rownames(x))
  if (is.null(dim(x))) return(names(x))
  NULL
}

# The error of covariates whose rows are not those of `against` ("'Y'", "'data'").
stop_covariate_rows <- function(rows, n, against) {
  stop_arg("covariates", sprintf("must have as many rows as %s: 'covariates' has %s, %s has %d",
                                 against, plural(rows, "row"), against, n))
}

# The design of the (Y, X) form. Numeric tables pass through untouched, so that the
# checks and results of that form stay as they were. A covariate formula looks for its
# variables among the columns of a data frame X first (those columns are then covariates
# and not candidates), then in the formula's environment.
design_default <- function(Y, X, covariates, na.action, candidates = "terms") {
  check_dist_shape(Y)
  if (inherits(covariates, "formula") && is.data.frame(X)) {
    cov <- covariate_matrix(covariates, X)
    X <- X[setdiff(names(X), all.vars(covariates))]
    if (!ncol(X)) stop_arg("covariates", "take every column of 'X': no candidate variable is left")
  } else {
    cov <- if (!is.null(covariates)) covariate_matrix(covariates, NULL)
  }
  tables <- list(Y = Y, X = X)
  if (!is.null(cov)) {
    n <- table_rows(Y)
    if (table_rows(cov$frame) != n) stop_covariate_rows(table_rows(cov$frame), n, "'Y'")
    tables$covariates <- cov$frame
  }
  omitted <- NULL
  if (!identical(na_action_name(na.action), "na.fail")) {
    omitted <- missing_rows(tables, na.action, first_row_names(Y, X, cov$frame))
  }
  if (!is.null(cov)) cov$frame <- drop_rows(cov$frame, omitted)
  expanded <- expand_candidates(drop_rows(X, omitted), identical(candidates, "terms"))
  list(Y = drop_rows(Y, omitted), X = expanded$X, source = expanded$source, terms = expanded$terms,
       term_of = expanded$term_of, term_names = expanded$term_names,
       Z = if (!is.null(cov)) covariate_values(cov), Z_labels = cov$labels,
       frame_response = is.data.frame(Y) && ncol(Y) > 1L, na_action = omitted,
       given = table_rows(Y), rows = kept_rows(table_rows(Y), NULL, omitted))
}

# The design of the formula form: the response, the candidates and the covariates are
# evaluated over the same rows, so that `subset` and the missing values select the same
# rows of all three.
design_formula <- function(formula, data, subset, na.action, covariates, caller, candidates = "terms") {
  parts <- formula_parts(formula, data, covariates, caller)
  columns <- formula_columns(parts, data)
  kept <- formula_rows(columns, subset, data, parts$env, na.action, parts$response_label)
  candidates <- candidate_table(kept$values, parts$labels, term_name(parts$labels), "formula",
                                identical(candidates, "terms"))
  cov <- columns$cov
  Z <- NULL
  if (!is.null(cov)) {
    if (parts$cov_formula) {
      # Subsetting a model frame drops its terms, which the expansion reads.
      attr(kept$Z_frame, "terms") <- cov$terms
      cov$frame <- kept$Z_frame
      Z <- covariate_values(cov)
    } else {
      Z <- kept$Z_frame
    }
  }
  n <- columns$n
  list(Y = kept$Y, X = candidates$X, source = candidates$source, terms = candidates$terms,
       term_of = candidates$term_of, term_names = candidates$term_names,
       Z = Z, Z_labels = cov$labels, response = parts$lhs, frame_response = is.data.frame(kept$Y),
       env = parts$env, na_action = kept$omitted, given = n, rows = kept_rows(n, kept$rows, kept$omitted))
}

# The formula read: its response, its candidate terms (with `.` expanded over data), and
# its covariates (Condition() terms joined to `covariates`), each checked.
formula_parts <- function(formula, data, covariates, caller) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop_arg("formula", sprintf("must be a two-sided formula such as y ~ x1 + x2, not %s",
                                if (inherits(formula, "formula")) paste(deparse(formula), collapse = " ")
                                else describe_value(formula)))
  }
  env <- environment(formula)
  if (is.null(env)) env <- caller
  if (!is.null(data) && !is.list(data)) {
    stop_arg("data", sprintf("must be a data frame or a list, not %s", describe_value(data)))
  }
  split <- split_conditions(formula[[3L]])
  if (length(split$conditions)) {
    if (is.null(split$rhs)) stop_arg("formula", "has no candidate variable on its right side, only Condition() terms")
    covariates <- with_conditions(covariates, split$conditions, data, env)
    formula[[3L]] <- split$rhs
  }
  cov_formula <- inherits(covariates, "formula")
  if (cov_formula) {
    if (length(covariates) != 2L) covariate_matrix(covariates)  # stops
    find_covariates(covariates, data)
  }
  lhs <- formula[[2L]]
  response_label <- formula_label(lhs)
  # `.` stands for every column of data that is neither in the response nor a covariate.
  dot <- if (is.list(data)) setdiff(names(data), c(all.vars(lhs), if (cov_formula) all.vars(covariates),
                                                   unlist(lapply(split$conditions, all.vars))))
  rhs <- formula_terms(formula[[3L]], dot, formula, data)
  labels <- rhs$labels
  if (response_label %in% labels) {
    stop_arg("formula", sprintf("has its response %s on the right side too", response_label))
  }
  if (!length(labels)) stop_arg("formula", "has no candidate variable on its right side")
  if (rhs$no_intercept) {
    warning(paste("the formula asks for no intercept (0 + or - 1), but the analysis always fits one",
                  "through its centring: to fit without it, give centerY = FALSE and centerX = FALSE",
                  "for data that are centred already"), call. = FALSE)
  }
  list(env = env, covariates = covariates, cov_formula = cov_formula, lhs = lhs, response_label = response_label,
       rhs = rhs, labels = labels)
}

# The values of the formula's response, candidate terms and covariates over the rows of
# the data, all of one length.
formula_columns <- function(parts, data) {
  env <- parts$env
  labels <- parts$labels
  Y <- formula_value(parts$lhs, data, env)
  Y <- dissimilarity_in_data_order(Y, data, parts$response_label)
  n <- if (is.data.frame(data)) nrow(data) else table_rows(Y)
  values <- formula_values(parts$rhs, data, env)
  names(values) <- labels
  lengths_found <- column_facts(values)$rows
  classed <- is.na(lengths_found)
  if (any(classed)) lengths_found[classed] <- vapply(values[classed], function(v) as.integer(NROW(v)), integer(1))
  if (table_rows(Y) != n || any(lengths_found != n)) {
    odd <- if (table_rows(Y) != n) parts$response_label else labels[lengths_found != n][1L]
    stop_arg("formula", sprintf("cannot be evaluated: variable lengths differ (found for '%s')", odd))
  }
  # The covariates as one table over the rows of the data: a model frame of their
  # formula, or the values given.
  cov <- NULL
  if (!is.null(parts$covariates)) {
    cov <- covariate_matrix(parts$covariates, data)
    if (table_rows(cov$frame) != n) stop_covariate_rows(table_rows(cov$frame), n, "'data'")
    if (!parts$cov_formula) cov$frame <- covariate_values(cov)
  }
  list(Y = Y, values = values, cov = cov, n = n)
}

# The rows kept: those `subset` names, less those na.action leaves out (recorded by their
# row names in `omitted`).
formula_rows <- function(columns, subset, data, env, na.action, response_label) {
  Y <- columns$Y
  values <- columns$values
  Z_frame <- columns$cov$frame
  rows <- subset_rows(subset, data, env, columns$n)
  row_names <- if (is.data.frame(data)) row.names(data) else first_row_names(Y)
  if (!is.null(rows)) {
    Y <- keep_rows(Y, rows)
    values <- lapply(values, keep_rows, rows = rows)
    Z_frame <- keep_rows(Z_frame, rows)
    row_names <- row_names[rows]
  }
  named <- c(stats::setNames(list(Y), response_label), values, list(covariates = Z_frame))
  if (na_action_name(na.action) == "na.fail") stop_missing(named)
  omitted <- missing_rows(unname(named[!vapply(named, is.null, logical(1))]), na.action, row_names)
  if (!is.null(omitted)) {
    Y <- drop_rows(Y, omitted)
    values <- lapply(values, drop_rows, rows = omitted)
    Z_frame <- drop_rows(Z_frame, omitted)
  }
  if (is.null(dim(Y)) && is_plain_numeric(Y)) {
    Y <- matrix(Y, ncol = 1L, dimnames = list(NULL, response_label))
  }
  list(Y = Y, values = values, Z_frame = Z_frame, rows = rows, omitted = omitted)
}
