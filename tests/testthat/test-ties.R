# Permuted statistics equal to the observed one in real arithmetic count as reaching it,
# whatever the roundings of their paths: checked against enumerations made here, each
# order's F from lm() and anova(), ties within a relative 1e-9.

# Every permutation of 1..n, one per row.
all_orders <- function(n) {
  if (n == 1L) return(matrix(1L, 1L, 1L))
  smaller <- all_orders(n - 1L)
  do.call(rbind, lapply(seq_len(n), function(first) cbind(first, matrix(setdiff(seq_len(n), first)[smaller], ncol = n - 1L))))
}

# The orders of a design of blocks (a list of the rows of each), each block's units
# (groups of rows moved together) permuted freely within it.
block_orders <- function(blocks) {
  parts <- lapply(blocks, function(units) {
    orders <- all_orders(length(units))
    lapply(seq_len(nrow(orders)), function(o) unlist(units[orders[o, ]]))
  })
  combos <- expand.grid(lapply(parts, seq_along))
  rows <- unlist(lapply(blocks, unlist))
  t(apply(combos, 1, function(k) {
    order <- integer(length(rows))
    order[rows] <- unlist(Map(function(part, i) part[[i]], parts, k))
    order
  }))
}

# The exact p-value of the first step (or the global test) of y on x: the share of the
# orders whose F reaches the observed one.
exact_pvalue <- function(y, x, orders) {
  F_of <- function(values) anova(lm(values ~ x))$F[1L]
  observed <- F_of(y)
  permuted <- apply(orders, 1, function(o) F_of(y[o]))
  mean(permuted >= observed * (1 - 1e-9))
}

test_that("orders that exchange rows of equal fit reach the observed F: enumerated designs give exact p-values", {
  skip_if_not_installed("permute")
  two_groups <- data.frame(y = c(1, 2, 3, 7, 8, 9), x = c(0, 0, 0, 1, 1, 1))
  oats <- MASS::oats
  oats <- droplevels(oats[oats$B %in% c("I", "II", "III"), ])
  oats <- oats[order(oats$B, oats$V, oats$N), ]
  oats$victory <- as.numeric(oats$V == "Victory")
  oats$plot <- interaction(oats$B, oats$V, drop = TRUE)
  plots <- split(seq_len(nrow(oats)), oats$plot, drop = TRUE)
  small <- data.frame(block = rep(1:3, each = 4), x = rep(c(0, 0, 1, 1), 3))
  small$y <- small$block + c(1, 2, 7, 8, 2, 1, 8, 7, 1, 3, 6, 8)
  cases <- list(
    list(name = "two groups of three, every order", data = two_groups, how = permute::how(complete = TRUE),
         orders = all_orders(6L), expected = 0.1),
    list(name = "oats: whole plots within blocks", data = oats[c("Y", "victory")],
         how = permute::how(within = permute::Within(type = "none"),
                            plots = permute::Plots(strata = oats$plot, type = "free"), blocks = oats$B, complete = TRUE),
         orders = block_orders(lapply(split(names(plots), sub("[.].*", "", names(plots))), function(p) unname(plots[p]))),
         expected = 80 / 216),
    list(name = "free within small blocks", data = small[c("y", "x")],
         how = permute::how(blocks = factor(small$block), complete = TRUE, maxperm = 20000),
         orders = block_orders(lapply(split(seq_len(12), small$block), as.list)), expected = NULL)
  )
  for (case in cases) {
    d <- case$data
    names(d) <- c("y", "x")
    exact <- exact_pvalue(d$y, d$x, case$orders)
    if (!is.null(case$expected)) expect_equal(exact, case$expected, info = case$name)
    set.seed(1)
    sel <- forwardsel(y ~ x, data = d, permutations = case$how, globaltest = FALSE, adjR2thresh = 2, alpha = 1,
                      verbose = FALSE)
    expect_equal(sel$pvalue[1], exact, tolerance = 1e-12, info = case$name)
    expect_equal(globaltest(y ~ x, data = d, permutations = case$how)$pvalue, exact, tolerance = 1e-12, info = case$name)
  }
})

test_that("a series of ten rows: its ten shifts, each counted once, and ties among them", {
  skip_if_not_installed("permute")
  x <- rep(c(0, 0, 1, 1, 1), 2)
  d <- data.frame(x = x, y = 3 * x + rep(c(0.2, -0.1, 0.4, -0.3, 0.1), 2))
  shifts <- t(vapply(0:9, function(k) as.integer((seq_len(10) + k - 1L) %% 10L + 1L), integer(10)))
  exact <- exact_pvalue(d$y, d$x, shifts)
  expect_equal(exact, 0.2)  # the shift by five maps the data onto themselves
  set.seed(2)
  sel <- suppressWarnings(forwardsel(y ~ x, data = d, permutations = permute::how(within = permute::Within(type = "series")),
                                     globaltest = FALSE, adjR2thresh = 2, alpha = 1, verbose = FALSE))
  expect_equal(sel$pvalue[1], exact, tolerance = 1e-12)
})

test_that("tied candidates go to the earlier one, whatever the rounding of their scores", {
  set.seed(3)
  n <- 30
  a <- rnorm(n)
  # The same column twice, and a column whose model equals another's with the intercept:
  # each pair ties in real arithmetic.
  X <- cbind(first = a, copy = a, b = rnorm(n), shifted = a + 5)
  y <- a + rnorm(n)
  sel <- forwardsel(y, X, nperm = 19, globaltest = FALSE, adjR2thresh = 2, alpha = 1, R2more = 0, K = 1, verbose = FALSE)
  expect_identical(sel$variable, "first")
  reversed <- forwardsel(y, X[, 4:1], nperm = 19, globaltest = FALSE, adjR2thresh = 2, alpha = 1, R2more = 0, K = 1,
                         verbose = FALSE)
  expect_identical(reversed$variable, "shifted")
})

test_that("a column in the span of those chosen is never accepted, whatever alpha and R2more say", {
  set.seed(4)
  n <- 25
  X <- matrix(rnorm(n * 3), n, 3, dimnames = list(NULL, c("a", "b", "c")))
  X <- cbind(X, dup = X[, 1])
  y <- X[, 1] + X[, 2] + rnorm(n)
  sel <- forwardsel(y, X, nperm = 19, globaltest = FALSE, adjR2thresh = 2, alpha = 1, R2more = 0, verbose = FALSE)
  expect_false("dup" %in% sel$variable)
  expect_true(all(sel$R2 > 0))
  expect_true(all(is.finite(sel$F) & sel$F > 0))
  expect_identical(attr(sel, "stop")$rule, "df")
  expect_match(attr(sel, "stop")$message, "dup, adds no degree of freedom")
})
