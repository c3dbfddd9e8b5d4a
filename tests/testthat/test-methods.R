# print(), summary() and plot() of the results.

swiss_selection <- function(nperm = 99, ...) {
  set.seed(61)
  forwardsel(swiss$Fertility, swiss[, -1], nperm = nperm, verbose = FALSE, ...)
}

test_that("print() shows the steps, the stop line and the variable tried last", {
  res <- swiss_selection()
  out <- capture.output(print(res))
  expect_identical(out[1], sprintf(
    "Forward selection: %d of 5 candidate variables selected (47 rows, 1 response column, 99 permutations)",
    nrow(res)))
  for (v in res$variable) expect_true(any(grepl(v, out, fixed = TRUE)), info = v)
  expect_true(any(out == paste0("Stop: ", attr(res, "stop")$message)))
  tried <- attr(res, "tried")
  expect_true(any(startsWith(out, sprintf("Tried but not accepted: %s (column %d), p-value",
                                          tried$variable, tried$column))))
  expect_identical(capture.output(returned <- print(res)), out)
  expect_identical(returned, res)
})

test_that("print() of a selection without steps; a part of a selection is a plain data frame", {
  empty <- swiss_selection(K = 1, nperm = 0, globaltest = FALSE)
  out <- capture.output(print(empty))
  expect_true("No variable was selected." %in% out)
  expect_true(any(grepl("p-value 1 > alpha = 0.05", out, fixed = TRUE)))
  res <- swiss_selection()
  expect_identical(class(res[1:2, ]), "data.frame")
  expect_identical(res[1:2, ]$variable, res$variable[1:2])
  expect_identical(res[, "column"], res$column)
  expect_identical(res[3:4], data.frame(R2 = res$R2, R2cum = res$R2cum))
})

test_that("summary() adds the parameters, the preprocessing and the global model", {
  res <- swiss_selection(K = 3, R2more = 0.01)
  out <- capture.output(print(summary(res)))
  expected <- c("  nperm        99", "  alpha        0.05", "  K            3",
                "  R2thresh     0.99", "  R2more       0.01", "  dfextra      0",
                "  Y: centred yes, scaled no", "  X: centred yes, scaled yes")
  for (line in expected) expect_true(line %in% out, info = line)
  global <- summary(lm(Fertility ~ ., swiss))$adj.r.squared
  expect_true(any(grepl(sprintf("adjusted R2 of the model with all of X: %s", format(global, digits = 4)),
                        out, fixed = TRUE)))
  expect_true(any(grepl("Forward selection: ", out, fixed = TRUE)))
})

test_that("plot() draws into a file for full, empty and rejected selections", {
  skip_if_not(capabilities("png"))
  set.seed(62)
  X <- matrix(rnorm(20 * 3), 20, 3, dimnames = list(NULL, c("u", "v", "w")))
  y <- 3 * X[, 1] + rnorm(20)
  results <- list(alpha = swiss_selection(),
                  empty = swiss_selection(nperm = 0),
                  global = forwardsel(y, X, nperm = 19, alpha = 1, verbose = FALSE),
                  plain = forwardsel(y, X, nperm = 19, alpha = 1, adjR2thresh = Inf,
                                     R2thresh = 2, verbose = FALSE))
  for (case in names(results)) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 600, height = 450)
    returned <- plot(results[[case]])
    grDevices::dev.off()
    expect_identical(returned, results[[case]], info = case)
    expect_gt(file.size(file), 1000)
    unlink(file)
  }
})

test_that("print() of the global test gives its statistics", {
  set.seed(63)
  res <- globaltest(swiss$Fertility, swiss[, -1], nperm = 99)
  out <- capture.output(print(res))
  fit <- summary(lm(Fertility ~ ., swiss))
  expect_identical(out, c(
    "Permutation test of the model with all of X (47 rows, 5 variables, 1 response column)",
    sprintf("R2 = %s, adjusted R2 = %s, F = %s on 5 and 41 df, p-value = 0.01 (99 permutations)",
            format(fit$r.squared, digits = 4), format(fit$adj.r.squared, digits = 4),
            format(fit$fstatistic[["value"]], digits = 4))))
})

test_that("summary() shows the call as the user wrote it and the true fate of the global rule", {
  res <- swiss_selection(K = 3)
  out <- capture.output(print(summary(res)))
  expect_true(startsWith(out[2], "forwardsel(Y = swiss$Fertility, X = swiss[, -1], nperm = nperm"))
  set.seed(64)
  noise <- data.frame(y = rnorm(40), matrix(rnorm(40 * 12), 40))
  gated <- forwardsel(y ~ ., data = noise, nperm = 99, verbose = FALSE)
  expect_identical(attr(gated, "stop")$rule, "global")
  out <- capture.output(print(summary(gated)))
  expect_true(any(grepl("not reached, the global test stopped the selection first", out, fixed = TRUE)))
  expect_false(any(grepl("saturated", out, fixed = TRUE)))
  expect_identical(deparse(attr(gated, "call")[[1L]]), "forwardsel")
  expect_identical(deparse(globaltest(y ~ ., data = noise, nperm = 9)$call[[1L]]), "globaltest")
})

test_that("plot() takes the user's graphical arguments over its own", {
  skip_if_not(capabilities("png"))
  res <- swiss_selection()
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(res, ylim = c(0, 0.5), xlab = "step", las = 0, main = "mine")
  used <- graphics::par("usr")
  grDevices::dev.off()
  unlink(file)
  expect_equal(used[3:4], c(0, 0.5) + c(-1, 1) * 0.02, tolerance = 1e-6)
})
