# stability(): each resample's selection against forwardsel() run directly on the same
# rows from the same generator state, the inclusion frequencies, steps, sets and
# co-selection against plain-R tallies of those selections, the resamples against
# draws made again in R, and the same result under the sequential, multisession and
# cluster plans and at any thread count.

skip_if_not_installed("future")
skip_if_not_installed("future.apply")

quiet <- list(verbose = FALSE, nperm = 49)

stability_data <- function(n = 40, m = 6, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * m), n, m, dimnames = list(NULL, paste0("x", seq_len(m))))
  # Two correlated candidates that share one effect: which one enters varies.
  X[, 2] <- X[, 1] + rnorm(n, sd = 0.5)
  y <- 0.8 * X[, 1] + 0.5 * X[, 3] + rnorm(n)
  list(X = X, y = y, frame = data.frame(y = y, X), n = n)
}

with_plan <- function(strategy, code, ...) {
  old <- future::plan(strategy, ...)
  on.exit(future::plan(old), add = TRUE)
  force(code)
}

# The selection on the rows of resample b of `st`, made by forwardsel() from the state of
# the generator that resample started from: what stability() must have found.
redo <- function(st, b, select) {
  old_kind <- RNGkind()
  on.exit(do.call(RNGkind, as.list(old_kind)))
  assign(".Random.seed", st$resamples$seeds[[b]], envir = globalenv())
  suppressWarnings(select(st$resamples$rows[[b]]))$variable
}

# Plain-R tallies of a list of selections (the variables of each, in order of entry)
# over the candidates `names`.
tallies <- function(chosen, names) {
  B <- length(chosen)
  inclusion <- t(vapply(chosen, function(v) names %in% v, logical(length(names))))
  frequency <- colMeans(inclusion)
  mean_step <- vapply(names, function(v) {
    steps <- unlist(lapply(chosen, function(s) match(v, s)))
    steps <- steps[!is.na(steps)]
    if (length(steps)) mean(steps) else NA_real_
  }, numeric(1))
  sets <- vapply(chosen, function(v) if (length(v)) paste(names[names %in% v], collapse = " + ") else "(none)", "")
  both <- crossprod(inclusion * 1) / B
  dimnames(both) <- list(names, names)
  list(frequency = unname(frequency), mean_step = unname(mean_step), sets = table(sets), both = both)
}

# Each case: the selection on all the data, and the same selection made directly on rows
# of the data the selection used.
cases <- list(
  "(Y, X) form" = list(
    select = function(d) do.call(forwardsel, c(list(d$y, d$X), quiet)),
    again = function(d, rows) do.call(forwardsel, c(list(d$y[rows], d$X[rows, ]), quiet)),
    names = function(d) colnames(d$X)),
  "formula form with covariates" = list(
    select = function(d) do.call(forwardsel, c(list(y ~ x1 + x2 + x3 + x4, data = d$frame, covariates = ~ x5 + x6), quiet)),
    again = function(d, rows) do.call(forwardsel, c(list(y ~ x1 + x2 + x3 + x4, data = d$frame[rows, ], covariates = ~ x5 + x6), quiet)),
    names = function(d) paste0("x", 1:4)),
  "dissimilarity response" = list(
    select = function(d) do.call(forwardsel, c(list(dist(cbind(d$y, d$X[, 6] + d$y)), d$X[, 1:5]), quiet)),
    again = function(d, rows) {
      full <- as.matrix(dist(cbind(d$y, d$X[, 6] + d$y)))
      do.call(forwardsel, c(list(as.dist(full[rows, rows]), d$X[rows, 1:5]), quiet))
    },
    names = function(d) colnames(d$X)[1:5])
)

