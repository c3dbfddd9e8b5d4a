# Selection given covariates: partial F and partial R squared against nested lm() fits
# that include the covariates, the partial global test against a permutation loop, the
# adjusted R squared rule that counts the covariates, and the candidates they explain.

covariate_case <- function(seed = 91, n = 36, p = 1) {
  set.seed(seed)
  Z <- cbind(block = rep(c(0, 1, 0), length.out = n), gradient = seq_len(n) / n)
  X <- matrix(rnorm(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6)))
  X[, 1] <- X[, 1] + 2 * Z[, 2]  # a candidate that shares variance with the covariates
  signal <- 1.2 * Z[, 2] + 0.9 * X[, 4] + 0.6 * X[, 2]
  Y <- signal + matrix(rnorm(n * p), n, p)
  list(Y = if (p == 1) drop(Y) else Y, X = X, Z = Z, n = n)
}

no_rule <- list(nperm = 49, alpha = 1, adjR2thresh = Inf, R2more = 0, R2thresh = 2,
                globaltest = FALSE, verbose = FALSE)

test_that("one response: F, R squared and adjusted R squared of nested lm() fits with the covariates", {
  d <- covariate_case()
  res <- forwardsel(d$Y, d$X, covariates = d$Z, nperm = 49, alpha = 1, adjR2thresh = Inf,
                    R2more = 0, R2thresh = 2, globaltest = FALSE, verbose = FALSE)
  expect_identical(nrow(res), 6L)
  Z <- d$Z
  reduced <- lm(d$Y ~ Z)
  r <- 2
  for (i in seq_len(nrow(res))) {
    chosen <- d$X[, res$column[seq_len(i)], drop = FALSE]
    before <- d$X[, res$column[seq_len(i - 1)], drop = FALSE]
    full <- lm(d$Y ~ Z + chosen)
    previous <- if (i == 1) reduced else lm(d$Y ~ Z + before)
    partial <- 1 - deviance(full) / deviance(reduced)
    expect_equal(res$R2cum[i], partial, tolerance = 1e-10)
    expect_equal(res$F[i], anova(previous, full)$F[2], tolerance = 1e-9)
    expect_equal(res$adjR2cum[i], 1 - (1 - partial) * (d$n - 1 - r) / (d$n - 1 - r - i), tolerance = 1e-10)
  }
  # At each step the best candidate given the covariates is chosen.
  scores <- vapply(1:6, function(j) deviance(lm(d$Y ~ Z + d$X[, j])), numeric(1))
  expect_identical(res$column[1], which.min(scores))
  covariates <- attr(res, "covariates")
  expect_identical(covariates$rank, 2L)
  expect_equal(covariates$R2, summary(reduced)$r.squared, tolerance = 1e-10)
  out <- capture.output(print(summary(res)))
  expect_true(any(startsWith(out, sprintf("Covariates: block, gradient (rank 2): R2 = %s",
                                          format(summary(reduced)$r.squared, digits = 4)))))
  # formula() puts the covariates first; lm() on it gives the last partial R squared.
  data <- data.frame(y = d$Y, d$Z, d$X)
  f <- formula(res)
  expect_identical(attr(terms(f), "term.labels")[1:2], c("block", "gradient"))
  expect_identical(f[[2L]], quote(d$Y))
  expect_equal(1 - deviance(lm(f, data)) / deviance(lm(y ~ block + gradient, data)),
               tail(res$R2cum, 1), tolerance = 1e-10)
})

test_that("several responses: the partial sums of squares summed over the columns", {
  d <- covariate_case(seed = 92, p = 3)
  res <- do.call(forwardsel, c(list(Y = d$Y, X = d$X, covariates = d$Z, K = 3), no_rule))
  Z <- d$Z
  rss <- function(M) sum(residuals(lm(d$Y ~ M))^2)
  base <- rss(Z)
  for (i in 1:3) {
    chosen <- d$X[, res$column[seq_len(i)], drop = FALSE]
    now <- rss(cbind(Z, chosen))
    before <- if (i == 1) base else rss(cbind(Z, d$X[, res$column[seq_len(i - 1)], drop = FALSE]))
    expect_equal(res$R2cum[i], 1 - now / base, tolerance = 1e-10)
    expect_equal(res$F[i], (before - now) / (now / (d$n - 1 - 2 - i)), tolerance = 1e-9)
  }
})

