# partition() against plain R: the adjusted R squared of every union from lm() (or the
# summed sums of squares of several response columns), the fractions solved from them
# as the regions of a Venn diagram, and the tests against globaltest() on the same sets
# and the same draws.

# The adjusted R squared of Y on X given Z, by lm(): the share of the sum of squares
# that Z leaves which X explains, with the degrees of freedom of the ranks (qr()) of X
# and Z, one more for the intercept.
lm_adjR2 <- function(Y, X, Z = NULL) {
  Y <- as.matrix(Y)
  n <- nrow(Y)
  base <- cbind(rep(1, n), Z)
  r <- qr(base)$rank - 1L
  Y_left <- stats::lm.fit(base, Y)$residuals
  full <- stats::lm.fit(cbind(base, X), Y)
  k <- full$rank - r - 1L
  R2 <- 1 - sum(as.matrix(full$residuals)^2) / sum(as.matrix(Y_left)^2)
  1 - (1 - R2) * (n - r - 1) / (n - r - k - 1)
}

# The fractions of the regions of a Venn diagram of k sets from the values A(U) of every
# union: each A(U) is the sum of the regions that touch U, a linear system of 2^k - 1
# equations solved for the regions. Regions and unions are named by their sets ("13").
venn_fractions <- function(A, k) {
  regions <- unlist(lapply(seq_len(k), function(s) combn(k, s, simplify = FALSE)), recursive = FALSE)
  key <- vapply(regions, paste, character(1), collapse = "")
  touches <- outer(seq_along(regions), seq_along(regions),
                   Vectorize(function(u, s) any(regions[[s]] %in% regions[[u]])))
  stats::setNames(solve(touches * 1, A[key]), key)
}

# The adjusted R squared by lm() of every union of the sets, named as above.
lm_unions <- function(Y, sets, Z = NULL) {
  k <- length(sets)
  regions <- unlist(lapply(seq_len(k), function(s) combn(k, s, simplify = FALSE)), recursive = FALSE)
  stats::setNames(vapply(regions, function(members) lm_adjR2(Y, do.call(cbind, sets[members]), Z), numeric(1)),
                  vapply(regions, paste, character(1), collapse = ""))
}

# The fractions of a result by the sets they belong to, named as above.
fractions_by_sets <- function(p, set_names) {
  f <- p$fractions[p$fractions$kind != "residual", ]
  key <- vapply(strsplit(f$sets, ", "), function(s) paste(sort(match(s, set_names)), collapse = ""), character(1))
  stats::setNames(f$adjR2, key)
}

partition_data <- function(n = 30, seed = 1) {
  set.seed(seed)
  X1 <- matrix(rnorm(n * 2), n, 2, dimnames = list(NULL, c("pH", "Ca")))
  X2 <- matrix(rnorm(n * 2), n, 2, dimnames = list(NULL, c("x", "y")))
  X3 <- cbind(t = rnorm(n))
  X4 <- matrix(rnorm(n * 2), n, 2, dimnames = list(NULL, c("u", "v")))
  # Shared variation: space carries some of the environment.
  X2[, 1] <- X2[, 1] + X1[, 1]
  X3[, 1] <- X3[, 1] - 0.5 * X2[, 2]
  Y <- cbind(X1[, 1] + X2[, 1] + rnorm(n), X3[, 1] - X4[, 2] + rnorm(n), rnorm(n))
  list(Y = Y, sets = list(X1, X2, X3, X4), Z = cbind(z1 = rnorm(n), z2 = rnorm(n) + X1[, 2]))
}

