# Thousands of random calls of forwardsel() and globaltest(): random shapes, contents
# and parameters, each at, just below and just above its boundary or plainly wrong.
# Every call must either return a valid result or stop with an error that names the
# argument; a warning must name the argument it is about; nothing may come from the
# compiled code but its console lines.

argument_names <- c("Y", "X", "nperm", "alpha", "K", "R2thresh", "adjR2thresh", "R2more",
                    "dfextra", "centerY", "scaleY", "centerX", "scaleX", "verbose", "globaltest",
                    "covariates", "na.action", "formula", "data")
names_an_argument <- function(msg) {
  any(vapply(argument_names, function(a) grepl(sprintf("(^|'|\\b)%s('|\\b)", a), msg, perl = TRUE),
             logical(1)))
}

# A table of the given shape and content, in one of the forms a caller might pass.
make_table <- function(n, m, content, form) {
  cells <- n * m
  values <- switch(content,
    normal = rnorm(cells),
    integers = sample(-5:5, cells, replace = TRUE),
    tiny = rnorm(cells) * 1e-300,
    huge = rnorm(cells) * 1e300,
    mixed = rnorm(cells) * 10^sample(c(-300, -8, 0, 8, 300), cells, replace = TRUE),
    constant = rep(3, cells),
    special = replace(rnorm(cells), sample.int(max(cells, 1), 1),
                      sample(list(NA, NaN, Inf, -Inf), 1)[[1]])[seq_len(cells)])
  x <- matrix(values, n, m)
  if (m >= 2 && content %in% c("normal", "integers") && runif(1) < 0.5) {
    x[, m] <- if (runif(1) < 0.5) x[, 1] else x[, 1] - 2 * x[, 2]  # duplicated or collinear
  }
  if (m >= 2 && runif(1) < 0.1) x[, 2] <- 7  # one constant column
  switch(form,
    matrix = x,
    vector = as.vector(x),
    data.frame = as.data.frame(x),
    factor_column = { d <- as.data.frame(x); d$f <- factor(sample(letters[1:2], n, TRUE)); d },
    character = matrix(as.character(x), n, m),
    logical = matrix(x > 0, n, m),
    factor = factor(as.vector(x)),
    list = as.list(as.data.frame(x)),
    null = NULL)
}

random_table <- function(n, m) {
  make_table(n, m,
             sample(c("normal", "integers", "tiny", "huge", "mixed", "constant", "special"), 1,
                    prob = c(12, 3, 1, 1, 1, 1, 1)),
             sample(c("matrix", "vector", "data.frame", "factor_column", "character", "logical",
                      "factor", "list", "null"), 1, prob = c(24, 4, 6, 1, 1, 1, 1, 1, 0.5)))
}

# A value for a parameter whose valid range starts at `low` (and ends at `high`).
near_boundary <- function(low, high = Inf, whole = FALSE, largest = 2^31 - 1) {
  eps <- 1e-9
  candidates <- list(low, low - eps, low + eps, -1, NA, NaN, c(low, low), "1", TRUE,
                     Inf, -Inf, NULL, low + 0.5)
  if (is.finite(high)) candidates <- c(candidates, list(high, high - eps, high + eps))
  if (whole) candidates <- c(candidates, list(low + 1, low + 3, 2^31, largest))
  candidates[[sample.int(length(candidates), 1)]]
}

random_parameters <- function(n) {
  pick <- function(valid, bad) if (runif(1) < 0.9) valid else bad
  args <- list(
    # Valid counts stay small, so that every call is quick.
    nperm = pick(sample(c(0, 1, 9, 19), 1), near_boundary(0, whole = TRUE, largest = 29)),
    alpha = pick(sample(c(0, 0.05, 0.5, 1), 1), near_boundary(0, 1)),
    K = pick(sample(1:8, 1), near_boundary(1, whole = TRUE)),
    R2thresh = pick(sample(c(0, 0.5, 0.99, 2), 1), near_boundary(0)),
    adjR2thresh = pick(sample(list("global", 0, 0.5, Inf), 1)[[1]],
                       sample(list(near_boundary(0), "globl", c("global", "global")), 1)[[1]]),
    R2more = pick(sample(c(0, 0.001, 0.1), 1), near_boundary(0)),
    dfextra = pick(sample(0:2, 1), near_boundary(0, max(n - 3, 0), whole = TRUE)),
    centerY = pick(runif(1) < 0.5, sample(list(NA, 1, "yes", c(TRUE, FALSE)), 1)[[1]]),
    scaleX = pick(runif(1) < 0.8, sample(list(NA, 0, NULL), 1)[[1]]),
    globaltest = pick(runif(1) < 0.5, sample(list(NA, "no", c(TRUE, TRUE)), 1)[[1]]),
    # Covariates of the right or the wrong number of rows, with any content.
    covariates = if (runif(1) < 0.3) random_table(if (runif(1) < 0.9) n else n + 2, sample(1:3, 1)),
    na.action = sample(list(stats::na.fail, stats::na.omit, "na.omit", "drop", mean), 1,
                       prob = c(4, 4, 1, 0.5, 0.5))[[1]]
  )
  # Most calls leave most parameters at their defaults.
  args[runif(length(args)) < 0.5]
}

