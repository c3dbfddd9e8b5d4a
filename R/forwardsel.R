# forwardsel(): forward selection of explanatory variables through the compiled library.

# How far above the global adjusted R squared a model must be to count as exceeding
# it: a model that equals the global one up to rounding does not.
global_tolerance <- sqrt(.Machine$double.eps)

forwardsel <- function(Y, ...) UseMethod("forwardsel")

forwardsel.default <- function(Y, X, nperm = 999, alpha = 0.05, K = ncol(X), R2thresh = 0.99,
                               adjR2thresh = "global", R2more = 0.001, dfextra = 0,
                               centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                               verbose = TRUE, threads = getOption("varsift.threads"),
                               globaltest = TRUE, covariates = NULL, na.action = na.fail, ...) {
  call <- match.call()
  reject_extra_arguments(...)
  design <- design_default(Y, X, covariates, na.action)
  # K reaches the checks only when given: its default is every candidate left after the
  # preprocessing.
  select_design(call, design, nperm = nperm, alpha = alpha, K = if (!missing(K)) K,
                K_given = !missing(K), R2thresh = R2thresh, adjR2thresh = adjR2thresh,
                R2more = R2more, dfextra = dfextra, centerY = centerY, scaleY = scaleY,
                centerX = centerX, scaleX = scaleX, verbose = verbose, threads = threads,
                globaltest = globaltest)
}

forwardsel.formula <- function(formula, data = NULL, subset, na.action = na.fail,
                               covariates = NULL, ...) {
  call <- match.call()
  caller <- parent.frame()
  design <- design_formula(formula, data, na.action, covariates, caller,
                           model_frame_call(match.call(expand.dots = FALSE)))
  select_design(call, design, ...)
}

# The model.frame() call of a formula method, as lm() makes it: the formula, data and
# subset as the caller wrote them, evaluated in the caller's frame.
model_frame_call <- function(call) {
  call[c(1L, match(c("formula", "data", "subset"), names(call), 0L))]
}

# Arguments the default method does not know stop the call (a generic's `...` would
# otherwise swallow a misspelt name).
reject_extra_arguments <- function(...) {
  extra <- list(...)
  if (length(extra)) {
    shown <- names(extra)
    shown[is.null(shown) | shown == ""] <- "(unnamed)"
    stop(sprintf("unused argument%s: %s", if (length(extra) == 1L) "" else "s",
                 paste(shown, collapse = ", ")), call. = FALSE)
  }
}

# The checks of every argument, then the selection with the thread count in place.
select_design <- function(call, design, nperm = 999, alpha = 0.05, K = NULL, R2thresh = 0.99,
                          adjR2thresh = "global", R2more = 0.001, dfextra = 0,
                          centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                          verbose = TRUE, threads = getOption("varsift.threads"),
                          globaltest = TRUE, K_given = !missing(K)) {
  tables <- check_tables(design$Y, design$X)
  n <- nrow(tables$Y)
  nperm <- check_count(nperm, "nperm", 0L)
  alpha <- check_number(alpha, "alpha", 0, 1)
  if (K_given) K <- check_count(K, "K", 1L)
  R2thresh <- check_number(R2thresh, "R2thresh", 0)
  global <- identical(adjR2thresh, "global")
  if (!global && !(is_single_number(adjR2thresh) && adjR2thresh >= 0)) {
    stop_arg("adjR2thresh", sprintf("must be \"global\" or a single number >= 0, not %s",
                                    describe_value(adjR2thresh)))
  }
  R2more <- check_number(R2more, "R2more", 0)
  dfextra <- check_count(dfextra, "dfextra", 0L)
  if (dfextra > 0L && dfextra > n - 3L) {
    stop_arg("dfextra", sprintf("must leave residual degrees of freedom: with %d rows it can be at most %d, not %d",
                                n, max(n - 3L, 0L), dfextra))
  }
  flags <- list(centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX,
                verbose = verbose, globaltest = globaltest)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  Z <- check_covariates(design$Z, n)
  threads <- check_threads(threads)
  with_threads(threads, select_prepared(call, design, tables, Z, n, nperm, alpha, K, K_given,
                                        R2thresh, adjR2thresh, global, R2more, dfextra, centerY,
                                        scaleY, centerX, scaleX, verbose, globaltest))
}

