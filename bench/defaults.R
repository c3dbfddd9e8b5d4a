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
child <- function(library, name, threads, globaltest, rounds, out) {
  .libPaths(c(library, .libPaths()))
  suppressPackageStartupMessages(library(varsift))
  d <- default_case_data(name)
  size <- default_cases[[name]]
  times <- numeric(rounds)
  for (r in seq_len(rounds)) {
    set.seed(1)
    times[r] <- system.time(sel <- forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE, globaltest = globaltest,
                                              threads = if (threads > 0) threads))[["elapsed"]]
  }
  steps <- as.data.frame(sel)[c("variable", "R2cum", "adjR2cum", "F", "pvalue")]
  test <- attr(sel, "globaltest")
  saveRDS(list(time = median(times), steps = steps, global = attr(sel, "global")[c("R2", "adjR2", "rank")],
               test = if (!is.null(test)) test[intersect(c("F", "pvalue", "R2"), names(test))], seed = .Random.seed),
          out)
}

if (length(args) >= 1 && args[1] == "child") {
  child(args[2], args[3], as.integer(args[4]), as.logical(args[5]), as.integer(args[6]), args[7])
  quit(save = "no")
}

new_library <- args[1]
old_library <- args[2]
quick <- "quick" %in% args
run_side <- function(library, name, threads, globaltest, rounds) {
  out <- tempfile(fileext = ".rds")
  status <- system2("Rscript", c("--vanilla", "bench/defaults.R", "child", library, name, threads, globaltest, rounds, out))
  if (status != 0 || !file.exists(out)) stop("the ", name, " case did not run with ", library)
  readRDS(out)
}

cat("\n== forwardsel() with its defaults, beside 0.3.0 (seconds, medians; each side in its own processes,",
    "alternating; same: every output identical)\n")
cat(sprintf("%-3s %-9s %-8s %9s %9s %7s %5s\n", "", "global", "threads", "0.3.0", "now", "ratio", "same"))
selected <- if (quick) c("S", "W", "A") else if (length(args) >= 3) strsplit(args[3], ",")[[1]] else names(default_cases)
for (name in selected) {
  big <- name %in% c("C", "G")
  rounds <- if (quick) 1L else if (big) 1L else if (name %in% c("A", "B", "M")) 3L else 11L
  alternations <- if (quick || big) 1L else 3L
  for (globaltest in c(TRUE, FALSE)) {
    for (threads in c(1L, 0L)) {
      if (quick && threads == 1L && name != "S") next
      old <- new <- numeric(alternations)
      same <- TRUE
      for (a in seq_len(alternations)) {
        o <- run_side(old_library, name, threads, globaltest, rounds)
        n <- run_side(new_library, name, threads, globaltest, rounds)
        old[a] <- o$time
        new[a] <- n$time
        same <- same && identical(o[-1], n[-1])
      }
      cat(sprintf("%-3s %-9s %-8s %9.4f %9.4f %7.2f %5s\n", name, if (globaltest) "test" else "none",
                  if (threads == 0L) "all" else threads, median(old), median(new), median(old) / median(new),
                  if (same) "yes" else "NO"))
    }
  }
}
