# print(), summary(), as.data.frame() and plot() for the results of forwardsel() and
# globaltest().

plain_table <- function(x) {
  attributes(x) <- attributes(x)[c("names", "row.names")]
  class(x) <- "data.frame"
  x
}

# A part of a selection is no longer a selection (its stop rule and counts would not
# describe it): it is a plain data frame.
`[.varsift_selection` <- function(x, ...) plain_table(x)[...]

# The digits of a print: a whole number from 1 to 22, as format() takes them, checked
# before anything is printed.
check_digits <- function(digits) {
  if (!(is_count(digits, 1L) && digits <= 22)) {
    stop_arg("digits", sprintf("must be a single whole number from 1 to 22, not %s", describe_value(digits)))
  }
  as.integer(digits)
}

# One line that says which variable was tried last and why it was left out.
tried_line <- function(x, digits) {
  tried <- attr(x, "tried")
  if (is.null(tried)) return(NULL)
  rule <- attr(x, "stop")$rule
  if ("alpha_out" %in% rule) {
    return(sprintf("Tested for removal and kept: %s (column %d), p-value %s <= alpha_out = %s", tried$variable, tried$column,
                   format(tried$pvalue, digits = digits), format(attr(x, "parameters")$alpha_out)))
  }
  why <- if ("alpha" %in% rule) {
    sprintf("p-value %s > alpha = %s", format(tried$pvalue, digits = digits),
            format(attr(x, "parameters")$alpha))
  } else if ("R2more" %in% rule) {
    sprintf("adds R2 %s < R2more = %s", format(tried$R2, digits = digits),
            format(attr(x, "parameters")$R2more))
  } else {
    sprintf("adjusted R2 %s > global adjusted R2 %s", format(tried$adjR2cum, digits = digits),
            format(attr(x, "global")$adjR2, digits = digits))
  }
  sprintf("Tried but not accepted: %s (column %d), %s", tried$variable, tried$column, why)
}

# The steps with R squared values to a fixed number of decimals, so that the columns
# line up and read alike.
display_table <- function(x, digits) {
  for (column in c("R2", "R2cum", "adjR2cum")) {
    x[[column]] <- formatC(x[[column]], digits = digits, format = "f")
  }
  x$F <- formatC(x$F, digits = max(1L, digits - 1L), format = "f")
  x$pvalue <- format(x$pvalue, digits = digits)
  x
}

# What the response was, in a few words: its columns, or a dissimilarity.
response_text <- function(nresp, dissimilarity) {
  if (is.null(dissimilarity)) plural(nresp, "response column") else "a dissimilarity response"
}

# The lines that say which permutations the tests drew, and how a dissimilarity became
# the response, when either is not the plain case.
design_lines <- function(permutations, dissimilarity, digits) {
  lines <- character()
  if (!is.null(permutations) && !identical(permutations$scheme, "free")) {
    lines <- c(lines, sprintf("Permutations: %s; %s", if (identical(permutations$scheme, "given")) "the row orders given"
                                                       else permutations$scheme,
                              if (isTRUE(permutations$complete)) {
                                paste("complete enumeration of", enumeration_text(permutations))
                              } else sprintf("%s in each test", plural(permutations$nperm, "permutation"))))
  }
  if (!is.null(dissimilarity)) {
    correction <- switch(dissimilarity$correction,
                         none = if (dissimilarity$negative > 0) sprintf(
                           "no correction: %s of negative eigenvalues (%s of the sum of the absolute eigenvalues) left out",
                           plural(dissimilarity$negative, "axis", "axes"), format(dissimilarity$negative_share, digits = digits))
                         else "Euclidean, no correction needed",
                         lingoes = sprintf("corrected by Lingoes' constant %s", format(dissimilarity$constant, digits = digits)),
                         cailliez = sprintf("corrected by Cailliez's constant %s", format(dissimilarity$constant, digits = digits)))
    negative <- if (dissimilarity$correction != "none") {
      sprintf(" (%s negative eigenvalues before, %s of the sum of the absolute eigenvalues)", dissimilarity$negative,
              format(dissimilarity$negative_share, digits = digits))
    } else ""
    lines <- c(lines, sprintf("Response: dissimilarities as %s; %s%s", plural(dissimilarity$axes, "principal coordinate"),
                              correction, negative))
  }
  lines
}

