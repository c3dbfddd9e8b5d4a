# Backward elimination and the selection in both directions, a scope with lower terms,
# and the choice by the partial F's parametric p-value: each step against anova() of
# nested lm() fits, the order of the steps against plain-R selections by the same rules,
# the p-values against a slow loop over the same row orders.

# The model matrix of the terms `labels` of d (with the intercept), and the columns of
# each term.
term_matrix <- function(d, labels) {
  M <- model.matrix(reformulate(labels), d)
  list(M = M, of = attr(M, "assign"))
}

# The F and Freedman-Lane p-value of the term `term` given the terms `others`, from
# lm() fits one row order at a time.
slow_term_test <- function(d, others, term, orders, Y = d$y) {
  tm <- term_matrix(d, c(others, term))
  position <- length(others) + 1L
  reduced <- which(tm$of < position)
  tested <- which(tm$of == position)
  list(F = nested_F(Y, tm$M, reduced, tested), pvalue = slow_pvalue(Y, tm$M, reduced, tested, orders))
}

adjusted <- function(d, labels) {
  if (!length(labels)) return(0)
  summary(lm(reformulate(labels, "y"), d))$adj.r.squared
}

# A plain-R backward elimination: remove the term whose removal leaves the highest
# adjusted R squared while its test's p-value exceeds alpha_out.
plain_backward <- function(d, labels, orders, alpha_out) {
  model <- labels
  removed <- character()
  tests <- list()
  repeat {
    if (!length(model)) break
    scores <- vapply(model, function(t) adjusted(d, setdiff(model, t)), 0)
    term <- model[which(scores >= max(scores) - 1e-10)[1L]]
    test <- slow_term_test(d, setdiff(model, term), term, orders)
    if (test$pvalue <= alpha_out) break
    model <- setdiff(model, term)
    removed <- c(removed, term)
    tests[[term]] <- test
  }
  list(removed = removed, model = model, tests = tests)
}

# The terms of a selection's final model.
final_terms_of <- function(sel) attr(sel, "final")$terms$variable

directions_case <- function(seed = 11, n = 50) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- rnorm(n)
  d <- data.frame(x1 = x1, x2 = x2, x3 = x1 + x2 + rnorm(n, sd = 0.7), x4 = rnorm(n),
                  f = factor(rep(c("u", "v", "w"), length.out = n)))
  d$y <- 1.2 * d$x1 + 0.9 * d$x2 + rnorm(n)
  d
}

test_that("backward elimination removes terms as a plain-R elimination by the same rule, each F and p-value from lm() fits", {
  d <- directions_case()
  labels <- c("x1", "x2", "x3", "x4", "f")
  set.seed(5)
  orders <- free_orders(99, nrow(d))
  sel <- forwardsel(y ~ x1 + x2 + x3 + x4 + f, data = d, direction = "backward", alpha_out = 0.2,
                    permutations = orders, verbose = FALSE)
  plain <- plain_backward(d, labels, orders, 0.2)
  expect_true(length(plain$removed) >= 2L)
  expect_identical(sel$variable, plain$removed)
  expect_true(all(sel$action == "-"))
  expect_identical(final_terms_of(sel), plain$model)
  expect_equal(sel$F, unname(vapply(plain$tests, `[[`, 0, "F")), tolerance = 1e-9)
  expect_equal(sel$pvalue, unname(vapply(plain$tests, `[[`, 0, "pvalue")))
  # Each step's R squared is that of the model left, and its R2 what the removal took away.
  before <- summary(lm(reformulate(labels, "y"), d))$r.squared
  expect_equal(sel$R2, diff(c(before, sel$R2cum)), tolerance = 1e-12)
  expect_true(all(sel$R2 < 0))
  for (i in seq_len(nrow(sel))) {
    left <- setdiff(labels, plain$removed[seq_len(i)])
    expect_equal(sel$R2cum[i], summary(lm(reformulate(left, "y"), d))$r.squared, tolerance = 1e-10)
    expect_equal(sel$adjR2cum[i], adjusted(d, left), tolerance = 1e-10)
  }
  # The test that kept the model as it is.
  kept <- attr(sel, "tried")
  expect_identical(attr(sel, "stop")$rule, "alpha_out")
  expect_true(kept$pvalue <= 0.2)
  expect_equal(kept$pvalue, slow_term_test(d, setdiff(plain$model, kept$variable), kept$variable, orders)$pvalue)
  # The final model is the model the methods read.
  expect_identical(deparse(formula(sel)), deparse(reformulate(plain$model, "y")))
  expect_equal(unname(coef(sel)), unname(coef(lm(reformulate(plain$model, "y"), d))), tolerance = 1e-10)
  expect_equal(unname(fitted(sel)), unname(fitted(lm(reformulate(plain$model, "y"), d))), tolerance = 1e-10)
  expect_identical(df.residual(sel), df.residual(lm(reformulate(plain$model, "y"), d)))
  expect_equal(deviance(sel), deviance(lm(reformulate(plain$model, "y"), d)), tolerance = 1e-10)
})

