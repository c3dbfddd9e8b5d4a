# Reading a model formula as lm() reads an additive one, without building the terms
# object of the whole right side: that object holds a variables x terms table, which for
# y ~ . over ten thousand columns is a hundred million cells. The right side is walked
# once instead: `+` adds terms, `-` removes them, `.` stands for the columns of `data`
# that are neither in the response nor among the covariates, `0` and `- 1` ask for no
# intercept, and anything else is a term whose variable is evaluated in `data`, then in
# the formula's environment.

# The terms of the right side `rhs` (an expression) in order of first appearance: their
# labels (as terms() writes them, non-syntactic names back-quoted), the expressions that
# compute them and whether the intercept was taken out. `dot` gives the names that `.`
# stands for, or NULL when there is no data for it. Interactions and offsets are errors:
# the candidates of a selection are single variables.
formula_terms <- function(rhs, dot, formula, data) {
  # The walk records what each part asks for, in order; the terms are worked out from
  # that record at once, so that `.` over many columns costs no more than reading them.
  asked <- list()
  no_intercept <- FALSE
  # `columns` names the column of data a term is, where it is one (its expression is
  # then made only if it is needed).
  ask <- function(labels, expressions, keep, columns = NA_character_) {
    asked[[length(asked) + 1L]] <<- list(labels = labels, expressions = expressions, keep = keep, columns = columns)
  }
  walk <- function(e, keep) {
    if (is.call(e)) {
      head <- e[[1L]]
      if (identical(head, quote(`+`)) || identical(head, quote(`-`))) {
        negate <- identical(head, quote(`-`))
        if (length(e) == 3L) {
          walk(e[[2L]], keep)
          walk(e[[3L]], if (negate) !keep else keep)
        } else {
          walk(e[[2L]], if (negate) !keep else keep)
        }
        return(invisible())
      }
      if (identical(head, quote(`(`))) return(walk(e[[2L]], keep))
      if (is.name(head) && as.character(head) %in% c(":", "*", "^", "/", "%in%")) {
        stop_interactions(formula, data)
      }
      if (identical(head, quote(offset))) stop_arg("formula", "must not have an offset")
    }
    if (identical(e, quote(.))) {
      if (is.null(dot)) stop_arg("formula", "cannot be read: '.' in formula and no 'data' argument")
      ask(formula_name(dot), vector("list", length(dot)), keep, dot)
      return(invisible())
    }
    if (is.numeric(e) && length(e) == 1L && e %in% c(0, 1)) {
      if ((e == 0) == keep) no_intercept <<- TRUE
      return(invisible())
    }
    ask(formula_label(e), list(e), keep, if (is.name(e)) as.character(e) else NA_character_)
  }
  walk(rhs, TRUE)
  # A term is in the model when the last part that names it adds it; it stands where it
  # was first added.
  labels <- unlist(lapply(asked, `[[`, "labels"), use.names = FALSE)
  columns <- unlist(lapply(asked, `[[`, "columns"), use.names = FALSE)
  expressions <- do.call(c, lapply(asked, `[[`, "expressions"))
  keep <- rep(vapply(asked, `[[`, logical(1), "keep"), vapply(asked, function(a) length(a$labels), integer(1)))
  last <- !duplicated(labels, fromLast = TRUE)
  wanted <- unique(labels[last & keep])
  first <- match(wanted, labels[keep])
  added <- which(keep)[first]
  at <- added[order(first)]
  list(labels = labels[at], expressions = expressions[at], columns = columns[at], no_intercept = no_intercept)
}

formula_label <- function(expression) {
  paste(deparse(expression, width.cutoff = 500L, backtick = TRUE), collapse = " ")
}

# The interactions of a formula, named as terms() names them.
stop_interactions <- function(formula, data) {
  rhs <- tryCatch(stats::terms(formula, data = data), error = function(e) NULL)
  shown <- if (is.null(rhs)) formula_label(formula[[3L]])
           else paste(attr(rhs, "term.labels")[attr(rhs, "order") > 1L], collapse = ", ")
  stop_arg("formula", sprintf("must list single variables, not interactions (%s): add their products to the data as columns",
                              shown))
}