print.varsift_selection <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  final <- attr(x, "final")
  cat(sprintf("%s: %d of %s %s (%s, %s, %s)\n\n", selection_title(x),
              nrow(final_terms(x)), plural(attr(x, "candidates"), "candidate variable"),
              if (is.null(final)) "selected" else "in the final model",
              plural(attr(x, "nobs"), "row"), response_text(attr(x, "nresp"), attr(x, "dissimilarity")),
              plural(attr(x, "nperm"), "permutation")))
  if (nrow(x)) print(display_table(plain_table(x), digits), ...)
  else cat(if (is.null(final)) "No variable was selected.\n" else "No step was taken.\n")
  if (!is.null(final)) {
    cat(if (nrow(x)) "(action: + entered, - left, = a lower term of the scope, kept in every model)\n" else "",
        "Final model: ", if (nrow(final$terms)) paste(final$terms$variable, collapse = " + ") else "no variable",
        sprintf(" (R2 = %s, adjusted R2 = %s)\n", format(final$R2, digits = digits), format(final$adjR2, digits = digits)),
        sep = "")
  }
  stop_rule <- attr(x, "stop")
  cat("\nStop: ", paste(c(stop_rule$message, stop_rule$detail), collapse = "\n      "), "\n", sep = "")
  line <- tried_line(x, digits)
  if (!is.null(line)) cat(line, "\n", sep = "")
  line <- global_test_line(attr(x, "globaltest"), digits)
  if (!is.null(line)) cat(line, "\n", sep = "")
  if (!is.null(attr(x, "covariates"))) {
    cat(sprintf("Given covariates: %s (R squared values are shares of the variance they leave)\n",
                paste(attr(x, "covariates")$names, collapse = ", ")))
  }
  lines <- design_lines(attr(x, "permutations"), attr(x, "dissimilarity"), digits)
  if (length(lines)) cat(paste0(lines, "\n"), sep = "")
  if (!is.null(attr(x, "warning"))) cat("Warning: ", attr(x, "warning"), "\n", sep = "")
  invisible(x)
}

# What the selection was, by its direction.
selection_title <- function(x) {
  switch(attr(x, "parameters")$direction %||% "forward", forward = "Forward selection", backward = "Backward elimination",
         both = "Stepwise selection (both directions)")
}

# One line with the global test that ran before the selection.
global_test_line <- function(test, digits) {
  if (is.null(test)) return(NULL)
  if (!isTRUE(test$tested)) {
    return("Global test: not run (the model with all of X is saturated)")
  }
  paste("Global test:", global_statistics_line(test, digits))
}

summary.varsift_selection <- function(object, ...) {
  structure(list(selection = object, parameters = attr(object, "parameters"),
                 global = attr(object, "global"), dropped = attr(object, "dropped"),
                 covariates = attr(object, "covariates"), na.action = attr(object, "na.action"),
                 call = attr(object, "call")),
            class = "summary.varsift_selection")
}

# What became of the adjusted R squared rule, in a few words.
adjR2_rule_text <- function(par, global, digits) {
  state <- par$adjR2state
  if (is.null(state)) state <- if (identical(par$adjR2thresh, "global")) "on" else "fixed"
  switch(state,
         fixed = format(par$adjR2thresh),
         on = sprintf("\"global\" (adjusted R2 of the model with all of X: %s)", format(global$adjR2, digits = digits)),
         gate = sprintf("\"global\" (adjusted R2 of the model with all of X: %s; not reached, the global test stopped the selection first)",
                        format(global$adjR2, digits = digits)),
         chance = sprintf("\"global\" (the model with all of X explains no more than chance: adjusted R2 %s)",
                          format(global$adjR2, digits = digits)),
         saturated = sprintf("%s (the model with all of X is saturated: alpha alone selected)", format(par$adjR2thresh)))
}

