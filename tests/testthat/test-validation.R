# Bad input stops at the R boundary, before the library runs, with a message that
# names the argument and shows what is wrong.

set.seed(41)
good_Y <- rnorm(10)
good_X <- matrix(rnorm(30), 10, 3, dimnames = list(NULL, c("a", "b", "c")))
with_cell <- function(x, i, j, value) { x[i, j] <- value; x }
habitat <- data.frame(depth = rnorm(10), habitat = factor(rep(c("reef", "sand"), 5)))

# Each case: the arguments that differ from a valid call, and the message expected; a
# message that ends in " ..." gives only the leading part.
bad_inputs <- list(
  list(list(Y = factor(letters[1:10])), "'Y' must be a numeric vector, matrix or data frame, not a factor of length 10"),
  list(list(Y = letters[1:10]), "'Y' must be a numeric vector, matrix or data frame, not a character of length 10"),
  list(list(Y = NULL), "'Y' must be a numeric vector, matrix or data frame, not NULL"),
  list(list(Y = list(1, 2)), "'Y' must be a numeric vector, matrix or data frame, not a list of length 2"),
  list(list(Y = matrix("1", 10, 1)), "'Y' must be a numeric vector, matrix or data frame, not a character matrix"),
  list(list(Y = numeric(0)), "'Y' is empty: it has 0 rows and 1 columns"),
  list(list(Y = 1), "'Y' must have at least 2 rows, not 1"),
  list(list(Y = replace(good_Y, 4, NA)), "'Y' must not contain NA, NaN or Inf, but has 1 such cell, the first in row 4, column 1; na.action = na.omit leaves rows with missing values out"),
  list(list(Y = replace(good_Y, 4, Inf)), "'Y' must not contain NA, NaN or Inf, but has 1 such cell, the first in row 4, column 1"),
  list(list(X = data.frame(a = 1:10, when = Sys.Date() + 1:10)),
       "'X' must have numeric columns only, but column 'when' is Date"),
  list(list(X = matrix(numeric(0), 10, 0)), "'X' is empty: it has 10 rows and 0 columns"),
  list(list(X = with_cell(good_X, 3, 2, NaN)), "'X' must not contain NA, NaN or Inf, but has 1 such cell, the first in row 3, column 2; na.action = na.omit leaves rows with missing values out"),
  list(list(X = with_cell(with_cell(good_X, 7, 3, Inf), 9, 3, -Inf)), "'X' must not contain NA, NaN or Inf, but has 2 such cells, the first in row 7, column 3"),
  list(list(X = good_X[1:9, ]), "'X' must have as many rows as 'Y': 'X' has 9 rows, 'Y' has 10"),
  list(list(X = matrix(1, 10, 2)), "'X' has no column that varies: 'X1', 'X2' are all constant"),
  list(list(nperm = 2.5), "'nperm' must be a single whole number from 0 to 2147483647, not 2.5"),
  list(list(nperm = -1), "'nperm' must be a single whole number from 0 to 2147483647, not -1"),
  list(list(nperm = NA), "'nperm' must be a single whole number from 0 to 2147483647, not NA"),
  list(list(nperm = c(99, 999)), "'nperm' must be a single whole number from 0 to 2147483647, not a numeric of length 2"),
  list(list(nperm = "99"), "'nperm' must be a single whole number from 0 to 2147483647, not \"99\""),
  list(list(nperm = 3e9), "'nperm' must be a single whole number from 0 to 2147483647, not 3e+09"),
  list(list(alpha = 1.5), "'alpha' must be a single number between 0 and 1, not 1.5"),
  list(list(alpha = -0.01), "'alpha' must be a single number between 0 and 1, not -0.01"),
  list(list(alpha = NaN), "'alpha' must be a single number between 0 and 1, not NaN"),
  list(list(K = 0), "'K' must be a single whole number from 1 to 2147483647, not 0"),
  list(list(K = 1.5), "'K' must be a single whole number from 1 to 2147483647, not 1.5"),
  list(list(K = integer(0)), "'K' must be a single whole number from 1 to 2147483647, not an empty integer"),
  list(list(K = NULL), "'K' must be a single whole number from 1 to 2147483647, not NULL"),
  list(list(R2thresh = "0.9"), "'R2thresh' must be a single number >= 0, not \"0.9\""),
  list(list(R2thresh = c(0.5, 0.9)), "'R2thresh' must be a single number >= 0, not a numeric of length 2"),
  list(list(R2thresh = -1), "'R2thresh' must be a single number >= 0, not -1"),
  list(list(adjR2thresh = "globl"), "'adjR2thresh' must be \"global\" or a single number >= 0, not \"globl\""),
  list(list(adjR2thresh = NA_real_), "'adjR2thresh' must be \"global\" or a single number >= 0, not NA"),
  list(list(adjR2thresh = c(0.5, 0.6)), "'adjR2thresh' must be \"global\" or a single number >= 0, not a numeric of length 2"),
  list(list(R2more = NA), "'R2more' must be a single number >= 0, not NA"),
  list(list(R2more = -0.1), "'R2more' must be a single number >= 0, not -0.1"),
  list(list(dfextra = -1), "'dfextra' must be a single whole number from 0 to 2147483647, not -1"),
  list(list(dfextra = 8), "'dfextra' must leave residual degrees of freedom: with 10 rows it can be at most 7, not 8"),
  list(list(centerY = NA), "'centerY' must be TRUE or FALSE, not NA"),
  list(list(scaleY = "no"), "'scaleY' must be TRUE or FALSE, not \"no\""),
  list(list(centerX = 1), "'centerX' must be TRUE or FALSE, not 1"),
  list(list(scaleX = c(TRUE, FALSE)), "'scaleX' must be TRUE or FALSE, not a logical of length 2"),
  list(list(verbose = NULL), "'verbose' must be TRUE or FALSE, not NULL"),
  list(list(globaltest = NA), "'globaltest' must be TRUE or FALSE, not NA"),
  list(list(covariates = good_X[1:8, 1]),
       "'covariates' must have as many rows as 'Y': 'covariates' has 8 rows, 'Y' has 10"),
  list(list(covariates = "z"), "'covariates' must be NULL, a numeric matrix, a data frame or a one-sided formula, not \"z\""),
  list(list(covariates = with_cell(good_X[, 1:2], 5, 2, NA)),
       "'covariates' must not contain NA, NaN or Inf, but has 1 such cell, the first in row 5, column 2; na.action = na.omit leaves rows with missing values out"),
  list(list(covariates = y ~ a), "'covariates' must be a one-sided formula such as ~ z1 + z2, not y ~ a"),
  list(list(covariates = good_X[, 1:2], X = good_X[, 1:2] %*% matrix(c(1, 2, 3, -1), 2)),
       "'covariates' explain every candidate variable: 'X1', 'X2' are all collinear with them, so nothing is left to select"),
  list(list(covariates = matrix(rnorm(80), 10, 8)),
       "'covariates' leave no residual degrees of freedom: they have rank 8 with 10 rows, and at most 7 is possible"),
  list(list(na.action = "na.keep"), "'na.action' must be na.fail, na.omit or na.exclude, not \"na.keep\""),
  list(list(na.action = mean), "'na.action' must be na.fail, na.omit or na.exclude, not another function"),
  # Two wrong arguments: the first one in argument order is reported.
  list(list(Y = "y", nperm = -1), "'Y' must be a numeric vector ...")
)

