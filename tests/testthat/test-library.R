# The compiled library as R sees it through .C, before any R wrapper.

exported_names <- c("taballoc", "freetab", "vecintalloc", "freeintvec",
                    "prodmatABC", "prodmatAtAB", "prodmatAAtB", "constnewX",
                    "tabstandar", "calcR2", "calcR2adj", "calcF", "alea", "aleapermutmat",
                    "dinvG", "projX", "testFreducedmodel", "forwardsel")

# Calls the entry point with the tables row after row, as the library reads them;
# the console lines are dropped unless `console` is TRUE.
call_library <- function(X, Y, nperm = 99L, K = ncol(X), R2thresh = 2, adjR2thresh = 2,
                         R2more = -1, dfextra = 0L, alpha = 1, console = FALSE) {
  X <- as.matrix(X); Y <- as.matrix(Y); m <- ncol(X)
  call <- function() .C("forwardsel", as.double(t(X)), as.double(t(Y)), nrow(X), m, ncol(Y),
     pvalue = double(m), order = integer(m), Fvalue = double(m), as.integer(nperm),
     R2cum = double(m), adjR2cum = double(m), as.integer(K), as.double(R2thresh),
     as.double(adjR2thresh), as.double(R2more), as.integer(dfextra), as.double(alpha),
     PACKAGE = "varsift")
  if (console) return(call())
  utils::capture.output(res <- call())
  res
}

steps_of <- function(res) sum(res$order > 0)

test_that("each shared object exports its interface and nothing else, read the platform's own way", {
  for (name in exported_names) expect_true(is.loaded(name, PACKAGE = "varsift"), label = name)
  # The library: its eighteen functions; the package's routines: their init function only
  # (they are registered, and the copy of the library they link keeps its names).
  cases <- list(varsift = exported_names, rvarsift = "R_init_rvarsift")
  for (object in names(cases)) {
    path <- getLoadedDLLs()[[object]][["path"]]
    exported <- exported_names_of(path)
    skip_if(is.null(exported), paste("no reader of", binary_format(path), "files is installed"))
    expect_identical(sort(exported), sort(cases[[object]]), label = paste("the names", basename(path), "exports"))
  }
})

test_that("the Mach-O reader gives the defined external names without their underscore", {
  # LLVM's nm reads Mach-O on any system; on a Mac the system's nm does.
  nm <- Sys.which(if (Sys.info()[["sysname"]] == "Darwin") "nm" else "llvm-nm")
  clang <- Sys.which("clang")
  skip_if(!nzchar(nm) || !nzchar(clang), "no clang and no nm that reads Mach-O")
  source <- tempfile(fileext = ".c")
  object <- tempfile(fileext = ".o")
  on.exit(unlink(c(source, object)))
  # Two defined external functions, one static and one only referred to.
  writeLines(c("extern int elsewhere(void);", "static int helper(void) { return elsewhere(); }",
               "int first_name(void) { return helper(); }", "int second_name(void) { return 2; }"), source)
  status <- suppressWarnings(system2(clang, c("-target", "x86_64-apple-macos10.13", "-c", shQuote(source), "-o",
                                              shQuote(object)), stdout = FALSE, stderr = FALSE))
  skip_if(status != 0, "clang cannot compile for an Apple target here")
  expect_identical(binary_format(object), "Mach-O")
  expect_setequal(exported_names_of(object, nm = nm), c("first_name", "second_name"))
})

test_that("one response column: R2, adjusted R2 and F agree with lm() and anova()", {
  set.seed(11)
  n <- 40
  X <- scale(matrix(rnorm(n * 6), n))
  y <- drop(2 * X[, 5] - X[, 2] + 0.5 * X[, 6] + rnorm(n))
  y <- y - mean(y)
  res <- call_library(X, y, K = 4)
  k <- steps_of(res)
  expect_equal(k, 4)
  chosen <- res$order[seq_len(k)]
  previous <- NULL
  for (i in seq_len(k)) {
    fit <- lm(y ~ X[, chosen[seq_len(i)], drop = FALSE])
    s <- summary(fit)
    expect_equal(res$R2cum[i], s$r.squared, tolerance = 1e-10)
    expect_equal(res$adjR2cum[i], s$adj.r.squared, tolerance = 1e-10)
    reduced <- if (i == 1) lm(y ~ 1) else lm(y ~ X[, chosen[seq_len(i - 1)], drop = FALSE])
    expect_equal(res$Fvalue[i], anova(reduced, fit)$F[2], tolerance = 1e-10)
  }
  # Each choice is the candidate with the largest R squared given the earlier ones.
  for (i in seq_len(k)) {
    left <- setdiff(seq_len(ncol(X)), chosen[seq_len(i - 1)])
    r2 <- vapply(left, function(j) summary(lm(y ~ X[, c(chosen[seq_len(i - 1)], j)]))$r.squared, 1)
    expect_identical(chosen[i], left[which.max(r2)])
  }
})

test_that("several response columns: R2 is the squared mean product of the standardised tables", {
  set.seed(12)
  n <- 25; p <- 3
  X <- matrix(rnorm(n * 4), n, 4)   # 25 x 4: a transposed hand-over would not even fit
  Y <- X[, c(3, 1, 3)] %*% diag(c(2, 1, -1)) + matrix(rnorm(n * p), n)
  res <- call_library(X, Y, K = 2)
  standardise <- function(M) (M - mean(M)) / sqrt(mean((M - mean(M))^2))
  Ys <- standardise(Y)
  for (i in 1:2) {
    Xs <- X[, res$order[seq_len(i)], drop = FALSE]
    fit <- Xs %*% solve(crossprod(Xs), crossprod(Xs, Ys))
    expect_equal(res$R2cum[i], mean(Ys * standardise(fit))^2, tolerance = 1e-10)
  }
  expect_identical(res$order[1:2], c(3L, 1L))
})