print.summary.varsift_selection <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  par <- x$parameters
  on_off <- function(flag) if (flag) "yes" else "no"
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Stop rules:\n")
  rules <- c(nperm = format(par$nperm), alpha = format(par$alpha), K = format(par$K),
             R2thresh = format(par$R2thresh), adjR2thresh = adjR2_rule_text(par, x$global, digits),
             R2more = format(par$R2more), dfextra = format(par$dfextra),
             globaltest = if (isFALSE(par$globaltest)) "no" else "yes")
  # The direction and the choice, where they are not the forward selection's defaults.
  direction <- par$direction %||% "forward"
  if (direction != "forward") rules <- c(rules, direction = direction, alpha_out = format(par$alpha_out))
  if (!identical(par$choose %||% "adjR2", "adjR2")) rules <- c(rules, choose = par$choose)
  cat(sprintf("  %-12s %s\n", names(rules), rules), sep = "")
  cat("Preprocessing:\n")
  cat(sprintf("  Y: centred %s, scaled %s\n  X: centred %s, scaled %s\n",
              on_off(par$centerY), on_off(par$scaleY), on_off(par$centerX), on_off(par$scaleX)))
  if (length(x$dropped)) {
    cat(sprintf("  constant columns of X left out: %s\n", paste(x$dropped, collapse = ", ")))
  }
  if (length(x$na.action)) {
    cat(sprintf("  rows left out for missing values: %d\n", length(x$na.action)))
  }
  cov <- x$covariates
  if (!is.null(cov)) {
    cat(sprintf("Covariates: %s (rank %d): R2 = %s, adjusted R2 = %s of Y\n",
                paste(cov$names, collapse = ", "), cov$rank,
                format(cov$R2, digits = digits), format(cov$adjR2, digits = digits)))
    # The selection's R squared values are shares of what the covariates leave; of the
    # total variance they are that times what the covariates leave of it.
    steps <- x$selection
    final <- attr(steps, "final")
    if (nrow(final_terms(steps))) {
      k <- nrow(steps)
      R2 <- if (is.null(final)) steps$R2cum[k] else final$R2
      adjR2 <- if (is.null(final)) steps$adjR2cum[k] else final$adjR2
      cat(sprintf(paste0("  the selection: R2 = %s of the variance the covariates leave, %s of the total; ",
                         "adjusted R2 = %s of what they leave, %s of the total\n"),
                  format(R2, digits = digits), format(R2 * (1 - cov$R2), digits = digits),
                  format(adjR2, digits = digits), format(adjR2 * (1 - cov$adjR2), digits = digits)))
    }
  }
  if (!is.null(x$global)) {
    cat(sprintf("Model with all of X: R2 = %s, adjusted R2 = %s (rank %d)\n",
                format(x$global$R2, digits = digits),
                format(x$global$adjR2, digits = digits), x$global$rank))
  }
  cat("\n")
  print(x$selection, digits = digits, ...)
  invisible(x)
}

# The R squared axis of the selection plot, fitted to the values drawn: from their
# least to their greatest, from 0 when that is no farther below than their spread (so
# that small R squared values are seen against none), at least 0.02 wide and no higher
# than 1 unless they are.
r2_axis <- function(values) {
  values <- values[is.finite(values)]
  if (!length(values)) return(c(0, 1))
  low <- min(values)
  high <- max(values)
  if (low > 0 && low <= high - low) low <- 0
  if (high - low < 0.02) {
    middle <- (low + high) / 2
    low <- middle - 0.01
    high <- middle + 0.01
  }
  if (high > 1 && max(values) <= 1) c(low - (high - 1), 1) else c(low, high)
}

plot.varsift_selection <- function(x, main = selection_title(x), ...) {
  steps <- plain_table(x)
  if (!is.null(steps$action)) {
    steps$variable <- paste(steps$action, steps$variable)
    steps$action <- NULL
  }
  tried <- attr(x, "tried")
  shown <- rbind(steps, tried)
  k <- nrow(steps)
  at <- seq_len(nrow(shown))
  dots <- list(...)
  # The user's graphical arguments replace the defaults of the same name.
  frame <- utils::modifyList(list(x = NA, xlim = c(0.7, max(1, length(at)) + 0.3),
                                  ylim = r2_axis(c(shown$R2cum, shown$adjR2cum)), xaxt = "n", xlab = "",
                                  ylab = "R squared", las = 1), dots)
  lines_at <- threshold_lines(x, frame$ylim)
  legend <- selection_legend(x, k, tried, lines_at)
  margins <- selection_margins(shown, frame$ylim, legend$rows)
  old <- graphics::par(mar = margins$mar, mgp = margins$mgp)
  on.exit(graphics::par(old))
  do.call(graphics::plot, frame)
  graphics::title(main = main, line = legend$rows + 1.2)
  if (k) graphics::axis(1, at = seq_len(k), labels = steps$variable, las = 2)
  if (!is.null(tried)) {
    graphics::axis(1, at = k + 1, labels = sprintf("(%s)", tried$variable), las = 2,
                   col.axis = "grey40")
  }
  graphics::mtext(if (is.null(x$action)) "variable added at each step" else "variable added (+), kept (=) or removed (-) at each step", side = 1, line = graphics::par("mar")[1] - 1.5)
  if ("R2thresh" %in% names(lines_at)) {
    graphics::abline(h = lines_at["R2thresh"], col = "grey40", lty = 3)
  }
  if ("adjR2" %in% names(lines_at)) {
    graphics::abline(h = lines_at["adjR2"], col = "firebrick", lty = 2)
  }
  ok <- seq_len(k)
  graphics::lines(ok, steps$R2cum, type = "b", pch = 19, col = "black")
  graphics::lines(ok, steps$adjR2cum, type = "b", pch = 17, col = "steelblue")
  if (!is.null(tried)) {
    graphics::points(rep(k + 1, 2), c(tried$R2cum, tried$adjR2cum), pch = c(1, 2),
                     col = c("black", "steelblue"))
  }
  if (!k) graphics::text(1, mean(frame$ylim), "no variable selected")
  if (legend$columns) {
    usr <- graphics::par("usr")
    items <- legend$items
    graphics::legend(mean(usr[1:2]), usr[4], legend = items[, 1], col = items[, 2],
                     lty = as.numeric(items[, 3]), pch = as.numeric(items[, 4]),
                     ncol = legend$columns, xjust = 0.5, yjust = 0, bty = "n", cex = 0.85, xpd = TRUE)
  }
  invisible(x)
}

