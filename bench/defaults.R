# forwardsel() as users call it, beside version 0.3.0 installed from git: the seven cases
# with the defaults and with globaltest = FALSE, on one thread and on all, each side in
# processes of its own (both packages are named varsift), alternating round by round so
# that the machine's load weighs on both alike. Prints the median seconds of each side,
# their ratio, and whether every output (steps, statistics, the global test, the
# generator's state after the call) is identical.
#   Rscript bench/defaults.R NEW_LIBRARY OLD_LIBRARY [quick]
# (Run from the repository root; a child mode runs one side: see `child` below.)

args <- commandArgs(TRUE)

source("bench/cases.R")  # default_cases, default_case_data()

# One side: `rounds` calls, their median seconds and the outputs of the last, saved.
# `kind` is "forwardsel" (with globaltest as given), "globaltest", or "library": the
# library's own .C("forwardsel") on the tables that forwardsel() hands it (`rows`, saved
# by the parent), eight steps, timed over batches of calls.
child <- function(library, name, threads, globaltest, rounds, out, kind = "forwardsel", rows_file = "") {
  .libPaths(c(library, .libPaths()))
  suppressPackageStartupMessages(library(varsift))
  d <- default_case_data(name)
  size <- default_cases[[name]]
  threads_arg <- if (threads > 0) threads
  if (kind == "library") {
    rows <- readRDS(rows_file)
    if (threads > 0) options(varsift.threads = threads)
    call <- function() {
      m <- rows$m
      invisible(capture.output(o <- .C("forwardsel", rows$X, rows$Y, as.integer(rows$n), as.integer(m),
        as.integer(rows$p), pvalue = double(m), order = integer(m), Fvalue = double(m), as.integer(size$nperm),
        R2cum = double(m), adjR2cum = double(m), 8L, as.double(2), as.double(2), as.double(0), 0L, as.double(1),
        PACKAGE = "varsift")))
      o[c("pvalue", "order", "Fvalue", "R2cum", "adjR2cum")]
    }
    batch <- 40L
    times <- numeric(rounds)
    for (r in seq_len(rounds)) {
      started <- proc.time()[["elapsed"]]
      for (i in seq_len(batch)) {
        set.seed(i)
        result <- call()
      }
      times[r] <- (proc.time()[["elapsed"]] - started) / batch
    }
    saveRDS(list(time = median(times), result = result, seed = .Random.seed), out)
    return(invisible())
  }
  run <- function() {
    set.seed(1)
    if (kind == "globaltest") globaltest(d$Y, d$X, nperm = size$nperm, threads = threads_arg)
    else forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE, globaltest = globaltest, threads = threads_arg)
  }
  # A short call is timed over a batch of about a fifth of a second: the clock counts
  # milliseconds. (The first call, untimed, sizes the batch.)
  first <- system.time(sel <- run())[["elapsed"]]
  batch <- if (first < 0.05) as.integer(min(50, max(1, round(0.2 / max(first, 0.001))))) else 1L
  times <- numeric(rounds)
  for (r in seq_len(rounds)) {
    times[r] <- system.time(for (i in seq_len(batch)) sel <- run())[["elapsed"]] / batch
  }
  if (kind == "globaltest") {
    saveRDS(list(time = median(times), test = unclass(sel)[c("R2", "F", "pvalue")], seed = .Random.seed), out)
    return(invisible())
  }
  steps <- as.data.frame(sel)[c("variable", "R2cum", "adjR2cum", "F", "pvalue")]
  test <- attr(sel, "globaltest")
  saveRDS(list(time = median(times), steps = steps, global = attr(sel, "global")[c("R2", "adjR2", "rank")],
               test = if (!is.null(test)) test[intersect(c("F", "pvalue", "R2"), names(test))], seed = .Random.seed),
          out)
}

if (length(args) >= 1 && args[1] == "child") {
  child(args[2], args[3], as.integer(args[4]), as.logical(args[5]), as.integer(args[6]), args[7],
        if (length(args) >= 8) args[8] else "forwardsel", if (length(args) >= 9) args[9] else "")
  quit(save = "no")
}

new_library <- args[1]
old_library <- args[2]
quick <- "quick" %in% args
run_side <- function(library, name, threads, globaltest, rounds, kind = "forwardsel", rows_file = "") {
  out <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("--vanilla", "bench/defaults.R", "child", library, name, threads, globaltest, rounds, out,
                                 kind, rows_file))
  if (status != 0 || !file.exists(out)) stop("the ", name, " case did not run with ", library)
  readRDS(out)
}