test_that("the fractions of two, three and four sets are those of lm(), for one response column and several", {
  d <- partition_data()
  set_names <- c("env", "space", "time", "other")
  responses <- list(univariate = d$Y[, 1], multivariate = d$Y)
  for (k in 2:4) {
    for (kind in names(responses)) {
      Y <- responses[[kind]]
      sets <- stats::setNames(d$sets[seq_len(k)], set_names[seq_len(k)])
      p <- do.call(partition, c(list(Y), sets, list(test = FALSE)))
      A <- lm_unions(Y, sets)
      expected <- venn_fractions(A, k)
      info <- sprintf("%d sets, %s", k, kind)
      expect_equal(fractions_by_sets(p, set_names)[names(expected)], expected, tolerance = 1e-10, info = info)
      expect_equal(p$residuals, 1 - A[[paste(seq_len(k), collapse = "")]], tolerance = 1e-10, info = info)
      expect_equal(p$fits$adjR2, unname(A), tolerance = 1e-10, info = info)
    }
  }
  # One response column: lm()'s own adjusted R squared, and the closed forms of two sets.
  y <- d$Y[, 1]
  p <- partition(y, env = d$sets[[1]], space = d$sets[[2]], test = FALSE)
  A1 <- summary(lm(y ~ d$sets[[1]]))$adj.r.squared
  A2 <- summary(lm(y ~ d$sets[[2]]))$adj.r.squared
  A12 <- summary(lm(y ~ d$sets[[1]] + d$sets[[2]]))$adj.r.squared
  expect_equal(p$fractions$adjR2, c(A12 - A2, A1 + A2 - A12, A12 - A1, 1 - A12), tolerance = 1e-10)
  expect_identical(p$fractions$fraction, c("[a]", "[b]", "[c]", "[d]"))
  expect_identical(p$fractions$sets[1:3], c("env", "env, space", "space"))
})

test_that("the letters of three sets follow the literature, and the unions cover their fractions", {
  d <- partition_data()
  Y <- d$Y
  p <- partition(Y, env = d$sets[[1]], space = d$sets[[2]], time = d$sets[[3]], test = FALSE)
  A <- lm_unions(Y, d$sets[1:3])
  # The closed forms of Legendre and Legendre for [a] to [g].
  expected <- c(a = A[["123"]] - A[["23"]], b = A[["123"]] - A[["13"]], c = A[["123"]] - A[["12"]],
                d = A[["13"]] + A[["23"]] - A[["3"]] - A[["123"]], e = A[["12"]] + A[["13"]] - A[["1"]] - A[["123"]],
                f = A[["12"]] + A[["23"]] - A[["2"]] - A[["123"]],
                g = A[["1"]] + A[["2"]] + A[["3"]] - A[["12"]] - A[["13"]] - A[["23"]] + A[["123"]],
                h = 1 - A[["123"]])
  expect_identical(p$fractions$fraction, sprintf("[%s]", names(expected)))
  expect_equal(p$fractions$adjR2, unname(expected), tolerance = 1e-10)
  expect_identical(p$unions$fraction[1:3], c("[a+d+f+g]", "[b+d+e+g]", "[c+e+f+g]"))
  # A union's adjusted R squared is the sum of the fractions it covers.
  for (u in seq_len(nrow(p$unions))) {
    covered <- strsplit(gsub("\\[|\\]", "", p$unions$fraction[u]), "+", fixed = TRUE)[[1]]
    expect_equal(p$unions$adjR2[u], sum(expected[covered]), tolerance = 1e-10, info = p$unions$what[u])
  }
})

test_that("the letters of four sets follow the field's convention, fraction by fraction and union by union", {
  d <- partition_data()
  p <- partition(d$Y, soil = d$sets[[1]], climate = d$sets[[2]], space = d$sets[[3]], time = d$sets[[4]], test = FALSE)
  # The letters of Legendre and Legendre, by the sets that share each fraction.
  convention <- c(a = "1", b = "2", c = "3", d = "4", e = "12", f = "23", g = "13", h = "14", i = "24", j = "34",
                  k = "124", l = "123", m = "234", n = "134", o = "1234")
  expected <- venn_fractions(lm_unions(d$Y, d$sets), 4)[convention]
  fractions <- p$fractions
  expect_identical(fractions$fraction, sprintf("[%s]", c(names(convention), "p")))
  expect_identical(fractions_by_sets(p, c("soil", "climate", "space", "time")), stats::setNames(fractions$adjR2[1:15], convention))
  expect_equal(fractions$adjR2[1:15], unname(expected), tolerance = 1e-10)
  expect_identical(fractions$kind[16], "residual")
  # Each set alone covers the eight fractions that touch it, written together.
  expect_identical(p$unions$fraction[1:4], c("[aeghklno]", "[befiklmo]", "[cfgjlmno]", "[dhijkmno]"))
  expect_identical(p$unions$fraction[15], sprintf("[%s]", paste(letters[1:15], collapse = "")))
})

