# forwardsel(): forward selection of explanatory variables through the compiled library.

# How far above the global adjusted R squared a model must be to count as exceeding
# it: a model that equals the global one up to rounding does not.
global_tolerance <- sqrt(.Machine$double.eps)

forwardsel <- function(Y, ...) UseMethod("forwardsel")

forwardsel.default <- function(Y, X, nperm = 999, alpha = 0.05, K = ncol(X), R2thresh = 0.99,
                               adjR2thresh = "global", R2more = 0.001, dfextra = 0,
                               centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                               verbose = TRUE, threads = getOption("varsift.threads"),
                               globaltest = TRUE, covariates = NULL, na.action = na.fail,
                               permutations = NULL, add = "lingoes", candidates = c("terms", "columns"),
                               direction = c("forward", "backward", "both"), alpha_out = 0.1,
                               choose = c("adjR2", "pvalue"), ...) {
  call <- user_call(match.call(), "forwardsel")
  # (match.call(), missing() and parent.frame() mean this call's inside the promise.)
  on_behalf_of(call, if (missing(X)) {
    without_X(Y, as.list(match.call())[-1L], parent.frame(), "forwardsel")
  } else {
    check_dot_names(match.call(expand.dots = FALSE)$..., character())
    force_given(setdiff(intersect(names(call), names(formals(forwardsel.default))), "Y"))
    candidates <- check_candidates(candidates)
    covariates <- named_covariates(covariates, substitute(covariates))
    design <- design_default(Y, X, covariates, na.action, candidates)
    tables <- check_tables(design$Y, design$X)
    select_design(call, design, tables, selection_settings(given_settings(call, selection_argument_names)))
  })
}

forwardsel.formula <- function(formula, data = NULL, subset, na.action = na.fail,
                               covariates = NULL, candidates = c("terms", "columns"), scope = NULL, ...) {
  call <- user_call(match.call(), "forwardsel")
  on_behalf_of(call, {
    dots <- match.call(expand.dots = FALSE)$...
    check_dot_names(dots, selection_argument_names)
    force_given(intersect(names(call), c("data", "na.action", "candidates", "scope")))
    candidates <- check_candidates(candidates)
    expression <- substitute(covariates)
    covariates <- named_covariates(evaluated_covariates(covariates, expression), expression)
    design <- scoped_design(formula, scope, data, if (!missing(subset)) substitute(subset), na.action,
                            covariates, parent.frame(), candidates)
    tables <- check_tables(design$Y, design$X)
    select_design(call, design, tables, dot_settings(selection_settings, names(dots), ...))
  })
}

# The table form called without X: a fitted model is analysed as its call and class
# say (analyse_fit()); anything else is an error that names X.
without_X <- function(Y, args, env, generic) {
  if (is_model_fit(Y)) return(analyse_fit(Y, args[names(args) != "Y"], env, generic))
  stop_arg("X", sprintf("is missing: give the %s variables, %s(Y, X), a formula, %s(y ~ x1 + x2, data = d), or a fitted model",
                        if (generic == "forwardsel") "candidate" else "explanatory", generic, generic))
}

# The call as the user made it, under the generic's name: forwardsel(...) rather than
# forwardsel.default(...), which is what match.call() gives inside a method.
user_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}

# The covariates argument of a formula method, evaluated; one that cannot be found (a
# column of data given by its bare name) gets an error that names the argument.
evaluated_covariates <- function(covariates, expression) {
  tryCatch(covariates, error = function(e) {
    hint <- if (is.name(expression)) {
      sprintf("; for columns of 'data', write covariates = ~ %s", formula_label(expression))
    } else ""
    stop_arg("covariates", sprintf("cannot be evaluated: %s%s", conditionMessage(e), hint))
  })
}

# A fitted model, which a call records: lm(), glm(), an ordination (see analyse_fit()).
is_model_fit <- function(x) {
  is.object(x) && !is.data.frame(x) && !inherits(x, "dist") && !is.matrix(x) &&
    is.call(tryCatch(stats::getCall(x), error = function(e) NULL))
}

# Whether a factor or a matrix is one candidate ("terms") or each of its columns is
# one ("columns").
check_candidates <- function(candidates) {
  if (identical(candidates, c("terms", "columns"))) return("terms")
  if (is.character(candidates) && length(candidates) == 1L && candidates %in% c("terms", "columns")) return(candidates)
  stop_arg("candidates", sprintf("must be \"terms\" or \"columns\", not %s", describe_value(candidates)))
}

# Covariates given as a bare numeric vector are named by the expression that gave them
# (covariates = pH, or d$pH), as lm() names a term.
named_covariates <- function(covariates, expression) {
  if (!is.numeric(covariates) || is.object(covariates) || !is.null(dim(covariates)) || is.null(expression) ||
      !(is.name(expression) || is.call(expression))) {
    return(covariates)
  }
  label <- formula_label(expression)
  if (nchar(label) > 60L) return(covariates)
  matrix(covariates, ncol = 1L, dimnames = list(names(covariates), label))
}