# Both sides `alternations` times, alternating: the medians, their ratio, and whether
# every output was identical.
compare <- function(name, threads, globaltest, rounds, alternations, kind = "forwardsel", rows_file = "") {
  old <- new <- numeric(alternations)
  same <- TRUE
  for (a in seq_len(alternations)) {
    o <- run_side(old_library, name, threads, globaltest, rounds, kind, rows_file)
    n <- run_side(new_library, name, threads, globaltest, rounds, kind, rows_file)
    old[a] <- o$time
    new[a] <- n$time
    same <- same && identical(o[-1], n[-1])
  }
  list(old = median(old), new = median(new), same = same)
}
show <- function(name, label, threads, r, digits = 5) {
  cat(sprintf(paste0("%-3s %-9s %-8s %9.", digits, "f %9.", digits, "f %7.2f %5s\n"), name, label,
              if (threads == 0L) "all" else threads, r$old, r$new, r$old / r$new, if (r$same) "yes" else "NO"))
}
header <- function() cat(sprintf("%-3s %-9s %-8s %9s %9s %7s %5s\n", "", "", "threads", "0.3.0", "now", "ratio", "same"))

cat("\n== forwardsel() with its defaults, beside 0.3.0 (seconds, medians; each side in its own processes,",
    "alternating; same: every output identical)\n")
header()
results <- list()
selected <- if (quick) c("S", "W", "A") else if (length(args) >= 3) strsplit(args[3], ",")[[1]] else names(default_cases)
for (name in selected) {
  big <- name %in% c("C", "G")
  rounds <- if (quick) 1L else if (big) 1L else if (name %in% c("A", "B", "M")) 3L else 11L
  alternations <- if (quick || big) 1L else 3L
  for (globaltest in c(TRUE, FALSE)) {
    for (threads in c(1L, 0L)) {
      if (quick && threads == 1L && name != "S") next
      r <- compare(name, threads, globaltest, rounds, alternations)
      results[[paste(name, globaltest, threads)]] <- r
      show(name, if (globaltest) "test" else "none", threads, r)
    }
  }
}

cat("\n== this version on all its threads beside one thread (the ratio of the medians above: above 1, all is faster)\n")
for (name in selected)
  for (globaltest in c(TRUE, FALSE)) {
    one <- results[[paste(name, globaltest, 1L)]]
    all <- results[[paste(name, globaltest, 0L)]]
    if (!is.null(one) && !is.null(all))
      cat(sprintf("%-3s %-9s %9.5f %9.5f %7.2f\n", name, if (globaltest) "test" else "none", one$new, all$new,
                  one$new / all$new))
  }

cat("\n== globaltest() alone, beside 0.3.0 (seconds, medians, as above)\n")
header()
for (name in intersect(c("A", "B", "C"), if (quick) "A" else selected)) {
  big <- name == "C"
  for (threads in c(1L, 0L))
    show(name, "global", threads, compare(name, threads, TRUE, if (quick || big) 1L else 3L, if (quick || big) 1L else 3L,
                                        "globaltest"))
}

if ("S" %in% selected) {
  # The tables as forwardsel() hands them to the library (centred, X scaled), saved for
  # both sides.
  suppressPackageStartupMessages(library(varsift, lib.loc = new_library))
  ns <- asNamespace("varsift")
  d <- default_case_data("S")
  tables <- ns$check_tables(d$Y, d$X)
  prep <- ns$prepare_tables(tables, list(centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE, threads = 1L))
  rows_file <- tempfile(fileext = ".rds")
  saveRDS(list(X = as.double(t(prep$X)), Y = as.double(t(prep$Y)), n = d$n, m = prep$m, p = ncol(prep$Y)), rows_file)
  cat("\n== the library's own .C(\"forwardsel\") on S, eight steps, beside 0.3.0's (milliseconds a call, medians",
      "of batches of 40)\n")
  header()
  for (threads in c(1L, 0L)) {
    r <- compare("S", threads, TRUE, if (quick) 3L else 7L, if (quick) 1L else 3L, "library", rows_file)
    r$old <- 1000 * r$old
    r$new <- 1000 * r$new
    show("S", "library", threads, r, digits = 2)
  }
}
