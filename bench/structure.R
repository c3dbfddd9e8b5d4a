# The tables as R holds them, prepared once: this version beside 0.4.0 (the last version
# that transposed the tables in R and prepared them again for every test of partition()),
# installed from git, each side in processes of its own (both packages are named
# varsift). Prints
#   - for each call of a set (forwardsel(), globaltest(), partition() of two to four
#     sets, stability(), eigenmaps(); tables, formulas with factors, dissimilarities,
#     covariates, permutation designs, a wide response, errors and warnings), whether
#     every output is identical(): the result, what print() and summary() show, the
#     console lines, messages, warnings and errors, and .Random.seed after the call;
#   - the peak of R's heap during forwardsel() at n = 20000, m = 30, p = 50, K = 3,
#     measured by gc(): the "max used" of the vector heap after gc(reset = TRUE), less
#     what was in use before the call (the data among it), on each side, and the
#     median seconds of five such calls;
#   - the seconds of a four-set partition() with covariates and its 19 tests, on each
#     side, the sides alternating round by round: at n = 1000 the permutations take most
#     of it, at n = 20000 the preparations weigh more.
#   Rscript bench/structure.R NEW_LIBRARY OLD_LIBRARY [quick]
# (Run from the repository root; a child mode runs one side: see `child` below.)

args <- commandArgs(TRUE)

# ---------------------------------------------------------------- one side