# What a valid selection looks like, whatever the data: the checks of the issue.
selection_problems <- function(res, m_given, nperm) {
  problems <- character()
  add <- function(ok, what) if (!isTRUE(ok)) problems <<- c(problems, what)
  add(inherits(res, "varsift_selection") && is.data.frame(res), "not a selection")
  steps <- rbind(as.data.frame(res), attr(res, "tried"))
  if (nrow(steps)) {
    p <- steps$pvalue[!is.na(steps$pvalue)]
    add(all(p >= 1 / (nperm + 1) - 1e-12 & p <= 1), "p-value outside [1/(nperm+1), 1]")
    add(all(abs(p * (nperm + 1) - round(p * (nperm + 1))) < 1e-6), "p-value not (count+1)/(nperm+1)")
    add(all(steps$R2cum >= -1e-9 & steps$R2cum <= 1 + 1e-9), "R2cum outside [0, 1]")
  }
  add(!anyDuplicated(res$variable) && all(res$column >= 1 & res$column <= m_given),
      "columns not distinct or out of range")
  add(nrow(res) <= attr(res, "candidates"), "more steps than candidates")
  problems
}

# One call: "result", "warning" or "error", and what went wrong, if anything.
run_call <- function(fun, args, m_given, nperm) {
  warnings <- character()
  value <- tryCatch(
    withCallingHandlers(do.call(fun, args),
                        warning = function(w) {
                          warnings <<- c(warnings, conditionMessage(w))
                          invokeRestart("muffleWarning")
                        }),
    error = function(e) e)
  problems <- character()
  bad_warnings <- warnings[!vapply(warnings, names_an_argument, logical(1))]
  if (length(bad_warnings)) problems <- c(problems, paste("warning:", bad_warnings))
  if (inherits(value, "error")) {
    msg <- conditionMessage(value)
    if (!names_an_argument(msg) || grepl("^forwardsel:", msg)) problems <- c(problems, paste("error:", msg))
    return(list(outcome = "error", problems = problems, message = msg))
  }
  if (identical(fun, forwardsel)) problems <- c(problems, selection_problems(value, m_given, nperm))
  else if (!(value$pvalue >= 1 / (nperm + 1) && value$pvalue <= 1)) problems <- c(problems, "global p-value")
  list(outcome = if (length(warnings)) "warning" else "result", problems = problems)
}

test_that("random calls return valid results or errors that name the argument", {
  set.seed(20240622)
  calls <- 4000
  outcomes <- character(calls)
  first_word <- character()
  failures <- character()
  for (i in seq_len(calls)) {
    n <- sample(c(0:3, sample.int(60, 1)), 1, prob = c(0.5, 0.5, 0.5, 0.5, 8))
    # Candidate sets that leave the model with all of X residual degrees of freedom, and
    # ones that do not (an error unless the call selects on alpha alone).
    m <- sample(c(0, 1, sample.int(80, 1), sample.int(max(n - 3, 1), 1)), 1, prob = c(0.5, 1, 3, 6))
    p <- sample(c(1, sample.int(10, 1)), 1)
    args <- c(list(Y = random_table(n, p), X = random_table(if (runif(1) < 0.95) n else n + 1, m)),
              random_parameters(n))
    fun <- if (runif(1) < 0.1) globaltest else forwardsel
    if (identical(fun, globaltest)) {
      args <- args[intersect(names(args), names(formals(getS3method("globaltest", "default"))))]
    }
    else args$verbose <- FALSE
    nperm <- if (is.null(args$nperm)) 999 else suppressWarnings(as.numeric(args$nperm[1]))
    if (is.null(args$nperm) && identical(fun, globaltest)) args$nperm <- nperm <- 19
    if (is.null(args$nperm)) args$nperm <- nperm <- 9
    setTimeLimit(elapsed = 60, transient = TRUE)
    # A factor among the columns of a data frame X is a candidate of its own column.
    m_given <- if (is.data.frame(args$X)) ncol(args$X) else m
    out <- run_call(fun, args, m_given = m_given, nperm = nperm)
    setTimeLimit()
    outcomes[i] <- out$outcome
    if (out$outcome == "error") first_word <- c(first_word, sub("^'([^']+)'.*", "\\1", out$message))
    if (length(out$problems)) failures <- c(failures, sprintf("call %d: %s", i, out$problems))
  }
  expect_identical(failures, character())
  counts <- table(factor(outcomes, c("result", "warning", "error")))
  by_argument <- sort(table(first_word), decreasing = TRUE)
  message(sprintf(paste0("\nfuzz of the R interface: %d calls, %d results, %d results with warnings, ",
                         "%d errors naming the argument (%s)"),
                  calls, counts[["result"]], counts[["warning"]], counts[["error"]],
                  paste(sprintf("%s %d", names(by_argument), by_argument), collapse = ", ")))
  # The mix reaches every kind of outcome, not only the argument checks.
  expect_gt(counts[["result"]] + counts[["warning"]], calls / 5)
  expect_gt(counts[["error"]], calls / 5)
  expect_gt(counts[["warning"]], 10)
})

