# Permutation designs and dissimilarity responses, against plain-R references: the
# p-values of a given matrix of row orders against loops of lm() fits over the same
# orders, the draws of a how() design against the same design drawn in R, its complete
# enumeration against permute's, the principal coordinates of a dissimilarity against
# the table it came from.

one_step <- list(alpha = 1, K = 1, adjR2thresh = Inf, globaltest = FALSE, verbose = FALSE)
two_steps <- list(alpha = 1, K = 2, adjR2thresh = Inf, globaltest = FALSE, verbose = FALSE, R2more = 0)

design_data <- function(n = 24, m = 5, p = 1, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * m), n, m, dimnames = list(NULL, paste0("x", seq_len(m))))
  Y <- X[, 1:2] %*% matrix(c(0.6, 0.4), 2, p) + matrix(rnorm(n * p), n, p)
  list(X = X, Y = if (p == 1) drop(Y) else Y, n = n)
}

# Random row orders as a how() design draws them, done again in R: for each block, a
# Fisher-Yates shuffle of its rows from the last, each index floor(u k) of one uniform.
blocked_orders <- function(blocks, nperm) {
  n <- length(blocks)
  orders <- matrix(0L, nperm, n)
  for (t in seq_len(nperm)) {
    order <- seq_len(n)
    for (b in split(seq_len(n), blocks)) {
      perm <- seq_along(b)
      if (length(b) >= 2) for (i in rev(seq_along(b))[-length(b)]) {
        j <- min(floor(runif(1) * i), i - 1) + 1
        perm[c(i, j)] <- perm[c(j, i)]
      }
      order[b] <- b[perm]
    }
    orders[t, ] <- order
  }
  orders
}

test_that("a matrix of row orders gives the p-values of lm() fits over the same orders, in every step", {
  d <- design_data()
  set.seed(2)
  orders <- t(replicate(49, sample.int(d$n)))
  res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = orders), two_steps))
  expect_identical(attr(res, "nperm"), 49L)
  # Step 1 shuffles the centred response; step 2 the residuals of the first model, added
  # back to its fit; both with the same row orders.
  y <- d$Y
  x1 <- d$X[, res$column[1]]
  x2 <- d$X[, res$column[2]]
  F1 <- function(v) anova(lm(v ~ 1), lm(v ~ x1))$F[2]
  e <- y - mean(y)
  expect_equal(res$F[1], F1(y), tolerance = 1e-9)
  expect_identical(res$pvalue[1], (sum(apply(orders, 1, function(o) F1(e[o])) >= F1(y) * (1 - 1e-9)) + 1) / 50)
  reduced <- lm(y ~ x1)
  F2 <- function(v) anova(lm(v ~ x1), lm(v ~ x1 + x2))$F[2]
  shuffled <- apply(orders, 1, function(o) F2(fitted(reduced) + residuals(reduced)[o]))
  expect_identical(res$pvalue[2], (sum(shuffled >= F2(y) * (1 - 1e-9)) + 1) / 50)
  # No draw at all.
  set.seed(3)
  before <- .Random.seed
  do.call(forwardsel, c(list(d$Y, d$X, permutations = orders), two_steps))
  expect_identical(.Random.seed, before)
})

test_that("several response columns: the trace form of the pseudo-F over the given orders, and the global test", {
  d <- design_data(p = 3, seed = 4)
  set.seed(5)
  orders <- t(replicate(39, sample.int(d$n)))
  res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = orders), one_step))
  Yc <- scale(d$Y, scale = FALSE)
  x <- scale(d$X[, res$column[1]])
  pseudo_F <- function(R) {
    explained <- sum(crossprod(x, R)^2) / sum(x^2)
    (d$n - 2) * explained / (sum(R^2) - explained)
  }
  expect_equal(res$F[1], pseudo_F(Yc), tolerance = 1e-9)
  shuffled <- apply(orders, 1, function(o) pseudo_F(Yc[o, , drop = FALSE]))
  expect_identical(res$pvalue[1], (sum(shuffled >= pseudo_F(Yc) * (1 - 1e-9)) + 1) / 40)
  # The global test permutes the rows of the response with the same orders.
  gt <- globaltest(d$Y, d$X, permutations = orders)
  F_all <- function(R) {
    fit <- qr.fitted(qr(scale(d$X)), R)
    (sum(fit^2) / 5) / ((sum(R^2) - sum(fit^2)) / (d$n - 6))
  }
  expect_equal(gt$F, F_all(Yc), tolerance = 1e-9)
  expect_identical(gt$pvalue, (sum(apply(orders, 1, function(o) F_all(Yc[o, , drop = FALSE])) >= gt$F * (1 - 1e-9)) + 1) / 40)
})