test_that("each resample chooses what forwardsel() chooses on its rows, and the tallies are those of the selections", {
  d <- stability_data()
  for (case in names(cases)) {
    k <- cases[[case]]
    for (resample in c("subsample", "bootstrap")) {
      set.seed(11)
      sel <- k$select(d)
      set.seed(12)
      st <- stability(sel, B = 10, resample = resample, fraction = 0.6)
      # The resamples as R draws them from the same seed.
      set.seed(12)
      rows <- lapply(1:10, function(b) if (resample == "subsample") sort(sample.int(d$n, round(0.6 * d$n)))
                                         else sort(sample.int(d$n, d$n, replace = TRUE)))
      expect_identical(st$resamples$rows, rows, info = paste(case, resample))
      # Each seed is the next stream of the one before, as future.seed = TRUE gives them.
      for (b in 2:10) {
        expect_identical(st$resamples$seeds[[b]], parallel::nextRNGStream(st$resamples$seeds[[b - 1L]]),
                         info = paste(case, resample, b))
      }
      chosen <- lapply(1:10, function(b) redo(st, b, function(r) k$again(d, r)))
      expect_identical(st$resamples$chosen, chosen, info = paste(case, resample))
      expect_identical(st$failed, 0L)
      names <- k$names(d)
      ref <- tallies(chosen, names)
      frame <- as.data.frame(st)
      expect_identical(frame$variable, names, info = case)
      expect_equal(frame$frequency, ref$frequency, info = paste(case, resample))
      expect_equal(frame$mean_step, ref$mean_step, info = paste(case, resample))
      expect_identical(frame$selected, names %in% sel$variable, info = case)
      expect_identical(st$empty, sum(lengths(chosen) == 0L))
      expect_identical(setNames(st$sets$count, st$sets$set), setNames(as.integer(ref$sets), names(ref$sets))[st$sets$set])
      expect_identical(sum(st$sets$count), 10L)
      expect_equal(st$sets$share, st$sets$count / 10)
      ever <- rownames(st$coselection)
      expect_setequal(ever, names[ref$frequency > 0])
      expect_equal(st$coselection, ref$both[ever, ever], info = paste(case, resample))
      expect_identical(st$full$variable, sel$variable)
    }
  }
})

test_that("factors, missing values and subset: the rows used are resampled, the full data's indicators kept", {
  aq <- airquality
  aq$Month <- factor(aq$Month)
  set.seed(3)
  sel <- suppressWarnings(forwardsel(Ozone ~ Solar.R + Wind + Temp + Month, data = aq, subset = Day != 31,
                                     na.action = na.omit, verbose = FALSE, nperm = 49))
  used <- aq[aq$Day != 31, ]
  used <- used[complete.cases(used[c("Ozone", "Solar.R", "Wind", "Temp", "Month")]), ]
  expect_identical(nobs(sel), nrow(used))
  set.seed(4)
  st <- stability(sel, B = 8)
  set.seed(4)
  rows <- lapply(1:8, function(b) sort(sample.int(nrow(used), round(0.5 * nrow(used)))))
  expect_identical(st$resamples$rows, rows)
  expect_identical(as.data.frame(st)$variable, c("Solar.R", "Wind", "Temp", "Month"))
  chosen <- lapply(1:8, function(b) redo(st, b, function(r) {
    forwardsel(Ozone ~ Solar.R + Wind + Temp + Month, data = used[r, ], verbose = FALSE, nperm = 49)
  }))
  # A month that a resample lacks leaves the direct call with fewer indicators; these
  # resamples have every month.
  expect_true(all(vapply(rows, function(r) nlevels(droplevels(used$Month[r])) == 5L, NA)))
  expect_identical(st$resamples$chosen, chosen)
  expect_equal(as.data.frame(st)$frequency, tallies(chosen, as.data.frame(st)$variable)$frequency)
})

