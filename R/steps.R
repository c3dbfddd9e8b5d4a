# Reading a run of the library: its output cells and console lines become the accepted
# steps, the variable tried last but not accepted, and the rule that ended the
# selection, described as the final selection stands.

# `run` holds the library's five output vectors and its console lines; `settings` the
# parameters it ran with (with covariates, the adjusted R squared rule that is applied
# here, `adjusted_rule`); `global` says whether that rule is the double stopping
# criterion, whose threshold is the adjusted R squared of `model`.
read_selection <- function(run, prep, rows, settings, global, model) {
  out <- run$value
  r <- settings$covariate_rank
  lines <- run$lines
  stop_lines <- grep("^Procedure stopped", lines, value = TRUE)
  # The library writes the steps it completed in order; the alpha rule sets its step's
  # column back to 0, and cells of steps that never ran stay 0.
  completed <- sum(cumprod(out$order != 0L))
  step_table <- function(cells) {
    steps <- data.frame(order = out$order[cells], R2cum = out$R2cum[cells], adjR2cum = out$adjR2cum[cells],
                        F = out$Fvalue[cells], pvalue = out$pvalue[cells])
    # With covariates the adjusted R squared counts their rank too.
    if (r > 0L) steps$adjR2cum <- adjusted_R2(steps$R2cum, rows$n, cells, r)
    steps
  }
  steps <- step_table(seq_len(completed))
  tried <- NULL
  rule <- character()
  has_line <- function(pattern) any(grepl(pattern, stop_lines, fixed = TRUE))
  crossing <- if (!is.null(settings$adjusted_rule)) which(steps$adjR2cum > settings$adjusted_rule)[1L] else NA

  if (!is.na(crossing)) {
    # The adjusted R squared rule, applied after the run: the steps up to the one that
    # crossed the threshold, and the closing lines the library prints at that step.
    ended <- steps[crossing, ]
    report <- closing_report(ended, crossing, rows$n, settings)
    rule <- report$rules
    steps <- steps[seq_len(crossing), ]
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
    if (has_line("(adjR2thresh criteria)")) rule <- c(rule, "adjR2thresh")
  }
  message <- sub("\\s+$", "", stop_lines)
  detail <- NULL

  # The double stopping criterion keeps the selection at or below the adjusted R
  # squared of the model with all of X: the variable that takes it past is not
  # accepted, whatever other rule the library reached at the same step.
  last <- nrow(steps)
  if (global && "adjR2thresh" %in% rule && last >= 1L && steps$adjR2cum[last] > model$adjR2 + global_tolerance) {
    tried <- steps[last, ]
    steps <- steps[seq_len(last - 1L), ]
    rule <- "global"
    name <- prep$names[tried$order]
    message <- if (last == 1L) {
      sprintf("The first variable, %s, already takes the adjusted R squared to %s, above %s of the model with all of X: nothing is selected",
              name, format_R2(tried$adjR2cum), format_R2(model$adjR2))
    } else {
      sprintf("Variable %d, %s, would take the adjusted R squared to %s, above %s of the model with all of X: it is left out",
              last, name, format_R2(tried$adjR2cum), format_R2(model$adjR2))
    }
    detail <- paste("The double stopping criterion keeps the adjusted R squared of the selection at or below",
                    "that of the model with all of X (Blanchet et al. 2008)")
  }

  # A step whose model leaves no residual degrees of freedom has no partial F (what the
  # arithmetic gives is 0, infinite or NaN), and a statistic that is not a finite number
  # tests nothing: such a step is never accepted, and the selection ends before it.
  residual_df <- rows$n - seq_len(nrow(steps)) - settings$dfextra - 1L
  bad <- which(residual_df < 1L | !is.finite(steps$F) | !is.finite(steps$pvalue))[1L]
  if (!is.na(bad)) {
    tried <- steps[bad, ]
    steps <- steps[seq_len(bad - 1L), ]
    rule <- "df"
    why <- if (residual_df[bad] < 1L) "would leave no residual degrees of freedom, so its partial F" else "has a partial F that"
    message <- sprintf("Variable %d, %s, %s (%s) is not a test: it is left out", bad, prep$names[tried$order], why,
                       format(tried$F))
    detail <- NULL
  }

  if (!length(rule)) {
    # The library ends without a line when every variable is in the model, or when
    # nothing is left to explain (no candidate explains any of the response).
    if (completed == prep$m) {
      rule <- "all"
      message <- sprintf("Every candidate variable was selected (%s)", plural(completed, "variable"))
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
  list(steps = steps, stop = list(rule = rule, message = message, detail = detail, lines = sub("\\s+$", "", stop_lines)),
       tried = tried, lines = lines)
}

format_R2 <- function(x) formatC(x, digits = 4, format = "f")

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
