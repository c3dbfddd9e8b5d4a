# The data of the benchmarks, sourced by bench/selection.R and bench/stability.R.

# n sites, m candidate variables, p response columns. The response depends on five of
# the candidates with falling weights, plus noise, so that several steps find something.
make_case <- function(n, m, p, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * m), n, m)
  truth <- head(c(3, 11, 17, 24, 31) %% m + 1, min(5, m))
  weights <- matrix(runif(length(truth) * p, 0.3, 1), length(truth), p) * (1 - 0.15 * seq_along(truth) + 0.15)
  Y <- X[, truth, drop = FALSE] %*% weights + matrix(rnorm(n * p), n, p)
  list(X = X, Y = Y, n = n, m = m, p = p)
}

# The seven cases of forwardsel() with its defaults (bench/defaults.R, bench/phases.R).
default_cases <- list(
  S = list(n = 200, m = 50, p = 20, nperm = 199),
  A = list(n = 1000, m = 200, p = 50, nperm = 999),
  B = list(n = 2000, m = 500, p = 100, nperm = 99),
  C = list(n = 5000, m = 1000, p = 300, nperm = 99),
  W = list(n = 100, m = 30, p = 2000, nperm = 99),
  G = list(n = 300, m = 20, p = 20000, nperm = 99),
  M = list(n = 1000, m = 500, p = 30, nperm = 99, eigenvectors = TRUE)
)

# Case M: candidates like spatial eigenvectors (orthogonal cosines of a transect, the
# broad ones first), a response built on a few of them.
default_case_data <- function(name) {
  size <- default_cases[[name]]
  if (!isTRUE(size$eigenvectors)) return(make_case(size$n, size$m, size$p))
  set.seed(7)
  sites <- seq_len(size$n)
  X <- sapply(seq_len(size$m), function(k) cos(pi * k * (sites - 0.5) / size$n))
  Y <- X[, c(1, 3, 8, 20)] %*% matrix(runif(4 * size$p, 0.2, 1), 4, size$p) + matrix(rnorm(size$n * size$p), size$n)
  list(X = X, Y = Y, n = size$n, m = size$m, p = size$p)
}