test_that("a permutation design resamples whole blocks or plots, and each resample is the design on its rows", {
  skip_if_not_installed("permute")
  skip_if_not_installed("MASS")
  utils::data("oats", package = "MASS", envir = environment())
  oats$plot <- interaction(oats$B, oats$V)
  blocked <- permute::how(within = permute::Within(type = "free"), blocks = oats$B, nperm = 49)
  set.seed(5)
  sel <- forwardsel(Y ~ N + V, data = oats, permutations = blocked, verbose = FALSE)
  by_block <- split(seq_len(72), oats$B)
  for (resample in c("subsample", "bootstrap")) {
    set.seed(6)
    st <- stability(sel, B = 6, resample = resample)
    set.seed(6)
    picks <- lapply(1:6, function(b) if (resample == "subsample") sort(sample.int(6, 3)) else sort(sample.int(6, 6, replace = TRUE)))
    expect_identical(st$resamples$rows, lapply(picks, function(p) unname(unlist(by_block[p]))), info = resample)
    expect_identical(st$units, "block")
    # Directly: the rows of the blocks drawn, each draw a block of its own.
    chosen <- lapply(1:6, function(b) redo(st, b, function(r) {
      copies <- factor(rep(seq_along(picks[[b]]), each = 12))
      design <- permute::how(within = permute::Within(type = "free"), blocks = copies, nperm = 49)
      forwardsel(Y ~ N + V, data = oats[r, ], permutations = design, verbose = FALSE)
    }))
    expect_identical(st$resamples$chosen, chosen, info = resample)
  }

  # Whole plots within blocks: the blocks are drawn, their plots stay whole; without
  # blocks, the plots are drawn.
  plots <- permute::how(within = permute::Within(type = "none"), plots = permute::Plots(strata = oats$plot, type = "free"),
                        blocks = oats$B, nperm = 49)
  set.seed(7)
  sel <- forwardsel(Y ~ V, data = oats, covariates = ~ B, permutations = plots, adjR2thresh = Inf, verbose = FALSE)
  set.seed(8)
  st <- stability(sel, B = 4, resample = "bootstrap")
  expect_identical(st$failed, 0L)
  expect_true(all(lengths(st$resamples$rows) == 72L))
  free_plots <- permute::how(within = permute::Within(type = "free"), plots = permute::Plots(strata = oats$plot), nperm = 49)
  set.seed(9)
  sel <- forwardsel(Y ~ N, data = oats, covariates = ~ plot, permutations = free_plots, verbose = FALSE)
  set.seed(10)
  st <- stability(sel, B = 4, fraction = 0.5)
  expect_identical(st$units, "plot")
  expect_identical(st$unit_count, 18L)
  by_plot <- split(seq_len(72), droplevels(oats$plot))
  for (r in st$resamples$rows) {
    expect_length(r, 9L * 4L)
    expect_true(all(vapply(by_plot, function(p) all(p %in% r) || !any(p %in% r), NA)))
  }
  expect_identical(st$failed, 0L)
})

test_that("the same seed gives the same result under the sequential, multisession and cluster plans and any thread count", {
  d <- stability_data(n = 40)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(y ~ ., data = d$frame), quiet))
  # (40 rows halved often close the gate; the warning that says so is tested elsewhere.)
  run <- function(...) {
    set.seed(2)
    suppressWarnings(stability(sel, B = 12, ...))
  }
  sequential <- with_plan(future::sequential, run())
  expect_gt(length(unique(sequential$sets$set)), 1L)
  # A thread count given to stability() is in its call, and nowhere else.
  without_call <- function(st) unclass(st)[names(st) != "call"]
  for (threads in c(1, 3)) {
    expect_identical(without_call(with_plan(future::sequential, run(threads = threads))), without_call(sequential))
  }
  expect_identical(with_plan(future::multisession, run(), workers = 2), sequential)
  cluster <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  expect_identical(with_plan(future::cluster, run(), workers = cluster), sequential)
  # The workers were other processes.
  pid <- function(i) Sys.getpid()
  environment(pid) <- globalenv()
  pids <- with_plan(future::cluster, future.apply::future_lapply(1:2, pid), workers = cluster)
  expect_false(Sys.getpid() %in% unlist(pids))

  # Workers whose own library paths have the future packages but not varsift find it
  # through this process's.
  own <- dirname(find.package("varsift"))
  future_libraries <- unique(dirname(find.package(c("future", "future.apply", "globals", "listenv", "parallelly",
                                                   "digest", "progressr"), quiet = TRUE)))
  skip_if(own %in% future_libraries, "varsift is installed beside the future packages")
  bare <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(bare), add = TRUE)
  # (Functions sent to the workers here have the global environment: the tests' own
  # would take the package's namespace along, and load it there.)
  set_libraries <- function(libraries) invisible(.libPaths(c(libraries, .Library)))
  environment(set_libraries) <- globalenv()
  parallel::clusterCall(bare, set_libraries, future_libraries)
  found <- parallel::clusterEvalQ(bare, nzchar(system.file(package = "varsift")))
  expect_false(any(unlist(found)))
  expect_identical(with_plan(future::cluster, run(), workers = bare), sequential)
})