test_that("both directions: each entry and each removal is the F of anova() of the nested lm() fits", {
  d <- directions_case()
  set.seed(6)
  orders <- free_orders(199, nrow(d))
  sel <- forwardsel(y ~ x1 + x2 + x3 + x4, data = d, direction = "both", permutations = orders, verbose = FALSE)
  expect_true(any(sel$action == "-"))
  expect_true(all(sel$action %in% c("+", "-")))
  model <- character()
  for (i in seq_len(nrow(sel))) {
    term <- sel$variable[i]
    if (sel$action[i] == "+") {
      others <- model
      model <- c(model, term)
    } else {
      others <- setdiff(model, term)
      model <- others
    }
    test <- slow_term_test(d, others, term, orders)
    expect_equal(sel$F[i], test$F, tolerance = 1e-9, info = paste(i, term))
    expect_equal(sel$pvalue[i], test$pvalue, info = paste(i, term))
    # An entry passed alpha, a removal exceeded alpha_out.
    if (sel$action[i] == "+") expect_true(test$pvalue <= 0.05) else expect_true(test$pvalue > 0.1)
    expect_equal(sel$R2cum[i], if (length(model)) summary(lm(reformulate(model, "y"), d))$r.squared else 0, tolerance = 1e-10)
    # R2 is the change the step made.
    expect_equal(sel$R2[i], sel$R2cum[i] - if (i > 1L) sel$R2cum[i - 1L] else 0, tolerance = 1e-12)
  }
  expect_setequal(final_terms_of(sel), model)
  expect_setequal(all.vars(formula(sel)[[3L]]), model)
  expect_equal(sort(unname(coef(sel))), sort(unname(coef(lm(reformulate(model, "y"), d)))), tolerance = 1e-10)
  # The step at which it stopped was the best entry left, tested given the final model.
  tried <- attr(sel, "tried")
  expect_identical(attr(sel, "stop")$rule, "alpha")
  expect_equal(tried$pvalue, slow_term_test(d, model, tried$variable, orders)$pvalue)
})

test_that("with several response columns, each step's F sums the columns' sums of squares as the nested fits do", {
  d <- directions_case(seed = 13)
  Y <- cbind(d$y, 0.6 * d$x2 + rnorm(nrow(d)), rnorm(nrow(d)))
  set.seed(6)
  orders <- free_orders(99, nrow(d))
  for (direction in c("backward", "both")) {
    sel <- forwardsel(Y ~ x1 + x2 + x3 + x4 + f, data = d, direction = direction, permutations = orders,
                      alpha_out = 0.2, verbose = FALSE)
    model <- if (direction == "backward") c("x1", "x2", "x3", "x4", "f") else character()
    for (i in seq_len(nrow(sel))) {
      term <- sel$variable[i]
      others <- setdiff(model, term)
      model <- if (sel$action[i] == "+") c(model, term) else others
      test <- slow_term_test(d, others, term, orders, Y = Y)
      expect_equal(sel$F[i], test$F, tolerance = 1e-9, info = paste(direction, i))
      expect_equal(sel$pvalue[i], test$pvalue, info = paste(direction, i))
    }
    expect_true(nrow(sel) > 0L, info = direction)
    expect_setequal(final_terms_of(sel), model)
  }
})

test_that("backward and both directions draw from R's generator: a seed reproduces them, at any thread count", {
  d <- directions_case(seed = 12)
  for (direction in c("backward", "both")) {
    runs <- lapply(c(1L, 4L), function(threads) {
      set.seed(21)
      forwardsel(y ~ x1 + x2 + x3 + x4 + f, data = d, direction = direction, nperm = 199, threads = threads,
                 verbose = FALSE)
    })
    expect_identical(varsift:::plain_table(runs[[1L]]), varsift:::plain_table(runs[[2L]]), info = direction)
    expect_identical(attr(runs[[1L]], "final"), attr(runs[[2L]], "final"), info = direction)
    set.seed(21)
    again <- forwardsel(d$y, d[c("x1", "x2", "x3", "x4", "f")], direction = direction, nperm = 199, verbose = FALSE)
    expect_equal(varsift:::plain_table(again)[c("variable", "F", "pvalue", "action")],
                 varsift:::plain_table(runs[[1L]])[c("variable", "F", "pvalue", "action")], info = direction)
  }
})