test_that("a how() design draws its row orders from R's generator, one uniform for each index", {
  skip_if_not_installed("permute")
  d <- design_data(n = 30, seed = 6)
  blocks <- factor(rep(c("a", "b", "c"), length.out = 30))
  set.seed(7)
  res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(blocks = blocks, nperm = 99)), one_step))
  expect_identical(attr(res, "nperm"), 99L)
  set.seed(7)
  orders <- blocked_orders(blocks, 99)
  expect_true(all(apply(orders, 1, function(o) all(blocks[o] == blocks))))  # never across a block
  by_matrix <- do.call(forwardsel, c(list(d$Y, d$X, permutations = orders), one_step))
  expect_identical(res$pvalue, by_matrix$pvalue)
  # The count: nperm when the call gives it, the design's own otherwise.
  set.seed(7)
  given <- do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(blocks = blocks), nperm = 49), one_step))
  expect_identical(attr(given, "nperm"), 49L)
  # Independent of the thread count.
  for (threads in c(1, 3)) {
    set.seed(7)
    again <- do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(blocks = blocks, nperm = 99),
                                        threads = threads), one_step))
    expect_identical(again$pvalue, res$pvalue)
  }
  out <- capture.output(print(res))
  expect_true("Permutations: within 3 blocks; rows permuted freely; 99 permutations in each test" %in% out)
})

test_that("a small design is enumerated completely, as permute's allPerms() gives it, and counted as numPerms()", {
  skip_if_not_installed("permute")
  d <- design_data(n = 12, seed = 8)
  designs <- list(
    series = permute::how(within = permute::Within(type = "series")),
    mirrored = permute::how(within = permute::Within(type = "series", mirror = TRUE)),
    grid = permute::how(within = permute::Within(type = "grid", nrow = 3, ncol = 4, mirror = TRUE)),
    plots = permute::how(within = permute::Within(type = "none"),
                         plots = permute::Plots(strata = gl(4, 3), type = "free")),
    blocks = permute::how(blocks = gl(4, 3)),
    constant = permute::how(plots = permute::Plots(strata = gl(3, 4)),
                            within = permute::Within(type = "series", constant = TRUE)))
  for (name in names(designs)) {
    h <- designs[[name]]
    size <- permute::numPerms(12, h)
    set.seed(9)
    before <- .Random.seed
    res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = h), one_step))
    expect_identical(.Random.seed, before, info = name)  # an enumeration draws nothing
    design <- attr(res, "permutations")
    expect_true(design$complete, info = name)
    expect_identical(attr(res, "nperm"), as.integer(size - 1), info = name)
    all_orders <- as.matrix(permute::allPerms(12, h))
    expect_identical(nrow(all_orders), as.integer(size - 1), info = name)
    by_matrix <- do.call(forwardsel, c(list(d$Y, d$X, permutations = all_orders), one_step))
    expect_identical(res$pvalue, by_matrix$pvalue, info = name)
  }
  # Larger than minperm and than nperm: drawn at random.
  res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(nperm = 99)), one_step))
  expect_false(attr(res, "permutations")$complete)
  expect_identical(attr(res, "nperm"), 99L)
})

test_that("rows left out by na.action or subset leave the design with the data", {
  skip_if_not_installed("permute")
  d <- design_data(n = 30, seed = 10)
  blocks <- gl(5, 6)
  Y <- d$Y
  Y[c(4, 17)] <- NA
  set.seed(11)
  with_missing <- suppressWarnings(do.call(forwardsel, c(list(Y, d$X, na.action = na.omit,
                                                              permutations = permute::how(blocks = blocks, nperm = 49)),
                                                         one_step)))
  kept <- -c(4, 17)
  set.seed(11)
  complete <- do.call(forwardsel, c(list(Y[kept], d$X[kept, ], permutations = permute::how(blocks = blocks[kept], nperm = 49)),
                                    one_step))
  expect_identical(with_missing$pvalue, complete$pvalue)
  # The formula form with subset, likewise.
  frame <- data.frame(y = d$Y, d$X)
  set.seed(12)
  by_subset <- do.call(forwardsel, c(list(y ~ ., data = frame, subset = quote(x3 > -1),
                                          permutations = permute::how(blocks = blocks, nperm = 49)), one_step))
  rows <- frame$x3 > -1
  set.seed(12)
  by_hand <- do.call(forwardsel, c(list(y ~ ., data = frame[rows, ],
                                        permutations = permute::how(blocks = blocks[rows], nperm = 49)), one_step))
  expect_identical(by_subset$pvalue, by_hand$pvalue)
})