test_that("every bad input stops before the library runs, with a message naming the argument", {
  for (case in bad_inputs) {
    args <- modifyList(list(Y = good_Y, X = good_X, nperm = 9, verbose = TRUE), case[[1]],
                       keep.null = TRUE)
    set.seed(42)
    seed_before <- .Random.seed
    output <- capture.output(err <- tryCatch(do.call(forwardsel, args), error = identity))
    expect_s3_class(err, "error")
    expected <- case[[2]]
    message <- conditionMessage(err)
    if (endsWith(expected, " ...")) message <- substr(message, 1, nchar(expected) - 4)
    expect_identical(message, sub(" \\.\\.\\.$", "", expected),
                     info = paste(names(case[[1]]), collapse = ", "))
    expect_length(output, 0)
    expect_identical(.Random.seed, seed_before)
    expect_false(grepl("\\.$", conditionMessage(err)))
  }
})

test_that("non-finite cells are counted and the first one found in a large table", {
  # Cells past the first thousands, where the check goes by blocks: the count is every
  # such cell, the first the one of lowest index, whichever kinds they are.
  set.seed(42)
  X <- matrix(rnorm(200 * 3), 200, 3)
  wide <- matrix(rnorm(200 * 60), 200, 60)
  cases <- list(list(c(5000, 11999), c(Inf, NaN), "2 such cells, the first in row 200, column 25"),
                list(c(8193, 4097, 12000), c(-Inf, NA, Inf), "3 such cells, the first in row 97, column 21"),
                list(1, NaN, "1 such cell, the first in row 1, column 1"))
  for (case in cases) {
    Y <- replace(wide, case[[1]], case[[2]])
    expect_error(forwardsel(Y, X, verbose = FALSE), paste("'Y' must not contain NA, NaN or Inf, but has", case[[3]]),
                 fixed = TRUE)
  }
})