# The selection once the arguments are checked, with the thread count in place.
select_prepared <- function(call, design, tables, Z, n, nperm, alpha, K, K_given, R2thresh,
                            adjR2thresh, global, R2more, dfextra, centerY, scaleY, centerX,
                            scaleX, verbose, globaltest) {
  prep <- prepare_tables(tables, centerY, scaleY, centerX, scaleX)
  prep <- partial_out(prep, Z, design$Z_labels, centerX, scaleX)
  r <- prep$covariates$rank
  check_covariate_room(n, r, dfextra)
  m <- prep$m
  p <- ncol(prep$Y)
  # K above the number of candidates changes nothing (every variable is chosen first),
  # so it reaches the library capped at m.
  if (!K_given) K <- m
  K_run <- as.integer(min(K, m))
  library_Y <- narrow_response(prep$Y, centerY && centerX)
  check_memory(n, m, ncol(library_Y), min(K_run, n - 1L), thread_count(), nperm)
  rows <- list(X = prep$x_rows, Y = as.double(t(library_Y)), n = n, m = m, p = ncol(library_Y))

  global_model <- if (global || globaltest) global_model_of(rows, prep$covariates, globaltest, nperm)
  gate <- if (globaltest) global_gate(global_model, n, alpha, nperm)
  early <- NULL
  threshold <- if (global) NA_real_ else as.double(adjR2thresh)
  if (!is.null(gate$stop)) {
    early <- gate$stop
  } else if (global) {
    threshold <- global_threshold(global_model, n)
    if (!is.na(global_model$adjR2) && global_model$adjR2 <= 0) {
      early <- list(rule = "global", message = sprintf(
        "Nothing to select: the model with all of X explains no more than chance (adjusted R2 = %s, at or below 0)",
        format(global_model$adjR2, digits = 4)))
    }
  }

  dfextra_run <- dfextra + r
  if (is.null(early)) {
    # With covariates the adjusted R squared counts their degrees of freedom, which the
    # library's own does not: that rule is applied here, on the library's steps.
    after <- r > 0L && is.finite(threshold)
    settings <- list(nperm = nperm, K = K_run, R2thresh = R2thresh,
                     adjR2thresh = if (after) Inf else threshold, R2more = R2more,
                     dfextra = dfextra_run, alpha = alpha, covariate_rank = r,
                     adjusted_rule = if (after) threshold)
    run <- with_console_capture(call_library(rows, settings), show = verbose && !after)
    selection <- read_selection(run, prep, rows, settings, global)
    if (verbose && after) writeLines(selection$lines)
  } else {
    if (verbose) writeLines(early$message)
    selection <- list(steps = data.frame(order = integer(), R2cum = numeric(), adjR2cum = numeric(),
                                         F = numeric(), pvalue = numeric()),
                      stop = early, tried = NULL)
  }

  steps <- selection$steps
  result <- data.frame(
    variable = prep$names[steps$order],
    column = original_columns(design, prep$columns[steps$order]),
    R2 = diff(c(0, steps$R2cum)),
    R2cum = steps$R2cum,
    adjR2cum = steps$adjR2cum,
    F = steps$F,
    pvalue = steps$pvalue,
    stringsAsFactors = FALSE
  )
  tried <- selection$tried
  if (!is.null(tried)) tried$column <- original_columns(design, tried$column)
  structure(
    result,
    class = c("varsift_selection", "data.frame"),
    call = call,
    parameters = list(nperm = nperm, alpha = alpha, K = K, R2thresh = R2thresh,
                      adjR2thresh = if (global) "global" else as.double(adjR2thresh),
                      adjR2limit = threshold, R2more = R2more, dfextra = dfextra,
                      centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX,
                      globaltest = globaltest),
    nperm = nperm,
    candidates = m,
    nobs = n,
    nresp = p,
    reduced = if (ncol(library_Y) < p) ncol(library_Y),
    dropped = prep$dropped,
    global = if (is.null(global_model)) NULL
             else global_model[c("R2", "adjR2", "rank", "saturated")],
    globaltest = gate$result,
    covariates = if (r > 0L) prep$covariates[c("names", "rank", "R2", "adjR2")],
    stop = selection$stop,
    tried = tried,
    na.action = design$na_action,
    model = list(response = design$response, covariates = design$Z_labels,
                 terms = stats::setNames(selection_terms(design, prep, steps$order),
                                         prep$names[steps$order]),
                 env = design$env)[c(if (!is.null(design$env)) c("response", "env"), "covariates", "terms")]
  )
}

# Column numbers of the prepared X back in the X the user gave: for factors expanded
# into indicators, the number of the factor.
original_columns <- function(design, columns) {
  if (is.null(design$source)) columns else as.integer(design$source[columns])
}

# The formula terms of the candidates `chosen` (numbered as the library saw them).
selection_terms <- function(design, prep, chosen) {
  columns <- prep$columns[chosen]
  if (is.null(design$terms)) formula_name(prep$all_names[columns]) else design$terms[columns]
}

