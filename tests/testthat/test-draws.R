# The library draws its row orders from its own copy of R's Mersenne-Twister while
# that is R's generator: every value and the state it leaves must be R's own.

uniform_draws <- function(count) varsift:::compiled(varsift:::C_draws, as.integer(count), NULL, NULL)
index_draws <- function(bounds) varsift:::compiled(varsift:::C_draws, 0L, as.integer(bounds), NULL)
shuffle_draws <- function(sizes) varsift:::compiled(varsift:::C_draws, 0L, NULL, as.integer(sizes))
# The indices as R's sample() draws them: one R_unif_index(k) each, 0-based.
r_indices <- function(bounds) vapply(bounds, function(k) sample.int(k, 1L), integer(1)) - 1L
# The global test's shuffles written out in R: rows n - 1 .. 1 (0-based) each swapped with
# the row of an index below it plus one, drawn as sample() draws it; each shuffle goes on
# from the order the last one left when that has as many rows.
r_shuffles <- function(sizes) {
  current <- integer(0)
  lapply(sizes, function(n) {
    if (length(current) != n) current <<- seq_len(n) - 1L
    for (i in rev(seq_len(n - 1L))) {
      j <- sample.int(i + 1L, 1L)
      current[c(i + 1L, j)] <<- current[c(j, i + 1L)]
    }
    current
  })
}

with_kind <- function(kind, sample_kind, expr) {
  old <- RNGkind()
  on.exit(suppressWarnings(RNGkind(old[1], old[2], old[3])))
  suppressWarnings(RNGkind(kind, sample.kind = sample_kind))
  expr
}

test_that("uniforms and the state they leave are runif()'s, from several seeds", {
  for (seed in c(1, 42, 2026, 987654)) {
    set.seed(seed)
    ours <- uniform_draws(1e6)
    ours_state <- .Random.seed
    set.seed(seed)
    expect_identical(ours, runif(1e6), info = seed)
    expect_identical(ours_state, .Random.seed, info = seed)
  }
})

test_that("draws interleave with R's own across the ends of the generator's blocks", {
  # Counts that stop just before, at and just after a refill of the 624 words.
  steps <- list(list("ours", 1), list("runif", 3), list("ours", 620), list("index", c(10L, 1L, 7L)),
                list("ours", 624), list("runif", 1), list("ours", 625), list("sample", 5L),
                list("ours", 1247), list("index", 65537L), list("runif", 700), list("ours", 3))
  run <- function(mine) {
    set.seed(7)
    out <- lapply(steps, function(s) {
      switch(s[[1]],
             ours = if (mine) uniform_draws(s[[2]]) else runif(s[[2]]),
             index = if (mine) index_draws(s[[2]]) else r_indices(s[[2]]),
             runif = runif(s[[2]]),
             sample = sample.int(100L, s[[2]]))
    })
    list(out, .Random.seed)
  }
  expect_identical(run(TRUE), run(FALSE))
})

test_that("indices are sample()'s under both sample kinds, and the fallback under other generators", {
  set.seed(3)
  # Powers of two and their neighbours, where the bits of a draw change.
  powers <- as.integer(2^c(2, 10, 15, 16, 20, 30))
  bounds <- c(1L, 2L, 3L, 1000L, 65536L, 65537L, 2e6L, .Machine$integer.max, powers, powers - 1L, powers + 1L,
              sample.int(5000L, 2000L, replace = TRUE))
  for (sample_kind in c("Rejection", "Rounding")) {
    for (kind in c("Mersenne-Twister", "Wichmann-Hill", "L'Ecuyer-CMRG", "Knuth-TAOCP-2002")) {
      with_kind(kind, sample_kind, {
        set.seed(11)
        ours <- index_draws(bounds)
        ours_uniforms <- uniform_draws(2000)
        ours_state <- .Random.seed
        set.seed(11)
        expect_identical(ours, r_indices(bounds), info = paste(kind, sample_kind))
        expect_identical(ours_uniforms, runif(2000), info = paste(kind, sample_kind))
        expect_identical(ours_state, .Random.seed, info = paste(kind, sample_kind))
      })
    }
  }
})

test_that("the global test's shuffles are sample()'s draws and leave its state, under every kind", {
  # One row, bounds below and above 2^15 (one word a try, then two), and enough
  # shuffles of a few rows to cross the ends of the generator's blocks several times.
  sizes <- c(1L, 2L, 3L, 1000L, 1000L, 32768L, 32769L, 40000L, rep(5L, 400), 17L, 2L)
  for (sample_kind in c("Rejection", "Rounding")) {
    for (kind in c("Mersenne-Twister", "Wichmann-Hill")) {
      with_kind(kind, sample_kind, {
        for (seed in c(2, 99)) {
          set.seed(seed)
          ours <- shuffle_draws(sizes)
          ours_after <- runif(3)
          ours_state <- .Random.seed
          set.seed(seed)
          expect_identical(ours, r_shuffles(sizes), info = paste(kind, sample_kind, seed))
          expect_identical(ours_after, runif(3), info = paste(kind, sample_kind, seed))
          expect_identical(ours_state, .Random.seed, info = paste(kind, sample_kind, seed))
        }
      })
    }
  }
})

test_that("a state R must seed or mend itself gives R's draws", {
  set.seed(5)
  fresh <- .Random.seed
  for (position in c(625L, 0L, -3L)) {
    state <- fresh
    state[2] <- position
    assign(".Random.seed", state, envir = globalenv())
    ours <- uniform_draws(1500)
    ours_state <- .Random.seed
    assign(".Random.seed", state, envir = globalenv())
    expect_identical(ours, runif(1500), info = position)
    expect_identical(ours_state, .Random.seed, info = position)
  }
  # No .Random.seed at all: R seeds itself, and the state is left for the next call.
  rm(".Random.seed", envir = globalenv())
  expect_length(uniform_draws(10), 10L)
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("a step's test draws its row orders as R's runif() would, and leaves R's state", {
  # The first step's permuted F by hand, from the library's free shuffles of the
  # residual rows driven by runif(): the same p-value and the same .Random.seed, from
  # the library's own Mersenne-Twister (its 15-bit draws straight from the state words)
  # and from R's generator under another kind.
  for (kind in c("Mersenne-Twister", "Wichmann-Hill")) with_kind(kind, "Rejection", {
    set.seed(21)
    X <- matrix(rnorm(60 * 6), 60, 6)
    y <- X[, 2] + rnorm(60)
    set.seed(4)
    sel <- forwardsel(y, X, nperm = 199, verbose = FALSE, globaltest = FALSE, adjR2thresh = 1, alpha = 1, K = 1)
    after <- .Random.seed
    set.seed(4)
    u <- runif(199 * 59)
    expect_identical(after, .Random.seed, info = kind)
    partner <- function(u, i) {
      draw <- pmin(floor(u * 32768), 32767)
      pmin(as.integer(draw / 32767 * i + 1), i)
    }
    x1 <- X[, sel$column[1]]
    f_of <- function(resp) {
      fit <- lm(resp ~ x1)
      sum((fitted(fit) - mean(resp))^2) / (sum(residuals(fit)^2) / 58)
    }
    observed <- f_of(y)
    order <- seq_len(60)
    count <- 0
    for (k in seq_len(199)) {
      draws <- u[(k - 1) * 59 + seq_len(59)]
      for (s in seq_len(59)) {
        i <- 61 - s
        j <- partner(draws[s], i)
        order[c(i, j)] <- order[c(j, i)]
      }
      count <- count + (f_of(y[order]) >= observed)
    }
    expect_identical(sel$pvalue[1], (count + 1) / 200, info = kind)
  })
})
