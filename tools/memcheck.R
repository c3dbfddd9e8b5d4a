# The calls that tools/memcheck.sh runs under valgrind: the main cases of the R tests,
# through forwardsel() and globaltest() and straight through .C, including the ways a
# call can end in an R error from the library (bad dimensions, an interrupt).
# Each case checks its own outcome; the last line says how many came out as expected.
suppressPackageStartupMessages(library(varsift))

outcomes <- character()
record <- function(name, ok) {
  outcomes[[name]] <<- if (isTRUE(ok)) "ok" else "UNEXPECTED"
  cat(sprintf("memcheck case %-42s %s\n", name, outcomes[[name]]))
}
error_of <- function(expr) tryCatch({ force(expr); "" }, error = conditionMessage)

# The entry point called directly, tables row after row, with every output cell given.
direct <- function(X, Y, nperm = 19L, K = ncol(X), nrow = base::nrow(X), alpha = 1) {
  m <- ncol(X)
  .C("forwardsel", as.double(t(X)), as.double(t(Y)), as.integer(nrow), as.integer(m),
     as.integer(ncol(Y)), pvalue = double(m), order = integer(m), Fvalue = double(m),
     as.integer(nperm), R2cum = double(m), adjR2cum = double(m), as.integer(K), 2, 2, -1,
     0L, as.double(alpha), NAOK = TRUE, PACKAGE = "varsift")
}
quiet <- function(expr) { utils::capture.output(value <- expr); value }

set.seed(1)
n <- 30
X <- matrix(rnorm(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6)))
Y <- cbind(2 * X[, 2] - X[, 5], X[, 2] + X[, 3], -X[, 5]) + matrix(rnorm(n * 3), n, 3)

res <- forwardsel(Y, X, nperm = 99, verbose = FALSE)
record("several responses", nrow(res) >= 2 && all(c("x2", "x5") %in% res$variable))

Xdef <- cbind(X, X[, 1], X[, 2] - X[, 3])  # a duplicated and a collinear column
res <- forwardsel(Y[, 1], Xdef, nperm = 49, adjR2thresh = Inf, R2more = 0, alpha = 1,
                  verbose = FALSE)
# The two columns in the span of the others add no rank: never accepted (rule "df").
record("rank-deficient X", nrow(res) == qr(Xdef)$rank && "df" %in% attr(res, "stop")$rule)

null_y <- rnorm(n)
res <- forwardsel(null_y, X, nperm = 49, alpha = 0.05, adjR2thresh = Inf, verbose = FALSE,
                  globaltest = FALSE)
record("alpha stop", attr(res, "stop")$rule %in% c("alpha", "all"))
res <- forwardsel(null_y, X, nperm = 49, verbose = FALSE)
record("global test first", isTRUE(attr(res, "globaltest")$tested))

g <- globaltest(Y, X, nperm = 99)
record("global test", g$pvalue == 1 / 100)

frame <- data.frame(y = Y[, 1], X, f = factor(rep(c("a", "b", "c"), length.out = n)))
frame$x4[3] <- NA
res <- suppressWarnings(forwardsel(y ~ ., data = frame, covariates = ~ x1, na.action = na.omit,
                                   nperm = 49, verbose = FALSE))
record("formula, factor, covariates, na.omit", nobs(res) == n - 1 && !is.null(attr(res, "covariates")))
g <- globaltest(Y, X[, -1], covariates = X[, 1], nperm = 49)
record("partial global test", g$df2 == n - 1 - 1 - 5)

# Restricted row orders (drawn a block at a time in compiled code, or given as a matrix)
# and a dissimilarity response through its principal coordinates.
if (requireNamespace("permute", quietly = TRUE)) {
  res <- forwardsel(Y, X, nperm = 49, verbose = FALSE, globaltest = FALSE,
                    permutations = permute::how(blocks = gl(5, 6)))
  record("within-block permutations", grepl("block", format(attr(res, "permutations")$scheme)))
}
orders <- t(replicate(29, sample.int(n)))
res <- forwardsel(Y, X, verbose = FALSE, permutations = orders)
record("a matrix of row orders", attr(res, "permutations")$nperm == 29)
res <- forwardsel(dist(Y), X, nperm = 49, verbose = FALSE, globaltest = FALSE)
record("dissimilarity response", nrow(res) >= 1)
sites <- cbind(runif(120), runif(120))
maps <- eigenmaps(sites)
res <- forwardsel(Y[rep(1:n, 4), ], maps, nperm = 19, verbose = FALSE, globaltest = FALSE)
record("eigenvector maps as candidates", ncol(maps) >= 10 && inherits(res, "varsift_selection"))
sites[7, ] <- sites[2, ]
record("eigenvector maps of a repeated site", grepl("'x' has sites at distance zero", error_of(eigenmaps(sites))))

record("bad argument (R check)", grepl("'nperm'", error_of(forwardsel(Y, X, nperm = -1))))

for (d in list(list("nrow", 0L), list("nrow", -3L))) {
  record(sprintf("bad dimension %s = %d", d[[1]], d[[2]]),
         grepl("forwardsel: nrow must be at least 1", error_of(direct(X, Y, nrow = d[[2]]))))
}

# An infinite cell makes every cross product with its column infinite: the library
# does not decompose those, scores the column NaN and never chooses it.
Xinf <- X
Xinf[3, 4] <- Inf
res <- quiet(direct(Xinf, Y, K = 3L))
record("infinite cell in X", all(res$order[1:3] %in% setdiff(1:6, 4)))

res <- quiet(direct(X, Y, nperm = 0L, alpha = 0.05))
record("no permutations, alpha stop", res$order[1] == 0 && res$pvalue[1] == 1)

# An interrupt during a long call: a background shell sends SIGINT to this process a
# few seconds into the call, which would otherwise run for hours; the library notices
# it at its next check, releases everything and hands R the interrupt, through
# signalCondition(). An interrupt that arrives while R code runs is R's own, and is
# retried.
interrupted <- function(delay) {
  big <- matrix(rnorm(400 * 20), 400, 20)
  response <- big[, 1:2] + matrix(rnorm(800), 400, 2)
  system(sprintf("(sleep %d; kill -INT %d) >/dev/null 2>&1 &", delay, Sys.getpid()))
  from_library <- FALSE
  tryCatch({
    withCallingHandlers(quiet(direct(big, response, nperm = .Machine$integer.max)), interrupt = function(e) {
      from_library <<- any(vapply(sys.calls(), function(f) identical(f[[1L]], quote(signalCondition)), logical(1)))
    })
    "returned"
  }, error = conditionMessage, interrupt = function(e) if (from_library) "interrupt from the library" else "interrupt in R code")
}
outcome <- "not tried"
for (delay in c(5, 10, 20)) {
  outcome <- interrupted(delay)
  if (outcome != "interrupt in R code") break
}
record("interrupt", outcome == "interrupt from the library")
res <- forwardsel(Y, X, nperm = 19, verbose = FALSE)
record("a call after the interrupt", nrow(res) >= 1)

cat(sprintf("memcheck cases: %d of %d as expected\n", sum(outcomes == "ok"), length(outcomes)))
