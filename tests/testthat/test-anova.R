# anova() of a selection: the sequential and marginal F of its terms against anova() of
# nested lm() fits, their permutation p-values against a slow loop over the same row
# orders, and the row orders of each kind of design.

anova_case <- function(seed = 401, n = 40, p = 1) {
  set.seed(seed)
  d <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), f = factor(rep(c("u", "v", "w", "x"), length.out = n)),
                  z = rnorm(n))
  signal <- 0.9 * d$a + 0.5 * d$b + c(u = 0, v = 0.6, w = -0.4, x = 0.3)[as.character(d$f)] + 0.5 * d$z
  d$Y <- signal + matrix(rnorm(n * p), n, p) + if (p > 1) outer(d$c, seq_len(p) / p) else 0
  d
}

test_that("anova(): sequential and marginal F are those of anova() of nested lm() fits, over the whole model's residual", {
  cases <- list(
    one = list(p = 1, covariates = NULL),
    given = list(p = 1, covariates = ~ z),
    several = list(p = 3, covariates = ~ z),
    dfextra = list(p = 2, covariates = NULL, dfextra = 2))
  for (name in names(cases)) {
    example <- cases[[name]]
    d <- anova_case(p = example$p)
    dfextra <- example$dfextra %||% 0
    set.seed(402)
    sel <- forwardsel(Y ~ a + b + c + f, data = d, covariates = example$covariates, dfextra = dfextra, nperm = 19,
                      alpha = 1, adjR2thresh = Inf, R2more = 0, verbose = FALSE)
    expect_identical(nrow(sel), 4L, info = name)
    M <- model.matrix(formula(sel), d)
    block <- attr(M, "assign")
    r <- if (is.null(example$covariates)) 0L else 1L
    term_of <- function(j) which(block == r + j)
    orders <- free_orders(29, nrow(d))
    for (by in c("terms", "margin")) {
      table <- anova(sel, by = by, permutations = orders)
      expect_s3_class(table, "anova")
      expect_identical(row.names(table), c(sel$variable, "Residuals"), info = name)
      expect_identical(table$Df, c(sel$df, nrow(d) - qr(M)$rank - dfextra), info = name)
      for (j in seq_len(nrow(sel))) {
        reduced <- if (by == "terms") which(block <= r + j - 1L) else which(block != r + j)
        expect_equal(table$`F value`[j], nested_F(d$Y, M, reduced, term_of(j), dfextra), tolerance = 1e-9,
                     info = paste(name, by, j))
        expect_identical(table$`Pr(>F)`[j], slow_pvalue(d$Y, M, reduced, term_of(j), orders, dfextra),
                         info = paste(name, by, j))
      }
    }
    # The last step's F is the last sequential one; an earlier step's has its own model's
    # residual below it, so it differs.
    sequential <- anova(sel, nperm = 9)
    expect_equal(sequential$`F value`[4], sel$F[4], tolerance = 1e-9, info = name)
    expect_false(isTRUE(all.equal(sequential$`F value`[1], sel$F[1])), info = name)
  }
  # With one response column and no covariates, the table of anova() of lm() itself.
  d <- anova_case(403)
  set.seed(404)
  sel <- forwardsel(Y ~ a + b + c + f, data = d, nperm = 19, alpha = 1, adjR2thresh = Inf, R2more = 0, verbose = FALSE)
  mine <- anova(sel, nperm = 19)
  theirs <- anova(lm(formula(sel), d))
  expect_equal(mine[, 1:4], theirs[, 1:4], tolerance = 1e-9, ignore_attr = TRUE)
  margin <- anova(sel, by = "margin", nperm = 19)
  expect_equal(margin$`F value`[1:4], drop1(lm(formula(sel), d), test = "F")$`F value`[-1], tolerance = 1e-9)
})

