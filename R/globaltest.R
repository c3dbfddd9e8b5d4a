# globaltest(): permutation test of the model with all of X, in compiled code.

globaltest <- function(Y, X, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
                       scaleX = TRUE, threads = getOption("varsift.threads")) {
  call <- match.call()
  tables <- check_tables(Y, X)
  nperm <- check_count(nperm, "nperm", 0L)
  flags <- list(centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  threads <- check_threads(threads)

  prep <- prepare_tables(tables, centerY, scaleY, centerX, scaleX)
  n <- nrow(prep$Y)
  library_Y <- narrow_response(prep$Y, centerY && centerX)
  rows <- list(X = prep$x_rows, Y = as.double(t(library_Y)), n = n, m = prep$m, p = ncol(library_Y))
  # The R squared and F of the library's selection steps, for the model with every
  # column against none: F = (R2 / df1) / ((1 - R2) / df2), df1 the rank of X. With one
  # response column it is the overall F of lm(); with several it is the F of the summed
  # sums of squares. The permuted values come through the same arithmetic as the
  # observed one, so that the identity permutation reproduces it exactly.
  test <- with_threads(threads, global_permutation_test(rows, nperm))
  df1 <- as.integer(test$rank)
  df2 <- as.integer(test$df2)
  if (df2 < 1) {
    stop_arg("X", sprintf("has rank %d with %d rows: the model with all of its columns leaves no residual degrees of freedom, so it cannot be tested",
                          df1, n))
  }
  structure(
    list(R2 = test$R2, adjR2 = adjusted_R2(test$R2, n, df1), F = test$F, df1 = df1, df2 = df2,
         pvalue = test$pvalue, nperm = nperm, nobs = n, nresp = ncol(prep$Y),
         nvar = prep$m, dropped = prep$dropped, call = call),
    class = "varsift_globaltest"
  )
}
