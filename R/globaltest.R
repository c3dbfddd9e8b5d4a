# globaltest(): permutation test of the model with all of X, in compiled code.

globaltest <- function(Y, ...) UseMethod("globaltest")

globaltest.default <- function(Y, X, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
                               scaleX = TRUE, threads = getOption("varsift.threads"),
                               covariates = NULL, na.action = na.fail, ...) {
  call <- match.call()
  reject_extra_arguments(...)
  design <- design_default(Y, X, covariates, na.action)
  test_design(call, design, nperm = nperm, centerY = centerY, scaleY = scaleY,
              centerX = centerX, scaleX = scaleX, threads = threads)
}

globaltest.formula <- function(formula, data = NULL, subset, na.action = na.fail,
                               covariates = NULL, ...) {
  call <- match.call()
  caller <- parent.frame()
  design <- design_formula(formula, data, na.action, covariates, caller,
                           model_frame_call(match.call(expand.dots = FALSE)))
  test_design(call, design, ...)
}

test_design <- function(call, design, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
                        scaleX = TRUE, threads = getOption("varsift.threads")) {
  tables <- check_tables(design$Y, design$X)
  nperm <- check_count(nperm, "nperm", 0L)
  flags <- list(centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  n <- nrow(tables$Y)
  Z <- check_covariates(design$Z, n)
  threads <- check_threads(threads)

  prep <- prepare_tables(tables, centerY, scaleY, centerX, scaleX)
  prep <- partial_out(prep, Z, design$Z_labels, centerX, scaleX)
  r <- prep$covariates$rank
  library_Y <- narrow_response(prep$Y, centerY && centerX)
  rows <- list(X = prep$x_rows, Y = as.double(t(library_Y)), n = n, m = prep$m, p = ncol(library_Y))
  # The R squared and F of the library's selection steps, for the model with every
  # column against none: F = (R2 / df1) / ((1 - R2) / df2), df1 the rank of X. With one
  # response column it is the overall F of lm(); with several it is the F of the summed
  # sums of squares. The permuted values come through the same arithmetic as the
  # observed one, so that the identity permutation reproduces it exactly. With
  # covariates R2 is the share of the variance they leave and df2 counts their rank.
  test <- with_threads(threads, global_permutation_test(rows, nperm, prep$covariates))
  df1 <- as.integer(test$rank)
  df2 <- as.integer(test$df2)
  if (df2 < 1) {
    stop_arg("X", sprintf("has rank %d with %d rows%s: the model with all of its columns leaves no residual degrees of freedom, so it cannot be tested",
                          df1, n, if (r > 0L) sprintf(" and covariates of rank %d", r) else ""))
  }
  structure(
    list(R2 = test$R2, adjR2 = adjusted_R2(test$R2, n, df1, r), F = test$F,
         df1 = df1, df2 = df2, pvalue = test$pvalue, nperm = nperm, nobs = n,
         nresp = ncol(prep$Y), nvar = prep$m, dropped = prep$dropped,
         covariates = if (r > 0L) prep$covariates[c("names", "rank", "R2", "adjR2")], na.action = design$na_action, call = call),
    class = "varsift_globaltest"
  )
}
