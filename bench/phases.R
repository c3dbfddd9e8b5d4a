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

# Every compiled routine's time, summed by name, while `expr` runs.
timed_routines <- function(expr) {
  ns <- asNamespace("varsift")
  spent <- new.env()
  original <- get("compiled", ns)
  timed <- function(routine, ...) {
    name <- deparse(substitute(routine))
    started <- proc.time()[["elapsed"]]
    on.exit(spent[[name]] <- (if (is.null(spent[[name]])) 0 else spent[[name]]) + proc.time()[["elapsed"]] - started)
    original(routine, ...)
  }
  unlockBinding("compiled", ns)
  assign("compiled", timed, ns)
  on.exit({
    assign("compiled", original, ns)
    lockBinding("compiled", ns)
  })
  total <- system.time(expr)[["elapsed"]]
  c(total = total, unlist(as.list(spent)))
}

labels <- c(C_global_test = "global test", C_forward_selection = "selection", C_prepare_tables = "preparation",
            C_row_space = "narrowing", C_global_fit = "global fit", C_fingerprint = "checksum",
            C_non_finite = "checks")
cat("\n== forwardsel() with its defaults on all cores: the calling thread's milliseconds a call, by phase\n")
cat(sprintf("%-3s %8s %s %8s %8s\n", "", "total", paste(sprintf("%11s", labels), collapse = " "), "glue",
            "draws"))
for (name in if (quick) c("S", "A") else names(default_cases)) {
  d <- default_case_data(name)
  size <- default_cases[[name]]
  calls <- if (name %in% c("C", "G")) 2L else 5L
  run <- function() forwardsel(d$Y, d$X, nperm = size$nperm, verbose = FALSE)
  set.seed(1)
  invisible(run())
  set.seed(1)
  times <- timed_routines(for (i in seq_len(calls)) run()) / calls * 1000
  # The global test's draws alone: nperm shuffles of n rows, R's sample() indices through
  # the library's copy of R's generator.
  draws <- system.time(varsift:::compiled(varsift:::C_draws, 0L, NULL, rep(as.integer(size$n), size$nperm)))[["elapsed"]] * 1000
  phases <- times[names(labels)]
  phases[is.na(phases)] <- 0
  glue <- times[["total"]] - sum(times[setdiff(names(times), "total")])
  cat(sprintf("%-3s %8.1f %s %8.1f %8.1f\n", name, times[["total"]], paste(sprintf("%11.1f", phases), collapse = " "),
              glue, draws))
}
cat("(draws: the global test's row orders drawn alone on the calling thread, R's sample() indices; inside the",
    "test they overlap the workers' products)\n")