# The checks that need the rows, then the selection with the thread count in place.
select_design <- function(call, design, tables, settings) {
  n <- table_rows(tables$Y)
  check_room(settings, n)
  Z <- check_covariates(design$Z, n)
  on_behalf_of(call, make_selection(call, design, tables, Z, settings))
}

# The selection once the arguments are checked.
make_selection <- function(call, design, tables, Z, settings) {
  n <- table_rows(tables$Y)
  responses <- response_of(tables, settings)
  tables <- responses$tables
  # What the design decides (the count of permutations among it) the plan holds; the
  # checked settings stay as they were.
  plan <- permutation_plan(settings$permutations, n, design$rows, design$given, settings$nperm, settings$nperm_given,
                           settings$alpha)
  m_given <- ncol(tables$X)
  pays <- narrowing_pays(n, ncol(tables$Y), m_given, plan$nperm, min(if (is.null(settings$K)) m_given else settings$K,
                                                                     m_given, n - 1L), settings$globaltest)
  prep <- prepare_tables(tables, settings, narrow = is.null(Z) && pays && narrowing_fits(n))
  prep <- partial_out(prep, Z, design$Z_labels, settings)
  r <- prep$covariates$rank
  check_covariate_room(n, r, settings$dfextra)
  terms <- candidate_terms(design, prep)
  m <- terms$count
  # K above the number of candidates changes nothing (every variable is chosen first),
  # so it reaches the driver capped at m.
  K <- if (is.null(settings$K)) m else settings$K
  K_run <- as.integer(min(K, m))
  library_Y <- library_response(prep, settings$centerY && settings$centerX, settings$threads, pays)
  # The default count of threads gives way to the memory limit; a count the call chose
  # does not. The plan holds the count the selection runs on.
  k <- widest_model(terms, K_run, n)
  sizes <- memory_terms("'X' and 'Y' are", passed_sizes(n, passed_variables(design, tables), prep$p,
                                                       !is.null(responses$dissimilarity)),
                        model = sprintf("models of up to %s", plural(k, "variable")), smaller = if (K_run > 1L) "a smaller K")
  plan$threads <- as.integer(check_memory(n, prep$m, ncol(library_Y), k, settings$threads, plan$nperm, r,
                                          chosen = settings$threads_given, terms = sizes))
  library_tables <- list(X = prep$X, Y = library_Y, n = n, m = prep$m, p = ncol(library_Y))
  # A unit of progress for the global test, one for each step that may run.
  progress <- if (wants_progress(settings)) call_progress(K_run + settings$globaltest)

  global_model <- global_model_of(library_tables, prep, settings, plan, progress)
  guard <- guard_of(global_model, n, settings)
  gate <- selection_gate(global_model, settings)
  lower <- lower_terms(design, terms)
  selection <- if (is.null(gate$early)) {
    if (directed_selection(settings, terms, lower)) {
      directed_steps(library_tables, prep, terms, settings, plan, K_run, gate$threshold, lower)
    } else {
      drive_selection(library_tables, prep, terms, global_model, settings, plan, K_run, gate$threshold, progress)
    }
  } else {
    if (settings$verbose) writeLines(gate$early$message)
    list(steps = columns_frame(order = integer(), df = integer(), R2cum = numeric(), adjR2cum = numeric(),
                               F = numeric(), pvalue = numeric()),
         stop = gate$early, tried = NULL)
  }
  if (!is.null(progress)) progress$done()
  selection_result(call, design, settings, plan, prep, terms, responses, global_model, gate, selection, guard,
                   K = K, p = prep$p, reduced = ncol(library_Y), lower = lower)
}

# The candidates (their numbers among `terms`) that a scope's lower terms make: in every
# model, never tested.
lower_terms <- function(design, terms) {
  if (!length(design$lower)) return(integer())
  which(original_columns(design, terms$design_columns) %in% design$lower)
}

# The terms of a selection's final model in the order they entered (a scope's lower
# terms first), as rows with the columns of the steps' table: for a forward selection
# its rows; for the other directions, and with terms kept in every model, those of its
# "final" attribute.
final_terms <- function(x) {
  final <- attr(x, "final")
  if (is.null(final)) plain_table(x) else final$terms
}