test_that("a Euclidean dissimilarity gives the fractions of its table; covariates those of lm() on what they leave", {
  d <- partition_data()
  sets <- list(env = d$sets[[1]], space = d$sets[[2]], time = d$sets[[3]])
  from_table <- do.call(partition, c(list(d$Y), sets, list(test = FALSE)))
  from_dist <- do.call(partition, c(list(dist(d$Y)), sets, list(test = FALSE)))
  expect_equal(from_dist$fractions$adjR2, from_table$fractions$adjR2, tolerance = 1e-9)
  expect_identical(from_dist$dissimilarity$correction, "none")

  with_cov <- do.call(partition, c(list(d$Y), sets, list(covariates = d$Z, test = FALSE)))
  A <- lm_unions(d$Y, unname(sets), d$Z)
  expected <- venn_fractions(A, 3)
  expect_equal(fractions_by_sets(with_cov, names(sets))[names(expected)], expected, tolerance = 1e-10)
  expect_identical(with_cov$covariates$rank, 2L)
  # The covariates as a formula in data, and the sets as formulas there too.
  frame <- data.frame(d$sets[[1]], d$sets[[2]], d$Z)
  in_data <- partition(d$Y, env = ~ pH + Ca, space = ~ x + y, time = d$sets[[3]], data = frame,
                       covariates = ~ z1 + z2, test = FALSE)
  expect_equal(in_data$fractions$adjR2, with_cov$fractions$adjR2, tolerance = 1e-12)
})

test_that("rank-deficient unions count at their rank, and a set within the span of the others has no test", {
  d <- partition_data()
  X1 <- d$sets[[1]]
  # space repeats a combination of env's columns beside one of its own.
  X2 <- cbind(both = 2 * X1[, 1] - X1[, 2], x = d$sets[[2]][, 1])
  p <- partition(d$Y, env = X1, space = X2, test = FALSE)
  expect_identical(p$fits$rank, c(2L, 2L, 3L))
  expect_equal(fractions_by_sets(p, c("env", "space"))[c("1", "12", "2")],
               venn_fractions(lm_unions(d$Y, list(X1, X2)), 2)[c("1", "12", "2")], tolerance = 1e-10)
  # A set that env spans adds nothing: its unique fraction is tested as nothing.
  inside <- cbind(w = X1[, 1] + 2 * X1[, 2])
  set.seed(1)
  expect_warning(q <- partition(d$Y, env = X1, inner = inside, space = d$sets[[2]], nperm = 9),
                 "'inner' lies in the span of the other sets")
  row <- q$fractions[q$fractions$what == "inner only", ]
  expect_identical(row$df, 0L)
  expect_true(is.na(row$pvalue))
  expect_equal(row$adjR2, 0, tolerance = 1e-10)
  # It has no test, so it is not testable, as the print says; the other unique
  # fractions are, with or without the tests run.
  expect_identical(as.data.frame(q)$testable[1:3], c(TRUE, FALSE, TRUE))
  untested <- suppressWarnings(partition(d$Y, env = X1, inner = inside, space = d$sets[[2]], test = FALSE))
  expect_identical(untested$fractions$testable, q$fractions$testable)
  printed <- capture.output(print(q))
  expect_true(any(grepl("^ \\[b\\] +inner only +0\\.0000 +no ", printed)))
  expect_true("No test of [b] (inner only): its set adds no degree of freedom (it lies in the span of the other sets)" %in% printed)
})

test_that("columns a set cannot use are left out with a warning that names the set, and change nothing", {
  d <- partition_data()
  X1 <- d$sets[[1]]
  X2 <- d$sets[[2]]
  plain <- partition(d$Y, env = X1, space = X2, covariates = d$Z, test = FALSE)
  expect_warning(padded <- partition(d$Y, env = cbind(X1, k = 3), space = X2, covariates = d$Z, test = FALSE),
                 "^'env' has 1 constant column, left out: 'k'$")
  expect_identical(padded$fractions, plain$fractions)
  expect_warning(explained <- partition(d$Y, env = X1, space = cbind(X2, z = d$Z[, 1] * 2), covariates = d$Z, test = FALSE),
                 "^'space' has 1 column that the covariates leave constant, left out: 'z'$")
  expect_equal(explained$fractions$adjR2, plain$fractions$adjR2, tolerance = 1e-12)
})