# The calls compared: each an expression, evaluated after set.seed(11).
calls <- list(
  swiss = quote(forwardsel(swiss$Fertility, swiss[, -1])),
  swiss_formula_columns = quote(forwardsel(Fertility ~ ., data = swiss, nperm = 199, K = 3)),
  mtcars_two_responses = quote(forwardsel(mtcars[, c("mpg", "qsec")], mtcars[, c("cyl", "disp", "hp", "wt", "am")],
                                          nperm = 299)),
  factor_terms = quote(forwardsel(Sepal.Length ~ Species + Petal.Width + Petal.Length + Sepal.Width, data = iris,
                                  nperm = 99, alpha = 0.2)),
  factor_levels = quote(forwardsel(Sepal.Length ~ Species + Petal.Width, data = iris, nperm = 99,
                                   candidates = "columns")),
  covariates = quote(forwardsel(d$Y, d$X[, 1:8], covariates = d$X[, 9:10], nperm = 99, adjR2thresh = 0.9)),
  covariates_formula = quote(forwardsel(crabs_y ~ FL + RW + CW + BD, data = crabs, covariates = ~ sex + sp,
                                        nperm = 99)),
  left_constant = quote(forwardsel(d$Y, cbind(d$X[, 1:5], d$X[, 9] + d$X[, 10]), covariates = d$X[, 9:10],
                                   nperm = 49, alpha = 0.5)),
  constant_column = quote(forwardsel(d$Y, cbind(d$X[, 1:4], k = 2), nperm = 49)),
  dfextra = quote(forwardsel(d$Y, d$X, dfextra = 3, nperm = 99, globaltest = FALSE, adjR2thresh = 0.8)),
  dissimilarity = quote(forwardsel(dist(d$Y, "manhattan"), d$X[, 1:6], nperm = 99)),
  dissimilarity_cailliez = quote(forwardsel(dist(d$Y[, 1:2], "manhattan"), d$X[, 1:6], nperm = 99, add = "cailliez",
                                            covariates = d$X[, 7])),
  blocks = quote(forwardsel(d$Y, d$X[, 1:6], permutations = permute::how(blocks = gl(4, 15)), nperm = 99)),
  series = quote(forwardsel(d$Y, d$X[, 1:6], permutations = permute::how(within = permute::Within(type = "series")),
                            alpha = 0.5)),
  given_orders = quote(forwardsel(d$Y, d$X[, 1:6], permutations = t(replicate(59, sample.int(60))))),
  wide = quote(forwardsel(wide$Y, wide$X, nperm = 49, alpha = 0.5)),
  wide_covariates = quote(forwardsel(wide$Y, wide$X[, 1:5], covariates = wide$X[, 6], nperm = 49, alpha = 0.5)),
  saturated = quote(forwardsel(d$Y[1:8, ], d$X[1:8, ], nperm = 9)),
  reproduced = quote(forwardsel(d$X[, 1] + d$X[, 2], d$X[, 1:4], nperm = 9)),
  covariates_reproduce = quote(forwardsel(d$X[, 9] - d$X[, 10], d$X[, 1:4], covariates = d$X[, 9:10], nperm = 9)),
  nothing_selected = quote(forwardsel(noise$y, noise$X, nperm = 99)),
  globaltest = quote(globaltest(d$Y, d$X, nperm = 199)),
  globaltest_covariates = quote(globaltest(d$Y, d$X[, 1:6], covariates = d$X[, 7:8], nperm = 199)),
  globaltest_dissimilarity = quote(globaltest(dist(d$Y), d$X[, 1:3], covariates = d$X[, 4], nperm = 99)),
  globaltest_blocks = quote(globaltest(d$Y, d$X[, 1:6], permutations = permute::how(blocks = gl(3, 20)), nperm = 99)),
  globaltest_formula = quote(globaltest(Sepal.Length ~ Species + Petal.Width, data = iris, covariates = ~ Sepal.Width,
                                        nperm = 99)),
  globaltest_wide = quote(globaltest(wide$Y, wide$X[, 1:4], nperm = 49)),
  globaltest_saturated = quote(globaltest(d$Y[1:6, ], d$X[1:6, 1:5], nperm = 9)),
  partition_two = quote(partition(d$Y, env = d$X[, 1:3], space = d$X[, 4:6], nperm = 99)),
  partition_two_untested = quote(partition(d$Y, env = d$X[, 1:3], space = d$X[, 4:6], test = FALSE)),
  partition_three_covariates = quote(partition(d$Y, env = d$X[, 1:3], space = d$X[, 4:6], time = d$X[, 7],
                                               covariates = d$X[, 9:10], nperm = 99)),
  partition_four_covariates = quote(partition(d$Y, a = d$X[, 1:2], b = d$X[, 3:4], c = d$X[, 5:6], d = d$X[, 7:8],
                                              covariates = d$X[, 9:10], nperm = 49)),
  partition_four_blocks = quote(partition(d$Y, a = d$X[, 1:2], b = d$X[, 3:4], c = d$X[, 5:6], d = d$X[, 7:8],
                                          permutations = permute::how(blocks = gl(4, 15)), nperm = 49)),
  partition_dissimilarity = quote(partition(dist(d$Y, "manhattan"), env = d$X[, 1:3], space = d$X[, 4:6],
                                            covariates = d$X[, 9], nperm = 99)),
  partition_formulas = quote(partition(iris[, 1:2], shape = ~ Petal.Length + Petal.Width, species = ~ Species,
                                       data = iris, nperm = 99)),
  partition_in_span = quote(partition(d$Y, env = d$X[, 1:2], inner = d$X[, 1] + 2 * d$X[, 2], space = d$X[, 3:4],
                                      nperm = 49)),
  partition_partly_in_span = quote(partition(d$Y, env = cbind(d$X[, 1], d$X[, 3] + d$X[, 4]), space = d$X[, 3:4],
                                             nperm = 49)),
  partition_constant_response = quote(partition(rep(2, 60), env = d$X[, 1:2], space = d$X[, 3:4], nperm = 9)),
  partition_left_constant = quote(partition(d$Y, env = d$X[, 1:3], space = cbind(d$X[, 4:5], z = 2 * d$X[, 9]),
                                            covariates = d$X[, 9:10], nperm = 49)),
  partition_constant_covariate = quote(partition(d$Y, env = d$X[, 1:3], space = d$X[, 4:6], covariates = rep(1, 60),
                                                 nperm = 49)),
  partition_wide = quote(partition(wide$Y, env = wide$X[, 1:3], space = wide$X[, 4:6], nperm = 49)),
  partition_wide_covariates = quote(partition(wide$Y, env = wide$X[, 1:3], space = wide$X[, 4:5],
                                              covariates = wide$X[, 6], nperm = 49)),
  partition_selection = quote(partition(d$Y, chosen = forwardsel(d$Y, d$X[, 1:6], nperm = 49, verbose = FALSE),
                                        rest = d$X[, 7:8], nperm = 49)),
  partition_reproduced = quote(partition(d$X[, 1] + d$X[, 3], a = d$X[, 1:2], b = d$X[, 3:4], nperm = 9)),
  stability = quote(stability(forwardsel(d$Y, d$X[, 1:6], nperm = 49, verbose = FALSE), B = 6)),
  stability_covariates = quote(stability(forwardsel(d$Y, d$X[, 1:6], covariates = d$X[, 9], nperm = 49,
                                                    verbose = FALSE), B = 4, resample = "bootstrap")),
  eigenmaps = quote(eigenmaps(cbind(x = sites$x, y = sites$y))),
  eigenmaps_selection = quote(forwardsel(sites$response, eigenmaps(cbind(sites$x, sites$y)), nperm = 99))
)