test_that("the partial global test: the F of anova() and a permutation loop of the residuals", {
  d <- covariate_case(seed = 93)
  # A weak effect, so that the p-value is not at its floor and the draws show in it.
  d$Y <- 1.2 * d$Z[, 2] + 0.15 * d$X[, 4] + rnorm(d$n)
  set.seed(94)
  res <- globaltest(d$Y, d$X, covariates = d$Z, nperm = 99)
  after <- .Random.seed
  Z <- d$Z
  reduced <- lm(d$Y ~ Z)
  full <- lm(d$Y ~ Z + d$X)
  expect_equal(res$F, anova(reduced, full)$F[2], tolerance = 1e-9)
  expect_identical(c(res$df1, res$df2), as.integer(c(6, d$n - 1 - 2 - 6)))
  expect_equal(res$R2, 1 - deviance(full) / deviance(reduced), tolerance = 1e-10)
  # The residuals of Y on the covariates are shuffled (the test's accumulated
  # Fisher-Yates order), and each shuffle gets the partial F of lm() with the
  # covariates, as Freedman and Lane's test computes it.
  e <- residuals(reduced)
  F_of <- function(y) anova(lm(y ~ Z), lm(y ~ Z + d$X))$F[2]
  set.seed(94)
  order <- seq_len(d$n)
  exceed <- 0
  for (t in 1:99) {
    for (i in rev(seq_len(d$n - 1))) {
      j <- sample.int(i + 1L, 1L)
      order[c(i + 1L, j)] <- order[c(j, i + 1L)]
    }
    exceed <- exceed + (F_of(e[order]) >= F_of(e) * (1 - 1e-12))
  }
  expect_identical(.Random.seed, after)
  expect_identical(res$pvalue, (exceed + 1) / 100)
  expect_gt(res$pvalue, 0.01)
  out <- capture.output(print(res))
  expect_true(any(startsWith(out, "Given covariates: block, gradient (rank 2")))
})

test_that("the adjusted R squared rule counts the covariates, as printed", {
  d <- covariate_case(seed = 95)
  for (adj in list("global", 0.2)) {
    set.seed(96)
    lines <- capture.output(res <- forwardsel(d$Y, d$X, covariates = d$Z, nperm = 49, alpha = 1,
                                              adjR2thresh = adj, globaltest = FALSE))
    limit <- if (identical(adj, "global")) attr(res, "global")$adjR2 else adj
    stop <- attr(res, "stop")
    expect_identical(stop$rule, if (identical(adj, "global")) "global" else "adjR2thresh")
    accepted <- res$adjR2cum
    if (identical(adj, "global")) {
      # Every accepted step stays at or below the printed global value; the one tried
      # last passes it.
      expect_true(all(accepted <= limit))
      crossing <- attr(res, "tried")
      expect_gt(crossing$adjR2cum, limit)
      c <- nrow(res) + 1L
      shown <- crossing$adjR2cum
    } else {
      expect_true(all(head(accepted, -1) <= limit))
      expect_gt(tail(accepted, 1), limit)
      c <- nrow(res)
      shown <- tail(accepted, 1)
    }
    line <- sprintf("Procedure stopped (adjR2thresh criteria) adjR2cum = %f with %d variables (superior to %f)",
                    shown, c, if (identical(adj, "global")) limit + sqrt(.Machine$double.eps) else limit)
    expect_identical(stop$lines, line)
    # The stop says what became of the step that crossed: with the double stopping
    # criterion it is left out, and the message says so.
    expect_identical(stop$message, if (identical(adj, "global")) {
      sprintf("Variable %d, %s, would take the adjusted R squared to %.4f, above %.4f of the model with all of X: it is left out",
              c, crossing$variable, shown, limit)
    } else line)
    # The console shows the steps up to the stop and then the stop line, as the library
    # prints them.
    expect_identical(lines, c(sprintf("Testing variable %d", seq_len(c)), line))
    if (identical(adj, "global")) {
      Z <- d$Z
      global <- 1 - deviance(lm(d$Y ~ Z + d$X)) / deviance(lm(d$Y ~ Z))
      expect_equal(limit, 1 - (1 - global) * (d$n - 3) / (d$n - 3 - 6), tolerance = 1e-10)
    }
  }
})