test_that("the tests are those of globaltest() on the same sets and the same draws, also under a design", {
  skip_if_not_installed("permute")
  d <- partition_data(n = 24)
  X1 <- d$sets[[1]]
  X2 <- d$sets[[2]]
  X3 <- d$sets[[3]]
  Z <- d$Z
  designs <- list(free = NULL, blocks = permute::how(blocks = gl(4, 6)))
  same <- function(p, row, g) {
    expect_identical(c(p$F[row], p$pvalue[row]), c(g$F, g$pvalue))
    expect_identical(c(p$df[row], p$df2[row]), c(g$df1, g$df2))
  }
  for (design in names(designs)) {
    how <- designs[[design]]
    set.seed(7)
    p <- as.data.frame(partition(d$Y, env = X1, space = X2, covariates = Z, nperm = 49, permutations = how))
    after <- .Random.seed
    set.seed(7)
    g <- function(X, covariates) globaltest(d$Y, X, covariates = covariates, nperm = 49, permutations = how)
    env_alone <- g(X1, Z)
    space_alone <- g(X2, Z)
    env_given <- g(X1, cbind(X2, Z))
    space_given <- g(X2, cbind(X1, Z))
    both <- g(cbind(X1, X2), Z)
    expect_identical(.Random.seed, after, info = design)
    same(p, p$fraction == "[a+b]", env_alone)
    same(p, p$fraction == "[b+c]", space_alone)
    same(p, p$fraction == "[a]", env_given)
    same(p, p$fraction == "[c]", space_given)
    same(p, p$fraction == "[a+b+c]", both)
    expect_true(is.na(p$pvalue[p$fraction == "[b]"]) && !p$testable[p$fraction == "[b]"])
  }
  # Three sets: the sets alone, each given both others, then each union, in that order.
  set.seed(8)
  p <- as.data.frame(partition(d$Y, env = X1, space = X2, time = X3, nperm = 29))
  set.seed(8)
  g <- function(X, covariates = NULL) globaltest(d$Y, X, covariates = covariates, nperm = 29)
  expected <- list("[a+d+f+g]" = g(X1), "[b+d+e+g]" = g(X2), "[c+e+f+g]" = g(X3),
                   "[a]" = g(X1, cbind(X2, X3)), "[b]" = g(X2, cbind(X1, X3)), "[c]" = g(X3, cbind(X1, X2)),
                   "env, space" = g(cbind(X1, X2)), "env, time" = g(cbind(X1, X3)), "space, time" = g(cbind(X2, X3)),
                   "env, space, time" = g(cbind(X1, X2, X3)))
  for (row in names(expected)) {
    at <- if (startsWith(row, "[")) p$fraction == row else p$sets %in% row & p$kind == "union"
    expect_identical(sum(at), 1L, info = row)
    same(p, at, expected[[row]])
  }
  # A dissimilarity response: the tests of globaltest() on the dissimilarity.
  D <- dist(d$Y[, 1:2], method = "manhattan")
  set.seed(9)
  p <- as.data.frame(partition(D, env = X1, space = X2, nperm = 19))
  set.seed(9)
  g1 <- globaltest(D, X1, nperm = 19)
  expect_identical(c(p$F[p$fraction == "[a+b]"], p$pvalue[p$fraction == "[a+b]"]), c(g1$F, g1$pvalue))
})

test_that("a selection as a set is its selected columns given as a table", {
  d <- partition_data(n = 40)
  candidates <- cbind(d$sets[[1]], d$sets[[4]], w = rnorm(40))
  set.seed(3)
  sel <- forwardsel(d$Y, candidates, nperm = 99, alpha = 0.2, verbose = FALSE, globaltest = FALSE)
  expect_gt(nrow(sel), 0L)
  set.seed(4)
  from_selection <- partition(d$Y, env = sel, space = d$sets[[2]], nperm = 19)
  set.seed(4)
  from_columns <- partition(d$Y, env = candidates[, sel$column, drop = FALSE], space = d$sets[[2]], nperm = 19)
  expect_identical(as.data.frame(from_selection), as.data.frame(from_columns))
  expect_identical(from_selection$sets$kind, c("selection", "table"))

  # The formula form with a factor: its indicators come together, as forwardsel() read them.
  set.seed(5)
  frame <- data.frame(y = d$Y[, 1], f = gl(4, 10), a = rnorm(40), b = rnorm(40))
  frame$y <- frame$y + 2 * as.integer(frame$f) + frame$a
  rownames(frame) <- sprintf("site%02d", 1:40)
  sel <- forwardsel(y ~ f + a + b, data = frame, nperm = 99, verbose = FALSE)
  expect_true("f" %in% sel$variable)
  space <- d$sets[[2]]
  rownames(space) <- rownames(frame)
  set.seed(6)
  from_selection <- partition(frame$y, env = sel, space = space, nperm = 19)
  set.seed(6)
  from_formula <- partition(frame$y, env = reformulate(sel$variable), space = space, data = frame, nperm = 19)
  expect_identical(as.data.frame(from_selection), as.data.frame(from_formula))
  # Rows of another set in another order than those of the selection's data are an error.
  expect_error(partition(frame$y, env = sel, space = space[40:1, ], nperm = 9), "'space' must have the rows of 'env'.*another order")
})