# What stands before the first step: the global test (its gate), and the adjusted R
# squared that the double stopping criterion sets as the limit (NA when the user gave
# a fixed threshold). `early` is the stop that ends the selection before any step, or
# NULL.
selection_gate <- function(global_model, settings) {
  threshold <- if (settings$global) NA_real_ else settings$adjR2thresh
  early <- NULL
  gate <- NULL
  if (!global_model$saturated && settings$globaltest) gate <- global_gate(global_model, settings$alpha)
  if (!is.null(gate$stop)) {
    early <- gate$stop
  } else if (settings$global && !global_model$saturated) {
    threshold <- global_model$adjR2 + global_tolerance
    if (global_model$adjR2 <= 0) {
      early <- list(rule = "global", message = sprintf(
        "Nothing to select: the model with all of X explains no more than chance (adjusted R2 = %s, at or below 0)",
        format(global_model$adjR2, digits = 4)))
    }
  }
  list(result = gate$result, stopped = !is.null(gate$stop), threshold = threshold, early = early)
}

# The steps of the compiled driver under the package's rules, read back (read_outcome()).
# The driver counts the covariates' rank in every adjusted R squared and in the partial
# F's residual degrees of freedom (with dfextra).
drive_selection <- function(tables, prep, terms, global_model, settings, plan, K_run, threshold, progress = NULL) {
  limits <- list(nperm = plan$nperm, K = K_run, R2thresh = settings$R2thresh,
                 adjR2thresh = if (is.na(threshold)) Inf else threshold, R2more = settings$R2more,
                 dfextra = settings$dfextra + prep$covariates$rank, alpha = settings$alpha, threads = plan$threads)
  rules <- list(term_starts = if (terms$wide) terms$starts, global = settings$global, verbose = settings$verbose,
                progress = if (!is.null(progress)) progress$reporter(function(step) sprintf("step %d", step)))
  run <- select_terms(tables, limits, rules, prep$covariates, plan$source)
  read_outcome(run, terms, global_model)
}

# The result object: one row for each step, and what the print, summary and plot
# methods, formula() and stability() read of the call.
selection_result <- function(call, design, settings, plan, prep, terms, responses, global_model, gate, selection,
                             guard, K, p, reduced, lower = integer()) {
  steps <- selection$steps
  directed <- settings$direction != "forward" || length(lower) > 0L
  final_order <- if (is.null(selection$final)) steps$order[steps$action %||% rep("+", nrow(steps)) != "-"]
                 else selection$final$order
  result <- columns_frame(
    variable = as.character(terms$names[steps$order]),
    column = original_columns(design, terms$design_columns[steps$order]),
    R2 = steps[["R2"]] %||% diff(c(0, steps$R2cum)),
    R2cum = steps$R2cum,
    adjR2cum = steps$adjR2cum,
    F = steps$F,
    pvalue = steps$pvalue,
    df = steps$df
  )
  if (directed) result$action <- steps$action %||% character()
  final <- if (directed) {
    list(terms = columns_frame(variable = as.character(terms$names[final_order]),
                               column = original_columns(design, terms$design_columns[final_order]),
                               df = selection$final$df %||% integer(), kept = final_order %in% lower),
         R2 = selection$final$R2 %||% 0, adjR2 = selection$final$adjR2 %||% 0)
  }
  tried <- selection$tried
  if (!is.null(tried)) tried$column <- original_columns(design, tried$column)
  adjR2_state <- if (!settings$global) "fixed"
                 else if (global_model$saturated) "saturated"
                 else if (gate$stopped) "gate"
                 else if (global_model$adjR2 <= 0) "chance"
                 else "on"
  r <- prep$covariates$rank
  structure(
    result,
    class = c("varsift_selection", "data.frame"),
    call = call,
    parameters = list(nperm = plan$nperm, alpha = settings$alpha, K = K, R2thresh = settings$R2thresh,
                      adjR2thresh = settings$adjR2thresh, adjR2limit = gate$threshold, adjR2state = adjR2_state,
                      R2more = settings$R2more, dfextra = settings$dfextra,
                      centerY = settings$centerY, scaleY = settings$scaleY, centerX = settings$centerX,
                      scaleX = settings$scaleX, globaltest = settings$globaltest, direction = settings$direction,
                      alpha_out = settings$alpha_out, choose = settings$choose),
    nperm = plan$nperm,
    candidates = terms$count,
    candidate_names = terms$names,
    nobs = table_rows(prep$Y),
    nresp = p,
    reduced = if (reduced < p) reduced,
    dropped = prep$dropped,
    global = global_model[c("R2", "adjR2", "rank", "saturated")],
    globaltest = if (settings$globaltest) gate$result %||% list(tested = FALSE, rank = global_model$rank),
    covariates = if (r > 0L) prep$covariates[c("names", "rank", "R2", "adjR2")],
    permutations = plan$design,
    dissimilarity = responses$dissimilarity,
    stop = selection$stop,
    tried = tried,
    warning = guard,
    na.action = design$na_action,
    checksum = selection_checksum(design, settings$threads),
    model = list(response = design$response, frame_response = isTRUE(design$frame_response),
                 covariates = design$Z_labels, terms = selection_terms(design, prep, terms, final_order),
                 env = design$env),
    final = final
  )
}