test_that("the global test gates backward and both directions too", {
  set.seed(4)
  noise <- data.frame(y = rnorm(30), matrix(rnorm(30 * 6), 30))
  for (direction in c("backward", "both")) {
    set.seed(8)
    sel <- forwardsel(y ~ ., data = noise, direction = direction, nperm = 99, verbose = FALSE)
    expect_identical(attr(sel, "stop")$rule, "global", info = direction)
    expect_identical(nrow(attr(sel, "final")$terms), 0L, info = direction)
    expect_error(anova(sel), "selected no variable")
  }
})

test_that("choose = \"pvalue\" takes the term of the smallest parametric p-value, as pf() ranks them", {
  # A six-level factor whose adjusted R squared beats the numerics', and whose p-value does not.
  set.seed(5)
  n <- 30
  d <- data.frame(y = rnorm(n), f = gl(6, 5), a = rnorm(n), b = rnorm(n))
  null <- lm(y ~ 1, d)
  p <- vapply(c("f", "a", "b"), function(t) anova(null, lm(reformulate(t, "y"), d))$`Pr(>F)`[2L], 0)
  adj <- vapply(c("f", "a", "b"), function(t) adjusted(d, t), 0)
  expect_false(which.min(p) == which.max(adj))
  args <- list(y ~ f + a + b, data = d, nperm = 99, alpha = 1, K = 1, globaltest = FALSE, adjR2thresh = 1,
               verbose = FALSE)
  by_p <- do.call(forwardsel, c(args, choose = "pvalue"))
  by_adj <- do.call(forwardsel, args)
  expect_identical(by_p$variable[1L], names(which.min(p)))
  expect_identical(by_adj$variable[1L], names(which.max(adj)))
  # In backward elimination, the term whose partial F has the largest p-value is tested first.
  full <- lm(y ~ f + a + b, d)
  drop_p <- vapply(c("f", "a", "b"), function(t) anova(lm(reformulate(setdiff(c("f", "a", "b"), t), "y"), d), full)$`Pr(>F)`[2L], 0)
  set.seed(2)
  back <- forwardsel(y ~ f + a + b, data = d, direction = "backward", choose = "pvalue", alpha_out = 1, nperm = 99,
                     globaltest = FALSE, verbose = FALSE)
  expect_identical(nrow(back), 0L)
  expect_identical(attr(back, "tried")$variable, names(which.max(drop_p)))
})

test_that("with terms of one degree of freedom each, choose = \"pvalue\" gives today's selection, double for double", {
  set.seed(1)
  for (data in list(swiss, mtcars[c("mpg", "disp", "hp", "wt", "qsec", "am")])) {
    response <- names(data)[1L]
    f <- reformulate(".", response)
    set.seed(3)
    by_adj <- forwardsel(f, data = data, verbose = FALSE)
    set.seed(3)
    by_p <- forwardsel(f, data = data, choose = "pvalue", verbose = FALSE)
    expect_identical(varsift:::plain_table(by_p), varsift:::plain_table(by_adj))
    expect_identical(attr(by_p, "tried"), attr(by_adj, "tried"))
  }
})

test_that("the log upper tail of F is that of pf(), far into the tail", {
  grid <- expand.grid(F = c(1e-4, 0.05, 0.5, 1, 2.5, 7, 30, 300, 1e4, 1e7, 1e12), df1 = c(1, 2, 3, 7, 25, 120),
                      df2 = c(1, 2, 5, 17, 60, 400, 5000))
  computed <- varsift:::compiled(varsift:::C_log_f_upper, as.double(grid$F), as.double(grid$df1), as.double(grid$df2))
  expected <- pf(grid$F, grid$df1, grid$df2, lower.tail = FALSE, log.p = TRUE)
  expect_equal(computed, expected, tolerance = 1e-9)
  # Where the tail itself underflows, its logarithm stays finite and ordered.
  far <- varsift:::compiled(varsift:::C_log_f_upper, c(1e5, 1e6), c(3, 3), c(500, 500))
  expect_true(all(is.finite(far)) && far[2L] < far[1L] && pf(1e5, 3, 500, lower.tail = FALSE) == 0)
  expect_equal(varsift:::compiled(varsift:::C_log_f_upper, c(0, Inf), c(2, 2), c(9, 9)), c(0, -Inf))
})

