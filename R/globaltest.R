# globaltest(): permutation test of the model with all of X, in R.

globaltest <- function(Y, X, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
                       scaleX = TRUE) {
  call <- match.call()
  tables <- check_tables(Y, X)
  nperm <- check_count(nperm, "nperm", 0L)
  flags <- list(centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)

  prep <- prepare_tables(tables, centerY, scaleY, centerX, scaleX)
  model <- global_fit(prep$Y, prep$X)
  n <- nrow(prep$X)
  if (model$saturated) {
    stop_arg("X", sprintf("has rank %d with %d rows: the model with all of its columns leaves no residual degrees of freedom, so it cannot be tested",
                          model$rank, n))
  }
  df1 <- model$rank
  df2 <- n - df1 - 1
  # The R squared and F of the library's selection steps, for the model with every
  # column against none: F = (R2 / df1) / ((1 - R2) / df2). With one response column
  # it is the overall F of lm(); with several it is the F of the summed sums of squares.
  Q <- model$Q
  R2_of <- function(Ys) mean(Ys * standardise_table(Q %*% crossprod(Q, Ys)))^2
  F_of <- function(R2) (R2 / df1) / ((1 - R2) / df2)
  # Shuffling rows leaves the whole-table mean and sd alone, so the response is
  # standardised once; the observed value goes through the same arithmetic as the
  # permuted ones, so that the identity permutation reproduces it exactly.
  Ys <- standardise_table(prep$Y)
  R2 <- R2_of(Ys)
  F_observed <- F_of(R2)
  exceedances <- 0L
  for (t in seq_len(nperm)) {
    F_permuted <- F_of(R2_of(Ys[sample.int(n), , drop = FALSE]))
    if (!is.na(F_permuted) && F_permuted >= F_observed) exceedances <- exceedances + 1L  # NaN never counts
  }
  structure(
    list(R2 = R2, adjR2 = adjusted_R2(R2, n, df1), F = F_observed, df1 = df1, df2 = df2,
         pvalue = (exceedances + 1) / (nperm + 1), nperm = nperm, nobs = n,
         nresp = ncol(prep$Y), nvar = ncol(prep$X), dropped = prep$dropped, call = call),
    class = "varsift_globaltest"
  )
}