test_that("bad permutations stop with an error that names the argument", {
  skip_if_not_installed("permute")
  d <- design_data(n = 10, seed = 13)
  good <- t(replicate(5, sample.int(10)))
  bad <- list(
    list(good[, 1:9], "'permutations' must have one column for each of the 10 rows, not 9"),
    list(replace(good, 3, NA), "'permutations' must not contain missing values"),
    list(rbind(good, c(1, 1:9)), "'permutations' must have a permutation of 1..10 in every row, but row 6 repeats a value"),
    list(rbind(good, 2:11), "'permutations' must have a permutation of 1..10 in every row, but row 6 has a value outside 1..10"),
    list(good + 0.5, "'permutations' must hold whole row numbers"),
    list("free", "'permutations' must be NULL, a how() design of the permute package or a matrix of row orders, not \"free\""),
    list(permute::how(blocks = gl(2, 6)), "'permutations' has blocks of length 12, but the data have 10 rows"),
    list(permute::how(within = permute::Within(type = "none"), plots = permute::Plots(strata = c(1, 1, 1, 2, 2, 3, 3, 3, 3, 3), type = "free")),
         "'permutations' moves whole plots or gives them one order, so they need one size, but they have 2, 3, 5 rows"),
    list(permute::how(within = permute::Within(type = "grid", nrow = 3, ncol = 4)),
         "'permutations' arranges the samples in a grid of 3 x 4, but a stratum has 10 rows"),
    list(permute::how(within = permute::Within(type = "none")),
         "'permutations' allows no row order but the observed one, so nothing can be tested"))
  for (case in bad) {
    err <- tryCatch(forwardsel(d$Y, d$X, permutations = case[[1]], verbose = FALSE), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]])
  }
  Y <- d$Y
  Y[2] <- NA
  expect_error(suppressWarnings(forwardsel(Y, d$X, na.action = na.omit, permutations = good, verbose = FALSE)),
               "(rows were left out by subset or na.action: give row orders of the 9 rows used, or a how() design)",
               fixed = TRUE)
})

test_that("every field of a how() design is checked before anything is drawn, and the error names permutations", {
  skip_if_not_installed("permute")
  d <- design_data(n = 20, seed = 21)
  grid <- function(nrow, ncol) permute::how(within = permute::Within(type = "grid", nrow = nrow, ncol = ncol))
  count <- "but the count of permutations must be a whole number from 0 to 2147483647"
  side <- "but the side of a grid must be a positive whole number"
  bad <- list(
    list(permute::how(nperm = 2.5), paste("'permutations' has nperm = 2.5,", count)),
    list(permute::how(nperm = -5), paste("'permutations' has nperm = -5,", count)),
    list(permute::how(nperm = NA), paste("'permutations' has nperm = NA,", count)),
    list(permute::how(nperm = 1e10), paste("'permutations' has nperm = 1e+10,", count)),
    list(permute::how(maxperm = NA), "'permutations' has maxperm = NA, but it must be a whole number from 0"),
    list(permute::how(minperm = -1), "'permutations' has minperm = -1, but it must be a whole number from 0"),
    list(permute::how(complete = NA), "'permutations' has complete = NA, but it must be TRUE or FALSE"),
    list(permute::how(within = permute::Within(type = "series", mirror = NA)),
         "'permutations' has Within(mirror = NA), but it must be TRUE or FALSE"),
    list(grid(NA, 5), paste("'permutations' has Within(nrow = NA),", side)),
    list(grid(4.5, 5), paste("'permutations' has Within(nrow = 4.5),", side)),
    list(grid(4, 5.5), paste("'permutations' has Within(ncol = 5.5),", side)),
    # Negative sides whose product is the row count would give identity "permutations".
    list(grid(-4, -5), paste("'permutations' has Within(nrow = -4),", side)),
    list(permute::how(within = permute::Within(type = "grid", nrow = 4)), "'permutations' has a grid in Within() without its ncol: give both nrow and ncol"),
    list(permute::how(within = permute::Within(type = "none"),
                      plots = permute::Plots(strata = gl(4, 5), type = "grid", nrow = 2, ncol = -2)),
         paste("'permutations' has Plots(ncol = -2),", side)))
  for (case in bad) {
    for (call in c("forwardsel", "globaltest")) {
      set.seed(22)
      before <- .Random.seed
      err <- tryCatch(if (call == "forwardsel") forwardsel(d$Y, d$X, permutations = case[[1]], verbose = FALSE)
                      else globaltest(d$Y, d$X, permutations = case[[1]]), error = identity)
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), case[[2]], info = call)
      expect_identical(.Random.seed, before, info = case[[2]])
    }
  }
  # Whole numbers of another storage type pass: nothing is truncated, nothing refused.
  res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = grid(4L, 5)), one_step))
  expect_identical(attr(res, "permutations")$size, 20)  # the 4 x 5 toroidal shifts
})

