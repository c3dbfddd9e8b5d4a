# Backward elimination, the stepwise selection in both directions, and the selections
# the compiled forward driver does not make: with terms kept in every model (a scope's
# lower terms), or with terms of unequal degrees of freedom chosen by the parametric
# p-value of their partial F. They work on the tables the compiled selection works on
# (the candidates and the response prepared, and made orthogonal to the covariates) by
# its rules: R squared of what the covariates leave, the adjusted R squared counting
# their rank, the partial F on the residual degrees of freedom less dfextra, and each F
# tested by Freedman and Lane's permutation of the reduced model's residuals (see
# nested_test()). Each test draws its row orders from R's generator when it runs, after
# the global test's, so set.seed() reproduces every result, at any thread count.

# Whether a selection goes through the steps here rather than the compiled driver. With
# terms of one degree of freedom each the p-value of the partial F orders the candidates
# of a step as their adjusted R squared does, so the compiled driver makes that choice.
directed_selection <- function(settings, terms, lower) {
  settings$direction != "forward" || length(lower) > 0L || (settings$choose == "pvalue" && terms$wide)
}

# The steps of a selection in `settings$direction` among the candidate `terms` (see
# candidate_terms()) of the prepared `tables`, with the terms `lower` (their numbers)
# in every model; `threshold` is the adjusted R squared that an entry may not pass (NA:
# none). Returns what read_outcome() returns, with the steps' actions and the final
# model.
directed_steps <- function(tables, prep, terms, settings, plan, K_run, threshold, lower) {
  state <- directed_state(tables, prep, terms, settings, plan)
  direction <- settings$direction
  steps <- list()
  # A step's R2 is the change it made: what a term added, or (negative) what it took away.
  record <- function(term, fit, F, pvalue, df, action, before) {
    steps[[length(steps) + 1L]] <<- list(term = term, R2 = fit$R2 - before, R2cum = fit$R2, adjR2cum = fit$adjR2,
                                         F = F, pvalue = pvalue, df = df, action = action)
  }
  model <- integer()
  for (t in lower) {
    before <- state$fit(model)
    model <- c(model, t)
    after <- state$fit(model)
    record(t, after, NA_real_, NA_real_, after$rank - before$rank, "=", before$R2)
  }
  upper <- setdiff(seq_len(terms$count), lower)
  if (direction == "backward") model <- c(model, upper)
  visited <- model_key(model)
  stop <- NULL
  tried <- NULL
  entered <- 0L
  repeat {
    if (direction == "backward") {
      out <- backward_test(state, model, setdiff(model, lower))
      if (is.null(out)) {
        stop <- directed_stop("none", "Every candidate variable left the model")
        break
      }
      if (!out$leaves) {
        stop <- directed_stop("alpha_out", sprintf(
          "Procedure stopped (alpha_out criteria): pvalue for removing %s is %f (not above %f)",
          terms$names[out$term], out$pvalue, settings$alpha_out), settings$verbose)
        tried <- out
        break
      }
      model <- setdiff(model, out$term)
      record(out$term, out$fit, out$F, out$pvalue, out$df, "-", out$R2_before)
      next
    }
    # A forward step: the best of the terms outside the model, its test, the stop rules.
    available <- setdiff(upper, model)
    if (!length(available)) {
      stop <- directed_stop("all", sprintf("Every candidate variable was selected (%s)", plural(entered, "variable")))
      break
    }
    # K counts the candidate terms in the model, not the entries (a term may enter again).
    if (length(setdiff(model, lower)) >= K_run) {
      stop <- directed_stop("K", "Procedure stopped (K criteria)", settings$verbose)
      break
    }
    if (settings$verbose) writeLines(sprintf("Testing variable %d", entered + 1L))
    out <- forward_test(state, model, available, entered + 1L, settings, threshold)
    if (!is.null(out$stop)) {
      stop <- out$stop
      tried <- out$tried
      break
    }
    candidate <- c(model, out$term)
    if (model_key(candidate) %in% visited) {
      stop <- cycle_stop(terms$names[out$term], "enter")
      break
    }
    model <- candidate
    entered <- entered + 1L
    visited <- c(visited, model_key(model))
    record(out$term, out$fit, out$F, out$pvalue, out$df, "+", out$R2_before)
    ending <- after_entry(out$fit, entered, state, settings)
    if (!is.null(ending)) {
      stop <- ending
      break
    }
    if (direction == "both") {
      # The terms that entered before this one are tested for removal, while one leaves.
      repeat {
        before <- setdiff(model, c(lower, out$term))
        removal <- if (length(before)) backward_test(state, model, before)
        if (is.null(removal) || !removal$leaves) break
        candidate <- setdiff(model, removal$term)
        if (model_key(candidate) %in% visited) {
          stop <- cycle_stop(terms$names[removal$term], "leave")
          break
        }
        model <- candidate
        visited <- c(visited, model_key(model))
        record(removal$term, removal$fit, removal$F, removal$pvalue, removal$df, "-", removal$R2_before)
      }
      if (!is.null(stop)) break
    }
  }
  directed_outcome(steps, stop, tried, model, state, terms)
}