test_that("resamples that fail or choose nothing are counted, with the reasons", {
  set.seed(1)
  null_data <- data.frame(y = rnorm(30), matrix(rnorm(30 * 4), 30))
  set.seed(2)
  sel <- forwardsel(y ~ ., data = null_data, verbose = FALSE, nperm = 19, alpha = 1, adjR2thresh = Inf)
  set.seed(3)
  st <- stability(sel, B = 10, alpha = 0.05, adjR2thresh = "global")
  expect_identical(st$empty, sum(lengths(st$resamples$chosen) == 0L))
  expect_gt(st$empty, 0L)
  expect_identical(st$successful, 10L)
  expect_identical(st$successful - st$empty, sum(lengths(st$resamples$chosen) > 0L))
  # Five rows cannot hold the global test of eight candidates: every resample fails, which
  # a warning says.
  set.seed(4)
  wide <- data.frame(y = rnorm(12), matrix(rnorm(12 * 8), 12))
  sel <- forwardsel(y ~ ., data = wide, verbose = FALSE, nperm = 19)
  expect_warning(st <- stability(sel, B = 3, fraction = 0.4), "3 of the 3 resamples failed")
  expect_identical(st$failed, 3L)
  expect_identical(st$failures$count, 3L)
  expect_match(st$failures$message, "saturated")
  expect_true(all(is.na(as.data.frame(st)$frequency)))
  expect_output(print(st), "3 failed")
  expect_output(print(st), "saturated")
})

test_that("bad arguments are errors that name them, and a selection's data must be found", {
  d <- stability_data(n = 20, m = 3)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  bad <- list(
    list(list(B = 0), "'B'"), list(list(B = 2.5), "'B'"), list(list(B = "10"), "'B'"), list(list(B = NA), "'B'"),
    list(list(B = c(5, 6)), "'B'"), list(list(fraction = 0), "'fraction'"), list(list(fraction = 1), "'fraction'"),
    list(list(fraction = -0.2), "'fraction'"), list(list(fraction = NA_real_), "'fraction'"),
    list(list(fraction = "half"), "'fraction'"), list(list(fraction = 0.05), "'fraction'"),
    list(list(resample = "jackknife"), "'resample'"), list(list(resample = c("bootstrap", "subsample")), "'resample'"),
    list(list(nperm = -1), "'nperm'"), list(list(smoothness = 2), "unused argument: smoothness"),
    list(list(B = quote(nothere)), "^'B' cannot be evaluated: object 'nothere' not found"),
    list(list(fraction = quote(nothere)), "^'fraction' cannot be evaluated"))
  for (case in bad) {
    expect_error(do.call(stability, c(list(sel), case[[1]])), case[[2]], info = deparse(case[[1]]))
  }
  expect_error(stability(data.frame(a = 1)), "'x' must be a selection made by forwardsel")

  # Data local to a function that made the selection are not found outside it, and can
  # be given again.
  made_inside <- function() {
    local_frame <- d$frame
    forwardsel(y ~ x1 + x2 + x3, data = local_frame, verbose = FALSE, nperm = 19)
  }
  sel <- made_inside()
  expect_error(stability(sel, B = 2), "'x' was selected from data that cannot be found here: its argument data = local_frame")
  expect_s3_class(stability(sel, B = 2, data = d$frame), "varsift_stability")
  expect_error(stability(sel, B = 2, data = d$frame[1:15, ]), "other data than those found here .*15 rows where the selection used 20")
  # Given row orders cannot follow a resample.
  orders <- t(replicate(9, sample.int(20)))
  sel <- forwardsel(d$y, d$X, permutations = orders, verbose = FALSE)
  expect_error(stability(sel, B = 2), "'x' was selected with a matrix of row orders")
})

