# Where the calling thread's time goes in forwardsel() with its defaults, on all cores:
# for each of the seven cases of bench/defaults.R, the milliseconds of a call spent in
# each compiled routine (the global test, the selection, the preparation of the tables,
# the narrowing of a wide response, the checks and the checksum), the R code around them
# (the glue: arguments, designs, the result), and, for comparison, the time the row
# orders of the global test take to draw alone on the calling thread. Each routine is timed from R around its
# .Call, over a few calls.
#   Rscript --vanilla bench/phases.R [quick]
# (Run from the repository root, with the package installed in build/rlib.)

suppressPackageStartupMessages(library(varsift))
args <- commandArgs(TRUE)
quick <- "quick" %in% args

source("bench/cases.R")

# Every compiled routine's time, summed by name, while `expr` runs; with `shares_of`,
# also the calling thread's shares in the pools' jobs (see below) inside those
# routines, summed as "draws", "items" and "waits".
timed_routines <- function(expr, shares_of = character(0)) {
  ns <- asNamespace("varsift")
  spent <- new.env()
  shares <- c(draws = 0, items = 0, waits = 0)
  original <- get("compiled", ns)
  counted <- function(count) original(ns$C_calling_shares, count)
  timed <- function(routine, ...) {
    name <- deparse(substitute(routine))
    sharing <- name %in% shares_of
    if (sharing) counted(TRUE)
    started <- proc.time()[["elapsed"]]
    on.exit({
      spent[[name]] <- (if (is.null(spent[[name]])) 0 else spent[[name]]) + proc.time()[["elapsed"]] - started
      if (sharing) shares <<- shares + counted(FALSE)
    })
    original(routine, ...)
  }
  unlockBinding("compiled", ns)
  assign("compiled", timed, ns)
  on.exit({
    assign("compiled", original, ns)
    lockBinding("compiled", ns)
  })
  total <- system.time(expr)[["elapsed"]]
  c(total = total, unlist(as.list(spent)), shares)
}

# The milliseconds a call of forwardsel() with its defaults on case `name`, by routine as
# timed_routines() gives them, over a few calls after one untimed.
case_times <- function(name, shares_of = character(0)) {
  d <- default_case_data(name)
  size <- default_cases[[name]]
  calls <- if (name %in% c("C", "G")) 2L else 5L
  run <- function() forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE)
  set.seed(1)
  invisible(run())
  set.seed(1)
  timed_routines(for (i in seq_len(calls)) run(), shares_of) / calls * 1000
}

labels <- c(C_global_test = "global test", C_forward_selection = "selection", C_prepare_tables = "preparation",
            C_row_space = "narrowing", C_global_fit = "global fit", C_fingerprint = "checksum",
            C_non_finite = "checks")
cat("\n== forwardsel() with its defaults on all cores: the calling thread's milliseconds a call, by phase\n")
cat(sprintf("%-3s %8s %s %8s %8s\n", "", "total", paste(sprintf("%11s", labels), collapse = " "), "glue",
            "draws"))
for (name in if (quick) c("S", "A") else names(default_cases)) {
  size <- default_cases[[name]]
  times <- case_times(name)
  # The global test's draws alone: nperm shuffles of n rows, R's sample() indices through
  # the library's copy of R's generator.
  draws <- system.time(varsift:::compiled(varsift:::C_draws, 0L, NULL, rep(as.integer(size$n), size$nperm)))[["elapsed"]] * 1000
  phases <- times[names(labels)]
  phases[is.na(phases)] <- 0
  glue <- times[["total"]] - sum(times[setdiff(names(times), c("total", "draws", "items", "waits"))])
  cat(sprintf("%-3s %8.1f %s %8.1f %8.1f\n", name, times[["total"]], paste(sprintf("%11.1f", phases), collapse = " "),
              glue, draws))
}
cat("(draws: the global test's row orders drawn alone on the calling thread, R's sample() indices; inside the",
    "test they overlap the workers' products)\n")

# Inside the global test and the selection: what the calling thread does in the pools'
# jobs (counted in calls of their own, since the count reads the clock around each item).
both_routines <- c("C_global_test", "C_forward_selection")
cat("\n== inside the global test and the selection, on all cores: the calling thread's milliseconds a call\n")
cat(sprintf("%-3s %8s %8s %8s %8s %8s\n", "", "both", "draws", "items", "waits", "serial"))
for (name in if (quick) c("S", "A") else names(default_cases)) {
  times <- case_times(name, both_routines)
  both <- sum(times[intersect(both_routines, names(times))])
  spent <- times[c("draws", "items", "waits")]
  cat(sprintf("%-3s %8.1f %8.1f %8.1f %8.1f %8.1f\n", name, both, spent[1], spent[2], spent[3], both - sum(spent)))
}
cat("(draws: preparing the items of the permutation tests; items: those the calling thread runs itself,",
    "products and\n the reference's rescoring; waits: for the workers' items; serial: the rest of the two routines,",
    "the steps' scans,\n models and tables between the jobs)\n")