test_that("a complete enumeration beyond maxperm, or beyond what a test can count, is refused with its size", {
  skip_if_not_installed("permute")
  d <- design_data(n = 20, seed = 23)
  cases <- list(
    list(rows = 20, how = permute::how(complete = TRUE),
         message = "'permutations' asks for the complete enumeration of more than 2^31 row orders, more than a test can count: give complete = FALSE to draw nperm of them at random"),
    # 8! = 40320 orders against the default maxperm of 9999.
    list(rows = 8, how = permute::how(complete = TRUE),
         message = "'permutations' asks for the complete enumeration of 40320 row orders, more than its maxperm of 9999: give complete = FALSE to draw nperm of them at random, or raise maxperm"),
    # Three blocks of four: (4!)^3 = 13824 orders.
    list(rows = 12, how = permute::how(blocks = gl(3, 4), complete = TRUE, maxperm = 13823),
         message = "'permutations' asks for the complete enumeration of 13824 row orders, more than its maxperm of 13823: give complete = FALSE to draw nperm of them at random, or raise maxperm"))
  for (case in cases) {
    rows <- seq_len(case$rows)
    err <- tryCatch(forwardsel(d$Y[rows], d$X[rows, ], permutations = case$how, verbose = FALSE), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case$message)
    expect_identical(conditionMessage(tryCatch(globaltest(d$Y[rows], d$X[rows, ], permutations = case$how), error = identity)),
                     case$message)
  }
  # Raising maxperm, as permute's allPerms() allows, enumerates them all.
  rows <- 1:12
  res <- do.call(forwardsel, c(list(d$Y[rows], d$X[rows, ], permutations = permute::how(blocks = gl(3, 4), complete = TRUE,
                                                                                      maxperm = 13824)), one_step))
  expect_identical(attr(res, "nperm"), 13823L)
  # An enumeration that the design's size calls for is not held to maxperm, as check()
  # raises it: 7! = 5040 orders, no more than minperm.
  rows <- 1:7
  res <- do.call(forwardsel, c(list(d$Y[rows], d$X[rows, ], permutations = permute::how(maxperm = 100)), one_step))
  expect_true(attr(res, "permutations")$complete)
  expect_identical(attr(res, "nperm"), 5039L)
})

test_that("a design whose smallest p-value exceeds alpha is a warning that names both", {
  skip_if_not_installed("permute")
  d <- design_data(n = 10, seed = 24)
  series <- permute::how(within = permute::Within(type = "series"))
  cases <- list(
    list(args = list(permutations = series),
         warning = "'permutations' allows all 10 row orders (9 besides the observed one), so no p-value can be below 0.1, which exceeds alpha = 0.05"),
    list(args = list(permutations = series, alpha = 0.09),
         warning = "so no p-value can be below 0.1, which exceeds alpha = 0.09"),
    list(args = list(permutations = t(replicate(9, sample.int(10)))),
         warning = "'permutations' gives 9 row orders, so no p-value can be below 0.1, which exceeds alpha = 0.05"),
    list(args = list(permutations = permute::how(blocks = gl(2, 5), nperm = 19), alpha = 0.01),
         warning = "'permutations' draws 19 permutations in each test, so no p-value can be below 0.05, which exceeds alpha = 0.01"))
  for (case in cases) {
    expect_warning(do.call(forwardsel, c(list(d$Y, d$X, verbose = FALSE), case$args)), case$warning, fixed = TRUE)
  }
  # At the bound, and below it, nothing is said: 1/10 is not above alpha = 0.1.
  for (args in list(list(permutations = series, alpha = 0.1), list(permutations = permute::how(nperm = 19)))) {
    expect_warning(do.call(forwardsel, c(list(d$Y, d$X, verbose = FALSE), args)), NA)
  }
  # The global test alone has no alpha to compare with.
  expect_warning(globaltest(d$Y, d$X, permutations = series), NA)
})