test_that("many failed resamples are a warning with their commonest reason and the remedy", {
  warn <- varsift:::warn_resamples
  summary_of <- function(B, failed, resample = "subsample", successful = B - failed, gate_closed = 0L) {
    list(B = B, failed = failed, successful = successful, gate_closed = gate_closed, resample = resample,
         size = 10L, unit_count = 20L, units = "row",
         failures = data.frame(message = c("'X' is saturated", "another reason"), count = c(failed - 1L, 1L)))
  }
  cases <- list(
    list(summary_of(20L, 2L), NA),  # 10% of the resamples: said in print() only
    list(summary_of(20L, 3L), "^3 of the 20 resamples failed, most often \\(2\\) with: 'X' is saturated\\. Each resample has 10 of the 20 rows: give a larger fraction, or fewer candidate variables$"),
    list(summary_of(20L, 3L, "bootstrap"), "Each resample has 20 rows drawn with replacement: give fewer candidate variables$"),
    list(summary_of(20L, 0L, gate_closed = 10L), NA),  # half: not most
    list(summary_of(20L, 0L, gate_closed = 11L), "^the global test, made again on each resample's rows \\(10 of the 20 rows\\), was not significant in 11 of the 20 resamples that ran"),
    list(summary_of(20L, 20L, successful = 0L), "20 of the 20 resamples failed"))
  for (case in cases) expect_warning(warn(case[[1]]), case[[2]])

  # The dune-sized case: 20 rows of which subsamples keep 10, and ten candidates, which
  # saturate 10 rows.
  set.seed(5)
  small <- data.frame(y = rnorm(20), matrix(rnorm(20 * 10), 20))
  small$y <- small$y + small$X1
  sel <- forwardsel(y ~ ., data = small, verbose = FALSE, nperm = 19, globaltest = FALSE, adjR2thresh = Inf)
  set.seed(6)
  expect_warning(st <- stability(sel, B = 10, globaltest = TRUE, adjR2thresh = "global"),
                 "^10 of the 10 resamples failed, most often \\(10\\) with: 'X' is saturated.*give a larger fraction, or fewer candidate variables$")
  expect_identical(st$failed, 10L)
})

test_that("the global test closing the gate in most resamples is said, and counted as the resamples' own tests find it", {
  d <- stability_data(n = 20, m = 3)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  expect_gt(nrow(sel), 0L)
  set.seed(2)
  expect_warning(st <- stability(sel, B = 12),
                 "^the global test, made again on each resample's rows \\(10 of the 20 rows\\), was not significant in [0-9]+ of the 12 resamples")
  # Each resample's own global test, made again from its rows and stream.
  closed <- vapply(1:12, function(b) {
    old_kind <- RNGkind()
    on.exit(do.call(RNGkind, as.list(old_kind)))
    assign(".Random.seed", st$resamples$seeds[[b]], envir = globalenv())
    rows <- st$resamples$rows[[b]]
    again <- do.call(forwardsel, c(list(d$y[rows], d$X[rows, ]), quiet))
    attr(again, "globaltest")$pvalue > 0.05
  }, logical(1))
  expect_identical(st$gate_closed, sum(closed))
  expect_gt(st$gate_closed, 6L)
  expect_output(print(st), sprintf("closed the gate in %d of the 12 that ran", sum(closed)), fixed = TRUE)
})

test_that("stability() refuses data whose values differ from the selection's, and takes the same data found again", {
  d <- stability_data(n = 30, m = 4)
  Z <- rnorm(30)
  frame <- data.frame(d$frame, g = factor(rep(c("a", "b", "c"), 10)))
  set.seed(1)
  by_formula <- forwardsel(y ~ x1 + x2 + x3 + g, data = frame, covariates = ~ x4, verbose = FALSE, nperm = 19)
  by_tables <- forwardsel(d$y, d$X[, 1:3], covariates = Z, verbose = FALSE, nperm = 19)
  differ <- "'x' was selected from other data than those found here \\(the values of %s differ from those the selection was made from\\)"
  changed <- function(column, rows = 1:30, value = function(v) rev(v)) {
    out <- frame
    out[[column]][rows] <- value(out[[column]][rows])
    out
  }
  cases <- list(
    list(by_formula, list(data = changed("x3")), sprintf(differ, "the candidates")),           # a whole column changed
    list(by_formula, list(data = changed("x1", 7, function(v) v + 1e-12)), sprintf(differ, "the candidates")),  # one cell
    list(by_formula, list(data = changed("y", 2:3)), sprintf(differ, "the response")),
    list(by_formula, list(data = changed("x4")), sprintf(differ, "the covariates")),
    # The same levels on other rows, names and sizes unchanged.
    list(by_formula, list(data = changed("g", 1:6)), sprintf(differ, "the candidates")),
    list(by_tables, list(X = d$X[c(2:1, 3:30), 1:3], Y = rev(d$y)), sprintf(differ, "the response and the candidates")),
    list(by_tables, list(covariates = Z * 2), sprintf(differ, "the covariates")))
  for (case in cases) {
    expect_error(do.call(stability, c(list(case[[1]], B = 2), case[[2]])), case[[3]])
  }
  # The same values found again, in a copy or as a data frame of their own, are the same data.
  copy <- frame
  expect_s3_class(stability(by_formula, B = 2, data = copy), "varsift_stability")
  expect_s3_class(stability(by_tables, B = 2, X = as.data.frame(d$X[, 1:3]), covariates = Z + 0), "varsift_stability")
  # A selection that carries no checksum (made before they were kept) is compared as before.
  old <- by_tables
  attr(old, "checksum") <- NULL
  expect_s3_class(stability(old, B = 2), "varsift_stability")
})