test_that("anova() draws its free row orders once, nperm draws of sample.int(n), for every term", {
  d <- anova_case(405)
  set.seed(406)
  sel <- forwardsel(Y ~ a + b + c + f, data = d, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  set.seed(407)
  drawn <- anova(sel, nperm = 49)
  after <- runif(1)
  set.seed(407)
  orders <- free_orders(49, nrow(d))
  expect_identical(runif(1), after)
  expect_identical(drawn, anova(sel, permutations = orders), ignore_attr = c("permutations", "heading"))
  # The selection's own count is the default, and permutations = a count is that many.
  set.seed(408)
  expect_identical(attr(anova(sel), "permutations")$nperm, 19L)
  set.seed(409)
  counted <- anova(sel, permutations = 39)
  set.seed(409)
  expect_identical(counted, anova(sel, nperm = 39))
  expect_match(attr(counted, "heading"), "39 free permutations of the reduced model's residuals", all = FALSE)
})

test_that("a dissimilarity and a scaled response are tested as the tables they stand for", {
  d <- anova_case(410, p = 3)
  set.seed(411)
  table <- forwardsel(Y ~ a + b + c + f, data = d, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  set.seed(411)
  distances <- forwardsel(dist(d$Y) ~ a + b + c + f, data = d, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  expect_identical(distances$variable, table$variable)
  orders <- free_orders(19, nrow(d))
  for (by in c("terms", "margin")) {
    expect_equal(anova(distances, by = by, permutations = orders)[, 1:5], anova(table, by = by, permutations = orders)[, 1:5],
                 tolerance = 1e-8, info = by)
  }
  set.seed(412)
  scaled <- forwardsel(Y ~ a + b + c + f, data = d, scaleY = TRUE, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  Ys <- scale(d$Y)
  d$Ys <- Ys
  set.seed(412)
  plain <- forwardsel(Ys ~ a + b + c + f, data = d, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  expect_identical(scaled$variable, plain$variable)
  expect_equal(anova(scaled, permutations = orders)[, 1:5], anova(plain, permutations = orders)[, 1:5], tolerance = 1e-9)
})

test_that("a design's row orders stay within it, and a small one is enumerated for an exact p-value", {
  skip_if_not_installed("permute")
  # Three blocks of three rows: 6^3 = 216 row orders, all of them enumerated.
  set.seed(413)
  n <- 9
  d <- data.frame(block = factor(rep(1:3, each = 3)), x = rnorm(n), v = rnorm(n))
  d$y <- d$x + as.numeric(d$block) + rnorm(n, sd = 0.3)
  design <- permute::how(blocks = d$block)
  set.seed(414)
  sel <- forwardsel(y ~ x + v, data = d, covariates = ~ block, permutations = design, alpha = 1, adjR2thresh = Inf,
                    verbose = FALSE)
  expect_true(attr(sel, "permutations")$complete)
  table <- anova(sel, by = "margin")
  every <- three_block_orders()
  expect_identical(nrow(every), 215L)
  M <- model.matrix(formula(sel), d)
  block <- attr(M, "assign")
  for (j in seq_len(nrow(sel))) {
    tested <- which(block == 1L + j)
    expect_identical(table$`Pr(>F)`[j], slow_pvalue(d$y, M, which(block != 1L + j), tested, every), info = j)
  }
  # Drawn orders of a larger design keep every row in its block.
  plan <- varsift:::permutation_plan(permute::how(blocks = rep(1:4, each = 10)), 40L, NULL, 40L, 99L, TRUE)
  expect_false(plan$design$complete)
  set.seed(415)
  orders <- varsift:::plan_orders(plan, 40L)
  expect_identical(dim(orders), c(99L, 40L))
  expect_true(all(apply(orders, 1L, function(o) all(sort(o) == seq_len(40)) && all((o - 1) %/% 10 == (seq_len(40) - 1) %/% 10))))
  set.seed(415)
  expect_identical(varsift:::plan_orders(plan, 40L), orders)
  expect_false(identical(varsift:::plan_orders(plan, 40L), orders))
})

test_that("anova() checks its arguments", {
  d <- anova_case(416)
  set.seed(417)
  sel <- forwardsel(Y ~ a + b + c + f, data = d, nperm = 19, verbose = FALSE)
  set.seed(418)
  empty <- forwardsel(Y ~ a, data = data.frame(Y = rnorm(30), a = rnorm(30)), nperm = 19, verbose = FALSE)
  expect_identical(nrow(empty), 0L)
  cases <- list(
    list(quote(anova(sel, by = "axis")), "'by' must be \"terms\" or \"margin\", not \"axis\""),
    list(quote(anova(sel, sel)), "anova() of a selection tests its own terms and compares it with no other model"),
    list(quote(anova(empty)), "'object' selected no variable: there is no term to test"),
    list(quote(anova(sel, nperm = -1)), "'nperm' must be a single whole number from 0"),
    list(quote(anova(sel, permutations = "free")), "'permutations' must be NULL, a how() design"),
    list(quote(anova(sel, permutations = matrix(1:3, 1))), "'permutations' must have one column for each of the 40 rows"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = function(e) e)
    expect_s3_class(err, "varsift_error")
    expect_true(grepl(case[[2L]], conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
    expect_identical(deparse(conditionCall(err)), deparse(case[[1L]]))
  }
})