# A data frame of mixed columns for the formula form: numbers, factors with few or many
# levels (a single level now and then), logicals, characters, with missing cells.
random_frame <- function(n) {
  columns <- sample(1:6, 1)
  frame <- data.frame(y = rnorm(n), y2 = rnorm(n))
  for (j in seq_len(columns)) {
    frame[[paste0("v", j)]] <- switch(sample(c("number", "factor", "logical", "character", "one"), 1,
                                             prob = c(5, 2, 1, 1, 0.3)),
      number = rnorm(n),
      factor = factor(sample(letters[1:sample(2:5, 1)], n, TRUE)),
      logical = runif(n) < 0.5,
      character = sample(c("p", "q", "r"), n, TRUE),
      one = factor(rep("only", n)))
  }
  if (runif(1) < 0.3) {
    j <- sample(names(frame), 1)
    frame[[j]][sample.int(n, min(n, sample(1:3, 1)))] <- NA
  }
  frame
}

test_that("random formula calls return valid results or errors that name the argument", {
  set.seed(20261222)
  calls <- 400
  outcomes <- character(calls)
  failures <- character()
  for (i in seq_len(calls)) {
    n <- sample(c(2:5, sample(10:40, 1)), 1, prob = c(0.25, 0.25, 0.25, 0.25, 6))
    frame <- random_frame(n)
    candidates <- setdiff(names(frame), c("y", "y2"))
    rhs <- if (runif(1) < 0.4) "." else paste(sample(candidates, sample(seq_along(candidates), 1)), collapse = " + ")
    lhs <- sample(c("y", "cbind(y, y2)", "v1", "missing_variable"), 1, prob = c(6, 3, 1, 0.3))
    formula <- stats::as.formula(paste(lhs, "~", rhs), env = environment())
    args <- list(formula, data = frame, nperm = sample(c(0, 9, 19), 1), verbose = FALSE,
                 na.action = sample(list(stats::na.fail, stats::na.omit), 1)[[1]])
    if (runif(1) < 0.3) args$covariates <- stats::as.formula(paste("~", sample(candidates, 1)))
    if (runif(1) < 0.2) args$globaltest <- FALSE
    if (runif(1) < 0.2) args$K <- sample(1:3, 1)
    fun <- if (runif(1) < 0.15) globaltest else forwardsel
    if (identical(fun, globaltest)) args$verbose <- args$globaltest <- args$K <- NULL
    # Columns of the formula form count by term, at most one for each column of data.
    out <- run_call(fun, args, m_given = ncol(frame), nperm = args$nperm)
    outcomes[i] <- out$outcome
    if (length(out$problems)) failures <- c(failures, sprintf("call %d (%s): %s", i, deparse(formula), out$problems))
  }
  expect_identical(failures, character())
  counts <- table(factor(outcomes, c("result", "warning", "error")))
  message(sprintf("\nfuzz of the formula form: %d calls, %d results, %d results with warnings, %d errors naming the argument",
                  calls, counts[["result"]], counts[["warning"]], counts[["error"]]))
  expect_gt(counts[["result"]] + counts[["warning"]], calls / 4)
})

test_that("a call whose work tables would not fit in memory is refused before the library runs", {
  set.seed(3)
  X <- matrix(rnorm(200 * 50), 200, 50)
  y <- rnorm(200)
  old <- options(varsift.max.memory = 2^16)
  on.exit(options(old))
  output <- capture.output(err <- tryCatch(forwardsel(y, X, nperm = 9), error = identity))
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "^'X' and 'Y' are too large: 200 rows, 50 variables")
  expect_false(any(grepl("Testing variable", output)))
  options(old)
  expect_s3_class(forwardsel(y, X, nperm = 9, K = 2, verbose = FALSE), "varsift_selection")
})