test_that("each task carries only its own resamples' rows", {
  # 200 subsamples of 200 of 400 rows: the row lists of all of them (about 160 kB) are
  # more than the limit on what one future may carry besides its share of the resamples.
  set.seed(1)
  n <- 400
  X <- matrix(rnorm(n * 3), n, 3)
  y <- X[, 1] + rnorm(n)
  sel <- forwardsel(y, X, verbose = FALSE, nperm = 0, globaltest = FALSE)
  old <- options(future.globals.maxSize = 100 * 1024)
  on.exit(options(old))
  st <- with_plan(future::sequential, stability(sel, B = 200, nperm = 0))
  expect_identical(st$successful, 200L)
})

test_that("print, summary, as.data.frame and plot describe the result", {
  d <- stability_data()
  set.seed(1)
  sel <- do.call(forwardsel, c(list(y ~ ., data = d$frame), quiet))
  set.seed(2)
  st <- stability(sel, B = 10)
  expect_output(print(st), "Stability of a forward selection: 10 subsamples of 20 of the 40 rows")
  expect_output(print(st), "Most frequent selected sets")
  expect_output(print(summary(st)), "Inclusion frequency of every candidate")
  frame <- as.data.frame(st)
  expect_named(frame, c("variable", "column", "count", "frequency", "mean_step", "selected", "full_step"))
  expect_identical(nrow(frame), 6L)
  expect_true(all(frame$frequency >= 0 & frame$frequency <= 1))
  # Every column the print uses, against tallies of the resamples' own choices and the
  # selection on all the data.
  counts <- vapply(frame$variable, function(v) sum(vapply(st$resamples$chosen, function(ch) v %in% ch, logical(1))), numeric(1))
  expect_equal(frame$count, unname(counts))
  expect_equal(frame$frequency, frame$count / st$successful)
  expect_identical(frame$full_step, match(frame$variable, sel$variable))
  expect_identical(frame$selected, frame$variable %in% sel$variable)
  expect_identical(frame$column, match(frame$variable, names(d$frame)[-1]))
  expect_identical(rownames(as.data.frame(st, row.names = frame$variable)), frame$variable)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(st), st)
  expect_identical(plot(st, type = "coselection", top = 3), st)
  expect_error(plot(st, type = "network"), "'type'")
  expect_error(plot(st, top = 0), "'top'")
})

test_that("the print of bootstrap samples says that their frequencies are liberal; that of subsamples does not", {
  d <- stability_data()
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  note <- paste0("Bootstrap samples repeat rows, which makes the permutation tests of their selections liberal: ",
                 "variables are chosen more often than in subsamples, noise among them")
  for (resample in c("bootstrap", "subsample")) {
    set.seed(2)
    printed <- capture.output(print(suppressWarnings(stability(sel, B = 4, resample = resample))))
    expect_identical(note %in% printed, resample == "bootstrap", info = resample)
  }
})

