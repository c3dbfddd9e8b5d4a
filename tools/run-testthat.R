# Runs tests/testthat against the installed package and writes "passed failed" to the
# file named by the first argument.
counts_file <- commandArgs(TRUE)[1]
suppressPackageStartupMessages({
  library(testthat)
  library(varsift)
})
testthat::set_max_fails(Inf)
results <- as.data.frame(testthat::test_dir("tests/testthat", package = "varsift",
                                            load_package = "installed",
                                            reporter = ProgressReporter$new(show_praise = FALSE),
                                            stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$passed)
writeLines(sprintf("%d %d", passed, failed), counts_file)
