# Errors raised in compiled code reach the user as errors of forwardsel(), globaltest()
# or stability(), never of an internal function or with a routine's name in front.

test_that("every compiled entry's errors are raised again as the user's call's, with only their reason", {
  rows <- list(X = as.double(1:6), Y = as.double(1:3), n = 3L, m = 2L, p = 1L)
  bad_rows <- list(X = as.double(1:5), Y = as.double(1:3), n = 3L, m = 2L, p = 1L)
  settings <- list(nperm = 9L, K = 2L, R2thresh = 2, adjR2thresh = 2, R2more = 0, dfextra = 0L, alpha = 1, threads = 1L)
  threads <- "the thread count must be a whole number from 1 to 1024"
  # Each entry with the reason its check gives: a routine's name in front, or anything
  # else the user would not read, fails the comparison.
  entries <- list(
    global_fit = list(quote(varsift:::global_fit(bad_rows, 1L)), "X does not have 3 x 2 cells"),
    global_test = list(quote(varsift:::global_permutation_test(rows, -1L, 1L)), "nperm must be a whole number of at least 0"),
    thread_count = list(quote(varsift:::global_fit(rows, 0L)), threads),
    selection_threads = list(quote(varsift:::select_terms(rows, settings[-8], list(verbose = FALSE))), threads),
    selection = list(quote(varsift:::select_terms(bad_rows, settings, list(verbose = FALSE))),
                     "the tables do not have the stated dimensions"),
    selection_terms = list(quote(varsift:::select_terms(rows, settings, list(term_starts = c(0L, 2L, 1L), verbose = FALSE))),
                           "the terms must cover the columns of X in order, each with at least one column"),
    preparation = list(quote(varsift:::prepare_tables(list(X = matrix(1), Y = matrix(1)),
                                                      list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                                                           threads = 1L))),
                       "X and Y need the same rows, at least two"),
    non_finite = list(quote(varsift:::compiled(varsift:::C_non_finite, "a")), "a double vector is needed"),
    column_facts = list(quote(varsift:::column_facts(1)), "a list is needed"),
    row_space = list(quote(varsift:::compiled(varsift:::C_row_space, 1, 1.5, 1L, 1L)), "integer dimensions are needed"),
    orders = list(quote(varsift:::compiled(varsift:::C_check_orders, 1:3)), "an integer matrix is needed"),
    # The routines that serve the permutations argument alone name it.
    design_size = list(quote(varsift:::compiled(varsift:::C_design_size, list(), 3L)),
                       "permutations: a permutation scheme needs four integers")
  )
  for (user in list(quote(forwardsel(Y, X)), quote(globaltest(Y, X)), quote(stability(sel)))) {
    for (name in names(entries)) {
      e <- tryCatch(varsift:::on_behalf_of(user, eval(entries[[name]][[1L]])), error = function(e) e)
      expect_s3_class(e, "varsift_error")
      expect_identical(conditionCall(e), user, info = name)
      expect_identical(conditionMessage(e), entries[[name]][[2L]], info = name)
    }
  }
  # Conditions that are not the compiled code's own pass as they came.
  other <- tryCatch(varsift:::on_behalf_of(quote(forwardsel(Y, X)), stop("from R")), error = function(e) e)
  expect_identical(conditionMessage(other), "from R")
  expect_false(identical(conditionCall(other), quote(forwardsel(Y, X))))
})

# Whatever routines the package registers, now or later, their failures carry the mark
# by which R knows them, so that no list of their names is kept anywhere: each routine
# given arguments of a kind it does not take fails, and that failure reaches the user
# as the package's own error, under the user's call, without the routine's name.
test_that("every registered routine's failures are known by their mark alone", {
  routines <- getDLLRegisteredRoutines(getLoadedDLLs()[["rvarsift"]])$.Call
  taking <- Filter(function(r) r$numParameters > 0L, routines)
  expect_gt(length(taking), 10L)
  user <- quote(forwardsel(Y, X))
  for (routine in taking) {
    junk <- rep(list("junk"), routine$numParameters)
    raw <- tryCatch(do.call(.Call, c(list(routine), junk)), error = function(e) e)
    expect_s3_class(raw, "varsift_failure")
    shown <- tryCatch(varsift:::on_behalf_of(user, do.call(varsift:::compiled, c(list(routine), junk))),
                      error = function(e) e)
    expect_s3_class(shown, "varsift_error")
    expect_identical(conditionCall(shown), user, info = routine$name)
    expect_identical(conditionMessage(shown), raw$reason, info = routine$name)
    expect_false(startsWith(conditionMessage(shown), raw$routine), info = routine$name)
  }
})