test_that("the result is the same doubles on one thread and on four", {
  d <- partition_data()
  run <- function(threads) {
    set.seed(11)
    as.data.frame(partition(d$Y, env = d$sets[[1]], space = d$sets[[2]], time = d$sets[[3]], covariates = d$Z,
                            nperm = 49, threads = threads))
  }
  expect_identical(run(1), run(4))
})

test_that("progress reaches a progressr handler: a unit for each fit and each test, and nothing without one", {
  skip_if_not_installed("progressr")
  d <- partition_data()
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  # The units reported (in hundredths, as the bar counts them) and the reports made.
  progress_of <- function(expr) {
    amounts <- numeric()
    withCallingHandlers(expr, progression = function(p) {
      if (identical(p$type, "update")) amounts <<- c(amounts, p$amount)
    })
    c(units = sum(amounts) / 100, reports = length(amounts))
  }
  # Two sets: 3 fits; 2 sets alone, 2 unique fractions and 1 union tested. A short test
  # reports once, when it ends.
  expect_equal(progress_of(partition(d$Y, a = d$sets[[1]], b = d$sets[[2]], nperm = 9)), c(units = 8, reports = 8))
  expect_equal(progress_of(partition(d$Y, a = d$sets[[1]], b = d$sets[[2]], test = FALSE)), c(units = 3, reports = 3))
  # Three sets: 7 fits; 3 + 3 + 4 tests.
  expect_equal(progress_of(partition(d$Y, a = d$sets[[1]], b = d$sets[[2]], c = d$sets[[3]], nperm = 9))[["units"]], 17)
  expect_silent(partition(d$Y, a = d$sets[[1]], b = d$sets[[2]], nperm = 9))
  expect_output(progressr::with_progress(partition(d$Y, a = d$sets[[1]], b = d$sets[[2]], nperm = 9),
                                         handlers = progressr::handler_txtprogressbar(file = stdout())), "100%")
})