test_that("nperm beside a design: a message when it replaces how(nperm =), an error when a matrix has another count", {
  skip_if_not_installed("permute")
  d <- design_data(n = 20, seed = 25)
  set.seed(26)
  expect_message(res <- do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(nperm = 99), nperm = 49), one_step)),
                 "nperm = 49 is used in place of the design's how(nperm = 99)", fixed = TRUE)
  expect_identical(attr(res, "nperm"), 49L)
  # Nothing to say when they agree, or when the design's count is how()'s default.
  expect_message(do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(nperm = 49), nperm = 49), one_step)), NA)
  expect_message(do.call(forwardsel, c(list(d$Y, d$X, permutations = permute::how(), nperm = 49), one_step)), NA)
  expect_message(globaltest(d$Y, d$X, permutations = permute::how(nperm = 99), nperm = 49), "nperm = 49 is used")

  orders <- t(replicate(19, sample.int(20)))
  err <- tryCatch(forwardsel(d$Y, d$X, permutations = orders, nperm = 99, verbose = FALSE), error = identity)
  expect_identical(conditionMessage(err), "'nperm' is 99, but the matrix 'permutations' has 19 row orders: give nperm = 19 or leave nperm out")
  expect_error(globaltest(d$Y, d$X, permutations = orders, nperm = 99), "'nperm' is 99, but the matrix 'permutations' has 19")
  expect_identical(attr(do.call(forwardsel, c(list(d$Y, d$X, permutations = orders, nperm = 19), one_step)), "nperm"), 19L)
  # Identity rows only: every p-value would be 1. Beside other orders they are allowed.
  identity_rows <- matrix(seq_len(20), 3, 20, byrow = TRUE)
  expect_error(forwardsel(d$Y, d$X, permutations = identity_rows, verbose = FALSE),
               "'permutations' has only the observed row order 1..20 in its 3 rows, so nothing can be tested", fixed = TRUE)
  expect_s3_class(do.call(forwardsel, c(list(d$Y, d$X, permutations = rbind(identity_rows, orders)), one_step)),
                  "varsift_selection")
})

test_that("a complete enumeration is reported with its size and the count besides the observed order", {
  skip_if_not_installed("permute")
  skip_if_not_installed("MASS")
  utils::data("oats", package = "MASS", envir = environment())
  oats$plot <- interaction(oats$B, oats$V)
  # Whole plots moved within blocks: three blocks of three plots give (3!)^3 = 216 orders.
  kept <- oats$B %in% c("I", "II", "III")
  sub <- droplevels(oats[kept, ])
  whole <- permute::how(within = permute::Within(type = "none"), plots = permute::Plots(strata = sub$plot, type = "free"),
                        blocks = sub$B)
  expect_identical(permute::numPerms(nrow(sub), whole), 216)
  res <- forwardsel(Y ~ V, data = sub, permutations = whole, alpha = 1, adjR2thresh = Inf, globaltest = FALSE,
                    verbose = FALSE)
  expect_identical(attr(res, "nperm"), 215L)
  out <- capture.output(print(res))
  expect_true(any(grepl("; complete enumeration of all 216 row orders (215 besides the observed one)", out, fixed = TRUE)))
  gt <- globaltest(Y ~ V, data = sub, permutations = whole)
  expect_true(any(grepl("all 216 row orders (215 besides the observed one)", capture.output(print(gt)), fixed = TRUE)))
})

test_that("Euclidean distances between the rows of a table select as the table itself", {
  d <- design_data(n = 30, m = 6, p = 4, seed = 14)
  Yc <- scale(d$Y, scale = FALSE)
  for (form in c("default", "formula")) {
    set.seed(15)
    by_table <- forwardsel(Yc, d$X, nperm = 199, verbose = FALSE)
    set.seed(15)
    D <- dist(Yc)
    env <- as.data.frame(d$X)
    by_distance <- if (form == "default") forwardsel(D, d$X, nperm = 199, verbose = FALSE)
                   else forwardsel(D ~ ., data = env, nperm = 199, verbose = FALSE)
    expect_identical(by_distance$variable, by_table$variable, info = form)
    expect_equal(by_distance$R2cum, by_table$R2cum, tolerance = 1e-10, info = form)
    expect_identical(by_distance$pvalue, by_table$pvalue, info = form)
    info <- attr(by_distance, "dissimilarity")
    expect_identical(info$correction, "none")
    expect_identical(info$axes, 4L)
  }
  gt_table <- { set.seed(16); globaltest(Yc, d$X, nperm = 99) }
  gt_distance <- { set.seed(16); globaltest(dist(Yc), d$X, nperm = 99) }
  expect_equal(gt_distance$R2, gt_table$R2, tolerance = 1e-10)
  expect_identical(gt_distance$pvalue, gt_table$pvalue)
})