test_that("console lines reach R exactly", {
  set.seed(13)
  X <- matrix(rnorm(60), 20)
  y <- X[, 2] + rnorm(20)
  lines <- capture.output(res <- call_library(X, y, K = 2, console = TRUE))
  expect_identical(lines, c("Testing variable 1", "Testing variable 2", "Procedure stopped (K criteria)"))
  lines <- capture.output(res <- call_library(X, y, K = 1, R2thresh = 0.01, console = TRUE))
  expect_identical(lines, c("Testing variable 1", "Procedure stopped (K criteria)",
                            sprintf("Procedure stopped (R2thresh criteria) R2cum = %f with 1 variables (superior to 0.010000)",
                                    res$R2cum[1])))
  lines <- capture.output(call_library(X, y, nperm = 0L, alpha = 0.05, console = TRUE))
  expect_identical(lines[2], "Procedure stopped (alpha criteria): pvalue for variable 1 is 1.000000 (superior to 0.050000)")
})

test_that("set.seed() reproduces the p-values and another seed changes them", {
  set.seed(14)
  X <- matrix(rnorm(30 * 5), 30)
  Y <- matrix(rnorm(30 * 2), 30) + X[, 1] * 0.3
  run <- function(seed) { set.seed(seed); call_library(X, Y, nperm = 199L)$pvalue }
  expect_identical(run(1), run(1))
  expect_false(identical(run(1), run(2)))
  # The stored seed moves on: two calls in a row differ.
  set.seed(3)
  expect_false(identical(call_library(X, Y, nperm = 199L)$pvalue, call_library(X, Y, nperm = 199L)$pvalue))
})

test_that("under the null the p-value of a single candidate is roughly uniform", {
  # With one candidate the test is exact; with several, step 1 tests the best of them
  # and its p-value is smaller than uniform by design.
  set.seed(15)
  p <- replicate(300, {
    X <- matrix(rnorm(20), 20)
    call_library(X, rnorm(20), nperm = 99L, K = 1)$pvalue[1]
  })
  expect_true(all(p >= 1 / 100 & p <= 1))
  # Seeded, so the outcome is fixed; the bounds are wide enough for any sound test.
  expect_gt(suppressWarnings(ks.test(p, "punif")$p.value), 0.001)
  expect_equal(mean(p <= 0.05), 0.05, tolerance = 0.04 / 0.05)
})

test_that("real-sized data completes with sound outputs", {
  set.seed(16)
  n <- 200; m <- 50; p <- 20
  X <- scale(matrix(rnorm(n * m), n))
  Y <- X[, c(4, 9, 30)] %*% matrix(rnorm(3 * p), 3) + matrix(rnorm(n * p, sd = 3), n)
  out <- capture.output(res <- call_library(X, scale(Y, scale = FALSE), nperm = 999L, alpha = 0.05,
                                            console = TRUE))
  k <- steps_of(res)
  expect_gte(k, 3)
  expect_true(all(c(4, 9, 30) %in% res$order[seq_len(k)]))
  expect_false(anyDuplicated(res$order[seq_len(k)]) > 0)
  expect_true(all(res$pvalue[seq_len(k)] >= 1 / 1000 & res$pvalue[seq_len(k)] <= 0.05))
  expect_true(all(diff(res$R2cum[seq_len(k)]) > 0))
  expect_match(out[length(out)], "^Procedure stopped \\(alpha criteria\\)")
})

test_that("dimensions the library cannot hold are R errors, and the session goes on", {
  X <- matrix(rnorm(10), 5)
  expect_error(.C("forwardsel", as.double(X), 1, 0L, 2L, 1L, double(2), integer(2), double(2),
                  9L, double(2), double(2), 2L, 1, 1, 0, 0L, 1, PACKAGE = "varsift"),
               "forwardsel: nrow must be at least 1, not 0", fixed = TRUE)
  expect_error(.C("forwardsel", as.double(X), 1, 5L, 2L, 0L, double(2), integer(2), double(2),
                  9L, double(2), double(2), 2L, 1, 1, 0, 0L, 1, PACKAGE = "varsift"),
               "nresp must be at least 1", fixed = TRUE)
  expect_identical(steps_of(call_library(X, rnorm(5), K = 1)), 1L)
})

test_that("forwardsel() runs the package's own driver: unloading the library changes nothing, loading it again finds it anew", {
  reloaded_session <- function(input) {
    suppressPackageStartupMessages(library(varsift))
    set.seed(5)
    X <- matrix(rnorm(30 * 4), 30, 4)
    y <- X[, 2] + rnorm(30)
    select <- function() {
      set.seed(6)
      forwardsel(y, X, nperm = 49, verbose = FALSE)
    }
    before <- select()
    library.dynam.unload("varsift", system.file(package = "varsift"))
    unloaded <- select()
    exported <- is.loaded("forwardsel", PACKAGE = "varsift")
    # Other libraries loaded in between move the next load of varsift elsewhere.
    for (package in c("splines", "MASS", "Matrix")) suppressPackageStartupMessages(requireNamespace(package))
    library.dynam("varsift", "varsift", dirname(system.file(package = "varsift")))
    after <- select()
    list(unloaded = identical(before, unloaded), exported = exported, again = is.loaded("forwardsel", PACKAGE = "varsift"),
         same = identical(before, after), steps = nrow(after))
  }
  out <- in_fresh_r(reloaded_session, list())
  expect_true(out$unloaded)
  expect_false(out$exported)
  expect_true(out$again)
  expect_true(out$same)
  expect_gte(out$steps, 1L)
})
