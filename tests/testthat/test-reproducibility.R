# The permutations draw from R's generator, loaded once before a call and stored back
# after it: set.seed() reproduces a selection, in this process and in a fresh one, with
# or without other packages loaded; another seed changes the p-values.

# A case whose p-values are not all at their floor, so that the draws show in them.
reproducible_case <- function() {
  set.seed(5)
  n <- 25
  X <- matrix(rnorm(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6)))
  y <- 0.6 * X[, 2] + 0.4 * X[, 5] + rnorm(n)
  list(y = y, X = X, n = n)
}

select_with_seed <- function(d, seed, nperm = 99) {
  set.seed(seed)
  forwardsel(d$y, d$X, nperm = nperm, K = 3, alpha = 1, adjR2thresh = Inf, R2more = 0,
             verbose = FALSE)
}

test_that("the same seed gives the same selection, another seed other p-values", {
  d <- reproducible_case()
  first <- select_with_seed(d, 77)
  again <- select_with_seed(d, 77)
  expect_identical(again, first)
  expect_gt(max(first$pvalue), 1 / 100)  # the draws reach the p-values
  other <- select_with_seed(d, 78)
  expect_identical(other$column, first$column)  # the choice does not depend on the draws
  expect_identical(other$F, first$F)
  expect_false(identical(other$pvalue, first$pvalue))
})

test_that("a call advances the generator by exactly its draws, stored back for the next call", {
  d <- reproducible_case()
  nperm <- 49
  res <- select_with_seed(d, 11, nperm = nperm)
  after_call <- runif(3)
  expect_identical(nrow(res), 3L)
  # The global test draws first, as globaltest() does; then each of the three tests of
  # a step shuffles n rows nperm times with n - 1 uniform draws.
  set.seed(11)
  invisible(globaltest(d$y, d$X, nperm = nperm))
  invisible(runif(3 * nperm * (d$n - 1)))
  expect_identical(after_call, runif(3))
})

test_that("a fresh R process with the same seed gives the same selection, other packages loaded or not", {
  d <- reproducible_case()
  here <- select_with_seed(d, 2024)
  in_process <- function(input) {
    for (p in input$packages) {
      if (requireNamespace(p, quietly = TRUE)) suppressPackageStartupMessages(library(p, character.only = TRUE))
    }
    suppressPackageStartupMessages(library(varsift))
    set.seed(input$seed)
    res <- forwardsel(input$d$y, input$d$X, nperm = 99, K = 3, alpha = 1, adjR2thresh = Inf,
                      R2more = 0, verbose = FALSE)
    list(res = res, attached = search())
  }
  # stats4 and splines come with R; MASS and Matrix join them where they are installed.
  for (packages in list(character(), c("stats4", "splines", "MASS", "Matrix"))) {
    out <- in_fresh_r(in_process, list(d = d, seed = 2024, packages = packages))
    expect_true(all(sprintf("package:%s", intersect(packages, c("stats4", "splines"))) %in% out$attached))
    # The call is recorded as it was written there; everything else must agree exactly.
    attr(out$res, "call") <- attr(here, "call")
    expect_identical(out$res, here, info = paste(packages, collapse = ", "))
  }
})