# The model with all of X given the covariates: its R squared and rank, and with the
# global test its F and p-value. When X cannot reach saturation the test alone gives
# the fit; otherwise the fit comes first, so that a saturated model draws nothing.
global_model_of <- function(rows, covariates, test, nperm) {
  n <- rows$n
  r <- covariates$rank
  unsaturated <- rows$m + r <= n - 2L
  model <- if (test && unsaturated) gate_test(rows, nperm, covariates) else global_fit(rows)
  rank <- as.integer(model$rank)
  out <- list(R2 = model$R2, rank = rank, adjR2 = adjusted_R2(model$R2, n, rank, r),
              saturated = n - rank - r - 1 < 1, covariate_rank = r)
  if (test && !out$saturated) {
    if (is.null(model$pvalue)) model <- gate_test(rows, nperm, covariates)
    out$test <- list(R2 = model$R2, adjR2 = out$adjR2, F = model$F, df1 = rank,
                     df2 = as.integer(model$df2), pvalue = model$pvalue, nperm = nperm)
  }
  out
}

# The global test run by forwardsel(): its errors (an interrupt, memory) are those of
# the call the user made.
gate_test <- function(rows, nperm, covariates) {
  tryCatch(global_permutation_test(rows, nperm, covariates), error = function(e) {
    stop(sub("^globaltest:", "forwardsel:", conditionMessage(e)), call. = FALSE)
  })
}

# The global test as a gate: its result, and a stop when it is not significant.
global_gate <- function(model, n, alpha, nperm) {
  if (model$saturated) {
    warning(sprintf(paste0("globaltest = TRUE: the model with all of 'X' (rank %d) leaves no residual ",
                           "degrees of freedom with %d rows, so it cannot be tested; the selection ",
                           "runs without the global test"), model$rank, n), call. = FALSE)
    return(list(result = list(tested = FALSE, rank = model$rank)))
  }
  result <- c(list(tested = TRUE), model$test)
  stop <- if (result$pvalue > alpha) {
    list(rule = "global", message = sprintf(
      "Nothing selected: the global test of the model with all of X is not significant (p-value = %s > alpha = %s)",
      format(result$pvalue, digits = 4), format(alpha)))
  }
  list(result = result, stop = stop)
}

# The threshold of the double stopping criterion: the global adjusted R squared, above
# which a model must be by more than rounding to count as exceeding it.
global_threshold <- function(model, n) {
  if (model$saturated) {
    warning(sprintf(paste0("adjR2thresh = \"global\": the model with all of 'X' (rank %d) leaves no ",
                           "residual degrees of freedom with %d rows, so its adjusted R squared is ",
                           "undefined; the adjusted R squared rule is turned off"),
                    model$rank, n), call. = FALSE)
    return(Inf)
  }
  model$adjR2 + global_tolerance
}

# One call of the library's entry point, forwardsel, on both tables row after row as
# the library reads them (R stores them column after column, hence `rows`, made once).
# The package's compiled glue hands the library pointers to these vectors, as .C
# would, without copying them. Inf is a valid threshold (a rule turned off), so the
# call must let it through; the tables themselves were checked to be finite.
call_library <- function(rows, settings) {
  .Call(C_forward_selection, rows$X, rows$Y, as.integer(c(rows$n, rows$m, rows$p)),
        as.integer(c(settings$nperm, settings$K, settings$dfextra)),
        as.double(c(settings$R2thresh, settings$adjR2thresh, settings$R2more, settings$alpha)))
}

# Evaluates `expr` with the console sent into a text connection, and also to the
# screen when `show` is TRUE, so that the library's lines appear as they are printed
# and can be read afterwards. The sink is removed on every exit, errors included.
with_console_capture <- function(expr, show) {
  con <- textConnection(NULL, "w")
  depth <- sink.number()
  sink(con, split = show)
  on.exit({
    while (sink.number() > depth) sink()
    close(con)
  })
  value <- expr
  sink()
  list(value = value, lines = textConnectionValue(con))
}