test_that("bad arguments are errors that name them", {
  d <- partition_data()
  Y <- d$Y
  X1 <- d$sets[[1]]
  X2 <- d$sets[[2]]
  named <- X1
  rownames(named) <- sprintf("r%d", 1:30)
  Y_named <- Y
  rownames(Y_named) <- sprintf("r%d", 1:30)
  renamed <- named
  rownames(renamed)[5] <- "other"
  with_na <- X2
  with_na[3, 1] <- NA
  set.seed(1)
  nothing <- forwardsel(rnorm(30), matrix(rnorm(60), 30, 2), nperm = 19, verbose = FALSE)
  elsewhere <- local({
    local_X <- X1
    forwardsel(Y[, 1], local_X, nperm = 9, alpha = 1, adjR2thresh = 1, verbose = FALSE, globaltest = FALSE)
  })
  fewer <- forwardsel(Y[1:20, 1], X1[1:20, ], nperm = 9, alpha = 1, adjR2thresh = 1, verbose = FALSE, globaltest = FALSE)
  cases <- list(
    list(quote(partition(Y, a = X1)), "'\\.\\.\\.' must hold 2 to 4 sets"),
    list(quote(partition(Y, a = X1, b = X2, c = X1, d = X2, e = X1)), "'\\.\\.\\.' must hold 2 to 4 sets"),
    list(quote(partition(Y, X1, b = X2)), "'\\.\\.\\.' must name every set"),
    list(quote(partition(Y, a = X1, a = X2)), "'a' names more than one"),
    list(quote(partition(Y, a = X2, b = elsewhere)), "'b' was selected from data that cannot be found here: its argument X = local_X"),
    list(quote(partition(Y, a = X1, b = X2[-1, ])), "'b' must have the rows of 'Y': it has 29 rows"),
    list(quote(partition(Y_named, a = named, b = renamed)), "'b' must have the rows of 'Y'.*row 5"),
    list(quote(partition(Y_named, a = named[30:1, ], b = X2)), "'a' .*another order"),
    list(quote(partition(Y, a = X1, b = X2[, 0])), "'b' is empty"),
    list(quote(partition(Y, a = X1, b = nothing)), "'b' is empty: the selection chose no variable"),
    list(quote(partition(Y, a = X1, b = fewer)), "'b' must have the rows of 'Y', but it is a selection made on 20 rows"),
    list(quote(partition(Y, a = X1, b = matrix(rnorm(30 * 29), 30))), "'b' is saturated: its columns of rank 29"),
    list(quote(partition(Y, a = matrix(rnorm(30 * 15), 30), b = matrix(rnorm(30 * 15), 30))),
         "'b' is saturated together with 'a'"),
    list(quote(partition(Y, a = X1, b = cbind(1, rep(2, 30)))), "'b' has no column that varies"),
    list(quote(partition(Y, a = X1, b = with_na)), "'b' must not contain NA"),
    list(quote(partition(replace(Y, 4, NA), a = X1, b = X2)), "'Y' must not contain NA"),
    list(quote(partition(Y, a = X1, b = X2, covariates = with_na)), "'covariates' must not contain NA"),
    list(quote(partition(Y, a = X1, b = X2, covariates = d$Z[-1, ])), "'covariates' must have the rows of 'Y'"),
    list(quote(partition(Y, a = X1, b = X2, nperm = -1)), "'nperm' must be"),
    list(quote(partition(Y, a = X1, b = X2, permutations = "free")), "'permutations' must be"),
    list(quote(partition(Y, a = X1, b = X2, permutations = matrix(1L, 2, 5))), "'permutations' must have one column"),
    list(quote(partition(Y, a = X1, b = X2, test = NA)), "'test' must be TRUE or FALSE"),
    list(quote(partition(Y, a = X1, b = X2, threads = 0)), "'threads' must be"),
    list(quote(partition(Y, a = X1, b = X2, data = 3)), "'data' must be a data frame"),
    list(quote(partition(Y, a = X1, b = X2, scaleY = TRUE)), "unused argument: scaleY"),
    list(quote(partition(Y, a = X1, b = X2, nper = 9)), "unused argument: nper .*nperm ="),
    # Arguments after the dots, misspelt or cut short, are matched to partition()'s own
    # before they can be taken for sets.
    list(quote(partition(Y, a = X1, b = X2, nperms = 99)), "^unused argument: nperms \\(did you mean nperm =\\?\\)$"),
    list(quote(partition(Y, a = X1, nperms = 99)), "^unused argument: nperms \\(did you mean nperm =\\?\\)$"),
    list(quote(partition(Y, a = X1, b = X2, tset = FALSE)), "^unused argument: tset \\(did you mean test =\\?\\)$"),
    list(quote(partition(Y, a = X1, b = X2, Alpha = 0.1)), "^unused argument: Alpha \\(did you mean alpha =\\?\\)$"),
    list(quote(partition(Y, a = X1, b = X2, permutation = NULL)), "^unused argument: permutation \\(.*permutations =\\)$"),
    list(quote(partition(Y, a = X1, b = X2, covariate = d$Z)), "^unused argument: covariate \\(.*covariates =\\)$"),
    list(quote(partition(Y, a = X1, b = 3)),
         "^'b' must be a set of explanatory variables with a value for each row of 'Y': .*, not 3$"),
    list(quote(partition(Y, a = X1, b = "env")), "^'b' must be a set of explanatory variables .*, not \"env\"$"),
    list(quote(partition(Y, a = X1, b = NULL)), "^'b' must be a set of explanatory variables .*, not NULL$"),
    list(quote(partition(Y, a = X1, b = X2, alpha = 2)), "^'alpha' must be a single number between 0 and 1, not 2$"),
    list(quote(partition(Y, a = X1, b = list(1, 2))), "'b' must be a set of explanatory variables .*, not a list of length 2"),
    list(quote(partition(Y, a = X1, b = y ~ x)), "'b' must be a one-sided formula"),
    list(quote(partition(Y, a = X1, b = ~ x1:x2, data = data.frame(x1 = 1:30, x2 = 1:30))), "'b' must list single variables"),
    list(quote(partition(Y, a = X1, b = ~ nowhere)), "'b' cannot be evaluated"),
    list(quote(partition(Y, a = X1, b = nowhere)), "^'b' cannot be evaluated: object 'nowhere' not found$"),
    list(quote(partition(nowhere, a = X1, b = X2)), "^'Y' cannot be evaluated: object 'nowhere' not found$"),
    list(quote(partition(Y, a = X1, b = X2, nperm = nowhere)), "^'nperm' cannot be evaluated: object 'nowhere' not found$"),
    list(quote(partition(Y, a = X1, b = X2, covariates = X1)), "'a' is explained by the covariates"),
    list(quote(partition(Y, a = X1, b = X2, covariates = cbind(X1, X2))), "'covariates' explain every column of every set")
  )
  for (case in cases) {
    expect_error(suppressWarnings(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
  }
  # Names near an argument's stay sets when they hold a table.
  p <- partition(Y, a = X1, nperms = X2, date = d$sets[[3]], test = FALSE)
  expect_identical(p$sets$set, c("a", "nperms", "date"))
})

test_that("print, summary, as.data.frame and both plots run for two, three and four sets", {
  d <- partition_data()
  set_names <- c("env", "space", "time", "other")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (k in 2:4) {
    sets <- stats::setNames(d$sets[seq_len(k)], set_names[seq_len(k)])
    set.seed(1)
    p <- do.call(partition, c(list(d$Y), sets, list(nperm = 9, covariates = d$Z)))
    frame <- as.data.frame(p)
    expect_identical(nrow(frame), as.integer(2^k + 2^k - 1), info = k)
    expect_identical(names(frame)[1:7], c("fraction", "sets", "adjR2", "testable", "F", "df", "pvalue"))
    # Unique fractions and unions are tested; shared fractions and residuals are not.
    expect_identical(frame$testable, frame$kind %in% c("unique", "set", "union"), info = k)
    expect_identical(is.na(frame$pvalue), !frame$testable, info = k)
    residual_letter <- sprintf("[%s]", letters[2^k])
    printed <- capture.output(print(p))
    expect_true(any(grepl(residual_letter, printed, fixed = TRUE)), info = k)
    expect_true(any(grepl("Covariates: z1, z2", printed)), info = k)
    expect_true(any(grepl(sprintf("%s only", set_names[k]), printed)), info = k)
    expect_output(print(summary(p)), "Fits of every union")
    expect_identical(plot(p), p)
    expect_identical(plot(p, type = "bars"), p)
  }
  expect_error(plot(p, type = "pie"), "'type'")
  untested <- partition(d$Y, env = d$sets[[1]], space = d$sets[[2]], test = FALSE)
  expect_output(print(untested), "not tested")
  expect_true(all(is.na(as.data.frame(untested)$pvalue)))
})

test_that("the plots write small negative fractions with their sign and mark the fractions significant at alpha", {
  # Two orthogonal sets of one column each: their R squared values add up, so the
  # adjustment alone makes the shared fraction a little negative, 0.00142 - 0.0277 s
  # with s = R2(1) + R2(2) and 40 rows.
  set.seed(21)
  n <- 40
  basis <- qr.Q(qr(cbind(1, matrix(rnorm(n * 2), n))))[, 2:3] * sqrt(n)
  y <- 0.25 * basis[, 1] + 0.2 * basis[, 2] + rnorm(n)
  x1 <- basis[, 1]
  x2 <- basis[, 2]
  adj <- function(f) summary(f)$adj.r.squared
  shared <- adj(lm(y ~ x1)) + adj(lm(y ~ x2)) - adj(lm(y ~ x1 + x2))
  s <- summary(lm(y ~ x1))$r.squared + summary(lm(y ~ x2))$r.squared
  expect_equal(shared, 1 - 2 * 39 / 38 + 39 / 37 + s * (39 / 38 - 39 / 37), tolerance = 1e-10)
  expect_true(shared < 0 && shared > -0.005)
  # The label of a fraction in the diagram, its second line; the key in a corner.
  labels_of <- function(calls) {
    text <- unlist(lapply(drawn_calls(calls, "text"), function(call) call$args$labels))
    list(regions = text[grepl("^\\[[a-p]\\]\n", text)], all = text)
  }
  for (alpha in c(0, 0.05, 1)) {
    set.seed(22)
    p <- partition(y, one = cbind(x1), two = cbind(x2), nperm = 99, alpha = alpha)
    frame <- as.data.frame(p)
    drawn_text <- labels_of(drawn(plot(p, digits = 2)))
    regions <- drawn_text$regions
    letter <- sub("\n.*", "", regions)
    value <- sub(".*\n", "", regions)
    expect_identical(letter, c("[a]", "[b]", "[c]"), info = alpha)
    # The shared fraction: negative, to the digit that shows it, not "-0.00".
    shown <- as.numeric(value[letter == "[b]"])
    expect_lt(shown, 0)
    expect_lt(abs(shown - shared), 0.0005 + 1e-12)
    # A star exactly where the fraction's test is significant at the call's alpha.
    significant <- frame$fraction[frame$testable & !is.na(frame$pvalue) & frame$pvalue <= alpha & frame$kind == "unique"]
    expect_identical(letter[endsWith(value, "*")], significant, info = alpha)
    key <- if (length(significant)) sprintf("* significant at alpha = %s (permutation test)", alpha)
           else sprintf("no fraction significant at alpha = %s", alpha)
    expect_true(key %in% drawn_text$all, info = alpha)
    bars <- labels_of(drawn(plot(p, type = "bars", digits = 2)))$all
    expect_identical(sum(endsWith(bars, "*")), length(significant), info = alpha)
  }
  expect_identical(length(significant), 2L)  # alpha = 1: both unique fractions
  # Three and four sets: every unique fraction marked at alpha = 1, no shared one.
  d <- partition_data()
  for (k in 3:4) {
    set.seed(23)
    p <- do.call(partition, c(list(d$Y), stats::setNames(d$sets[seq_len(k)], c("s1", "s2", "s3", "s4")[seq_len(k)]),
                              list(nperm = 9, alpha = 1)))
    regions <- labels_of(drawn(plot(p)))$regions
    expect_identical(sub("\n.*", "", regions), p$fractions$fraction[p$fractions$kind != "residual"], info = k)
    expect_identical(endsWith(regions, "*"), p$fractions$kind[p$fractions$kind != "residual"] == "unique", info = k)
  }
  untested <- partition(y, one = cbind(x1), two = cbind(x2), test = FALSE)
  expect_false(any(grepl("significant", labels_of(drawn(plot(untested)))$all)))
})

test_that("the diagram takes the plot's room, with every set's name inside the plot", {
  d <- partition_data()
  set_names <- c("environment", "trend", "space", "history")
  for (k in 2:4) {
    set.seed(24)
    p <- do.call(partition, c(list(d$Y), stats::setNames(d$sets[seq_len(k)], set_names[seq_len(k)]), list(test = FALSE)))
    calls <- drawn_calls(drawn(plot(p)), "text")
    named <- Filter(function(call) all(call$args$labels %in% set_names), calls)
    expect_length(named, k)
    usr <- named[[1]]$usr
    pin <- named[[1]]$pin
    per_inch <- diff(usr[1:2]) / pin[1]
    # The shapes are one unit wide from their centres: on a 7 by 5 inch page they are
    # drawn more than an inch and a third across, and the plot is no taller than it needs to be.
    expect_lt(per_inch, 1.5, label = sprintf("units per inch with %d sets", k))
    grDevices::pdf(NULL, width = 7, height = 5)
    widths <- vapply(named, function(call) graphics::strwidth(call$args$labels, units = "inches", font = 2), numeric(1))
    grDevices::dev.off()
    for (i in seq_along(named)) {
      adj <- named[[i]]$args$adj
      from <- named[[i]]$args$x - adj[1] * widths[i] * per_inch
      expect_gte(from, usr[1])
      expect_lte(from + widths[i] * per_inch, usr[2])
    }
  }
})
