# print(), summary() and plot() for the results of forwardsel() and globaltest().

plain_table <- function(x) {
  attributes(x) <- attributes(x)[c("names", "row.names")]
  class(x) <- "data.frame"
  x
}

# A part of a selection is no longer a selection (its stop rule and counts would not
# describe it): it is a plain data frame.
`[.varsift_selection` <- function(x, ...) plain_table(x)[...]

plural <- function(count, word, words = paste0(word, "s")) sprintf("%d %s", count, if (count == 1L) word else words)

# One line that says which variable was tried last and why it was left out.
tried_line <- function(x, digits) {
  tried <- attr(x, "tried")
  if (is.null(tried)) return(NULL)
  rule <- attr(x, "stop")$rule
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
  cat(sprintf("Forward selection: %d of %s selected (%s, %s, %s)\n\n",
              nrow(x), plural(attr(x, "candidates"), "candidate variable"),
              plural(attr(x, "nobs"), "row"), response_text(attr(x, "nresp"), attr(x, "dissimilarity")),
              plural(attr(x, "nperm"), "permutation")))
  if (nrow(x)) print(display_table(plain_table(x), digits), ...)
  else cat("No variable was selected.\n")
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

# One line with the global test that ran before the selection.
global_test_line <- function(test, digits) {
  if (is.null(test)) return(NULL)
  if (!isTRUE(test$tested)) {
    return("Global test: not run (the model with all of X is saturated)")
  }
  sprintf("Global test: R2 = %s, adjusted R2 = %s, F = %s on %d and %d df, p-value = %s (%s)",
          format(test$R2, digits = digits), format(test$adjR2, digits = digits),
          format(test$F, digits = digits), test$df1, test$df2, format(test$pvalue, digits = digits),
          plural(test$nperm, "permutation"))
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
  par <- x$parameters
  on_off <- function(flag) if (flag) "yes" else "no"
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Stop rules:\n")
  rules <- c(nperm = format(par$nperm), alpha = format(par$alpha), K = format(par$K),
             R2thresh = format(par$R2thresh), adjR2thresh = adjR2_rule_text(par, x$global, digits),
             R2more = format(par$R2more), dfextra = format(par$dfextra),
             globaltest = if (isFALSE(par$globaltest)) "no" else "yes")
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
    if (nrow(steps)) {
      k <- nrow(steps)
      cat(sprintf(paste0("  the selection: R2 = %s of the variance the covariates leave, %s of the total; ",
                         "adjusted R2 = %s of what they leave, %s of the total\n"),
                  format(steps$R2cum[k], digits = digits), format(steps$R2cum[k] * (1 - cov$R2), digits = digits),
                  format(steps$adjR2cum[k], digits = digits),
                  format(steps$adjR2cum[k] * (1 - cov$adjR2), digits = digits)))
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

plot.varsift_selection <- function(x, main = "Forward selection", ...) {
  steps <- plain_table(x)
  tried <- attr(x, "tried")
  par <- attr(x, "parameters")
  shown <- rbind(steps, tried)
  k <- nrow(steps)
  at <- seq_len(nrow(shown))
  # Thresholds are drawn only where they lie within the range of an R squared.
  adj_line <- if (identical(par$adjR2thresh, "global")) attr(x, "global")$adjR2
              else par$adjR2thresh
  lines_at <- c(R2thresh = par$R2thresh, adjR2 = adj_line)
  lines_at <- lines_at[is.finite(lines_at) & lines_at <= 1]
  values <- c(shown$R2cum, shown$adjR2cum, lines_at)
  values <- values[is.finite(values)]
  ylim <- c(min(0, values), 1)
  # Room below the axis for the longest label, written upwards, in lines of text.
  label_lines <- if (nrow(shown)) {
    max(graphics::strwidth(sprintf("(%s)", shown$variable), units = "inches")) / graphics::par("csi")
  } else 0
  old <- graphics::par(mar = c(max(4, label_lines + 3), 4.5, 3, 1))
  on.exit(graphics::par(old))
  # The user's graphical arguments replace the defaults of the same name.
  frame <- utils::modifyList(list(x = NA, xlim = c(0.7, max(1, length(at)) + 0.3), ylim = ylim, xaxt = "n",
                                  xlab = "", ylab = "R squared", main = main, las = 1),
                             list(...))
  do.call(graphics::plot, frame)
  if (k) graphics::axis(1, at = seq_len(k), labels = steps$variable, las = 2)
  if (!is.null(tried)) {
    graphics::axis(1, at = k + 1, labels = sprintf("(%s)", tried$variable), las = 2,
                   col.axis = "grey40")
  }
  graphics::mtext("variable added at each step", side = 1, line = graphics::par("mar")[1] - 1.5)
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
  if (!k) graphics::text(1, mean(ylim), "no variable selected")
  adj_label <- if (identical(par$adjR2thresh, "global")) "global adjusted R2" else "adjR2thresh"
  legend_items <- list(
    c("cumulative R2", "black", 1, 19),
    c("cumulative adjusted R2", "steelblue", 1, 17),
    if (!is.null(tried)) c("tried, not accepted", "grey40", NA, 1),
    if ("R2thresh" %in% names(lines_at)) c("R2thresh", "grey40", 3, NA),
    if ("adjR2" %in% names(lines_at)) c(adj_label, "firebrick", 2, NA)
  )
  legend_items <- do.call(rbind, legend_items)
  graphics::legend("bottomright", legend = legend_items[, 1], col = legend_items[, 2],
                   lty = as.numeric(legend_items[, 3]), pch = as.numeric(legend_items[, 4]),
                   bg = "white", cex = 0.85)
  invisible(x)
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

print.varsift_globaltest <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Permutation test of the model with all of X (%s, %s, %s)\n",
              plural(x$nobs, "row"), plural(x$nvar, "variable"),
              response_text(x$nresp, x$dissimilarity)))
  cat(sprintf("R2 = %s, adjusted R2 = %s, F = %s on %d and %d df, p-value = %s (%s)\n",
              format(x$R2, digits = digits), format(x$adjR2, digits = digits),
              format(x$F, digits = digits), x$df1, x$df2, format(x$pvalue, digits = digits),
              plural(x$nperm, "permutation")))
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
