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
    "Permutation test of the model with all of X (47 rows, 5 columns, 1 response column)",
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

test_that("globaltest() results count what was tested, and give a table and a summary", {
  # A redundant column (twice Education) and a constant one: 6 columns tested, of rank 5.
  X <- cbind(swiss[, -1], twice = 2 * swiss$Education, flat = 1)
  set.seed(65)
  res <- suppressWarnings(globaltest(swiss$Fertility, X, nperm = 99))
  fit <- summary(lm(swiss$Fertility ~ as.matrix(X)))
  rank <- qr(cbind(1, as.matrix(X)))$rank - 1L
  expect_identical(rank, 5L)
  out <- capture.output(print(res))
  expect_identical(out[1], "Permutation test of the model with all of X (47 rows, 6 columns of rank 5, 1 response column)")
  frame <- as.data.frame(res)
  expect_identical(dim(frame), c(1L, 11L))
  expect_equal(unlist(frame[c("R2", "adjR2", "F", "df1", "df2")]),
               c(R2 = fit$r.squared, adjR2 = fit$adj.r.squared, F = fit$fstatistic[["value"]], df1 = 5, df2 = 41),
               tolerance = 1e-10)
  expect_identical(unlist(frame[c("nperm", "nobs", "nvar", "nresp", "covariates_rank")]),
                   c(nperm = 99L, nobs = 47L, nvar = 6L, nresp = 1L, covariates_rank = 0L))
  expect_identical(frame$pvalue, res$pvalue)
  expect_identical(rownames(as.data.frame(res, row.names = "swiss")), "swiss")
  text <- capture.output(print(summary(res)))
  expect_identical(text[1], "Call:")
  expect_true(startsWith(text[2], "globaltest(Y = swiss$Fertility, X = X, nperm = 99)"))
  for (line in c("Rows: 47", "Response: 1 response column", "X: 6 columns of rank 5; constant columns left out: flat",
                 sprintf("Test: %s", out[2]), "The smallest p-value 99 permutations can give: 0.01")) {
    expect_true(line %in% text, info = line)
  }
  # Given covariates, and with rows left out for missing values.
  frame_na <- swiss
  frame_na$Examination[3] <- NA
  set.seed(66)
  expect_warning(partial <- globaltest(Fertility ~ Examination + Education, data = frame_na, covariates = ~ Catholic,
                                       na.action = na.omit, nperm = 49), "1 row with missing values left out")
  expect_identical(as.data.frame(partial)$covariates_rank, 1L)
  text <- capture.output(print(summary(partial)))
  expect_true("Rows: 46 (1 left out for missing values)" %in% text)
  expect_true(any(startsWith(text, "Covariates: Catholic (rank 1)")))
})

test_that("every print and summary method refuses a bad digits or top before it prints anything", {
  set.seed(67)
  sel <- forwardsel(swiss$Fertility, swiss[, -1], nperm = 19, verbose = FALSE)
  test <- globaltest(swiss$Fertility, swiss[, -1], nperm = 19)
  set.seed(68)
  part <- partition(swiss$Fertility, land = ~ Agriculture, people = ~ Education + Catholic, data = swiss, nperm = 19)
  maps <- eigenmaps(cbind(x = 1:10, y = (1:10)^2 / 10))
  results <- list(selection = sel, selection_summary = summary(sel), globaltest = test, globaltest_summary = summary(test),
                  partition = part, partition_summary = summary(part), eigenmaps = maps)
  if (requireNamespace("future.apply", quietly = TRUE)) {
    set.seed(69)
    st <- suppressWarnings(stability(sel, B = 4, nperm = 9))
    results <- c(results, list(stability = st, stability_summary = summary(st)))
  }
  bad <- list(list(0, "0"), list(NA, "NA"), list("a", "\"a\""), list(2.5, "2.5"), list(23, "23"), list(c(3, 4), "a numeric of length 2"))
  for (name in names(results)) {
    for (case in bad) {
      printed <- capture.output(err <- tryCatch(print(results[[name]], digits = case[[1]]), error = identity))
      info <- sprintf("%s, digits = %s", name, case[[2]])
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), sprintf("'digits' must be a single whole number from 1 to 22, not %s", case[[2]]),
                       info = info)
      expect_identical(printed, character(), info = info)
    }
    expect_output(print(results[[name]], digits = 2), info = name)
  }
  if (!is.null(results$stability)) {
    for (top in list(NA, 0, "a", 1.5)) {
      printed <- capture.output(err <- tryCatch(print(results$stability, top = top), error = identity))
      expect_match(conditionMessage(err), "^'top' must be a single whole number from 1 to ", info = deparse(top))
      expect_identical(printed, character(), info = deparse(top))
    }
    shown <- capture.output(print(results$stability, top = 1))
    expect_false(any(grepl("the 1 most frequent shown", shown) & !grepl("^Other variables", shown)))
  }
})