test_that("the frequency plot's legend names the bars it draws and the line at one half", {
  # The bars' colours as barplot() drew them, against the legend's fills.
  bar_colours <- function(st) {
    calls <- list()
    graphics_env <- asNamespace("graphics")
    suppressMessages(trace("barplot.default", tracer = substitute(record(col), list(record = function(col) calls <<- c(calls, list(col)))),
                           where = graphics_env, print = FALSE))
    on.exit(suppressMessages(untrace("barplot.default", where = graphics_env)))
    drawing <- drawn(plot(st))
    list(bars = unique(calls[[1]]), legend = drawn_legends(drawing)[[1]],
         lines = unlist(lapply(drawn_calls(drawing, "abline"), function(call) call$args$h)))
  }
  d <- stability_data()
  set.seed(1)
  sel <- do.call(forwardsel, c(list(y ~ ., data = d$frame), quiet))
  set.seed(2)
  mixed <- stability(sel, B = 10)
  # A selection whose variables are the only ones ever chosen: one strong effect, no
  # other candidate.
  set.seed(3)
  strong <- data.frame(y = d$X[, 1] * 3 + rnorm(d$n, sd = 0.3), x1 = d$X[, 1])
  only <- forwardsel(y ~ ., data = strong, nperm = 19, verbose = FALSE)
  set.seed(4)
  alone <- stability(only, B = 5, nperm = 19)
  expect_true(all(as.data.frame(alone)$selected))
  cases <- list(mixed = mixed, alone = alone)
  for (case in names(cases)) {
    st <- cases[[case]]
    shown <- bar_colours(st)
    legend <- shown$legend
    kinds <- c(grey25 = "chosen on all the data", grey80 = "not chosen on all the data")
    expect_identical(legend$legend, c(unname(kinds[shown$bars]), "half of the resamples"), info = case)
    expect_identical(shown$lines, 0.5, info = case)
    expect_identical(legend$lty, c(rep(NA, length(shown$bars)), 3), info = case)
  }
  expect_identical(length(bar_colours(mixed)$bars), 2L)
})

test_that("progress reaches a progressr handler once for each resample, and nothing is shown without one", {
  skip_if_not_installed("progressr")
  # (40 rows: on subsamples of 10 the global test would close the gate, which is warned of.)
  d <- stability_data(n = 40, m = 3)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  updates <- 0L
  withCallingHandlers(stability(sel, B = 7), progression = function(p) {
    if (identical(p$type, "update")) updates <<- updates + 1L
  })
  expect_identical(updates, 7L)
  expect_silent(stability(sel, B = 3))
  # A bar when a handler is enabled.
  expect_output(progressr::with_progress(stability(sel, B = 3), handlers = progressr::handler_txtprogressbar(file = stdout())),
                "100%")
})

test_that("a table's fingerprint does not depend on the threads and tells a changed cell in any of its blocks", {
  set.seed(5)
  Y <- matrix(rnorm(300 * 700), 300)  # 210000 cells: blocks of 65536 words, the last one short
  fingerprint <- function(x, threads) {
    old <- options(varsift.threads = threads)
    on.exit(options(old))
    varsift:::table_fingerprint(x)
  }
  base <- fingerprint(Y, 1L)
  expect_identical(fingerprint(Y, 4L), base)
  expect_identical(fingerprint(as.data.frame(Y), 3L), base)  # the same run of doubles, cut into columns
  for (cell in c(1, 65536, 65537, 131080, length(Y))) {
    changed <- Y
    changed[cell] <- changed[cell] + 1e-13
    expect_false(identical(fingerprint(changed, 4L), base), info = cell)
  }
  whole <- matrix(1:200000, 1000)  # integer cells are read as their doubles
  expect_identical(fingerprint(whole, 1L), fingerprint(whole + 0, 4L))
  expect_false(identical(fingerprint(whole, 2L), fingerprint(whole[, c(2:1, 3:200)], 2L)))
})

# Runs `code` with stability() drawing and running its resamples `size` at a time.
with_chunk <- function(size, code) {
  ns <- asNamespace("varsift")
  old <- get("resample_chunk", envir = ns)
  unlockBinding("resample_chunk", ns)
  on.exit({
    assign("resample_chunk", old, envir = ns)
    lockBinding("resample_chunk", ns)
  })
  assign("resample_chunk", as.integer(size), envir = ns)
  force(code)
}

test_that("resamples drawn in chunks are those drawn all at once: the same rows, streams, frequencies and generator after", {
  d <- stability_data(n = 30, m = 4)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  B <- 7L
  # All B resamples drawn first from R's generator, then one future_lapply() over them:
  # the rows, the stream each resample starts from, and the generator afterwards.
  set.seed(5)
  rows <- lapply(seq_len(B), function(b) sort(sample.int(30, 15)))
  stream <- function(i) .Random.seed
  environment(stream) <- globalenv()
  streams <- future.apply::future_lapply(seq_len(B), stream, future.seed = TRUE)
  after <- .Random.seed
  run <- function() {
    set.seed(5)
    st <- suppressWarnings(stability(sel, B = B))
    list(st = st, after = .Random.seed)
  }
  whole <- with_plan(future::sequential, run())
  expect_identical(whole$st$resamples$rows, rows)
  expect_identical(whole$st$resamples$seeds, streams)
  expect_identical(whole$after, after)
  cases <- list(list(chunk = 1L, plan = "sequential"), list(chunk = 3L, plan = "sequential"),
                list(chunk = 3L, plan = "multisession"), list(chunk = B, plan = "multisession"))
  for (case in cases) {
    label <- sprintf("chunks of %d, %s plan", case$chunk, case$plan)
    chunked <- with_chunk(case$chunk, if (case$plan == "sequential") with_plan(future::sequential, run())
                                      else with_plan(future::multisession, run(), workers = 2))
    expect_identical(chunked$st$resamples$rows, rows, label = label)
    expect_identical(chunked$st$resamples$seeds, streams, label = label)
    expect_identical(chunked$after, after, label = label)
    expect_identical(chunked$st, whole$st, label = label)
  }
})

