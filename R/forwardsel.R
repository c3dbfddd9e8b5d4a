# forwardsel(): forward selection of explanatory variables through the compiled library.

# How far above the global adjusted R squared a model must be to count as exceeding
# it: a model that equals the global one up to rounding does not.
global_tolerance <- sqrt(.Machine$double.eps)

forwardsel <- function(Y, X, nperm = 999, alpha = 0.05, K = ncol(X), R2thresh = 0.99,
                       adjR2thresh = "global", R2more = 0.001, dfextra = 0,
                       centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                       verbose = TRUE, threads = getOption("varsift.threads")) {
  call <- match.call()
  tables <- check_tables(Y, X)
  n <- nrow(tables$Y)
  nperm <- check_count(nperm, "nperm", 0L)
  alpha <- check_number(alpha, "alpha", 0, 1)
  K_given <- !missing(K)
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
                verbose = verbose)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  threads <- check_threads(threads)
  with_threads(threads, select_prepared(call, tables, n, nperm, alpha, K, K_given, R2thresh,
                                        adjR2thresh, global, R2more, dfextra, centerY, scaleY,
                                        centerX, scaleX, verbose))
}

# The selection once the arguments are checked, with the thread count in place.
select_prepared <- function(call, tables, n, nperm, alpha, K, K_given, R2thresh, adjR2thresh,
                            global, R2more, dfextra, centerY, scaleY, centerX, scaleX, verbose) {
  prep <- prepare_tables(tables, centerY, scaleY, centerX, scaleX)
  m <- prep$m
  p <- ncol(prep$Y)
  # K above the number of candidates changes nothing (every variable is chosen first),
  # so it reaches the library capped at m.
  if (!K_given) K <- m
  K_run <- as.integer(min(K, m))
  library_Y <- narrow_response(prep$Y, centerY && centerX)
  check_memory(n, m, ncol(library_Y), min(K_run, n - 1L), thread_count(), nperm)
  rows <- list(X = prep$x_rows, Y = as.double(t(library_Y)), n = n, m = m, p = ncol(library_Y))

  global_model <- NULL
  threshold <- if (global) {
    global_model <- global_fit(rows)
    if (global_model$saturated) {
      warning(sprintf(paste0("adjR2thresh = \"global\": the model with all of 'X' (rank %d) leaves no ",
                             "residual degrees of freedom with %d rows, so its adjusted R squared is ",
                             "undefined; the adjusted R squared rule is turned off"),
                      global_model$rank, n), call. = FALSE)
      Inf
    } else {
      global_model$adjR2 + global_tolerance
    }
  } else {
    as.double(adjR2thresh)
  }

  settings <- list(nperm = nperm, K = K_run, R2thresh = R2thresh, adjR2thresh = threshold,
                   R2more = R2more, dfextra = dfextra, alpha = alpha)
  run <- with_console_capture(call_library(rows, settings), show = verbose)
  selection <- read_selection(run, prep, rows, settings, global)

  steps <- selection$steps
  result <- data.frame(
    variable = prep$names[steps$order],
    column = prep$columns[steps$order],
    R2 = diff(c(0, steps$R2cum)),
    R2cum = steps$R2cum,
    adjR2cum = steps$adjR2cum,
    F = steps$F,
    pvalue = steps$pvalue,
    stringsAsFactors = FALSE
  )
  structure(
    result,
    class = c("varsift_selection", "data.frame"),
    call = call,
    parameters = list(nperm = nperm, alpha = alpha, K = K, R2thresh = R2thresh,
                      adjR2thresh = if (global) "global" else as.double(adjR2thresh),
                      adjR2limit = threshold, R2more = R2more, dfextra = dfextra,
                      centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX),
    nperm = nperm,
    candidates = m,
    nobs = n,
    nresp = p,
    reduced = if (ncol(library_Y) < p) ncol(library_Y),
    dropped = prep$dropped,
    global = if (is.null(global_model)) NULL
             else global_model[c("R2", "adjR2", "rank", "saturated")],
    stop = selection$stop,
    tried = selection$tried
  )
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
  stop_lines <- grep("^Procedure stopped", run$lines, value = TRUE)
  # The library writes the steps it completed in order; the alpha rule sets its step's
  # column back to 0, and cells of steps that never ran stay 0.
  completed <- sum(cumprod(out$order != 0L))
  step_table <- function(cells, source = out) {
    data.frame(order = source$order[cells], R2cum = source$R2cum[cells],
               adjR2cum = source$adjR2cum[cells], F = source$Fvalue[cells],
               pvalue = source$pvalue[cells])
  }
  steps <- step_table(seq_len(completed))
  tried <- NULL
  rule <- character()
  has_line <- function(pattern) any(grepl(pattern, stop_lines, fixed = TRUE))

  if (has_line("(alpha criteria)")) {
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
  list(steps = steps, stop = list(rule = rule, message = message), tried = tried)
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
             adjR2cum = 1 - ((1 - R2) * (n - 1)) / (n - step - 1),
             F = (R2 - R2prev) / ((1 - R2) / (n - (step + settings$dfextra) - 1)),
             pvalue = NA_real_)
}
