# The cases of the work on speed beside the version before it (BEFORE_SPEED_V, installed
# from git by bench/run.sh), each side in processes of its own (both packages are named
# varsift), the sides alternating so that the machine's load weighs on both alike:
#   P  globaltest(), n = 2000, m = 50, p = 4000, nperm = 199 (a wide response)
#   X  forwardsel(globaltest = FALSE), n = 3000, m = 2000, p = 20, nperm = 99
#   D  forwardsel() with its defaults, n = 2000, m = 400, p = 100, nperm = 999
#   S  forwardsel() with its defaults, n = 200, m = 50, p = 20, nperm = 199
#   W  forwardsel() with its defaults, n = 100, m = 30, p = 2000, nperm = 99
#   N  forwardsel() with its defaults, n = 20000, m = 100, p = 20, nperm = 99
#   E  eigenmaps() of 2000 irregular sites
#   stability() (B = 20) and partition() (three sets) of case S's tables
# on one thread, the default thread count and two threads, and with the default under
# `taskset -c 0,1` (what a two-core machine gets) when the machine has more cores and
# taskset is there. Prints for each the best seconds of the rounds on each side, their
# ratio and the target, whether every output is identical() (else, for the cases whose
# method changed on purpose, whether the selections and p-values are the same, and the
# largest relative difference of the rest), and the case's arithmetic minimum: the
# multiply-adds (or bytes read) that its method cannot avoid, counted below, over the
# roof that bench/roofs.cpp measures in the same run on as many threads; then the memory
# peak of P on each side.
#   Rscript bench/speed.R NEW_LIBRARY OLD_LIBRARY ROOF_PROGRAM [CASES] [quick]
# (CASES: names separated by commas, "memory" for the peak of P alone; all by default.)
# (Run from the repository root; a child mode runs one side: see `child` below.)

args <- commandArgs(TRUE)

source("bench/cases.R")  # make_case()

cases <- list(
  P = list(kind = "globaltest", n = 2000, m = 50, p = 4000, nperm = 199, target = 5, within = 2),
  X = list(kind = "none", n = 3000, m = 2000, p = 20, nperm = 99, target = 2, within = 2),
  D = list(kind = "defaults", n = 2000, m = 400, p = 100, nperm = 999, target = 1.4, within = 2),
  S = list(kind = "defaults", n = 200, m = 50, p = 20, nperm = 199, target = 1.5, within = 8),
  W = list(kind = "defaults", n = 100, m = 30, p = 2000, nperm = 99, target = 1.5, within = 8),
  N = list(kind = "defaults", n = 20000, m = 100, p = 20, nperm = 99, target = 1.3, within = 2),
  E = list(kind = "eigenmaps", n = 2000, target = 1.5, within = 2),
  stability = list(kind = "stability", n = 200, m = 50, p = 20, nperm = 199, B = 20),
  partition = list(kind = "partition", n = 200, m = 50, p = 20, nperm = 199)
)

# The sites of case E: irregular, in the unit square.
sites <- function(n) {
  set.seed(9)
  cbind(x = runif(n), y = runif(n))
}

# ---------------------------------------------------------------- one side

# `rounds` timed calls (a short call timed over a batch of about a fifth of a second),
# their best seconds, the outputs of the last, and with `memory` the peak of the
# process's resident memory during the first call above what it held before it, saved.
child <- function(library, name, threads, rounds, memory, out) {
  .libPaths(c(library, .libPaths()))
  suppressPackageStartupMessages(library(varsift))
  size <- cases[[name]]
  threads_arg <- if (threads > 0) threads
  d <- if (size$kind == "eigenmaps") list(xy = sites(size$n)) else make_case(size$n, size$m, size$p)
  run <- switch(size$kind,
    globaltest = function() globaltest(d$Y, d$X, nperm = size$nperm, threads = threads_arg),
    none = function() forwardsel(d$Y, d$X, nperm = size$nperm, globaltest = FALSE, verbose = FALSE,
                                 threads = threads_arg),
    defaults = function() forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE, threads = threads_arg),
    eigenmaps = function() {
      if (threads > 0) options(varsift.threads = threads)
      eigenmaps(d$xy)
    },
    stability = function() stability(forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE, threads = threads_arg),
                                     B = size$B),
    partition = function() partition(d$Y, a = d$X[, 1:10], b = d$X[, 11:20], c = d$X[, 21:30], nperm = size$nperm,
                                     threads = threads_arg))
  status <- function(field) {
    lines <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
    kb <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(paste0("^", field, ":"), lines, value = TRUE)))
    if (length(kb) == 1) kb / 1024 else NA_real_
  }
  # (The peak is set back to what the process holds now, where the system allows it.)
  gc()
  if (memory) try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
  before <- status("VmRSS")
  set.seed(1)
  first <- system.time(result <- run())[["elapsed"]]
  peak <- if (memory) status("VmHWM") - before else NA_real_
  batch <- if (first < 0.05) as.integer(min(100, max(1, round(0.2 / max(first, 0.001))))) else 1L
  times <- numeric(rounds)
  for (r in seq_len(rounds)) {
    times[r] <- system.time(for (i in seq_len(batch)) {
      set.seed(1)
      result <- run()
    })[["elapsed"]] / batch
  }
  saveRDS(list(time = if (rounds > 0) min(times) else first, peak = peak, output = outputs(size$kind, result), seed = .Random.seed), out)
}