# The thresholds of the selection plot that fall within its R squared axis `ylim`, by
# name (R2thresh, adjR2): only those are drawn.
threshold_lines <- function(x, ylim) {
  par <- attr(x, "parameters")
  adj_line <- if (identical(par$adjR2thresh, "global")) attr(x, "global")$adjR2
              else par$adjR2thresh
  lines_at <- c(R2thresh = par$R2thresh, adjR2 = adj_line)
  lines_at[is.finite(lines_at) & lines_at >= min(ylim) & lines_at <= max(ylim)]
}

# The legend of the selection plot: one row of `items` (label, colour, line type,
# symbol) for each kind of thing drawn, in `columns` columns and `rows` rows (0 and 0
# for none). It goes above the panel, below the title, in one row or two, so that it
# never hides a point.
selection_legend <- function(x, k, tried, lines_at) {
  adj_label <- if (identical(attr(x, "parameters")$adjR2thresh, "global")) "global adjusted R2" else "adjR2thresh"
  items <- do.call(rbind, list(
    if (k) c("cumulative R2", "black", 1, 19),
    if (k) c("cumulative adjusted R2", "steelblue", 1, 17),
    if (!is.null(tried)) c("tried, not accepted", "grey40", NA, 1),
    if ("R2thresh" %in% names(lines_at)) c("R2thresh", "grey40", 3, NA),
    if ("adjR2" %in% names(lines_at)) c(adj_label, "firebrick", 2, NA)
  ))
  columns <- if (is.null(items)) 0L else if (nrow(items) <= 3L) nrow(items)
             else ceiling(nrow(items) / 2)
  rows <- if (columns) ceiling(nrow(items) / columns) else 0L
  list(items = items, columns = columns, rows = rows)
}

# The margins of the selection plot, in lines of text: below the axis room for the
# longest label of the steps `shown`, written upwards; to the left room for the R
# squared labels of the axis `ylim`, written across, and the axis title beyond them;
# above, the title and the legend's `legend_rows`.
selection_margins <- function(shown, ylim, legend_rows) {
  label_lines <- if (nrow(shown)) {
    max(graphics::strwidth(sprintf("(%s)", shown$variable), units = "inches")) / graphics::par("csi")
  } else 0
  tick_lines <- max(graphics::strwidth(format(pretty(ylim)), units = "inches")) / graphics::par("csi")
  list(mar = c(max(4, label_lines + 3), tick_lines + 2.4, 2.8 + legend_rows, 1), mgp = c(tick_lines + 1.2, 1, 0))
}

# The selected model as a formula: the response, then the covariates and the chosen
# variables in the order of selection, each written as a term that lm() reads in the
# same data (a factor's indicator as a comparison with its level). Terms are taken by
# the position of their step, never by name: two candidates may print alike.
formula.varsift_selection <- function(x, condition = FALSE, ...) {
  check_flag(condition, "condition")
  model <- attr(x, "model")
  # Ordination functions read the covariates of a partial analysis inside Condition();
  # lm() fits them as ordinary terms, which they are in the model it fits.
  covariates <- model$covariates
  if (condition && length(covariates)) covariates <- sprintf("Condition(%s)", paste(covariates, collapse = " + "))
  terms <- c(covariates, unname(model$terms))
  # The (Y, X) form writes the response as the call gave it, to be found where the
  # formula is used.
  response <- if (!is.null(model$response)) model$response else attr(x, "call")$Y
  # A response passed as a value (through do.call(), say) has no name to write.
  if (!is.name(response) && !is.call(response)) response <- as.name("Y")
  # lm() takes a table of several responses as a matrix, not as a data frame.
  if (isTRUE(model$frame_response)) response <- call("as.matrix", response)
  env <- if (is.null(model$env)) parent.frame() else model$env
  if (!length(terms)) terms <- "1"
  stats::reformulate(terms, response = response, env = env)
}