test_that("the selection plot fits its axis to the R squared values, draws the thresholds inside it, and keeps its legend off the panel", {
  set.seed(70)
  n <- 70
  weak <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), d = rnorm(n))
  y_weak <- 0.25 * weak$a + 0.25 * weak$b + rnorm(n)
  set.seed(71)
  strong <- data.frame(girth = log(trees$Girth), height = log(trees$Height), noise = rnorm(31))
  cases <- list(low = forwardsel(y_weak, weak, nperm = 99, verbose = FALSE),
                high = forwardsel(log(trees$Volume), strong, nperm = 99, verbose = FALSE),
                swiss = swiss_selection())
  for (case in names(cases)) {
    sel <- cases[[case]]
    steps <- rbind(as.data.frame(sel[, c("R2cum", "adjR2cum")]), attr(sel, "tried")[c("R2cum", "adjR2cum")])
    values <- unlist(steps)
    # The R squared values against lm()'s, which they are, so that the axis is checked
    # against what the selection found.
    chosen <- sel$variable
    data <- if (case == "low") cbind(y = y_weak, weak) else if (case == "high") cbind(y = log(trees$Volume), strong)
            else swiss
    if (case == "swiss") names(data)[1] <- "y"
    expect_equal(sel$R2cum[nrow(sel)], summary(lm(reformulate(chosen, "y"), data))$r.squared, tolerance = 1e-10, info = case)
    calls <- drawn(plot(sel))
    usr <- drawn_calls(calls, "legend")[[1]]$usr
    low <- min(values)
    high <- max(values)
    spread <- high - low
    info <- sprintf("%s: axis %s, values %s to %s", case, paste(format(usr[3:4], digits = 3), collapse = "-"),
                    format(low, digits = 3), format(high, digits = 3))
    # Every value inside; no more room than R's 4% beyond the values, or beyond 0 where
    # the values lie nearer 0 than their spread.
    bottom <- if (low <= spread) 0 else low
    expect_true(usr[3] <= low && usr[4] >= high, info = info)
    expect_lt(usr[4], high + 0.05 * (high - bottom) + 1e-9)
    expect_gt(usr[3], bottom - 0.05 * (high - bottom) - 1e-9)
    # The thresholds drawn are those inside the axis: R2thresh (0.99) in none of these.
    lines <- unlist(lapply(drawn_calls(calls, "abline"), function(call) call$args$h))
    inside <- c(R2thresh = 0.99, global = attr(sel, "global")$adjR2)
    inside <- inside[inside >= usr[3] & inside <= usr[4]]
    expect_equal(unname(sort(lines)), unname(sort(inside)), info = info)
    # The legend above the panel, naming what is drawn and only that.
    legend <- drawn_legends(calls)
    expect_length(legend, 1L)
    legend <- legend[[1]]
    expect_true(all(legend$y > usr[4]), info = info)
    expected <- c("cumulative R2", "cumulative adjusted R2", if (!is.null(attr(sel, "tried"))) "tried, not accepted",
                  if ("R2thresh" %in% names(inside)) "R2thresh", if ("global" %in% names(inside)) "global adjusted R2")
    expect_identical(legend$legend, expected, info = info)
  }
  # The mite data's case: cumulative R squared of 0.15 or less, once on a 0-1 axis.
  expect_lt(max(cases$low$R2cum), 0.2)
})
