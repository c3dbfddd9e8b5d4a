# Errors raised in compiled code reach the user as errors of forwardsel(), globaltest()
# or stability(), never of an internal function or with a routine's name in front.

test_that("every compiled entry's errors are raised again as the user's call's, without internal names", {
  rows <- list(X = as.double(1:6), Y = as.double(1:3), n = 3L, m = 2L, p = 1L)
  bad_rows <- list(X = as.double(1:5), Y = as.double(1:3), n = 3L, m = 2L, p = 1L)
  settings <- list(nperm = 9L, K = 2L, R2thresh = 2, adjR2thresh = 2, R2more = 0, dfextra = 0L, alpha = 1, threads = 1L)
  entries <- list(
    global_fit = quote(varsift:::global_fit(bad_rows, 1L)),
    global_test = quote(varsift:::global_permutation_test(rows, -1L, 1L)),
    thread_count = quote(varsift:::global_fit(rows, 0L)),
    selection_threads = quote(varsift:::select_terms(rows, settings[-8], list(verbose = FALSE))),
    selection = quote(varsift:::select_terms(bad_rows, settings, list(verbose = FALSE))),
    selection_terms = quote(varsift:::select_terms(rows, settings, list(term_starts = c(0L, 2L, 1L), verbose = FALSE))),
    preparation = quote(varsift:::prepare_tables(list(X = matrix(1), Y = matrix(1)), list(centerY = TRUE, scaleY = FALSE,
                                                                                         centerX = TRUE, scaleX = TRUE,
                                                                                         threads = 1L))),
    non_finite = quote(varsift:::compiled(varsift:::C_non_finite, "a")),
    column_facts = quote(varsift:::column_facts(1)),
    row_space = quote(varsift:::compiled(varsift:::C_row_space, 1, 1.5, 1L, 1L)),
    orders = quote(varsift:::compiled(varsift:::C_check_orders, 1:3)),
    design_size = quote(varsift:::compiled(varsift:::C_design_size, list(), 3L))
  )
  for (user in list(quote(forwardsel(Y, X)), quote(globaltest(Y, X)), quote(stability(sel)))) {
    for (name in names(entries)) {
      e <- tryCatch(varsift:::on_behalf_of(user, eval(entries[[name]])), error = function(e) e)
      expect_s3_class(e, "error")
      expect_identical(conditionCall(e), user, info = name)
      expect_false(grepl("^(forwardsel|globaltest|global fit|preparation|response reduction|forward selection|non-finite cells|column facts|row orders): ",
                         conditionMessage(e)), info = paste(name, conditionMessage(e)))
    }
  }
  # Conditions that are not the compiled code's own pass as they came.
  other <- tryCatch(varsift:::on_behalf_of(quote(forwardsel(Y, X)), stop("from R")), error = function(e) e)
  expect_identical(conditionMessage(other), "from R")
  expect_false(identical(conditionCall(other), quote(forwardsel(Y, X))))
})