# What every step reads: the prepared tables, the fit of a set of terms (its R squared,
# rank and adjusted R squared), the partial F of one fit beyond another, and the
# permutation test of a term given others.
directed_state <- function(tables, prep, terms, settings, plan) {
  X <- tables$X
  Y <- tables$Y
  n <- tables$n
  r <- prep$covariates$rank
  dfextra <- settings$dfextra
  total <- sum(Y^2)
  columns_of <- function(set) unlist(lapply(set, function(t) (terms$starts[t] + 1L):terms$starts[t + 1L]), use.names = FALSE)
  # The intercept and the covariates are in every model the tests fit again.
  base <- cbind(rep(1, n), if (r > 0L) prep$covariates$basis)
  fit <- function(set) {
    if (!length(set)) return(list(R2 = 0, rank = 0L, adjR2 = 0))
    decomposition <- qr(X[, columns_of(set), drop = FALSE], tol = 1e-7)
    R2 <- if (total > 0) 1 - sum(qr.resid(decomposition, Y)^2) / total else 0
    rank <- decomposition$rank
    list(R2 = R2, rank = rank, adjR2 = fit_statistics(n, rank, r, R2)$adjR2)
  }
  # The compiled rule's residual df, less the df the caller keeps aside.
  residual_df <- function(rank) fit_statistics(n, rank, r)$df - dfextra
  partial <- function(reduced, full) {
    df <- full$rank - reduced$rank
    df2 <- residual_df(full$rank)
    F <- if (df >= 1L && df2 >= 1L) ((full$R2 - reduced$R2) / df) / ((1 - full$R2) / df2) else NA_real_
    list(F = F, df = df, df2 = df2,
         log_p = if (is.finite(F)) compiled(C_log_f_upper, as.double(F), as.double(df), as.double(df2)) else NA_real_)
  }
  test <- function(reduced, term) {
    M <- cbind(base, X[, columns_of(reduced), drop = FALSE], X[, columns_of(term), drop = FALSE])
    block <- rep(c(0L, 1L, 2L), c(ncol(base), ncol(M) - ncol(base) - terms$widths[term], terms$widths[term]))
    basis <- ordered_basis(M)
    from <- block[basis$from]
    nested_test(basis$Q, which(from == 2L), which(from < 2L), Y, plan_orders(plan, n), dfextra)
  }
  list(fit = fit, partial = partial, test = test, residual_df = residual_df, n = n, names = terms$names,
       choose = settings$choose, alpha_out = settings$alpha_out, verbose = settings$verbose)
}

# The order-free key of a model (a set of terms), by which a model visited before is
# known again.
model_key <- function(model) paste(sort(model), collapse = " ")