test_that("covariates in every form give the same selection; candidates they explain are left out", {
  d <- covariate_case(seed = 97)
  data <- data.frame(y = d$Y, d$X, block = factor(d$Z[, "block"]), gradient = d$Z[, "gradient"])
  set.seed(98)
  as_matrix <- forwardsel(d$Y, d$X, covariates = d$Z, nperm = 49, verbose = FALSE)
  set.seed(98)
  as_frame <- forwardsel(d$Y, d$X, covariates = data[c("block", "gradient")], nperm = 49, verbose = FALSE)
  set.seed(98)
  as_formula <- forwardsel(y ~ ., data = data, covariates = ~ block + gradient, nperm = 49, verbose = FALSE)
  expect_equal(plain_table(as_frame), plain_table(as_matrix), tolerance = 1e-12)
  expect_identical(as_frame$pvalue, as_matrix$pvalue)
  # `.` leaves the covariates out of the candidates.
  expect_identical(attr(as_formula, "candidates"), 6L)
  expect_equal(plain_table(as_formula), plain_table(as_matrix), tolerance = 1e-12)
  # A candidate that the covariates explain is dropped, by name, and columns still
  # count in the X given.
  X <- cbind(d$X, copy = drop(d$Z %*% c(2, -1)))
  expect_warning(res <- forwardsel(d$Y, X, covariates = d$Z, nperm = 49, verbose = FALSE, globaltest = FALSE),
                 "1 candidate variable is left constant by the covariates, left out of the selection: 'copy'")
  expect_identical(attr(res, "candidates"), 6L)
  expect_true("copy" %in% attr(res, "dropped"))
  expect_false(7L %in% res$column)
})

# The library's free permutations, as a plain R loop draws them: Fisher-Yates shuffles
# of the row order that continue from the last one, each index from R's uniform
# generator through the 15-bit draw the library makes.
library_orders <- function(n, nperm) {
  order <- seq_len(n)
  orders <- matrix(0L, nperm, n)
  for (t in seq_len(nperm)) {
    for (i in n:2) {
      u <- min(floor(runif(1) * 32768), 32767) / 32767
      j <- min(floor(u * i + 1), i)
      order[c(i, j)] <- order[c(j, i)]
    }
    orders[t, ] <- order
  }
  orders
}

test_that("a step's partial test is Freedman and Lane's: a plain-R loop of lm() fits gives its p-value", {
  set.seed(991)
  n <- 30
  Z <- matrix(rnorm(n * 5), n, 5)
  x <- drop(Z %*% c(1, -1, 0.5, 0, 0)) + rnorm(n)
  y <- drop(Z %*% c(2, 1, -1, 1, 0.5)) + 0.25 * x + rnorm(n)
  nperm <- 199
  set.seed(992)
  res <- forwardsel(y, cbind(x = x), covariates = Z, nperm = nperm, alpha = 1, K = 1, adjR2thresh = Inf,
                    globaltest = FALSE, verbose = FALSE)
  set.seed(992)
  orders <- library_orders(n, nperm)
  # The reduced model of step 1 is the covariates alone: its residuals are shuffled, and
  # each shuffle is fitted again with the covariates (Freedman and Lane).
  e <- residuals(lm(y ~ Z))
  partial_F <- function(response) anova(lm(response ~ Z), lm(response ~ Z + x))$F[2]
  observed <- partial_F(y)
  expect_equal(res$F, observed, tolerance = 1e-9)
  F_lane <- apply(orders, 1, function(o) partial_F(e[o]))
  expect_identical(res$pvalue, (sum(F_lane >= observed * (1 - 1e-9)) + 1) / (nperm + 1))
  # Shuffled residuals that keep the covariates' share, as 0.2.0 tested them, give
  # other F values and another p-value: the covariates' share is taken out again.
  xr <- residuals(lm(x ~ Z))
  F_kept <- apply(orders, 1, function(o) {
    f <- fitted(lm(e[o] ~ 0 + xr))
    (n - 5 - 2) * sum(f^2) / (sum(e^2) - sum(f^2))
  })
  expect_false(isTRUE(all.equal(F_kept, F_lane)))
})

