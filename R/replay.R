# A selection made again from its call: its arguments evaluated again where the caller
# stands, as update() does, and turned into the design of the selection (its response,
# its expanded candidates, its covariates, the rows it used after subset and
# na.action), checked to be the data it was made from. stability() resamples that
# design; partition() takes a selection's chosen columns from it.

# The arguments a selection's call may hold besides its settings, by form.
data_argument_names <- list(formula = c("formula", "data", "subset", "na.action", "covariates", "candidates", "scope"),
                            default = c("Y", "X", "covariates", "na.action", "candidates"))

# The design, the settings and the candidates of the selection `x`, from its call with
# the arguments in `overrides` (unevaluated, from the dots of stability()) put in place
# of its own. Every argument is evaluated in `envir`; one that cannot be, or data that
# no longer give the selection's rows and candidates, stop with an error that names
# `arg` (the argument that holds the selection in the call of `caller`) and says why.
# Only resamples need row orders that follow their rows: partition() takes a selection
# made with a matrix of them.
selection_inputs <- function(x, overrides, envir, arg = "x", caller = "stability") {
  resampled <- identical(caller, "stability")
  call <- attr(x, "call")
  replayed <- replayed_arguments(call, overrides, envir, arg, caller, resampled)
  values <- replayed$values
  made <- remade_design(replayed, envir, arg)
  settings <- selection_settings(values[intersect(names(values), selection_argument_names)])
  settings$verbose <- FALSE
  settings$progress <- FALSE
  design <- made$design
  tables <- made$tables
  if (resampled && is.matrix(settings$permutations)) {
    stop_arg("x", paste0("was selected with a matrix of row orders (permutations =), which cannot follow the rows ",
                         "of a resample: give a how() design, or permutations = NULL for free permutations"))
  }
  candidates <- design_candidates(design, tables, attr(x, "dropped"))
  check_same_data(x, design, tables, candidates, settings, arg, caller, resampled)
  # What a resample needs of the design besides the tables: the covariates and the names
  # of its terms. The formula's environment stays here: a task carries no environment
  # of the caller.
  # The rows' names in the data of the call, for partition() to match them with its response's.
  row_names <- if (replayed$form == "formula") own_row_names(values$data) else own_row_names(values$Y) %||% own_row_names(values$X)
  row_names <- keep_rows(row_names, design$rows)
  design$env <- NULL
  design$Y <- NULL
  design$X <- NULL
  # The arguments as evaluated stay too, for the methods that read the terms' own
  # values (their factor levels, the statistics of poly() and scale()).
  list(design = design, tables = tables, settings = settings, candidates = candidates, call = call,
       threads_given = "threads" %in% replayed$given, row_names = row_names, form = replayed$form, values = values)
}

# The arguments of the selection's call, with those in `overrides` in place of its own,
# evaluated in `envir`: list(form, values, subset, given), `subset` left unevaluated and
# `given` the names of the overrides.
replayed_arguments <- function(call, overrides, envir, arg, caller, resampled) {
  args <- as.list(call)[-1L]
  form <- if ("formula" %in% names(args)) "formula" else "default"
  allowed <- c(data_argument_names[[form]], selection_argument_names)
  check_dot_names(overrides, allowed)
  if (!is.null(names(args)) && any(names(args) == "")) {
    stop_arg(arg, "has a call with unnamed arguments that cannot be matched to forwardsel()'s")
  }
  given <- names(overrides)
  for (name in given) args[name] <- list(overrides[[name]])
  # subset is an expression of the data's columns: it stays unevaluated, as in the call.
  subset <- args$subset
  args$subset <- NULL
  values <- list()
  for (name in names(args)) {
    expression <- args[[name]]
    value <- tryCatch(eval(expression, envir), error = function(e) {
      remedy <- if (resampled) sprintf(", or give %s = to stability()", name) else ""
      stop_arg(arg, sprintf(paste0("was selected from data that cannot be found here: its argument %s = %s gives ",
                                   "\"%s\"; call %s() where forwardsel() was called%s"),
                            name, paste(deparse(expression, width.cutoff = 60L, nlines = 1L), collapse = " "),
                            conditionMessage(e), caller, remedy))
    })
    values[name] <- list(value)
  }
  list(form = form, values = values, subset = subset, given = given)
}