# Of the `scores` that `usable` admits, the first that reaches the best less the tie
# tolerance, as the compiled choice takes them: ties go to the earlier term. NA when
# none is admitted.
first_best <- function(scores, usable) {
  if (!any(usable)) return(NA_integer_)
  best <- max(scores[usable])
  reach <- best - library_constants()$tie_tolerance * max(abs(best), 1)
  which(usable & scores >= reach)[1L]
}

# The forward step: among the `available` terms, the one whose enlarged model has the
# highest adjusted R squared (choose = "pvalue": whose partial F has the smallest
# parametric p-value, compared as logarithms), tested given the model; then the rules
# that refuse it. Returns the term, its fit, F, p-value and df, or a stop with the
# term tried.
forward_test <- function(state, model, available, step, settings, threshold) {
  current <- state$fit(model)
  fits <- lapply(available, function(t) state$fit(c(model, t)))
  parts <- lapply(fits, function(f) state$partial(current, f))
  R2 <- vapply(fits, `[[`, 0, "R2")
  df <- vapply(parts, `[[`, 0L, "df")
  usable <- df >= 1L & R2 > current$R2 & vapply(parts, function(p) p$df2 >= 1L, TRUE)
  scores <- if (state$choose == "pvalue") -vapply(parts, `[[`, 0, "log_p") else vapply(fits, `[[`, 0, "adjR2")
  usable <- usable & !is.na(scores)
  at <- first_best(scores, usable)
  if (is.na(at)) {
    return(list(stop = directed_stop("nothing", paste("Nothing left to explain: no candidate variable explains",
                                                      "any of the response beyond the model"))))
  }
  term <- available[at]
  fit <- fits[[at]]
  tried <- function(F, pvalue) list(term = term, fit = fit, F = F, pvalue = pvalue, df = df[at], R2_before = current$R2)
  gain <- fit$R2 - current$R2
  if (step >= 2L && gain < settings$R2more) {
    return(list(stop = directed_stop("R2more", sprintf(
      "Procedure stopped (R2more criteria): variable %d explains only %f of the variance.", step, gain), settings$verbose),
      tried = tried(parts[[at]]$F, NA_real_)))
  }
  tested <- state$test(model, term)
  if (!is.finite(tested$F) || !is.finite(tested$pvalue)) {
    return(list(stop = directed_stop("df", sprintf("Variable %d, %s, has a partial F that (%s) is not a test: it is left out",
                                                   step, state$names[term], format(tested$F))),
                tried = tried(tested$F, tested$pvalue)))
  }
  if (tested$pvalue > settings$alpha) {
    return(list(stop = directed_stop("alpha", sprintf(
      "Procedure stopped (alpha criteria): pvalue for variable %d is %f (superior to %f)", step, tested$pvalue,
      settings$alpha), settings$verbose), tried = tried(tested$F, tested$pvalue)))
  }
  if (!is.na(threshold) && fit$adjR2 > threshold) {
    return(list(stop = directed_stop("global", sprintf(
      "Variable %d, %s, would take the adjusted R squared to %s, above %s of the model with all of X: it is left out",
      step, state$names[term], format_R2(fit$adjR2), format_R2(threshold - global_tolerance)),
      detail = paste("The double stopping criterion keeps the adjusted R squared of the selection at or below",
                     "that of the model with all of X (Blanchet et al. 2008)")),
      tried = tried(tested$F, tested$pvalue)))
  }
  list(term = term, fit = fit, F = tested$F, pvalue = tested$pvalue, df = df[at], R2_before = current$R2)
}

