# globaltest(): permutation test of the model with all of X, in compiled code.

globaltest <- function(Y, ...) UseMethod("globaltest")

globaltest.default <- function(Y, X, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
                               scaleX = TRUE, threads = getOption("varsift.threads"),
                               covariates = NULL, na.action = na.fail, permutations = NULL,
                               add = "lingoes", ...) {
  call <- user_call(match.call(), "globaltest")
  on_behalf_of(call, if (missing(X)) {
    without_X(Y, as.list(match.call())[-1L], parent.frame(), "globaltest")
  } else {
    check_dot_names(match.call(expand.dots = FALSE)$..., character())
    force_given(setdiff(intersect(names(call), names(formals(globaltest.default))), "Y"))
    design <- design_default(Y, X, covariates, na.action)
    tables <- check_tables(design$Y, design$X)
    test_design(call, design, tables, test_settings(given_settings(call, test_argument_names)))
  })
}

globaltest.formula <- function(formula, data = NULL, subset, na.action = na.fail,
                               covariates = NULL, ...) {
  call <- user_call(match.call(), "globaltest")
  on_behalf_of(call, {
    dots <- match.call(expand.dots = FALSE)$...
    check_dot_names(dots, test_argument_names)
    force_given(intersect(names(call), c("data", "na.action")))
    covariates <- evaluated_covariates(covariates, substitute(covariates))
    design <- design_formula(formula, data, if (!missing(subset)) substitute(subset), na.action,
                             covariates, parent.frame())
    tables <- check_tables(design$Y, design$X)
    test_design(call, design, tables, dot_settings(test_settings, names(dots), ...))
  })
}

test_design <- function(call, design, tables, settings) {
  n <- table_rows(tables$Y)
  Z <- check_covariates(design$Z, n)
  on_behalf_of(call, run_test(call, design, tables, Z, settings))
}

# `progress` (see call_progress()) takes the test as one of its units; by default the
# test is a bar of its own.
run_test <- function(call, design, tables, Z, settings, progress = if (wants_progress(settings)) call_progress(1L)) {
  n <- table_rows(tables$Y)
  responses <- response_of(tables, settings)
  tables <- responses$tables
  plan <- permutation_plan(settings$permutations, n, design$rows, design$given, settings$nperm, settings$nperm_given)
  pays <- narrowing_pays(n, ncol(tables$Y), ncol(tables$X), plan$nperm)
  prep <- prepare_tables(tables, settings, narrow = is.null(Z) && pays && narrowing_fits(n))
  prep <- partial_out(prep, Z, design$Z_labels, settings)
  r <- prep$covariates$rank
  library_Y <- library_response(prep, settings$centerY && settings$centerX, settings$threads, pays)
  sizes <- memory_terms("'X' and 'Y' are", passed_sizes(n, passed_variables(design, tables), prep$p,
                                                        !is.null(responses$dissimilarity)))
  test <- prepared_test(prep, library_Y, plan, settings, sizes, progress)
  structure(
    list(R2 = test$R2, adjR2 = fit_statistics(n, test$df1, r, test$R2)$adjR2, F = test$F,
         df1 = test$df1, df2 = test$df2, pvalue = test$pvalue, nperm = plan$nperm, nobs = n,
         nresp = prep$p, nvar = prep$m, dropped = prep$dropped,
         covariates = if (r > 0L) prep$covariates[c("names", "rank", "R2", "adjR2")],
         permutations = plan$design, dissimilarity = responses$dissimilarity,
         na.action = design$na_action, call = call),
    class = "varsift_globaltest"
  )
}

# The test of the model with all of X on prepared tables (prepare_tables(), then
# partial_out()), with the response the library works on (`library_Y`) and the call's
# permutation plan. `columns` are the columns of prep$X that make the model (NULL: all
# of them; prep$m and prep$names are then those of the model's). The limit on working
# memory applies as forwardsel() applies it, for the model of every column (`sizes`
# what its error says, memory_terms()): the default count of threads gives way to it, a
# count the call chose does not.
prepared_test <- function(prep, library_Y, plan, settings, sizes, progress = NULL, columns = NULL) {
  n <- nrow(library_Y)
  r <- prep$covariates$rank
  threads <- check_memory(n, prep$m, ncol(library_Y), min(prep$m, n - 1L), settings$threads, plan$nperm, r,
                          chosen = settings$threads_given, terms = sizes)
  tables <- list(X = prep$X, Y = library_Y, n = n, m = prep$m, p = ncol(library_Y), columns = columns)
  # The R squared and F of the library's selection steps, for the model with every
  # column against none: F = (R2 / df1) / ((1 - R2) / df2), df1 the rank of X. With one
  # response column it is the overall F of lm(); with several it is the F of the summed
  # sums of squares. The permuted values come through the same arithmetic as the
  # observed one, so that the identity permutation reproduces it exactly. With
  # covariates R2 is the share of the variance they leave and df2 counts their rank.
  test <- global_permutation_test(tables, plan$nperm, threads, prep$covariates, plan$source,
                                  if (!is.null(progress)) progress$reporter(function(unit) "global test"))
  df1 <- as.integer(test$rank)
  df2 <- as.integer(test$df2)
  if (fit_statistics(n, df1, r)$saturated) {
    stop_arg("X", sprintf("has rank %d with %d rows%s: the model with all of its columns leaves no residual degrees of freedom, so it cannot be tested",
                          df1, n, if (r > 0L) sprintf(" and covariates of rank %d", r) else ""))
  }
  check_exact_fit(test$R2, prep, columns)
  list(R2 = test$R2, F = test$F, df1 = df1, df2 = df2, pvalue = test$pvalue)
}
