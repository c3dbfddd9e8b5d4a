# Dissimilarity responses at the edges: their pairing with the rows of `data`, the shape
# of the dist object, their scale, the memory limit before the n x n decomposition, a
# square table that looks like dissimilarities, and the memory limit of globaltest().

quiet <- list(nperm = 49, verbose = FALSE)

# A result without what names the call and the response, which differ between the
# calls compared.
without_call <- function(res) {
  attr(res, "call") <- NULL
  attr(res, "model")$response <- NULL
  res
}

# Sites s1..s20 with a response table, and environmental variables in the same rows.
sites <- function(n = 20, seed = 41) {
  set.seed(seed)
  ids <- paste0("s", seq_len(n))
  env <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), row.names = ids)
  Y <- cbind(2 * env$a + rnorm(n), env$b + rnorm(n))
  rownames(Y) <- ids
  list(env = env, Y = Y, ids = ids, n = n)
}

select_seeded <- function(expr, seed = 7) {
  set.seed(seed)
  without_call(eval.parent(substitute(expr)))
}

test_that("the formula form pairs a labelled dist with the rows of data by their names", {
  s <- sites()
  shuffled <- s$Y[sample(s$n), ]
  D_in_order <- dist(s$Y)
  D_shuffled <- dist(shuffled)
  expect_false(identical(labels(D_shuffled), s$ids))
  reference <- select_seeded(do.call(forwardsel, c(list(D_in_order ~ ., data = s$env), quiet)))
  expect_gte(nrow(reference), 1)
  expect_identical(select_seeded(do.call(forwardsel, c(list(D_shuffled ~ ., data = s$env), quiet))), reference)
  # The pairing comes before subset, which is read in the rows of data.
  keep <- s$env$c > -1
  expect_identical(select_seeded(forwardsel(D_shuffled ~ ., data = s$env, subset = c > -1, nperm = 49, verbose = FALSE)),
                   select_seeded(forwardsel(D_in_order ~ ., data = s$env, subset = c > -1, nperm = 49, verbose = FALSE)))
  set.seed(3); g_shuffled <- globaltest(D_shuffled ~ ., data = s$env, nperm = 49)
  set.seed(3); g_in_order <- globaltest(D_in_order ~ ., data = s$env, nperm = 49)
  expect_identical(g_shuffled[c("R2", "F", "pvalue")], g_in_order[c("R2", "F", "pvalue")])
})

test_that("a dist pairs by position when either side has no names", {
  s <- sites()
  shuffled <- s$Y[sample(s$n), ]
  unlabelled <- dist(unname(shuffled))
  automatic <- s$env
  rownames(automatic) <- NULL
  by_position <- select_seeded(forwardsel(unlabelled ~ ., data = s$env, nperm = 49, verbose = FALSE))
  cases <- list(
    "labelled dist, data without row names" = quote(forwardsel(dist(shuffled) ~ ., data = automatic, nperm = 49, verbose = FALSE)),
    "dist without labels, data with row names" = quote(forwardsel(unlabelled ~ ., data = s$env, nperm = 49, verbose = FALSE)),
    "both without names" = quote(forwardsel(unlabelled ~ ., data = automatic, nperm = 49, verbose = FALSE)))
  for (name in names(cases)) {
    set.seed(7)
    expect_identical(without_call(eval(cases[[name]])), by_position, info = name)
  }
})