test_that("covariates = ~ a + b finds a and b among the columns of a data frame X first", {
  d <- covariate_case(seed = 99)
  X <- data.frame(d$X, block = d$Z[, "block"], gradient = d$Z[, "gradient"])
  set.seed(100)
  from_X <- forwardsel(d$Y, X, covariates = ~ block + gradient, nperm = 49, verbose = FALSE)
  set.seed(100)
  as_matrix <- forwardsel(d$Y, d$X, covariates = d$Z, nperm = 49, verbose = FALSE)
  expect_equal(plain_table(from_X), plain_table(as_matrix), tolerance = 1e-12)
  expect_identical(attr(from_X, "candidates"), 6L)  # the covariates are not candidates
  # Then in the formula's environment; not at all is an error that names the argument.
  outside <- d$Z[, "gradient"]
  set.seed(100)
  expect_s3_class(forwardsel(d$Y, d$X, covariates = ~ outside, nperm = 49, verbose = FALSE), "varsift_selection")
  expect_error(forwardsel(d$Y, d$X, covariates = ~ nowhere, nperm = 49, verbose = FALSE),
               "'covariates' cannot be evaluated: object 'nowhere' not found", fixed = TRUE)
})

test_that("summary() gives the partial R squared on both scales", {
  d <- covariate_case(seed = 101)
  set.seed(102)
  res <- forwardsel(d$Y, d$X, covariates = d$Z, nperm = 49, verbose = FALSE)
  out <- capture.output(print(summary(res)))
  cov <- attr(res, "covariates")
  k <- nrow(res)
  expect_true(any(grepl(sprintf("the selection: R2 = %s of the variance the covariates leave, %s of the total",
                                format(res$R2cum[k], digits = 4), format(res$R2cum[k] * (1 - cov$R2), digits = 4)),
                        out, fixed = TRUE)))
  # Of the total: the share lm() gives the chosen variables beyond the covariates.
  Z <- d$Z
  chosen <- d$X[, res$column, drop = FALSE]
  total_share <- (deviance(lm(d$Y ~ Z)) - deviance(lm(d$Y ~ Z + chosen))) / deviance(lm(d$Y ~ 1))
  expect_equal(res$R2cum[k] * (1 - cov$R2), total_share, tolerance = 1e-10)
})

test_that("covariates that reproduce the response leave nothing to select: an error", {
  d <- covariate_case(seed = 103)
  expect_error(forwardsel(drop(d$Z %*% c(1, 2)), d$X, covariates = d$Z, nperm = 9, verbose = FALSE),
               "'covariates' reproduce 'Y' exactly", fixed = TRUE)
})

test_that("the partial test of several response columns given many covariates is Freedman and Lane's too", {
  n <- 40
  for (seed in 1:3) {
    set.seed(1000 + seed)
    Z <- matrix(rnorm(n * 20), n, 20)
    x <- drop(Z %*% rnorm(20, sd = 0.5)) + rnorm(n)
    Y <- Z %*% matrix(rnorm(20 * 5), 20, 5) + 0.2 * x + matrix(rnorm(n * 5), n, 5)
    set.seed(1100 + seed)
    res <- forwardsel(Y, cbind(x = x), covariates = Z, nperm = 99, alpha = 1, K = 1, adjR2thresh = Inf,
                      globaltest = FALSE, verbose = FALSE)
    set.seed(1100 + seed)
    orders <- library_orders(n, 99)
    # The pseudo-F of the summed sums of squares, of residuals shuffled and projected
    # off the covariates (and the intercept) again.
    Q <- qr.Q(qr(cbind(1, Z)))
    off <- function(R) R - Q %*% crossprod(Q, R)
    E <- off(Y)
    xr <- off(x)
    xr <- xr / sqrt(sum(xr^2))
    pseudo_F <- function(R) {
      explained <- sum(crossprod(xr, R)^2)
      (n - 20 - 2) * explained / (sum(R^2) - explained)
    }
    observed <- pseudo_F(E)
    expect_equal(res$F, observed, tolerance = 1e-9)
    shuffled <- apply(orders, 1, function(o) pseudo_F(off(E[o, , drop = FALSE])))
    expect_identical(res$pvalue, (sum(shuffled >= observed * (1 - 1e-9)) + 1) / 100, info = seed)
  }
})
