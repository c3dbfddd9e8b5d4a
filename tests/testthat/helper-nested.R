# Nested lm() fits of a model matrix, the oracle of the permutation tests of anova() and
# of the selection's backward steps.

# The F of `term` (its columns `tested` of the model matrix M) beyond the columns
# `reduced`, over the residual mean square of all of M, summed over the columns of Y:
# from lm() fits.
nested_F <- function(Y, M, reduced, tested, dfextra = 0) {
  rss <- function(columns) sum(residuals(lm(Y ~ 0 + M[, columns, drop = FALSE]))^2)
  df <- qr(M[, c(reduced, tested), drop = FALSE])$rank - qr(M[, reduced, drop = FALSE])$rank
  df_residual <- nrow(M) - qr(M)$rank - dfextra
  ((rss(reduced) - rss(c(reduced, tested))) / df) / (rss(seq_len(ncol(M))) / df_residual)
}

# The permutation p-value of that F by Freedman and Lane, one lm() fit at a time over
# the rows of `orders`.
slow_pvalue <- function(Y, M, reduced, tested, orders, dfextra = 0) {
  Y <- as.matrix(Y)
  observed <- nested_F(Y, M, reduced, tested, dfextra)
  reduced_fit <- lm(Y ~ 0 + M[, reduced, drop = FALSE])
  fitted_values <- as.matrix(fitted(reduced_fit))
  e <- as.matrix(residuals(reduced_fit))
  permuted <- apply(orders, 1L, function(order) nested_F(fitted_values + e[order, , drop = FALSE], M, reduced, tested, dfextra))
  (1 + sum(permuted >= observed - 1e-10 * max(observed, 1))) / (nrow(orders) + 1)
}

# `count` free row orders of n rows, one a row.
free_orders <- function(count, n) t(vapply(seq_len(count), function(i) sample.int(n), integer(n)))

# Every row order of three blocks of three rows (rows 1-3, 4-6, 7-9) that moves rows only
# within their block, but the observed one: 215 of them.
three_block_orders <- function() {
  n <- 9
  within <- as.matrix(expand.grid(rep(list(seq_len(6)), 3)))
  perms <- rbind(c(1, 2, 3), c(1, 3, 2), c(2, 1, 3), c(2, 3, 1), c(3, 1, 2), c(3, 2, 1))
  every <- t(apply(within, 1L, function(k) c(perms[k[1L], ], 3 + perms[k[2L], ], 6 + perms[k[3L], ])))
  every <- every[rowSums(every != rep(seq_len(n), each = nrow(every))) > 0, , drop = FALSE]
  every
}