test_that("labels that disagree with data's row names are an error naming Y and data", {
  s <- sites()
  relabelled <- function(labels) { D <- dist(s$Y); attr(D, "Labels") <- labels; D }
  one_renamed <- relabelled(replace(s$ids, 3, "x3"))
  repeated <- relabelled(replace(s$ids, 3, "s4"))
  all_other <- relabelled(paste0("site", 1:20))
  cases <- list(
    list(quote(forwardsel(one_renamed ~ ., data = s$env)),
         "'Y' (the dissimilarity one_renamed) and 'data' name different rows: 1 row of 'data' has no label, such as \"s3\""),
    list(quote(globaltest(all_other ~ ., data = s$env)),
         "'Y' (the dissimilarity all_other) and 'data' name different rows: 20 rows of 'data' have no label, such as \"s1\""),
    list(quote(forwardsel(repeated ~ a + b, data = s$env)),
         "'Y' (the dissimilarity repeated) and 'data' name different rows: the label \"s4\" is repeated"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_true(startsWith(conditionMessage(err), case[[2]]), info = conditionMessage(err))
    expect_match(conditionMessage(err), "remove them \\(attr\\(.*, \"Labels\"\\) <- NULL\\) to pair the rows by position")
  }
})

test_that("a dist whose Size, length or labels disagree is an error naming Y, in every form", {
  s <- sites()
  D <- dist(s$Y)
  with_attr <- function(name, value) { out <- D; attr(out, name) <- value; out }
  bad <- list(
    list(with_attr("Size", 21L), "'Y' is a dist object of Size 21, which needs 210 dissimilarities, but it has 190"),
    list(with_attr("Size", 19L), "'Y' is a dist object of Size 19, which needs 171 dissimilarities, but it has 190"),
    list(with_attr("Size", NA_integer_), "'Y' is a dist object whose attribute Size is NA, not a whole number of rows"),
    list(with_attr("Size", 19.5), "'Y' is a dist object whose attribute Size is 19.5, not a whole number of rows"),
    list(with_attr("Size", NULL), "'Y' is a dist object whose attribute Size is NULL, not a whole number of rows"),
    list(with_attr("Labels", s$ids[-1]), "'Y' is a dist object of Size 20 with 19 labels"))
  X <- as.matrix(s$env)
  for (case in bad) {
    Dbad <- case[[1]]
    calls <- list(quote(forwardsel(Dbad, X, nperm = 9)), quote(globaltest(Dbad, X, nperm = 9)),
                  quote(forwardsel(Dbad, X, nperm = 9, na.action = na.omit)),
                  quote(forwardsel(Dbad ~ ., data = s$env, nperm = 9)), quote(globaltest(Dbad ~ a, data = s$env, nperm = 9)))
    for (call in calls) {
      err <- tryCatch(eval(call), error = identity)
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), case[[2]], info = deparse(call))
    }
  }
})

test_that("dissimilarities of any finite scale select as the same ones near 1", {
  s <- sites(n = 24, seed = 43)
  X <- as.matrix(s$env)
  euclidean <- dist(s$Y)
  semimetric <- dist(s$Y, method = "manhattan")^0.6
  for (D in list(euclidean, semimetric)) {
    for (add in list("lingoes", "cailliez", FALSE)) {
      reference <- suppressWarnings(select_seeded(forwardsel(D, X, nperm = 49, verbose = FALSE, add = add)))
      info <- attr(reference, "dissimilarity")
      # Powers of two change no double; other factors change the axes by rounding only.
      for (power in c(-1000, 1000)) {
        scaled <- suppressWarnings(select_seeded(forwardsel(D * 2^power, X, nperm = 49, verbose = FALSE, add = add)))
        expected <- reference
        attr(expected, "checksum") <- attr(scaled, "checksum")  # that of the scaled data
        if (info$correction != "none") {
          attr(expected, "dissimilarity")$constant <- info$constant * if (identical(add, "lingoes")) 4^power else 2^power
        }
        expect_identical(scaled, expected, info = sprintf("2^%d, add = %s", power, add))
      }
      for (factor in c(1e-300, 1e-160, 1e160, 1e300)) {
        scaled <- suppressWarnings(select_seeded(forwardsel(D * factor, X, nperm = 49, verbose = FALSE, add = add)))
        label <- sprintf("%g, add = %s", factor, add)
        expect_identical(scaled$variable, reference$variable, info = label)
        expect_equal(scaled$R2cum, reference$R2cum, tolerance = 1e-10, info = label)
        expect_identical(scaled$pvalue, reference$pvalue, info = label)
        scaled_info <- attr(scaled, "dissimilarity")
        expect_identical(scaled_info[c("correction", "axes", "negative")], info[c("correction", "axes", "negative")],
                         info = label)
      }
    }
  }
  set.seed(5); g1 <- globaltest(semimetric, X, nperm = 49)
  set.seed(5); g2 <- globaltest(semimetric * 1e-300, X, nperm = 49)
  expect_equal(g2$R2, g1$R2, tolerance = 1e-10)
  expect_identical(g2$pvalue, g1$pvalue)
})

# The rescaling divides by a power of two in (largest / 2, largest], also for a largest
# dissimilarity just below a power of two, where log2() rounds up.
test_that("the dissimilarities' scale is the power of two at or below the largest", {
  below <- 1 - 2^-53
  for (largest in c(1, 3, 1024 * below, 2 * below, 2^-1000 * below, 2^1000 * below, .Machine$double.xmax)) {
    scale <- varsift:::dissimilarity_scale(as.dist(matrix(c(0, largest, largest, 0), 2)))
    label <- sprintf("%a", largest)
    expect_identical(2^round(log2(scale)), scale, info = label)
    expect_true(scale <= largest && 2 * scale > largest, info = label)
  }
})