test_that("globaltest() checks its arguments in the same way", {
  cases <- list(
    list(list(Y = good_Y[1:5]), "'X' must have as many rows as 'Y': 'X' has 10 rows, 'Y' has 5"),
    list(list(nperm = -3), "'nperm' must be a single whole number from 0 to 2147483647, not -3"),
    list(list(scaleX = NA), "'scaleX' must be TRUE or FALSE, not NA"),
    list(list(X = cbind(good_X, matrix(rnorm(60), 10, 6))),
         "'X' has rank 9 with 10 rows: the model with all of its columns leaves no residual degrees of freedom, so it cannot be tested")
  )
  for (case in cases) {
    args <- modifyList(list(Y = good_Y, X = good_X, nperm = 9), case[[1]])
    expect_error(do.call(globaltest, args), case[[2]], fixed = TRUE)
  }
})

test_that("tables too large for the working memory limit are refused before the library runs", {
  need <- varsift:::memory_need(10, 3, 1, 3, 1, 999)
  old <- options(varsift.max.memory = 1024)
  on.exit(options(old))
  expect_error(forwardsel(good_Y, good_X, verbose = FALSE, threads = 1),
               paste0("'X' and 'Y' are too large: 10 rows, 3 variables and 1 response column would need about ",
                      sprintf("%.1f KiB", need / 1024), " of working memory with 1 thread and models of up to ",
                      "3 variables, more than the limit of 1.0 KiB; use a smaller K, or raise the limit"),
               fixed = TRUE)
})

test_that("the options are checked, and an error names the option", {
  for (bad in list("abc", NA, -1, 0, c(1e9, 2e9), "1")) {
    old <- options(varsift.max.memory = bad)
    expect_error(forwardsel(good_Y, good_X, nperm = 9, verbose = FALSE),
                 "the option varsift.max.memory must be a single positive number of bytes", fixed = TRUE)
    options(old)
  }
  for (bad in list("four", 0, 2.5)) {
    old <- options(varsift.threads = bad)
    expect_error(forwardsel(good_Y, good_X, nperm = 9, verbose = FALSE),
                 "^the option varsift.threads must be NULL or a single whole number from 1 to 1024, not ")
    expect_error(globaltest(good_Y, good_X, nperm = 9), "^the option varsift.threads must be")
    # An argument given names the argument, and overrides the option.
    expect_error(forwardsel(good_Y, good_X, nperm = 9, verbose = FALSE, threads = 0), "^'threads' must be")
    expect_s3_class(forwardsel(good_Y, good_X, nperm = 9, verbose = FALSE, threads = 1), "varsift_selection")
    options(old)
  }
})

test_that("counts given as doubles reach the library as ints, K above the candidates is the same as all", {
  set.seed(43)
  as_double <- forwardsel(good_Y, good_X, nperm = 19, K = 3, dfextra = 1, alpha = 1,
                          adjR2thresh = Inf, R2more = 0, verbose = FALSE)
  set.seed(43)
  as_int <- forwardsel(good_Y, good_X, nperm = 19L, K = 100L, dfextra = 1L, alpha = 1,
                       adjR2thresh = Inf, R2more = 0, verbose = FALSE)
  for (column in names(as_int)) expect_identical(as_double[[column]], as_int[[column]])
  expect_identical(attr(as_int, "parameters")$K, 100L)
  expect_identical(nrow(as_int), 3L)
})
