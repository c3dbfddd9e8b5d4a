# Reading a selection's outcome: the compiled driver decides every rule and returns the
# accepted steps, the rules that ended it, the step it tried last and did not accept,
# and its stop lines; here they become the result's tables and messages.

# A data frame of the named columns (unnamed vectors of one length, no factors made),
# as data.frame() builds it with stringsAsFactors = FALSE, without its checks, which
# cost about 0.3 ms a call: a small selection builds several.
columns_frame <- function(...) {
  columns <- lapply(list(...), unname)
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1L]])))
}

# `run` is what the driver returns (see select_terms()); `terms` the candidates (see
# candidate_terms()); `model` the model with all of X, whose adjusted R squared the
# double stopping criterion keeps the selection at or below.
read_outcome <- function(run, terms, model) {
  outcome <- run$outcome
  accepted <- seq_len(outcome$accepted)
  steps <- columns_frame(order = run$order[accepted], df = run$df[accepted], R2cum = run$R2cum[accepted],
                         adjR2cum = run$adjR2cum[accepted], F = run$Fvalue[accepted], pvalue = run$pvalue[accepted])
  rule <- outcome$rules
  lines <- outcome$lines
  message <- lines
  detail <- NULL
  tried <- outcome$tried
  step <- outcome$accepted + 1L
  name <- if (!is.null(tried)) terms$names[tried$term]
  if ("global" %in% rule) {
    message <- if (step == 1L) {
      sprintf("The first variable, %s, already takes the adjusted R squared to %s, above %s of the model with all of X: nothing is selected",
              name, format_R2(tried$adjR2), format_R2(model$adjR2))
    } else {
      sprintf("Variable %d, %s, would take the adjusted R squared to %s, above %s of the model with all of X: it is left out",
              step, name, format_R2(tried$adjR2), format_R2(model$adjR2))
    }
    detail <- paste("The double stopping criterion keeps the adjusted R squared of the selection at or below",
                    "that of the model with all of X (Blanchet et al. 2008)")
  } else if ("df" %in% rule) {
    # A step that adds no rank, or leaves no residual degrees of freedom, has no partial
    # F (what the arithmetic gives is 0, infinite or NaN), and a statistic that is not a
    # finite number tests nothing: such a step is never accepted.
    message <- if (tried$df < 1L) {
      sprintf("Variable %d, %s, adds no degree of freedom to the model (it lies in the span of the variables selected before it): it is left out",
              step, name)
    } else if (!is.finite(tried$F) || !is.finite(tried$pvalue)) {
      sprintf("Variable %d, %s, has a partial F that (%s) is not a test: it is left out", step, name, format(tried$F))
    } else {
      sprintf("Variable %d, %s, would leave no residual degrees of freedom, so its partial F (%s) is not a test: it is left out",
              step, name, format(tried$F))
    }
  } else if ("all" %in% rule) {
    message <- sprintf("Every candidate variable was selected (%s)", plural(outcome$accepted, "variable"))
  } else if ("nothing" %in% rule) {
    message <- "Nothing left to explain: no candidate variable explains any of the response"
  }
  if (!is.null(tried)) {
    tried <- columns_frame(variable = name, column = terms$design_columns[tried$term],
                           R2 = tried$R2 - sum(utils::tail(steps$R2cum, 1L)), R2cum = tried$R2, adjR2cum = tried$adjR2,
                           F = tried$F, pvalue = tried$pvalue, df = tried$df)
  }
  list(steps = steps, stop = list(rule = rule, message = message, detail = detail, lines = lines), tried = tried)
}

format_R2 <- function(x) formatC(x, digits = 4, format = "f")

# The candidates of a selection once the tables are prepared: each is a run of adjacent
# prepared columns (a factor's contrasts, a matrix's columns, or one column), with its
# name, the column of the design its first column is, and the starts of the runs
# (0-based, one more than the count) that the driver reads when some run is wider than a
# column.
candidate_terms <- function(design, prep) {
  columns <- prep$columns
  ids <- if (is.null(design$term_of)) columns else design$term_of[columns]
  runs <- rle(ids)
  starts <- as.integer(c(0L, cumsum(runs$lengths)))
  first <- starts[-length(starts)] + 1L
  list(count = length(runs$values), starts = starts, widths = runs$lengths,
       names = if (is.null(design$term_of)) prep$names[first] else design$term_names[runs$values],
       design_columns = columns[first], wide = any(runs$lengths > 1L))
}

# The most columns a model of up to k of the candidates can have, as the compiled
# selection sizes its tables for them: the k widest; a model can pass n - 1 columns only
# by its last term, which the rules then refuse.
widest_model <- function(terms, k, n) {
  compiled(C_widest_model, if (terms$wide) terms$starts, as.integer(sum(terms$widths)), as.integer(k), as.integer(n))
}