# What a call gives, as it can be compared across processes: a selection's steps, its
# model with all of X and its global test; a test's statistics; the maps and their
# eigenvalues; stability()'s and partition()'s tables.
outputs <- function(kind, result) {
  if (kind == "eigenmaps") return(list(maps = matrix(as.double(result), nrow(result)), values = attr(result, "values")))
  if (kind %in% c("stability", "partition")) {
    plain <- unclass(result)
    plain$call <- NULL
    return(rapply(plain, function(x) if (is.environment(x) || is.function(x)) NULL else x, how = "replace"))
  }
  if (kind == "globaltest") return(unclass(result)[intersect(c("R2", "F", "pvalue", "rank", "df2"), names(result))])
  steps <- as.data.frame(result)[c("variable", "R2cum", "adjR2cum", "F", "pvalue")]
  test <- attr(result, "globaltest")
  list(steps = steps, global = attr(result, "global")[c("R2", "adjR2", "rank")],
       test = if (!is.null(test)) test[intersect(c("F", "pvalue", "R2"), names(test))])
}

if (length(args) >= 1 && args[1] == "child") {
  child(args[2], args[3], as.integer(args[4]), as.integer(args[5]), as.logical(args[6]), args[7])
  quit(save = "no")
}

# ---------------------------------------------------------------- both sides

new_library <- args[1]
old_library <- args[2]
roof_program <- args[3]
quick <- "quick" %in% args
cores <- {
  suppressPackageStartupMessages(library(varsift, lib.loc = new_library))
  varsift:::thread_count(NULL)
}
two_cores <- cores > 2 && nzchar(Sys.which("taskset"))

run_side <- function(library, name, threads, rounds, memory = FALSE, pinned = FALSE) {
  out <- tempfile(fileext = ".rds")
  command <- c("--vanilla", "bench/speed.R", "child", library, name, threads, rounds, memory, out)
  status <- if (pinned) system2("taskset", c("-c", "0,1", "Rscript", command)) else system2("Rscript", command)
  if (status != 0 || !file.exists(out)) stop("the ", name, " case did not run with ", library)
  readRDS(out)
}

# Whether two outputs agree: identical, or (the method changed on purpose) the same
# selections and p-values, with the largest relative difference of the other numbers;
# the maps of E span the same space (the largest residual of the new maps on the old).
agreement <- function(kind, old, new) {
  if (identical(old, new)) return("identical")
  if (kind == "eigenmaps") {
    a <- old$maps
    b <- new$maps
    if (ncol(a) != ncol(b)) return(sprintf("DIFFERENT: %d maps against %d", ncol(b), ncol(a)))
    residual <- max(abs(qr.resid(qr(a), b))) / max(abs(b))
    return(sprintf("%d maps, same space (residual %.1e)", ncol(b), residual))
  }
  numbers <- function(x) unlist(rapply(x, function(v) if (is.numeric(v)) as.numeric(v) else NULL, how = "unlist"))
  same_choice <- if (kind == "globaltest") identical(old$pvalue, new$pvalue) && identical(old$rank, new$rank)
    else if (kind %in% c("stability", "partition")) FALSE
    else identical(old$steps$variable, new$steps$variable) && identical(old$steps$pvalue, new$steps$pvalue) &&
      identical(old$test$pvalue, new$test$pvalue)
  a <- numbers(old)
  b <- numbers(new)
  difference <- if (length(a) == length(b)) max(c(0, abs(a - b) / pmax(abs(a), .Machine$double.xmin)), na.rm = TRUE)
    else NA_real_
  if (kind %in% c("stability", "partition"))
    return(sprintf("not identical (parts only one side has: %s), largest relative difference %.1e",
                   paste(c(setdiff(names(new), names(old)), setdiff(names(old), names(new))), collapse = ", "),
                   difference))
  sprintf("%s, largest relative difference %.1e",
          if (same_choice) "same selections and p-values" else "DIFFERENT", difference)
}