# The rules that end a selection after an accepted entry (the step stays): R2thresh, a
# fixed adjR2thresh, K, a model with no residual degrees of freedom left for another.
after_entry <- function(fit, entered, state, settings) {
  if (fit$R2 > settings$R2thresh) {
    return(directed_stop("R2thresh", sprintf("Procedure stopped (R2thresh criteria) R2cum = %f with %d variables (superior to %f)",
                                             fit$R2, entered, settings$R2thresh), settings$verbose))
  }
  if (!settings$global && fit$adjR2 > settings$adjR2thresh) {
    return(directed_stop("adjR2thresh", sprintf(
      "Procedure stopped (adjR2thresh criteria) adjR2cum = %f with %d variables (superior to %f)", fit$adjR2, entered,
      settings$adjR2thresh), settings$verbose))
  }
  if (state$residual_df(fit$rank) <= 1L) {
    return(directed_stop("rows", "Procedure stopped: the model leaves no residual degree of freedom for another variable",
                         settings$verbose))
  }
  NULL
}

# The backward test: among the terms `removable` of the model, the one whose removal
# leaves the highest adjusted R squared (choose = "pvalue": whose partial F has the
# largest parametric p-value), tested by its partial F given the other terms. A term
# that adds no rank to the others leaves first, untested. NULL when there is none.
backward_test <- function(state, model, removable) {
  if (!length(removable)) return(NULL)
  current <- state$fit(model)
  fits <- lapply(removable, function(t) state$fit(setdiff(model, t)))
  df <- current$rank - vapply(fits, `[[`, 0L, "rank")
  aliased <- which(df < 1L)
  if (length(aliased)) {
    at <- aliased[1L]
    return(list(term = removable[at], fit = fits[[at]], F = NA_real_, pvalue = NA_real_, df = 0L, leaves = TRUE,
                R2_before = current$R2))
  }
  scores <- if (state$choose == "pvalue") {
    vapply(fits, function(f) state$partial(f, current)$log_p, 0)
  } else vapply(fits, function(f) f$adjR2 %||% NA_real_, 0)
  usable <- !is.na(scores)
  at <- first_best(scores, usable)
  if (is.na(at)) at <- 1L
  term <- removable[at]
  if (state$verbose) writeLines(sprintf("Testing the removal of %s", state$names[term]))
  tested <- state$test(setdiff(model, term), term)
  list(term = term, fit = fits[[at]], F = tested$F, pvalue = tested$pvalue, df = df[at],
       leaves = is.finite(tested$pvalue) && tested$pvalue > state$alpha_out,
       R2_before = current$R2)
}

# A stop of these steps: its rule, its message (printed as the call runs with
# `verbose`), and a detail line.
directed_stop <- function(rule, message, verbose = FALSE, detail = NULL) {
  if (verbose) writeLines(message)
  list(rule = rule, message = message, detail = detail, lines = if (verbose) message else character())
}

cycle_stop <- function(name, move) {
  directed_stop("cycle", sprintf(
    "Procedure stopped (cycle): %s would %s and give a model visited before, so the selection ends on the model it has",
    name, move))
}

# The steps as read_outcome() gives them, with each step's action ("=" kept, "+"
# entered, "-" left), the final model's terms in the order they entered and its fit.
directed_outcome <- function(steps, stop, tried, model, state, terms) {
  cell <- function(name, type) vapply(steps, function(s) s[[name]], type)
  out <- columns_frame(order = cell("term", 0L), df = as.integer(cell("df", 0)), R2 = cell("R2", 0), R2cum = cell("R2cum", 0),
                       adjR2cum = cell("adjR2cum", 0), F = cell("F", 0), pvalue = cell("pvalue", 0))
  out$action <- cell("action", "")
  if (!is.null(tried)) {
    tried <- columns_frame(variable = terms$names[tried$term], column = terms$design_columns[tried$term],
                           R2 = tried$fit$R2 - tried$R2_before, R2cum = tried$fit$R2, adjR2cum = tried$fit$adjR2,
                           F = tried$F, pvalue = tried$pvalue, df = as.integer(tried$df))
  }
  ranks <- vapply(seq_along(model), function(j) state$fit(model[seq_len(j)])$rank, 0L)
  final <- state$fit(model)
  list(steps = out, stop = stop, tried = tried,
       final = list(order = model, df = as.integer(diff(c(0L, ranks))), R2 = final$R2, adjR2 = final$adjR2))
}