test_that("B is checked against the memory limit before any resample is drawn", {
  d <- stability_data(n = 30, m = 4)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  cases <- list(
    list(limit = 2^20, B = 2000, resample = "subsample",
         error = "^'B' is too large: 2000 resamples of 15 rows would need about [0-9.]+ MiB of working memory, more than the limit of 1\\.0 MiB; raise the limit with options\\(varsift\\.max\\.memory = bytes\\)"),
    list(limit = 2^20, B = 2000, resample = "bootstrap", error = "^'B' is too large: 2000 resamples of 30 rows would need about"),
    list(limit = 8 * 2^30, B = .Machine$integer.max, resample = "subsample",
         error = "^'B' is too large: 2147483647 resamples of 15 rows would need about [0-9.]+ GiB of working memory, more than the limit of 8\\.0 GiB"))
  for (case in cases) {
    old <- options(varsift.max.memory = case$limit)
    set.seed(2)
    before <- .Random.seed
    expect_error(stability(sel, B = case$B, resample = case$resample), case$error, info = case$B)
    expect_identical(.Random.seed, before, info = case$B)  # nothing drawn
    options(old)
  }
  # Within the limit, the same call runs.
  old <- options(varsift.max.memory = 2^20)
  on.exit(options(old))
  expect_s3_class(suppressWarnings(stability(sel, B = 20)), "varsift_stability")
})

test_that("only the selection's own errors make failed resamples; any other condition reaches the caller", {
  d <- stability_data(n = 30, m = 4)
  set.seed(1)
  sel <- do.call(forwardsel, c(list(d$y, d$X), quiet))
  ns <- asNamespace("varsift")
  # Each case puts its expression at the start of every resample's selection.
  cases <- list(
    list(inject = quote(stop_arg("X", "has a column that this resample left constant")), failed = "'X' has a column that this resample left constant"),
    # (An error of the compiled code, as compiled() raises it.)
    list(inject = quote(stop(structure(class = c("varsift_compiled_error", "error", "condition"),
                                       list(message = "memory ran out", call = NULL)))),
         failed = "memory ran out"),
    list(inject = quote(stop("an error of R's own")), error = "^an error of R's own$"),
    list(inject = quote(stop(structure(class = c("fatal", "error", "condition"), list(message = "an error of another class", call = NULL)))),
         error = "^an error of another class$"),
    list(inject = quote(signalCondition(structure(class = c("note", "condition"), list(message = "a note", call = NULL)))),
         notes = 4L))
  on.exit(suppressMessages(untrace("make_selection", where = ns)))
  for (case in cases) {
    suppressMessages(trace("make_selection", tracer = case$inject, where = ns, print = FALSE))
    notes <- 0L
    set.seed(2)
    outcome <- tryCatch(withCallingHandlers(suppressWarnings(stability(sel, B = 4)), note = function(n) notes <<- notes + 1L),
                        error = function(e) e)
    label <- deparse(case$inject)
    if (!is.null(case$error)) {
      expect_s3_class(outcome, "error")
      expect_match(conditionMessage(outcome), case$error, label = label)
    } else if (!is.null(case$failed)) {
      expect_s3_class(outcome, "varsift_stability")
      expect_identical(outcome$failed, 4L, label = label)
      expect_identical(outcome$failures$message, case$failed, label = label)
    } else {
      expect_s3_class(outcome, "varsift_stability")
      expect_identical(outcome$failed, 0L, label = label)
      # (The sequential plan hands each condition on as it comes and once more with the
      # future's value.)
      expect_gte(notes, case$notes, label = label)
    }
  }
})