# What counts as rounding among the eigenvalues is decided in compiled code alone; base
# R's eigen() of the Gower-centred matrix, with the same rule (n eps of the largest in
# size), counts the same axes and negative eigenvalues, and their share.
test_that("the axes and the negative eigenvalues of a dissimilarity are those eigen() finds beyond rounding", {
  s <- sites(n = 15, seed = 47)
  set.seed(2)
  far <- as.matrix(dist(s$Y))
  far[cbind(c(1, 2), c(2, 1))] <- 5 * max(far)  # a pair far beyond the triangle inequality
  cases <- list(euclidean = dist(s$Y), semimetric = dist(s$Y, method = "manhattan")^0.6,
                broken = as.dist(far), constant = dist(diag(6)))
  for (name in names(cases)) {
    D <- cases[[name]]
    n <- attr(D, "Size")
    J <- diag(n) - 1 / n
    values <- eigen(-0.5 * J %*% as.matrix(D)^2 %*% J, symmetric = TRUE, only.values = TRUE)$values
    tolerance <- n * .Machine$double.eps * max(abs(values))
    negative <- values < -tolerance
    summary <- suppressWarnings(varsift:::principal_coordinates(D, FALSE))$summary
    expect_identical(summary$axes, sum(values > tolerance), info = name)
    expect_identical(summary$negative, sum(negative), info = name)
    share <- if (any(negative)) sum(-values[negative]) / sum(abs(values[abs(values) > tolerance])) else 0
    expect_equal(summary$negative_share, share, tolerance = 1e-10, info = name)
  }
  # (The broken triangle does leave negative eigenvalues to count.)
  expect_gt(suppressWarnings(varsift:::principal_coordinates(cases$broken, FALSE))$summary$negative, 0L)
})

test_that("a constant dissimilarity works: every centred X explains its rank over n - 1", {
  # Equal dissimilarities between all rows are the vertices of a regular simplex, whose
  # Gower matrix is the centring matrix scaled: any X of rank k explains k / (n - 1).
  n <- 12L
  set.seed(44)
  X <- matrix(rnorm(n * 3), n)
  for (value in c(3, 1e-300, 1e300)) {
    g <- globaltest(as.dist(matrix(value, n, n)), X, nperm = 9)
    expect_equal(g$R2, 3 / (n - 1), tolerance = 1e-12, info = format(value))
    expect_identical(g$dissimilarity$axes, n - 1L, info = format(value))
  }
})

test_that("all-zero dissimilarities are an error naming Y: nothing to explain", {
  X <- matrix(rnorm(20), 10)
  zero <- as.dist(matrix(0, 10, 10))
  d <- data.frame(x1 = X[, 1], x2 = X[, 2])
  for (call in list(quote(forwardsel(zero, X)), quote(globaltest(zero, X)), quote(forwardsel(zero ~ ., data = d)))) {
    expect_error(eval(call), "'Y' has only zero dissimilarities: all rows are alike, so there is nothing to explain",
                 fixed = TRUE)
  }
})

test_that("the memory limit is checked before the n x n decomposition, with its own matrices counted", {
  n <- 300
  s <- sites(n = n, seed = 45)
  X <- as.matrix(s$env)
  euclidean <- dist(s$Y)
  semimetric <- dist(s$Y, method = "manhattan")^0.6
  plain <- varsift:::decomposition_memory(n, "plain")
  corrected <- varsift:::decomposition_memory(n, "lingoes")
  expect_gt(corrected, plain)
  # Under a limit the selection itself would fit in, the decomposition is refused, and
  # it never starts.
  limit <- plain / 2
  expect_lt(varsift:::memory_need(n, 3, 2, 3, 1, 9), limit)
  old <- options(varsift.max.memory = limit)
  on.exit(options(old))
  counter <- new.env()
  counter$decompositions <- 0L
  suppressMessages(trace("gower_decomposition",
                         bquote(assign("decompositions", get("decompositions", .(counter)) + 1L, envir = .(counter))),
                         where = asNamespace("varsift"), print = FALSE))
  on.exit(suppressMessages(untrace("gower_decomposition", where = asNamespace("varsift"))), add = TRUE)
  for (call in list(quote(forwardsel(euclidean, X, nperm = 9, verbose = FALSE, threads = 1)),
                    quote(globaltest(euclidean, X, nperm = 9, threads = 1)),
                    quote(forwardsel(euclidean ~ ., data = s$env, nperm = 9, verbose = FALSE, threads = 1)))) {
    expect_error(eval(call), sprintf(paste0("'Y' is too large: the principal coordinates of a dissimilarity among ",
                                            "%d rows would need about %s of working memory, more than the limit of %s"),
                                     n, varsift:::format_bytes(plain), varsift:::format_bytes(limit)), fixed = TRUE)
  }
  expect_identical(counter$decompositions, 0L)
  # A correction is counted before it is made.
  options(varsift.max.memory = (plain + corrected) / 2)
  expect_error(forwardsel(semimetric, X, nperm = 9, verbose = FALSE, threads = 1),
               sprintf("'Y' is too large: the principal coordinates of a dissimilarity among %d rows corrected by lingoes", n),
               fixed = TRUE)
  expect_identical(counter$decompositions, 1L)
  expect_s3_class(forwardsel(euclidean, X, nperm = 9, verbose = FALSE, threads = 1), "varsift_selection")
})