# Inputs that once raised errors under internal names (parts[[t]], design_default(),
# formula_parts(), x[rows, , drop = FALSE], `[[<-.data.frame`), or named what the called
# function does not have: each is an error of the user's call that names the argument.
test_that("errors of bad input name the argument, under the call the user made", {
  set.seed(1)
  n <- 20
  d <- data.frame(y = rnorm(n), a = rnorm(n), z = rnorm(n))
  listed <- d
  listed$l <- I(as.list(seq_len(n)))
  gappy <- d
  gappy$a[2] <- NA
  A3 <- array(rnorm(n * 4), c(n, 2, 2))
  Y3 <- A3
  Y3[1] <- NA
  X <- matrix(rnorm(n * 3), n)
  one_way <- as.table(stats::setNames(rnorm(n), letters[1:n]))
  lonely <- local({
    dd <- d
    lm(y ~ a + z, data = dd)
  })
  here <- lm(y ~ a + z, data = d)
  wide <- matrix(rnorm(100 * 300), 100)
  few <- matrix(rnorm(100 * 5), 100)
  memory <- "would need about [0-9.]+ [KM]iB of working memory with"
  cases <- list(
    list(quote(forwardsel(y ~ ., data = listed, verbose = FALSE)), "formula", "term 'l' is a list"),
    list(quote(forwardsel(y ~ a + A3, data = gappy, na.action = na.omit, verbose = FALSE)), "formula",
         "term 'A3' is a 3-dimensional array"),
    list(quote(forwardsel(y ~ a + Condition(z), data = d, covariates = 1, verbose = FALSE)), "covariates",
         "must have as many rows as 'data': 'covariates' has 1 row, 'data' has 20"),
    list(quote(forwardsel(rnorm(20))), "X", "is missing: give the candidate variables, forwardsel\\(Y, X\\)"),
    list(quote(globaltest(rnorm(20))), "X", "is missing: give the explanatory variables, globaltest\\(Y, X\\)"),
    list(quote(forwardsel(Y3, X, na.action = na.omit)), "Y",
         "must be a numeric vector, matrix or data frame, not a 3-dimensional double array$"),
    list(quote(forwardsel(array(1:8, c(2, 2, 2)), 1:2)), "Y", "not a 3-dimensional integer array$"),
    list(quote(forwardsel(replace(d$y, 2, NA), one_way, na.action = na.omit)), "X", "not a 1-dimensional table$"),
    list(quote(forwardsel(lonely, nperm = 9)), "Y",
         "is a fitted lm whose data cannot be found here: its call's data = dd gives \"object 'dd' not found\""),
    list(quote(forwardsel(here, data = d)), "data", "is set by the fitted lm"),
    list(quote(forwardsel(y ~ a, data = nothere)), "data", "cannot be evaluated: object 'nothere' not found"),
    list(quote(forwardsel(y ~ a, data = d, nperm = nothere)), "nperm", "cannot be evaluated: object 'nothere' not found"),
    list(quote(forwardsel(y ~ a, data = d, na.action = nothere)), "na.action", "cannot be evaluated"),
    list(quote(forwardsel(d$y, nothere)), "X", "cannot be evaluated: object 'nothere' not found"),
    list(quote(forwardsel(d$y, X, covariates = nothere)), "covariates", "cannot be evaluated"),
    list(quote(forwardsel(d$y, X, candidates = nothere)), "candidates", "cannot be evaluated"),
    list(quote(globaltest(d$y, X, threads = nothere)), "threads", "cannot be evaluated"),
    # Memory limits, in each function's own terms, counting what the user passed (300
    # response columns, which the test narrows to 99), offering fewer threads only to a
    # call that chose more than one, and a smaller K only to forwardsel().
    list(quote(globaltest(wide, few, nperm = 9, threads = 2)), "X",
         paste0("^'X' and 'Y' are too large: 100 rows, 5 variables and 300 response columns ", memory,
                " 2 threads, more than the limit of 64.0 KiB; use fewer threads \\(threads =\\), or raise the limit"),
         2^16),
    list(quote(forwardsel(d$y, X, nperm = 9, threads = 1, verbose = FALSE)), "X",
         paste0("^'X' and 'Y' are too large: 20 rows, 3 variables and 1 response column ", memory,
                " 1 thread and models of up to 3 variables, more than the limit of 1.0 KiB; use a smaller K, or raise"),
         1024),
    list(quote(partition(d$y, a = X[, 1:2], b = X[, 3], threads = 1, nperm = 9)), "Y",
         paste0("^'Y' and the sets 'a' and 'b' are too large: 20 rows, 3 columns in the sets and 1 response column ", memory,
                " 1 thread, more than the limit of 1.0 KiB; raise the limit"),
         1024))
  arguments <- function(call) sort(unname(vapply(as.list(call)[-1L], function(a) paste(deparse(a), collapse = " "), "")))
  for (case in cases) {
    label <- paste(deparse(case[[1]]), collapse = " ")
    old <- options(varsift.max.memory = if (length(case) > 3L) case[[4]] else getOption("varsift.max.memory"))
    err <- tryCatch(suppressWarnings(eval(case[[1]])), error = identity)
    options(old)
    expect_s3_class(err, "varsift_error")
    message <- conditionMessage(err)
    expect_true(startsWith(message, sprintf("'%s' ", case[[2]])), info = paste(label, message))
    expect_match(message, case[[3]], info = label)
    expect_identical(conditionCall(err)[[1L]], case[[1]][[1L]], info = label)
    expect_identical(arguments(conditionCall(err)), arguments(case[[1]]), info = label)
  }
})