# The data of the calls, made alike on both sides.
call_data <- function() {
  set.seed(3)
  X <- matrix(rnorm(60 * 10), 60, 10, dimnames = list(NULL, paste0("x", 1:10)))
  Y <- cbind(X[, 1] + 0.5 * X[, 3] + rnorm(60), X[, 2] - X[, 9] + rnorm(60), rnorm(60))
  wide_X <- matrix(rnorm(30 * 6), 30, 6)
  wide_Y <- wide_X[, 1:2] %*% matrix(rnorm(2 * 45), 2, 45) + matrix(rnorm(30 * 45, sd = 2), 30, 45)
  crabs <- MASS::crabs
  crabs$crabs_y <- log(crabs$CL)
  set.seed(4)
  noise <- list(y = rnorm(40), X = matrix(rnorm(40 * 12), 40))
  set.seed(5)
  x <- runif(50)
  y <- runif(50)
  list(d = list(X = X, Y = Y), wide = list(X = wide_X, Y = wide_Y), crabs = crabs, noise = noise,
       sites = list(x = x, y = y, response = sin(4 * x) + cos(3 * y) + rnorm(50, sd = 0.3)))
}

# A value as it can be compared across processes: environments (a formula's, a
# selection's model) and functions as text.
comparable <- function(x) {
  if (is.environment(x)) return("<environment>")
  if (is.function(x)) return(paste(deparse(x), collapse = "\n"))
  a <- attributes(x)
  if (is.list(x)) x <- lapply(unclass(x), comparable)
  if (!is.null(a)) attributes(x) <- lapply(a, comparable)
  x
}

# Everything a call gives: its value, what print() and summary() show, the console
# lines, messages, warnings and error it makes, and the generator's state after it.
record <- function(expression, env) {
  messages <- character()
  warnings <- character()
  error <- NULL
  set.seed(11)
  value <- NULL
  console <- utils::capture.output(value <- tryCatch(withCallingHandlers(eval(expression, env),
    message = function(m) {
      messages <<- c(messages, conditionMessage(m))
      invokeRestart("muffleMessage")
    },
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) {
      error <<- list(message = conditionMessage(e), call = deparse(conditionCall(e)))
      NULL
    }))
  seed <- .Random.seed
  shown <- if (!is.null(value)) utils::capture.output(print(value), print(summary(value)))
  list(value = comparable(value), shown = shown, console = console, messages = messages, warnings = warnings,
       error = error, seed = seed)
}

# The n = 20000, m = 30, p = 50, K = 3 call: the peak of R's vector heap in MB, and what
# was in use before it.
heap_peak <- function() {
  set.seed(1)
  n <- 20000
  X <- matrix(rnorm(n * 30), n, 30)
  Y <- X[, 1:3] %*% matrix(rnorm(3 * 50), 3, 50) + matrix(rnorm(n * 50, sd = 4), n, 50)
  forwardsel(Y[1:50, ], X[1:50, ], K = 1, nperm = 9, verbose = FALSE)  # loads what a first call loads
  before <- gc(reset = TRUE)[2L, 2L]
  set.seed(2)
  forwardsel(Y, X, K = 3, verbose = FALSE)
  peak <- gc()[2L, 6L]
  seconds <- vapply(1:5, function(i) system.time(forwardsel(Y, X, K = 3, verbose = FALSE))[["elapsed"]], numeric(1))
  c(peak = peak, before = before, data = (object.size(X) + object.size(Y)) / 2^20, seconds = median(seconds))
}

# The four-set partition() of bench/partition.R with two covariates: n rows, p = 50,
# four sets of 10 columns; 15 fits and 19 tests.
partition_case <- function(n, nperm) {
  source("bench/cases.R")
  d <- make_case(n, 42, 50)
  sets <- lapply(1:4, function(i) d$X[, (i - 1) * 10 + 1:10])
  names(sets) <- c("env", "space", "time", "other")
  function() {
    set.seed(5)
    do.call(partition, c(list(d$Y), sets, list(covariates = d$X[, 41:42], nperm = nperm)))
  }
}