nobs.varsift_selection <- function(object, ...) attr(object, "nobs")

# What was tested: the columns of X, with the rank of the model where some are
# redundant (the F has as many degrees of freedom as the rank, not the columns).
tested_columns_text <- function(nvar, rank) {
  if (rank < nvar) sprintf("%s of rank %d", plural(nvar, "column"), rank) else plural(nvar, "column")
}

print.varsift_globaltest <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  cat(sprintf("Permutation test of the model with all of X (%s, %s, %s)\n",
              plural(x$nobs, "row"), tested_columns_text(x$nvar, x$df1),
              response_text(x$nresp, x$dissimilarity)))
  cat(global_statistics_line(x, digits), "\n", sep = "")
  if (length(x$dropped)) {
    cat(sprintf("Constant columns of X left out: %s\n", paste(x$dropped, collapse = ", ")))
  }
  if (!is.null(x$covariates)) {
    cat(sprintf("Given covariates: %s (rank %d, R2 = %s of Y); R2 above is the share of the variance they leave\n",
                paste(x$covariates$names, collapse = ", "), x$covariates$rank,
                format(x$covariates$R2, digits = digits)))
  }
  lines <- design_lines(x$permutations, x$dissimilarity, digits)
  if (length(lines)) cat(paste0(lines, "\n"), sep = "")
  invisible(x)
}

global_statistics_line <- function(x, digits) {
  sprintf("R2 = %s, adjusted R2 = %s, F = %s on %d and %d df, p-value = %s (%s)",
          format(x$R2, digits = digits), format(x$adjR2, digits = digits),
          format(x$F, digits = digits), x$df1, x$df2, format(x$pvalue, digits = digits),
          plural(x$nperm, "permutation"))
}

# One row: the statistics of the test, its permutations, and the rows, columns and
# response columns it was made on.
as.data.frame.varsift_globaltest <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(R2 = x$R2, adjR2 = x$adjR2, F = x$F, df1 = x$df1, df2 = x$df2, pvalue = x$pvalue,
                    nperm = x$nperm, nobs = x$nobs, nvar = x$nvar, nresp = x$nresp,
                    covariates_rank = if (is.null(x$covariates)) 0L else as.integer(x$covariates$rank))
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

summary.varsift_globaltest <- function(object, ...) {
  structure(list(test = object, call = object$call), class = "summary.varsift_globaltest")
}

# The call, then what the test was made on (rows, response, X, covariates, row orders)
# and its statistics, with the smallest p-value its permutations can give.
print.summary.varsift_globaltest <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  test <- x$test
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  left_out <- length(test$na.action)
  cat(sprintf("Rows: %d%s\n", test$nobs, if (left_out) sprintf(" (%d left out for missing values)", left_out) else ""))
  cat(sprintf("Response: %s\n", response_text(test$nresp, test$dissimilarity)))
  cat(sprintf("X: %s%s\n", tested_columns_text(test$nvar, test$df1),
              if (length(test$dropped)) sprintf("; constant columns left out: %s", paste(test$dropped, collapse = ", ")) else ""))
  cov <- test$covariates
  if (!is.null(cov)) {
    cat(sprintf("Covariates: %s (rank %d): R2 = %s, adjusted R2 = %s of Y; the test's R2 is the share of the variance they leave\n",
                paste(cov$names, collapse = ", "), cov$rank, format(cov$R2, digits = digits),
                format(cov$adjR2, digits = digits)))
  }
  lines <- design_lines(test$permutations, test$dissimilarity, digits)
  if (length(lines)) cat(paste0(lines, "\n"), sep = "")
  cat("\nTest: ", global_statistics_line(test, digits), "\n", sep = "")
  if (test$nperm > 0L) {
    cat(sprintf("The smallest p-value %s can give: %s\n", plural(test$nperm, "permutation"),
                format(1 / (test$nperm + 1), digits = digits)))
  }
  invisible(x)
}