# The design and the checked tables that the replayed arguments make, as forwardsel()
# makes them; an error of either names `arg`.
remade_design <- function(replayed, envir, arg) {
  values <- replayed$values
  tryCatch(suppressWarnings({
    design <- if (replayed$form == "formula") {
      scoped_design(values$formula, values$scope, values$data, replayed$subset, values$na.action %||% na.fail,
                    values$covariates, envir, check_candidates(values$candidates %||% "terms"))
    } else {
      if (is.null(values$Y) || is.null(values$X)) stop_arg(arg, "has a call without its Y and X")
      design_default(values$Y, values$X, values$covariates, values$na.action %||% na.fail,
                     check_candidates(values$candidates %||% "terms"))
    }
    tables <- check_tables(design$Y, design$X)
    list(design = design, tables = tables)
  }), error = function(e) {
    stop_arg(arg, sprintf("was selected from data that cannot be made again here: %s", conditionMessage(e)))
  })
}

# The data found again are those the selection was made from: its rows, its count of
# candidates, the variables it chose among them and the fingerprints of its tables;
# else an error that names `arg` and says what differs.
check_same_data <- function(x, design, tables, candidates, settings, arg, caller, resampled) {
  n <- table_rows(tables$Y)
  differ <- if (n != attr(x, "nobs")) {
    sprintf("they have %s where the selection used %d", plural(n, "row"), attr(x, "nobs"))
  } else if (nrow(candidates) != attr(x, "candidates")) {
    sprintf("they have %s where the selection had %d", plural(nrow(candidates), "candidate variable"), attr(x, "candidates"))
  } else if (!all(candidate_key(x$variable, x$column) %in% candidate_key(candidates$variable, candidates$column))) {
    "the variables the selection chose are not among their candidates"
  } else {
    changed_tables(attr(x, "checksum"), selection_checksum(design, settings$threads))
  }
  if (!is.null(differ)) {
    remedy <- if (resampled) "give the data of the selection to stability(), such as data = or Y = and X ="
              else sprintf("make the selection again on these data, or call %s() where its own are found", caller)
    stop_arg(arg, sprintf("was selected from other data than those found here (%s): %s", differ, remedy))
  }
}

# The candidates of a design that its constant columns (`dropped`, by name) leave: a
# term of several columns stays while one of them does.
design_candidates <- function(design, tables, dropped) {
  all_columns <- original_columns(design, seq_len(ncol(tables$X)))
  kept <- !(tables$X_names %in% dropped)
  if (is.null(design$term_of)) {
    return(data.frame(variable = tables$X_names[kept], column = all_columns[kept], stringsAsFactors = FALSE))
  }
  term_kept <- tapply(kept, design$term_of, any)
  first <- !duplicated(design$term_of)
  data.frame(variable = design$term_names[design$term_of[first]][term_kept], column = all_columns[first][term_kept],
             stringsAsFactors = FALSE)
}

# Which tables hold other values than when the selection was made, in words, or NULL.
# (A selection made before checksums were kept has none to compare.)
changed_tables <- function(recorded, found) {
  if (is.null(recorded)) return(NULL)
  differ <- names(found)[!vapply(names(found), function(t) identical(recorded[[t]], found[[t]]), logical(1))]
  if (!length(differ)) return(NULL)
  words <- c(Y = "the response", X = "the candidates", covariates = "the covariates")[differ]
  sprintf("the values of %s differ from those the selection was made from", paste(words, collapse = " and "))
}

# Identifies a candidate by its name and its column in the data given: the (Y, X) form
# may give two columns one name, and a factor's indicators share one column.
candidate_key <- function(variable, column) paste(column, variable, sep = "\r")

# ---------------------------------------------------------------------------------
# The checksum of the tables a selection was made from, so that the selection made
# again can tell data that have changed since from the same data found again.

# A fingerprint of each of the design's tables (response, candidates, covariates), on
# the call's `threads` (the count changes no fingerprint).
selection_checksum <- function(design, threads) {
  list(Y = table_fingerprint(design$Y, threads), X = table_fingerprint(design$X, threads),
       covariates = table_fingerprint(design$Z, threads))
}

# A fingerprint of a table's cells (a vector, matrix, data frame or dist) as doubles, with
# the codes and level labels of its factor or character columns: names and other
# attributes are compared apart. Computed in compiled code from the cells in place, since
# every selection records one.
table_fingerprint <- function(table, threads = thread_count()) {
  if (is.null(table)) return(NULL)
  columns <- if (is.data.frame(table)) unclass(table) else list(table)
  plain <- vapply(columns, function(column) (is.numeric(column) || is.logical(column)) && !is.factor(column), logical(1))
  coded <- lapply(columns[!plain], function(column) {
    column <- factor(column)
    list(as.integer(column), levels(column))
  })
  compiled(C_fingerprint, unname(columns[plain]), if (length(coded)) unlist(coded, recursive = FALSE, use.names = FALSE) else list(),
           as.integer(threads))
}