# Turns the library's output cells and console lines into the accepted steps, the stop
# rule and the variable tried last but not accepted.
read_selection <- function(run, prep, rows, settings, global) {
  out <- run$value
  r <- settings$covariate_rank
  stop_lines <- grep("^Procedure stopped", run$lines, value = TRUE)
  # The library writes the steps it completed in order; the alpha rule sets its step's
  # column back to 0, and cells of steps that never ran stay 0.
  completed <- sum(cumprod(out$order != 0L))
  step_table <- function(cells, source = out) {
    steps <- data.frame(order = source$order[cells], R2cum = source$R2cum[cells],
                        adjR2cum = source$adjR2cum[cells], F = source$Fvalue[cells],
                        pvalue = source$pvalue[cells])
    # With covariates the adjusted R squared counts their rank too.
    if (r > 0L) steps$adjR2cum <- adjusted_R2(steps$R2cum, rows$n, cells, r)
    steps
  }
  steps <- step_table(seq_len(completed))
  tried <- NULL
  rule <- character()
  has_line <- function(pattern) any(grepl(pattern, stop_lines, fixed = TRUE))
  lines <- run$lines
  crossing <- if (!is.null(settings$adjusted_rule)) {
    which(steps$adjR2cum > settings$adjusted_rule)[1L]
  } else NA

  if (!is.na(crossing)) {
    # The adjusted R squared rule, applied after the run: the steps up to the one that
    # crossed the threshold, and the closing lines the library prints at that step.
    ended <- steps[crossing, ]
    report <- closing_report(ended, crossing, rows$n, settings)
    rule <- report$rules
    rule[rule == "adjR2thresh" & global] <- "global"
    if (global) {
      tried <- ended
      steps <- steps[seq_len(crossing - 1L), ]
    } else {
      steps <- steps[seq_len(crossing), ]
    }
    testing <- which(grepl("^Testing variable", lines))
    lines <- c(lines[seq_len(testing[crossing])], report$lines)
    stop_lines <- report$lines
  } else if (has_line("(alpha criteria)")) {
    rule <- "alpha"
    tried <- step_table(completed + 1L)
    tried$order <- tried_variable(rows, steps$order, tried$R2cum)$column
  } else if (has_line("(R2more criteria)")) {
    rule <- "R2more"
    tried <- tried_step(rows, steps, settings)
  } else {
    if (has_line("(K criteria)")) rule <- c(rule, "K")
    if (has_line("rows minus one")) rule <- c(rule, "rows")
    if (has_line("(R2thresh criteria)")) rule <- c(rule, "R2thresh")
    if (has_line("(adjR2thresh criteria)")) {
      rule <- c(rule, if (global) "global" else "adjR2thresh")
      # The double stopping criterion keeps the selection below the adjusted R squared
      # of the model with all of X: the variable that takes it past is not accepted.
      if (global && completed >= 1L && steps$adjR2cum[completed] > settings$adjR2thresh) {
        tried <- steps[completed, ]
        steps <- steps[seq_len(completed - 1L), ]
      }
    }
  }
  message <- sub("\\s+$", "", stop_lines)
  if (!length(rule)) {
    # The library ends without a line when every variable is in the model, or when
    # nothing is left to explain (no candidate explains any of the response).
    if (completed == prep$m) {
      rule <- "all"
      message <- sprintf("Every candidate variable was selected (%d variables)", completed)
    } else {
      rule <- "nothing"
      message <- "Nothing left to explain: no candidate variable explains any of the response"
    }
  }
  if (!is.null(tried)) {
    tried <- data.frame(variable = prep$names[tried$order],
                        column = prep$columns[tried$order],
                        R2 = tried$R2cum - sum(tail(steps$R2cum, 1L)),
                        R2cum = tried$R2cum, adjR2cum = tried$adjR2cum,
                        F = tried$F, pvalue = tried$pvalue, stringsAsFactors = FALSE)
  }
  rownames(steps) <- NULL
  list(steps = steps, stop = list(rule = rule, message = message), tried = tried,
       lines = lines)
}

# The lines the library's closing report prints after step `c`, in its order and
# format, with the adjusted R squared that counts the covariates; and the rules they
# stand for.
closing_report <- function(step, c, n, settings) {
  holds <- c(K = settings$K < c + 1, rows = n <= c + 1, R2thresh = step$R2cum > settings$R2thresh,
             adjR2thresh = TRUE)
  lines <- c(K = "Procedure stopped (K criteria)",
             rows = paste("Procedure stopped: number of variables included equals number of rows minus one.",
                          "All is explained ! Redo your analysis with other parameters."),
             R2thresh = sprintf("Procedure stopped (R2thresh criteria) R2cum = %f with %d variables (superior to %f)",
                                step$R2cum, c, settings$R2thresh),
             adjR2thresh = sprintf("Procedure stopped (adjR2thresh criteria) adjR2cum = %f with %d variables (superior to %f)",
                                   step$adjR2cum, c, settings$adjusted_rule))
  list(rules = names(holds)[holds], lines = unname(lines[holds]))
}

# The step the gain rule stopped: the variable the library would have added, with the
# R squared of its model and the adjusted R squared and F the library would have
# recorded (the same formulas); no test was run, so no p-value.
tried_step <- function(rows, steps, settings) {
  step <- nrow(steps) + 1L
  best <- tried_variable(rows, steps$order, NA_real_)
  R2 <- best$R2
  n <- rows$n
  R2prev <- if (nrow(steps)) steps$R2cum[nrow(steps)] else 0
  data.frame(order = best$column, R2cum = R2,
             adjR2cum = if (settings$covariate_rank > 0L) adjusted_R2(R2, n, step, settings$covariate_rank)
                        else 1 - ((1 - R2) * (n - 1)) / (n - step - 1),
             F = (R2 - R2prev) / ((1 - R2) / (n - (step + settings$dfextra) - 1)),
             pvalue = NA_real_)
}