# The values of the terms of a formula: the columns of `data` they name, taken in one
# pass; the others evaluated one by one.
formula_values <- function(terms, data, env) {
  values <- vector("list", length(terms$labels))
  at <- if (is.list(data)) match(terms$columns, names(data)) else rep(NA_integer_, length(values))
  found <- !is.na(at)
  values[found] <- unclass(data)[at[found]]
  for (t in which(!found)) {
    expression <- terms$expressions[[t]]
    if (is.null(expression)) expression <- as.name(terms$columns[t])
    values[t] <- list(formula_value(expression, data, env))
  }
  values
}

# The value of an expression of a formula: a column of `data` when it names one, else
# the expression evaluated in `data` and then in `env`. `arg` is the argument an error
# names.
formula_value <- function(expression, data, env, arg = "formula") {
  if (is.name(expression) && is.list(data)) {
    value <- data[[as.character(expression)]]
    if (!is.null(value)) return(value)
  }
  tryCatch(eval(expression, if (is.list(data)) data else NULL, env),
           error = function(e) stop_arg(arg, sprintf("cannot be evaluated: %s", conditionMessage(e))))
}

# The rows `subset` keeps, evaluated as model.frame() evaluates it: in `data`, then in
# the formula's environment; a logical subset keeps the rows where it is TRUE.
subset_rows <- function(subset, data, env, n) {
  if (is.null(subset)) return(NULL)
  keep <- formula_value(subset, data, env, "subset")
  if (is.logical(keep)) {
    if (length(keep) != n) {
      stop_arg("subset", sprintf("must have one value for each of the %d rows, not %d", n, length(keep)))
    }
    return(which(keep & !is.na(keep)))
  }
  if (is.numeric(keep) && !anyNA(keep) && all(keep == round(keep))) {
    rows <- seq_len(n)[keep]
    if (anyNA(rows)) stop_arg("subset", sprintf("selects rows that do not exist: the data have %d rows", n))
    return(rows)
  }
  stop_arg("subset", sprintf("must be a logical condition or row numbers, not %s", describe_value(keep)))
}

# The Condition() terms of a right side, as ordination functions write the covariates
# of a partial analysis (y ~ x1 + x2 + Condition(z1 + z2)): the expressions inside them,
# and the right side without them (NULL when nothing else is left).
split_conditions <- function(rhs) {
  conditions <- list()
  strip <- function(e) {
    if (is.call(e) && identical(e[[1L]], quote(Condition))) {
      conditions <<- c(conditions, as.list(e)[-1L])
      return(NULL)
    }
    if (is.call(e) && identical(e[[1L]], quote(`+`))) {
      parts <- lapply(as.list(e)[-1L], strip)
      parts <- parts[!vapply(parts, is.null, logical(1))]
      if (!length(parts)) return(NULL)
      if (length(parts) == 1L) return(if (length(e) == 3L) parts[[1L]] else call("+", parts[[1L]]))
      return(call("+", parts[[1L]], parts[[2L]]))
    }
    if (is.call(e) && identical(e[[1L]], quote(`(`))) {
      inner <- strip(e[[2L]])
      return(if (is.null(inner)) NULL else call("(", inner))
    }
    e
  }
  rest <- strip(rhs)
  list(rhs = rest, conditions = conditions)
}

# The covariates of a formula with Condition() terms: those terms, added to the
# covariates given as an argument (a one-sided formula joins them in one formula; a
# table is joined by the values of the terms, evaluated in `data`).
with_conditions <- function(covariates, conditions, data, env) {
  terms <- Reduce(function(a, b) call("+", a, b), conditions)
  if (is.null(covariates)) return(stats::as.formula(call("~", terms), env = env))
  if (inherits(covariates, "formula") && length(covariates) == 2L) {
    joined <- stats::as.formula(call("~", call("+", covariates[[2L]], terms)), env = environment(covariates) %||% env)
    return(joined)
  }
  given <- covariate_matrix(covariates, NULL)
  frame <- if (is.data.frame(given$frame)) given$frame
           else stats::setNames(as.data.frame(given$frame), term_name(given$labels))
  labels <- vapply(conditions, formula_label, character(1))
  values <- lapply(conditions, formula_value, data = data, env = env, arg = "formula")
  names(values) <- labels
  n <- if (is.data.frame(data)) nrow(data) else NROW(values[[1L]])
  if (table_rows(frame) != n) stop_covariate_rows(table_rows(frame), n, if (is.data.frame(data)) "'data'" else "'formula'")
  for (label in labels) frame[[label]] <- values[[label]]
  frame
}
