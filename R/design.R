# The tables of a call before any check of their cells: the response, the candidate
# variables (factors expanded into indicator columns), the covariates, the rows left out
# for missing values, and what formula() of the result needs to write the model back.
#
# A design is a list with
#   Y, X       the response and the candidates, numeric (a vector, matrix or data frame)
#   source     for each column of X, the number of the variable it comes from (NULL when
#              the columns of X are the variables themselves)
#   terms      for each column of X, the term that stands for it in a model formula
#   Z          the covariates as a numeric matrix, or NULL
#   Z_labels   the terms of the covariates in a model formula
#   response   the expression of the response (formula form)
#   env        the environment of the formula (formula form)
#   na_action  the rows left out for missing values, as lm() records them, or NULL

# A name as it must be written in a formula: back-quoted unless it is syntactic.
formula_name <- function(name) {
  quoted <- make.names(name) != name
  name[quoted] <- paste0("`", gsub("([`\\])", "\\\\\\1", name[quoted]), "`")
  name
}

# Indicator columns of a factor, a character or a logical vector, with treatment
# contrasts: one 0/1 column for each level but the first, named by the variable and the
# level as model.matrix() names them. A factor with one level gives one constant column,
# which the selection then leaves out as constant.
indicator_columns <- function(values, name, label) {
  logical_values <- is.logical(values)
  values <- droplevels(as.factor(values))
  levels <- levels(values)
  if (length(levels) < 2L) {
    return(list(values = matrix(0, length(values), 1L), names = name, terms = label))
  }
  kept <- levels[-1L]
  columns <- vapply(kept, function(level) as.double(values == level), numeric(length(values)))
  dim(columns) <- c(length(values), length(kept))
  # In a formula a logical variable expands to the same indicator by itself; a factor
  # level needs its comparison spelled out.
  terms <- if (logical_values) label
           else sprintf("I(%s == %s)", label, vapply(kept, deparse, character(1)))
  list(values = columns, names = paste0(name, kept), terms = terms)
}

is_plain_numeric <- function(x) is.numeric(x) && !is.object(x) && is.null(dim(x))
is_expandable <- function(x) is.factor(x) || is.character(x) || is.logical(x)

# The candidates of a data frame X with factor, character or logical columns, expanded.
# Numeric columns and anything that cannot be expanded stay as they are (the checks of
# the table then name what is wrong).
expand_candidates <- function(X) {
  if (is_expandable(X) && is.null(dim(X))) X <- data.frame(X = X, stringsAsFactors = FALSE)
  if (!is.data.frame(X) || !any(vapply(X, is_expandable, logical(1)))) {
    return(list(X = X, source = NULL))
  }
  names_in <- names(X)
  if (is.null(names_in)) names_in <- character(ncol(X))
  names_in[is.na(names_in) | names_in == ""] <- paste0("X", which(is.na(names_in) | names_in == ""))
  parts <- lapply(seq_along(X), function(j) {
    column <- X[[j]]
    if (is_expandable(column)) {
      parts <- indicator_columns(column, names_in[j], formula_name(names_in[j]))
      parts$source <- rep(j, ncol(parts$values))
      parts
    } else {
      list(values = column, names = names_in[j], terms = formula_name(names_in[j]), source = j)
    }
  })
  columns <- do.call(c, lapply(parts, function(part) {
    if (is.matrix(part$values)) lapply(seq_len(ncol(part$values)), function(k) part$values[, k])
    else list(part$values)
  }))
  names(columns) <- unlist(lapply(parts, `[[`, "names"))
  X <- data.frame(columns, check.names = FALSE, stringsAsFactors = FALSE)
  names(X) <- names(columns)
  list(X = X,
       source = unlist(lapply(parts, `[[`, "source")),
       terms = unlist(lapply(parts, `[[`, "terms")))
}

