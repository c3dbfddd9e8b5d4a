library(testthat)
library(varsift)

test_check("varsift")