test_that("a scope's lower terms are in every model and count in R squared; the steps are those given them as covariates", {
  d <- directions_case(seed = 14)
  set.seed(9)
  orders <- free_orders(99, nrow(d))
  scoped <- forwardsel(y ~ 1, data = d, scope = list(lower = ~ x4, upper = ~ x1 + x2 + x3 + f), permutations = orders,
                       verbose = FALSE)
  given <- forwardsel(y ~ x1 + x2 + x3 + f, data = d, covariates = ~ x4, permutations = orders, verbose = FALSE)
  expect_identical(scoped$action[1L], "=")
  expect_identical(scoped$variable[1L], "x4")
  expect_true(is.na(scoped$pvalue[1L]))
  steps <- scoped[-1L, ]
  expect_identical(steps$variable, given$variable)
  expect_equal(steps$F, given$F, tolerance = 1e-9)
  expect_equal(steps$pvalue, given$pvalue)
  # R squared counts the lower term, as lm() of the model does.
  for (i in seq_len(nrow(scoped))) {
    labels <- scoped$variable[seq_len(i)]
    expect_equal(scoped$R2cum[i], summary(lm(reformulate(labels, "y"), d))$r.squared, tolerance = 1e-10)
    expect_equal(scoped$adjR2cum[i], adjusted(d, labels), tolerance = 1e-10)
  }
  expect_true(attr(scoped, "final")$terms$kept[1L])
  expect_identical(all.vars(formula(scoped)[[3L]]), scoped$variable)
  # The global test is that of every scope term, lower and upper.
  all_terms <- globaltest(y ~ x4 + x1 + x2 + x3 + f, data = d, permutations = orders)
  expect_equal(attr(scoped, "globaltest")$F, all_terms$F)
  # A lower term never leaves in both directions either.
  set.seed(4)
  both <- forwardsel(y ~ 1, data = d, scope = list(lower = ~ x4, upper = ~ .), direction = "both", alpha_out = 0.99,
                     alpha = 0.99, nperm = 99, verbose = FALSE)
  expect_false("x4" %in% both$variable[both$action == "-"])
  expect_true("x4" %in% final_terms_of(both))
})

test_that("a fitted null ordination with scope = formula(full fit) selects as the formula form does", {
  d <- directions_case(seed = 15)
  Y <- cbind(d$y, d$y * 0.5 + rnorm(nrow(d)))
  env <- d[c("x1", "x2", "x3", "x4", "f")]
  null <- structure(list(call = quote(rda(formula = Y ~ 1, data = env))), class = c("rda", "cca"))
  full <- structure(list(call = quote(rda(formula = Y ~ ., data = env))), class = c("rda", "cca"))
  set.seed(2)
  expect_message(from_fit <- forwardsel(null, scope = formula(full), nperm = 99, verbose = FALSE), "scope")
  set.seed(2)
  plain <- forwardsel(Y ~ ., data = env, nperm = 99, verbose = FALSE)
  expect_identical(varsift:::plain_table(from_fit), varsift:::plain_table(plain))
  # The methods read the selection made again from its call, with its scope.
  expect_equal(coef(from_fit), coef(plain))
  set.seed(3)
  lower_fit <- suppressMessages(forwardsel(null, scope = list(lower = ~ x4, upper = formula(full)), nperm = 99,
                                          verbose = FALSE))
  expect_identical(lower_fit$variable[1L], "x4")
  expect_equal(unname(fitted(lower_fit)), unname(fitted(lm(formula(lower_fit), env))), tolerance = 1e-10)
})

test_that("bad directions, thresholds and scopes are refused with errors that name them", {
  d <- directions_case()
  cases <- list(
    list(quote(forwardsel(y ~ ., data = d, direction = "sideways")), "'direction' must be \"forward\" or \"backward\" or \"both\""),
    list(quote(forwardsel(y ~ ., data = d, direction = "both", alpha = 0.1, alpha_out = 0.05)), "'alpha_out' must be at least alpha"),
    list(quote(forwardsel(d$y, d[1:4], direction = "backward", alpha_out = 0.01)), "'alpha_out' must be at least alpha"),
    list(quote(forwardsel(y ~ ., data = d, alpha_out = 2)), "'alpha_out' must be a single number between 0 and 1"),
    list(quote(forwardsel(y ~ ., data = d, choose = "R2")), "'choose' must be \"adjR2\" or \"pvalue\""),
    list(quote(forwardsel(y ~ x1, data = d, scope = ~ x1 + x2)), "'scope' gives the candidate terms, so the formula's right side must be 1"),
    list(quote(forwardsel(y ~ 1, data = d, scope = list(upper = "x1"))), "'scope' must be a formula or list"),
    list(quote(forwardsel(y ~ 1, data = d, scope = list(middle = ~ x1))), "'scope' must be a formula or list")
  )
  for (case in cases) {
    expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE, info = deparse(case[[1L]]))
  }
  # A forward selection may stop entering above alpha_out.
  expect_silent(forwardsel(y ~ ., data = d, alpha_out = 0.01, nperm = 9, verbose = FALSE, alpha = 1))
})

