# The tests of partition(): each set alone, each set's unique fraction given the others
# and the covariates, each union of sets, in the order they draw their row orders, on
# the tables prepared once.

# The tests, in the order they draw their row orders: each set alone, each set given all
# the others (its unique fraction), then each union of two or more sets.
test_plan <- function(k) {
  masks <- union_masks(k)
  singles <- 2L^(seq_len(k) - 1L)
  c(lapply(singles, function(m) list(kind = "set", mask = m)),
    lapply(singles, function(m) list(kind = "unique", mask = m)),
    lapply(masks[masks > 0L & !(masks %in% singles)], function(m) list(kind = "union", mask = m)))
}

# Each test as globaltest(Y, X, covariates = Z) runs it: X the columns of its sets as
# given, Z the other sets (for a unique fraction) and the covariates. Their warnings are
# shown once, after the tests, with the test they came from; the design's messages were
# shown once already. A set whose columns the others span adds nothing, and its unique
# fraction cannot be tested.
run_partition_tests <- function(tests, prepared, plan, set_names, settings, progress) {
  k <- length(set_names)
  warnings <- character()
  out <- vector("list", length(tests))
  # The tables the unique fractions' covariates come from, made for the first of them.
  covariates <- NULL
  for (t in seq_along(tests)) {
    members <- mask_members(tests[[t]]$mask, k)
    kind <- tests[[t]]$kind
    given <- if (kind == "unique") setdiff(seq_len(k), members) else integer()
    what <- test_label(kind, set_names[members], set_names[given])
    if (kind == "unique" && is.null(covariates)) covariates <- set_covariates(prepared, settings)
    result <- tryCatch(withCallingHandlers(
      set_test(prepared, members, given, covariates, plan, settings, progress),
      warning = function(w) {
        warnings <<- c(warnings, sprintf("the test of %s: %s", what, conditionMessage(w)))
        invokeRestart("muffleWarning")
      }),
      error = function(e) {
        if (kind == "unique" && startsWith(conditionMessage(e), "'covariates' explain every candidate")) return(NULL)
        stop(e)
      })
    if (is.null(result)) {
      warnings <- c(warnings, sprintf("'%s' lies in the span of the other sets%s: its unique fraction adds no degrees of freedom and is not tested",
                                      set_names[members], if (is.null(prepared$Z)) "" else " and the covariates"))
      out[[t]] <- list(kind = kind, mask = tests[[t]]$mask, F = NA_real_, df = 0L, df2 = NA_integer_, pvalue = NA_real_)
    } else {
      out[[t]] <- list(kind = kind, mask = tests[[t]]$mask, F = result$F, df = result$df1, df2 = result$df2,
                       pvalue = result$pvalue)
    }
    # (A test that ran moved the bar by its unit as its permutations came.)
    if (is.null(result) && !is.null(progress)) progress$advance(1, what)
  }
  for (w in unique(warnings)) warning(w, call. = FALSE)
  out
}

# The test of the sets `members` given the sets `given` and the covariates, on the
# prepared tables, with the warnings globaltest() would give in preparing its tables. A
# set or a union reads its columns of the tables prepared once.
set_test <- function(prepared, members, given, covariates, plan, settings, progress) {
  if (prepared$plain$y_constant) warn_constant_response()
  if (length(given)) return(unique_test(prepared, members, given, covariates, plan, settings, progress))
  columns <- which(prepared$set_of %in% members)
  prep <- prepared$prep
  if (!is.null(prepared$Z) && prep$covariates$rank == 0L) warn_covariates_constant()
  prep$m <- length(columns)
  prep$names <- prep$names[columns]
  prepared_test(prep, prepared$library_Y, plan, settings, prepared$memory_terms, progress, columns)
}

# A unique fraction's test: its set's columns and Y as prepared before the covariates'
# residuals were taken, and their residuals on the other sets and the covariates
# (`covariates`, from set_covariates()) taken here, as globaltest() takes them.
unique_test <- function(prepared, members, given, covariates, plan, settings, progress) {
  own <- prepared$set_of %in% members
  prep <- prepared$plain
  prep$X <- prep$X[, prepared$in_plain[own], drop = FALSE]
  prep$names <- prepared$prep$names[own]
  prep$columns <- prepared$prep$columns[own]
  prep$m <- sum(own)
  prep$dropped <- character()
  covariate_count <- if (is.null(prepared$Z)) 0L else ncol(prepared$Z)
  chosen <- c(which(prepared$set_of %in% given), length(prepared$set_of) + seq_len(covariate_count))
  labels <- c(unlist(prepared$raw_names[given]), prepared$Z_labels)
  prep <- partial_out_of(prep, lapply(covariates, function(table) table[, chosen, drop = FALSE]), labels, settings)
  prepared_test(prep, narrow_response(prep$Y, TRUE, settings$threads), plan, settings, prepared$memory_terms, progress)
}

# The covariates of the unique fractions as partial_out() takes them (covariate_tables()),
# made once for every column of every set and of the covariates.
set_covariates <- function(prepared, settings) {
  raw <- prepared$raw[, prepared$prep$columns, drop = FALSE]
  covariate_tables(if (is.null(prepared$Z)) raw else cbind(raw, prepared$Z), settings)
}

test_label <- function(kind, sets, given) {
  switch(kind,
         set = sprintf("%s alone", sets),
         unique = sprintf("%s given %s", sets, paste(given, collapse = " + ")),
         union = paste(sets, collapse = " + "))
}