# The multiply-adds and bytes read that each case's arithmetic cannot avoid: the products
# of the permutations with the fit's basis (rank columns against the response, or its
# coordinates when it is wider than it has rows), the cross-products and decomposition of
# the model with all of X, the steps' products (each step's permutations against a basis
# of that step's width), and for E the reduction of the n x n matrix to tridiagonal form
# and the back transformation of the maps kept. The bytes: a permutation reads the basis
# rows it gathers once.
minimum <- function(name, steps, maps) {
  size <- cases[[name]]
  n <- size$n
  if (name == "E") return(list(madds = 2 / 3 * n^3 + 2 * n^2 * maps, bytes = 0))
  m <- size$m
  p <- size$p
  perms <- size$nperm + 1
  wide <- min(p, n - 1)
  narrowing <- if (p >= n) n^2 * p / 2 + n^3 / 3 else 0
  global_test <- if (size$kind %in% c("globaltest", "defaults")) perms * n * min(m, n - 1) * wide else 0
  fit <- if (size$kind == "globaltest") n * m^2 / 2 + m^3 / 3 else n * m^2 / 2 + m^3 / 3 + n * m * wide
  stepwise <- if (size$kind == "globaltest") 0 else n * m * wide + perms * n * wide * sum(seq_len(max(steps, 1)))
  bytes <- perms * n * 8 * (if (size$kind %in% c("globaltest", "defaults")) min(m, wide) else 0)
  list(madds = narrowing + global_test + fit + stepwise, bytes = bytes)
}

roofs <- local({
  cache <- list()
  function(threads, pinned = FALSE) {
    key <- paste(threads, pinned)
    if (is.null(cache[[key]])) {
      lines <- if (pinned) system2("taskset", c("-c", "0,1", roof_program, threads), stdout = TRUE)
        else system2(roof_program, threads, stdout = TRUE)
      values <- as.numeric(sub("^[a-z]+[0-9]+ ", "", lines))
      cache[[key]] <<- list(fma = values[2] * 1e9, read = values[3] * 1e9)
    }
    cache[[key]]
  }
})

settings <- list(list(label = "1", threads = 1L, pinned = FALSE), list(label = "default", threads = 0L, pinned = FALSE),
                 list(label = "2", threads = 2L, pinned = FALSE))
if (two_cores) settings <- c(settings, list(list(label = "2 cores", threads = 0L, pinned = TRUE)))

cat("\n== the cases of the work on speed beside the version before it (best seconds of", if (quick) "one round"
    else "the rounds", "on each side, in processes of their own, alternating;", cores, "threads by default)\n")
cat(sprintf("%-9s %-8s %10s %10s %7s %7s %10s %8s  %s\n", "case", "threads", "before", "after", "ratio", "target",
            "minimum", "x min", "outputs"))
selected <- if (length(args) >= 4 && !args[4] %in% "quick") strsplit(args[4], ",")[[1]] else names(cases)
for (name in intersect(selected, names(cases))) {
  size <- cases[[name]]
  heavy <- name %in% c("P", "D", "N")
  for (setting in settings) {
    if (quick && setting$label == "2" && name != "S") next
    if (quick && heavy && setting$label == "1") next
    rounds <- if (quick || heavy) 1L else 3L
    alternations <- if (quick) 1L else if (heavy) 2L else 3L
    old <- new <- Inf
    for (a in seq_len(alternations)) {
      o <- run_side(old_library, name, setting$threads, rounds, pinned = setting$pinned)
      w <- run_side(new_library, name, setting$threads, rounds, pinned = setting$pinned)
      old <- min(old, o$time)
      new <- min(new, w$time)
    }
    agreed <- agreement(size$kind, o$output, w$output)
    floor <- ""
    if (!is.null(size$within)) {
      steps <- if (!is.null(w$output$steps)) nrow(w$output$steps) else 0
      maps <- if (!is.null(w$output$maps)) ncol(w$output$maps) else 0
      need <- minimum(name, steps, maps)
      threads <- if (setting$pinned) 2L else if (setting$threads == 0L) cores else setting$threads
      roof <- roofs(threads, setting$pinned)
      least <- max(need$madds / roof$fma, need$bytes / roof$read)
      floor <- sprintf("%10.5f %8.2f", least, new / least)
    } else {
      floor <- sprintf("%10s %8s", "", "")
    }
    target <- if (!is.null(size$target) && setting$label == "default") sprintf(">=%.1f", size$target) else ""
    cat(sprintf("%-9s %-8s %10.5f %10.5f %7.2f %7s %s  %s\n", name, setting$label, old, new, old / new, target,
                floor, agreed))
  }
}
cat("(target: the ratio to reach on the default thread count; within 2x of the minimum, S and W within 8x;",
    "the roofs:", sprintf("%.0f G multiply-adds a second and %.0f GB/s read on one thread, %.0f and %.0f on %d",
                          roofs(1L)$fma / 1e9, roofs(1L)$read / 1e9, roofs(cores)$fma / 1e9, roofs(cores)$read / 1e9,
                          cores), ")\n")

if (any(c("P", "memory") %in% selected)) {
  cat("\n== the memory peak of case P (resident memory added during the call, MB; default thread count)\n")
  o <- run_side(old_library, "P", 0L, 0L, memory = TRUE)
  w <- run_side(new_library, "P", 0L, 0L, memory = TRUE)
  cat(sprintf("before %.1f MB, after %.1f MB (the response itself: %.1f MB)\n", o$peak, w$peak,
              cases$P$n * cases$P$p * 8 / 2^20))
}