test_that("print(), summary(), plot() and stability() follow the final model", {
  d <- directions_case()
  set.seed(6)
  sel <- forwardsel(y ~ x1 + x2 + x3 + x4, data = d, direction = "both", nperm = 199, verbose = FALSE)
  out <- capture.output(print(sel))
  expect_match(out[1L], "^Stepwise selection \\(both directions\\): 2 of 4 candidate variables in the final model")
  expect_true(any(grepl("^Final model: x1 \\+ x2 \\(R2 = ", out)))
  expect_true(any(grepl("action", out)))
  expect_output(print(summary(sel)), "Stepwise selection")
  calls <- drawn(plot(sel))
  expect_true(length(calls) > 0L)
  set.seed(7)
  st <- stability(sel, B = 4)
  expect_identical(st$full$variable, final_terms_of(sel))
})

test_that("in both directions a step that would give a model visited before ends the selection on the model it has", {
  # Tests of 4 row orders at alpha = alpha_out = 0.8 let null terms come and go.
  set.seed(9)
  d <- data.frame(y = rnorm(20), matrix(rnorm(20 * 4), 20))
  sel <- forwardsel(y ~ ., data = d, direction = "both", alpha = 0.8, alpha_out = 0.8, nperm = 4, globaltest = FALSE,
                    adjR2thresh = 1, R2more = 0, verbose = FALSE)
  stop_rule <- attr(sel, "stop")
  expect_identical(stop_rule$rule, "cycle")
  # The models after each step; the one the refused step would make is among them.
  models <- list(character())
  for (i in seq_len(nrow(sel))) {
    last <- models[[length(models)]]
    models[[i + 1L]] <- if (sel$action[i] == "+") c(last, sel$variable[i]) else setdiff(last, sel$variable[i])
  }
  final <- models[[length(models)]]
  expect_setequal(final_terms_of(sel), final)
  term <- sub("^Procedure stopped \\(cycle\\): (\\S+) would (enter|leave).*", "\\1", stop_rule$message)
  move <- sub("^Procedure stopped \\(cycle\\): (\\S+) would (enter|leave).*", "\\2", stop_rule$message)
  refused <- if (move == "enter") c(final, term) else setdiff(final, term)
  expect_true(any(vapply(models[-length(models)], function(m) setequal(m, refused), TRUE)))
  # Every model the selection held is a different one.
  expect_false(anyDuplicated(vapply(models, function(m) paste(sort(m), collapse = " "), "")) > 0)
})

test_that("backward elimination tests under a permutation design, here enumerated, for exact p-values", {
  skip_if_not_installed("permute")
  # Three blocks of three rows: 215 row orders besides the observed one, all of them.
  set.seed(418)
  n <- 9
  d <- data.frame(block = factor(rep(1:3, each = 3)), x = rnorm(n), v = rnorm(n), w = rnorm(n))
  d$y <- d$x + as.numeric(d$block) + rnorm(n, sd = 0.3)
  every <- three_block_orders()
  sel <- forwardsel(y ~ x + v + w, data = d, covariates = ~ block, permutations = permute::how(blocks = d$block),
                    direction = "backward", alpha_out = 0.3, globaltest = FALSE, verbose = FALSE)
  expect_true(attr(sel, "permutations")$complete)
  model <- c("x", "v", "w")
  # The removals, then the test of the term that stayed.
  tests <- rbind(varsift:::plain_table(sel)[c("variable", "F", "pvalue")], attr(sel, "tried")[c("variable", "F", "pvalue")])
  for (i in seq_len(nrow(tests))) {
    term <- tests$variable[i]
    model <- setdiff(model, term)
    expected <- slow_term_test(d, c("block", model), term, every)
    expect_equal(tests$F[i], expected$F, tolerance = 1e-9, info = term)
    expect_equal(tests$pvalue[i], expected$pvalue, info = term)
  }
  expect_true(nrow(sel) >= 1L)
})