test_that("a semimetric dissimilarity is corrected: the coordinates reproduce the corrected dissimilarities", {
  set.seed(17)
  n <- 25
  abundances <- matrix(rpois(n * 8, 3), n, 8)
  D <- dist(abundances, method = "manhattan")^0.6  # not Euclidean
  off <- 1 - diag(n)
  for (add in list("lingoes", "cailliez")) {
    pc <- varsift:::principal_coordinates(D, add)
    expect_identical(pc$summary$correction, add)
    expect_gt(pc$summary$negative, 0)
    corrected <- if (identical(add, "lingoes")) sqrt(as.matrix(D)^2 + 2 * pc$summary$constant * off)
                 else as.matrix(D) + pc$summary$constant * off
    expect_equal(unname(as.matrix(dist(pc$axes))), unname(corrected), tolerance = 1e-10)
  }
  expect_equal(varsift:::principal_coordinates(D, "cailliez")$summary$constant,
               cmdscale(D, k = 1, add = TRUE)$ac, tolerance = 1e-12)
  # Without a correction the negative axes are left out, with a warning that gives their share.
  X <- matrix(rnorm(n * 3), n, 3)
  expect_warning(res <- forwardsel(D, X, add = FALSE, nperm = 19, verbose = FALSE),
                 "'Y' is not Euclidean: .* of negative eigenvalues \\(.* of the sum of the absolute eigenvalues\\)")
  expect_identical(attr(res, "dissimilarity")$correction, "none")
  expect_true(any(grepl("^Response: dissimilarities as .* principal coordinates; no correction", capture.output(print(res)))))
  res <- forwardsel(D, X, nperm = 19, verbose = FALSE)
  expect_true(any(grepl("corrected by Lingoes' constant", capture.output(print(res)), fixed = TRUE)))
})

test_that("a dissimilarity combines with missing values, covariates and a design", {
  skip_if_not_installed("permute")
  d <- design_data(n = 30, m = 5, p = 3, seed = 18)
  Yc <- scale(d$Y, scale = FALSE)
  D <- dist(Yc)
  X <- d$X
  X[5, 2] <- NA
  Z <- rnorm(30)
  blocks <- gl(3, 10)
  set.seed(19)
  by_distance <- suppressWarnings(forwardsel(D, X, covariates = Z, na.action = na.omit, nperm = 49, verbose = FALSE,
                                             permutations = permute::how(blocks = blocks, nperm = 49)))
  set.seed(19)
  by_table <- suppressWarnings(forwardsel(Yc[-5, ], X[-5, ], covariates = Z[-5], nperm = 49, verbose = FALSE,
                                          permutations = permute::how(blocks = blocks[-5], nperm = 49)))
  expect_identical(by_distance$variable, by_table$variable)
  expect_equal(by_distance$R2cum, by_table$R2cum, tolerance = 1e-10)
  expect_identical(by_distance$pvalue, by_table$pvalue)
  expect_identical(as.vector(na.action(by_distance)), 5L)
})

test_that("bad dissimilarities stop with an error that names Y or add", {
  X <- matrix(rnorm(20), 10, 2)
  D <- dist(matrix(rnorm(30), 10, 3))
  with <- function(values) { out <- D; out[] <- values; out }
  cases <- list(
    list(quote(forwardsel(with(replace(c(D), 3, NA)), X)), "'Y' must not have missing dissimilarities, but has 1"),
    list(quote(forwardsel(with(replace(c(D), 3, -1)), X)), "'Y' must not have negative dissimilarities, but has 1"),
    list(quote(forwardsel(with(replace(c(D), 3, Inf)), X)), "'Y' must not have infinite dissimilarities"),
    list(quote(forwardsel(D, X[1:9, ])), "'X' must have as many rows as 'Y': 'X' has 9 rows, 'Y' has 10 (the size of the dissimilarity)"),
    list(quote(forwardsel(D, X, add = "yes")), "'add' must be \"lingoes\", \"cailliez\" or FALSE, not \"yes\""),
    list(quote(forwardsel(D, X, scaleY = TRUE)), "'scaleY' must be FALSE for a dissimilarity response: its principal coordinates keep their own weights"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]])
  }
})