# The response the library fits: the table given, or for a dissimilarity its principal
# coordinates (corrected as `add` asks), with what the result records of them.
response_of <- function(tables, settings) {
  if (!inherits(tables$Y, "dist")) return(list(tables = tables, dissimilarity = NULL))
  if (settings$scaleY) {
    stop_arg("scaleY", "must be FALSE for a dissimilarity response: its principal coordinates keep their own weights")
  }
  coordinates <- principal_coordinates(tables$Y, settings$add)
  tables$Y <- coordinates$axes
  tables$Y_names <- colnames(coordinates$axes)
  list(tables = tables, dissimilarity = coordinates$summary)
}

# The count of variables the user passed as candidates: a factor is one, however many
# columns it has.
passed_variables <- function(design, tables) {
  if (is.null(design$source)) ncol(tables$X) else length(unique(design$source))
}

# Column numbers of the prepared X back in the X the user gave: for factors expanded
# into indicators, the number of the factor.
original_columns <- function(design, columns) {
  if (is.null(design$source)) columns else as.integer(design$source[columns])
}

# The formula terms of the candidates `chosen` (numbered as the driver saw them), in
# the order of the steps.
selection_terms <- function(design, prep, terms, chosen) {
  columns <- terms$design_columns[chosen]
  if (is.null(design$terms)) formula_name(prep$all_names[columns]) else design$terms[columns]
}

# The model with all of X given the covariates: its R squared, rank and adjusted R
# squared, and with the global test its F and p-value. When X cannot reach saturation
# the test alone gives the fit; otherwise the fit comes first, so that a saturated model
# draws nothing. A model that reproduces Y is an error.
global_model_of <- function(tables, prep, settings, plan, progress = NULL) {
  n <- tables$n
  covariates <- prep$covariates
  r <- covariates$rank
  unsaturated <- !fit_statistics(n, tables$m, r)$saturated
  test <- settings$globaltest
  nperm <- plan$nperm
  reporter <- if (!is.null(progress)) progress$reporter(function(unit) "global test")
  model <- if (test && unsaturated) {
    global_permutation_test(tables, nperm, plan$threads, covariates, plan$source, reporter)
  } else {
    global_fit(tables, plan$threads)
  }
  rank <- as.integer(model$rank)
  fit <- fit_statistics(n, rank, r, model$R2)
  out <- list(R2 = model$R2, rank = rank, adjR2 = fit$adjR2, saturated = fit$saturated, covariate_rank = r)
  if (!out$saturated) {
    check_exact_fit(model$R2, prep)
    if (test) {
      if (is.null(model$pvalue)) model <- global_permutation_test(tables, nperm, plan$threads, covariates, plan$source, reporter)
      out$test <- list(R2 = model$R2, adjR2 = out$adjR2, F = model$F, df1 = rank,
                       df2 = as.integer(model$df2), pvalue = model$pvalue, nperm = nperm)
    }
  }
  out
}

# What guards a selection: the global test and the double stopping criterion both need
# residual degrees of freedom in the model with all of X. Without them the selection
# runs only when the user asked for alpha alone (globaltest = FALSE and a numeric
# adjR2thresh), with a warning that the result carries; otherwise it is an error that
# says why and what can be done.
guard_of <- function(model, n, settings) {
  if (!model$saturated) return(NULL)
  with_covariates <- if (model$covariate_rank > 0L) sprintf(" and covariates of rank %d", model$covariate_rank) else ""
  saturated <- sprintf("the model with all of X (rank %d with %d rows%s) leaves no residual degrees of freedom",
                       model$rank, n, with_covariates)
  if (settings$globaltest || settings$global) {
    stop_arg("X", sprintf(paste0("is saturated: %s, so neither the global test nor the double stopping ",
                                 "criterion can guard the selection. Give fewer candidate variables, or select ",
                                 "on alpha alone with globaltest = FALSE and a numeric adjR2thresh (the result ",
                                 "then carries a warning)"), saturated))
  }
  message <- sprintf(paste0("%s: the selection ran on alpha alone, without the global test or the double ",
                            "stopping criterion, and may admit variables that explain nothing"),
                     sub("^the", "The", saturated))
  warning(message, call. = FALSE)
  message
}

# The global test as a gate: its result, and a stop when it is not significant.
global_gate <- function(model, alpha) {
  result <- c(list(tested = TRUE), model$test)
  stop <- if (result$pvalue > alpha) {
    list(rule = "global", message = sprintf(
      "Nothing selected: the global test of the model with all of X is not significant (p-value = %s > alpha = %s)",
      format(result$pvalue, digits = 4), format(alpha)))
  }
  list(result = result, stop = stop)
}