# The cases timed: n and nperm, quick and in full.
partition_cases <- function(quick) {
  list(list(n = 1000L, nperm = if (quick) 199L else 999L), list(n = 20000L, nperm = if (quick) 19L else 99L))
}

child <- function(library, mode, out, quick) {
  .libPaths(c(library, .libPaths()))
  suppressPackageStartupMessages(library(varsift))
  if (mode == "outputs") {
    future::plan("sequential")
    env <- list2env(call_data(), envir = new.env(parent = globalenv()))
    saveRDS(lapply(calls, record, env = env), out)
  } else if (mode == "heap") {
    saveRDS(heap_peak(), out)
  } else {
    case <- partition_cases(quick)[[as.integer(sub("partition", "", mode))]]
    run <- partition_case(case$n, case$nperm)
    run()  # untimed: loads what the first call loads
    seconds <- system.time(result <- run())[["elapsed"]]
    saveRDS(list(seconds = seconds, result = as.data.frame(result)), out)
  }
}

# ---------------------------------------------------------------- both sides

# One side in a fresh process; returns what it saved.
side <- function(library, mode, quick) {
  out <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("--vanilla", "bench/structure.R", "child", library, mode, out, if (quick) "quick"))
  if (status != 0L || !file.exists(out)) stop(sprintf("the %s side of %s failed", mode, library), call. = FALSE)
  readRDS(out)
}

main <- function(new, old, quick) {
  cat("== the tables as R holds them: this version beside 0.4.0, which transposed them in R\n")
  outputs <- list(before = side(old, "outputs", quick), after = side(new, "outputs", quick))
  same <- vapply(names(calls), function(name) identical(outputs$before[[name]], outputs$after[[name]]), logical(1))
  parts <- c("value", "shown", "console", "messages", "warnings", "error", "seed")
  for (name in names(calls)) {
    differs <- parts[!vapply(parts, function(p) identical(outputs$before[[name]][[p]], outputs$after[[name]][[p]]),
                             logical(1))]
    outcome <- if (!is.null(outputs$after[[name]]$error)) "error" else if (length(outputs$after[[name]]$warnings)) "warns" else ""
    cat(sprintf("  %-30s %-6s %s\n", name, outcome, if (same[[name]]) "identical" else paste("differs:", paste(differs, collapse = ", "))))
  }
  cat(sprintf("every output identical (value, print and summary, console, messages, warnings, errors, .Random.seed): %d of %d calls\n",
              sum(same), length(same)))

  cat("\n== R's heap during forwardsel(Y, X, K = 3), n = 20000, m = 30, p = 50 (12.2 MB of data)\n")
  cat("   gc()'s \"max used\" of the vector heap after gc(reset = TRUE), less what was in use before the call\n")
  heap <- list(before = side(old, "heap", quick), after = side(new, "heap", quick))
  for (s in names(heap)) {
    h <- heap[[s]]
    cat(sprintf("  %-7s peak %5.1f MB, %5.1f MB above the %4.1f MB in use before (%.2f x the data); the call %.3f s\n", s,
                h[["peak"]], h[["peak"]] - h[["before"]], h[["before"]], (h[["peak"]] - h[["before"]]) / h[["data"]],
                h[["seconds"]]))
  }

  rounds <- if (quick) 3L else 5L
  agree <- TRUE
  cases <- partition_cases(quick)
  for (k in seq_along(cases)) {
    cat(sprintf("\n== partition() of four sets with two covariates and its 19 tests, n = %d, p = 50, nperm = %d, %d rounds\n",
                cases[[k]]$n, cases[[k]]$nperm, rounds))
    times <- list(before = numeric(), after = numeric())
    results <- list()
    for (r in seq_len(rounds)) {
      for (s in if (r %% 2L) c("before", "after") else c("after", "before")) {
        run <- side(if (s == "before") old else new, paste0("partition", k), quick)
        times[[s]] <- c(times[[s]], run$seconds)
        results[[s]] <- run$result
      }
    }
    agree <- agree && identical(results$before, results$after)
    cat(sprintf("  before %.3f s, after %.3f s (median seconds); after / before = %.3f; results identical: %s\n",
                median(times$before), median(times$after), median(times$after) / median(times$before),
                identical(results$before, results$after)))
  }
  if (!all(same) || !agree) quit(status = 1)
}

if (length(args) >= 1L && args[1L] == "child") {
  child(args[2L], args[3L], args[4L], "quick" %in% args)
} else {
  main(normalizePath(args[1L]), normalizePath(args[2L]), "quick" %in% args)
}