# Covariates as a numeric matrix: a data frame has its factors expanded as a model
# matrix with treatment contrasts (without the intercept, which the centring stands
# for); a formula is evaluated in `data` or in its own environment.
covariate_matrix <- function(covariates, data = NULL) {
  if (inherits(covariates, "formula")) {
    if (length(covariates) != 2L) {
      stop_arg("covariates", sprintf("must be a one-sided formula such as ~ z1 + z2, not %s",
                                     paste(deparse(covariates), collapse = " ")))
    }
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

# A frame whose character columns are factors, with the levels no row uses dropped.
factor_frame <- function(frame) {
  for (j in seq_along(frame)) if (is.character(frame[[j]])) frame[[j]] <- factor(frame[[j]])
  droplevels(frame)
}

# Treatment contrasts for every factor among the variables of `terms`, ordered factors
# included.
treatment_contrasts <- function(frame, terms) {
  used <- frame[intersect(names(frame), term_name(attr(terms, "term.labels")))]
  factors <- names(used)[vapply(used, function(v) is.factor(v) && nlevels(v) >= 2L, logical(1))]
  stats::setNames(rep(list("contr.treatment"), length(factors)), factors)
}

# With na.action = na.fail, the first variable of a model frame that has a missing
# value stops the call, named with the row.
stop_missing <- function(frame) {
  for (name in names(frame)) {
    missing <- if (is.null(dim(frame[[name]]))) is.na(frame[[name]]) else rowSums(is.na(frame[[name]])) > 0
    if (any(missing)) {
      shown <- if (name == "(covariates)") "covariates" else name
      stop(sprintf("'%s' has missing values in %s, the first in row %d; na.action = na.omit leaves such rows out",
                   shown, plural(sum(missing), "row"), which(missing)[1L]), call. = FALSE)
    }
  }
}

table_rows <- function(x) if (is.null(dim(x))) length(x) else nrow(x)

# The rows with a missing value in any of the tables, and what to do with them:
# na.fail leaves them to the checks of the tables, which name the first one; na.omit
# and na.exclude drop them with a warning and record them as lm() does.
missing_rows <- function(tables, na.action, row_names = rownames(tables[[1L]])) {
  action <- na_action_name(na.action)
  if (action == "na.fail") return(NULL)
  # Tables whose rows cannot be matched are left to the checks, which say why.
  complete <- tryCatch(do.call(stats::complete.cases, unname(tables)), error = function(e) NULL)
  if (is.null(complete)) return(NULL)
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

drop_rows <- function(x, rows) {
  if (is.null(rows) || is.null(x)) return(x)
  if (is.null(dim(x))) x[-rows] else x[-rows, , drop = FALSE]
}

# The design of the (Y, X) form. Numeric tables pass through untouched, so that the
# checks and results of that form stay as they were.
design_default <- function(Y, X, covariates, na.action) {
  cov <- if (!is.null(covariates)) covariate_matrix(covariates, NULL)
  tables <- list(Y = Y, X = X)
  if (!is.null(cov)) {
    n <- table_rows(Y)
    if (table_rows(cov$frame) != n) {
      stop_arg("covariates", sprintf("must have as many rows as 'Y': 'covariates' has %d rows, 'Y' has %d",
                                     table_rows(cov$frame), n))
    }
    tables$covariates <- cov$frame
  }
  omitted <- NULL
  if (!identical(na_action_name(na.action), "na.fail") &&
      length(unique(vapply(tables, table_rows, integer(1)))) == 1L) {
    omitted <- missing_rows(tables, na.action)
  }
  if (!is.null(cov)) cov$frame <- drop_rows(cov$frame, omitted)
  expanded <- expand_candidates(drop_rows(X, omitted))
  X <- expanded$X
  list(Y = drop_rows(Y, omitted), X = X, source = expanded$source, terms = expanded$terms,
       Z = if (!is.null(cov)) covariate_values(cov), Z_labels = cov$labels,
       na_action = omitted)
}

# The design of the formula form: one model frame holds the response, the candidates
# and the covariates, so that `subset` and the missing values select the same rows of
# all three.
design_formula <- function(formula, data, na.action, covariates, env, frame_call) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop_arg("formula", sprintf("must be a two-sided formula such as y ~ x1 + x2, not %s",
                                if (inherits(formula, "formula")) paste(deparse(formula), collapse = " ")
                                else describe_value(formula)))
  }
  cov_formula <- inherits(covariates, "formula")
  if (cov_formula && length(covariates) != 2L) covariate_matrix(covariates)  # stops
  if (cov_formula) {
    for (name in all.vars(covariates)) {
      if (!(is.data.frame(data) && name %in% names(data)) && !exists(name, envir = environment(covariates))) {
        stop_arg("covariates", sprintf("cannot be evaluated: object '%s' not found", name))
      }
    }
  }
  # `.` stands for every column of data that is neither the response nor a covariate.
  candidates_data <- data
  if (cov_formula && is.data.frame(data)) {
    candidates_data <- data[setdiff(names(data), all.vars(covariates))]
  }
  rhs <- tryCatch(stats::terms(formula, data = candidates_data),
                  error = function(e) stop_arg("formula", sprintf("cannot be read: %s", conditionMessage(e))))
  labels <- attr(rhs, "term.labels")
  response_label <- paste(deparse(formula[[2L]], backtick = TRUE), collapse = " ")
  if (response_label %in% labels) {
    stop_arg("formula", sprintf("has its response %s on the right side too", response_label))
  }
  if (!length(labels)) stop_arg("formula", "has no candidate variable on its right side")
  if (any(attr(rhs, "order") > 1L)) {
    stop_arg("formula", sprintf("must list single variables, not interactions (%s): add their products to the data as columns",
                                paste(labels[attr(rhs, "order") > 1L], collapse = ", ")))
  }
  if (!is.null(attr(rhs, "offset"))) stop_arg("formula", "must not have an offset")
  cov_labels <- if (cov_formula) attr(stats::terms(covariates), "term.labels")
  full <- stats::reformulate(c(labels, cov_labels), response = formula[[2L]], env = environment(formula))

  frame_call$formula <- full
  frame_call$na.action <- stats::na.pass
  frame_call$drop.unused.levels <- TRUE
  cov <- NULL
  if (!is.null(covariates) && !cov_formula) {
    cov <- covariate_matrix(covariates)
    if (is.data.frame(data) && table_rows(cov$frame) != nrow(data)) {
      stop_arg("covariates", sprintf("must have as many rows as 'data': 'covariates' has %d rows, 'data' has %d",
                                     table_rows(cov$frame), nrow(data)))
    }
    frame_call$covariates <- covariate_values(cov)
  }
  frame_call[[1L]] <- quote(stats::model.frame)
  frame <- tryCatch(eval(frame_call, env), error = function(e) {
    stop_arg(if (!is.null(cov) && grepl("(covariates)", conditionMessage(e), fixed = TRUE)) "covariates" else "formula",
             sprintf("cannot be evaluated: %s", conditionMessage(e)))
  })
  Z_external <- frame[["(covariates)"]]
  Y <- stats::model.response(frame)
  if (is.null(Y)) stop_arg("formula", "has no response on its left side")
  variables <- frame[setdiff(names(frame), "(covariates)")]
  tables <- c(list(Y = Y), as.list(variables[-1L]), if (!is.null(Z_external)) list(Z_external))
  if (na_action_name(na.action) == "na.fail") stop_missing(frame)
  omitted <- missing_rows(tables, na.action, row.names(frame))
  frame <- frame[if (is.null(omitted)) seq_len(nrow(frame)) else -omitted, , drop = FALSE]
  frame <- factor_frame(frame)
  # A factor left with one level is constant: it becomes a column of zeros, which the
  # selection leaves out as constant (and which adds nothing among the covariates).
  for (j in seq_along(frame)) {
    if (is.factor(frame[[j]]) && nlevels(frame[[j]]) < 2L) frame[[j]] <- numeric(nrow(frame))
  }
  Y <- stats::model.response(frame)
  if (is.null(dim(Y)) && is_plain_numeric(Y)) {
    Y <- matrix(Y, ncol = 1L, dimnames = list(NULL, paste(deparse(formula[[2L]]), collapse = " ")))
  }

  candidates <- candidate_columns(frame, rhs, labels)
  Z <- NULL
  if (cov_formula) {
    cov_terms <- stats::delete.response(stats::terms(stats::reformulate(cov_labels)))
    Z <- covariate_values(list(frame = frame, terms = cov_terms))
  } else if (!is.null(Z_external)) {
    Z <- frame[["(covariates)"]]
    cov_labels <- cov$labels
  }
  list(Y = Y, X = candidates$X, source = candidates$source, terms = candidates$terms,
       Z = Z, Z_labels = cov_labels, response = formula[[2L]], env = environment(formula),
       na_action = omitted)
}

# The candidate columns of the right side of a formula: its model matrix with
# treatment contrasts, without the intercept; `source` numbers the term each column
# comes from, `terms` writes each column back as a term of a formula.
candidate_columns <- function(frame, rhs, labels) {
  rhs <- stats::delete.response(rhs)
  attr(rhs, "intercept") <- 1L
  values <- stats::model.matrix(rhs, frame, contrasts.arg = treatment_contrasts(frame, rhs))
  keep <- colnames(values) != "(Intercept)"
  source <- attr(values, "assign")[keep]
  values <- values[, keep, drop = FALSE]
  names_out <- colnames(values)
  terms <- character(length(source))
  for (t in unique(source)) {
    at <- which(source == t)
    variable <- frame[[term_name(labels[t])]]
    terms[at] <- if (is.factor(variable)) {
      levels_kept <- levels(variable)[-1L]
      if (length(levels_kept) == length(at)) sprintf("I(%s == %s)", labels[t], vapply(levels_kept, deparse, character(1)))
      else labels[t]
    } else if (is.logical(variable) || length(at) == 1L) {
      labels[t]
    } else {
      sprintf("I(%s[, %d])", labels[t], seq_along(at))
    }
    # model.matrix() names the columns of a term by its label; plain names read better
    # without the back-quotes it adds.
    names_out[at] <- sub(sprintf("^%s", regex_escape(labels[t])), term_name(labels[t]), names_out[at])
  }
  colnames(values) <- names_out
  list(X = values, source = source, terms = terms)
}

regex_escape <- function(text) gsub("([][{}()+*^$|\\\\?.])", "\\\\\\1", text)

term_name <- function(label) {
  quoted <- grepl("^`[^`]*`$", label)
  label[quoted] <- substr(label[quoted], 2L, nchar(label[quoted]) - 1L)
  label
}