test_that("a square symmetric table with a zero diagonal as Y warns and points to as.dist()", {
  s <- sites(n = 12, seed = 46)
  X <- as.matrix(s$env)
  full <- as.matrix(dist(s$Y))
  asymmetric <- full
  asymmetric[1, 2] <- asymmetric[1, 2] + 1
  diagonal <- full + diag(12)
  looks_like <- "'Y' is a symmetric 12 x 12 table with a zero diagonal, as dissimilarities are: it is analysed as a table of 12 response columns; to analyse the dissimilarities, give as.dist(Y)"
  d <- data.frame(s$env)
  warned <- list(
    "matrix, default form" = quote(forwardsel(full, X, nperm = 9, verbose = FALSE)),
    "data frame, default form" = quote(forwardsel(as.data.frame(full), X, nperm = 9, verbose = FALSE)),
    "matrix, formula form" = quote(forwardsel(full ~ ., data = d, nperm = 9, verbose = FALSE)),
    "globaltest" = quote(globaltest(full, X, nperm = 9)))
  for (name in names(warned)) {
    expect_warning(res <- eval(warned[[name]]), looks_like, fixed = TRUE, info = name)
    expect_identical(if (inherits(res, "varsift_selection")) attr(res, "nresp") else res$nresp, 12L, info = name)
  }
  silent <- list("not symmetric" = asymmetric, "diagonal not zero" = diagonal, "not square" = full[, -1],
                 "a table" = s$Y)
  for (name in names(silent)) {
    Y <- silent[[name]]
    expect_silent(forwardsel(Y, X, nperm = 9, verbose = FALSE))
  }
})

test_that("an interrupt ends the wait for the decomposition, which is left to finish alone", {
  skip_on_os("windows")
  interrupted_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    set.seed(1)
    n <- input$n
    D <- dist(matrix(runif(n * 5), n))
    X <- matrix(rnorm(n * 3), n)
    # Whether the decomposition was entered and whether it returned a value to R (an
    # unwinding one returns none).
    state <- new.env()
    state$entered <- FALSE
    state$returned <- FALSE
    trace("gower_decomposition", tracer = bquote(assign("entered", TRUE, envir = .(state))),
          exit = bquote(if (!is.null(returnValue(NULL))) assign("returned", TRUE, envir = .(state))), where = asNamespace("varsift"), print = FALSE)
    from_compiled <- function() any(vapply(sys.calls(), function(f) identical(f[[1L]], quote(signalCondition)), logical(1)))
    for (delay in input$delays) {
      state$entered <- FALSE
      state$returned <- FALSE
      system(sprintf("(sleep %g; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
      seen <- NA
      outcome <- tryCatch({
        withCallingHandlers(forwardsel(D, X, nperm = 9, verbose = FALSE), interrupt = function(e) seen <<- from_compiled())
        "returned"
      }, interrupt = function(e) "interrupt")
      if (isTRUE(seen)) break
    }
    during <- list(entered = state$entered, returned = state$returned)
    # The session goes on, and the next decomposition runs beside the abandoned one.
    small <- forwardsel(dist(matrix(runif(40), 20)), X[1:20, ], nperm = 9, verbose = FALSE)
    c(list(outcome = outcome, from_compiled = seen, next_call = class(small)[1L]), during)
  }
  out <- in_fresh_r(interrupted_session, list(n = 2000, delays = c(0.5, 1, 2)), timeout = 180)
  expect_identical(out$outcome, "interrupt")
  expect_true(out$from_compiled)
  expect_true(out$entered)
  expect_false(out$returned)  # R had the interrupt while the decomposition still ran
  expect_identical(out$next_call, "varsift_selection")
})
