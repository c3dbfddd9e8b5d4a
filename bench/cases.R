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
