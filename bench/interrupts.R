# How soon an interrupt ends a long call, run by bench/run.sh (make bench):
#   Rscript --vanilla bench/interrupts.R [quick]
# Each measurement starts a child R process (Rscript) of its own, which makes its data,
# records how many threads it has (/proc/self/task), notes when the call starts and runs
# it inside tryCatch(interrupt = ). This process sends the child SIGINT
# (tools::pskill(pid, tools::SIGINT)) t seconds after the call started, and measures
#   returned  the seconds from the signal until the call had returned to R (the child notes
#             the time its interrupt handler ran);
#   threads   the seconds from the signal until the child's thread count was back at its
#             baseline (/proc/<pid>/task, read every 2 ms), which is never before the
#             call returned;
#   CPU       the child's CPU seconds in the half second after the call returned, while it
#             only waits (a thread still at work shows here);
#   MB held   the child's resident memory half a second after the return, less its memory
#             before the call (what a thread still at work still holds), with R's objects
#             of the call collected.
# A case that ended before the signal says so. Linux only (/proc).

args <- commandArgs(TRUE)
quick <- "quick" %in% args
if (!dir.exists("/proc/self/task")) {
  cat("== interrupts: skipped, /proc is needed to count a process's threads\n")
  quit(status = 0)
}
suppressPackageStartupMessages(library(varsift))
threads <- varsift:::thread_count(NULL)

# The cases: data made before the clock runs (R code), the call that is interrupted and
# the seconds after its start at which SIGINT is sent, each time in a child process of
# its own; `threads` sets varsift.threads there. The long phases: the decompositions
# (the reduction of eigenmaps(), the whole one of a dissimilarity response, the
# narrowing of a wide response: one LAPACK call each, waited for), then the preparation,
# the global test and the steps of a wide response, the scans of a large model on one
# thread, and the model with all of many candidates.
interrupt_case <- function(name, times, data, call, threads = NULL) {
  setting <- if (is.null(threads)) "" else sprintf("options(varsift.threads = %d)", threads)
  list(name = name, times = times, make = sprintf("function() {\n%s\n%s\nfunction() %s\n}", setting, data, call))
}
cases_file <- normalizePath("bench/cases.R")  # run from the repository root, as bench/run.sh does
n <- if (quick) list(sites = 2000L, rows = 1500L, wide = 1500L, steps = 2000L, many = 3000L) else
  list(sites = 3000L, rows = 3000L, wide = 3000L, steps = 5000L, many = 6000L)
wide_data <- sprintf(paste("set.seed(3); n <- %d; p <- n + 200L; X <- matrix(rnorm(n * 50), n)",
                           "Y <- X[, 1:5] %%*%% matrix(rnorm(5 * p), 5) + matrix(rnorm(n * p, sd = 3), n)", sep = "\n"),
                     n$wide)
cases <- list(
  interrupt_case(sprintf("eigenmaps() of %d sites", n$sites), c(0.5, 2, 4),
                 sprintf("set.seed(1); xy <- cbind(runif(%d), runif(%d))", n$sites, n$sites), "eigenmaps(xy)"),
  interrupt_case(sprintf("forwardsel() of a dissimilarity response of %d rows", n$rows), c(0.5, 3, 8),
                 sprintf(paste("set.seed(2); n <- %d; X <- matrix(rnorm(n * 10), n)",
                               "d <- dist(X[, 1:3] %%*%% matrix(runif(30), 3) + matrix(rnorm(n * 10), n))", sep = "\n"),
                         n$rows),
                 "forwardsel(d, X, nperm = 99, verbose = FALSE)"),
  interrupt_case(sprintf("forwardsel() of a %d x %d response, 50 candidates", n$wide, n$wide + 200L),
                 c(0.25, 0.5, 1, 1.5, 2, 3, 4, 5, 6, 7, 8),
                 wide_data,
                 "forwardsel(Y, X, nperm = 999, verbose = FALSE)"),
  interrupt_case(sprintf("the same %d x %d response on one thread", n$wide, n$wide + 200L), c(0.5, 4),
                 wide_data,
                 "forwardsel(Y, X, nperm = 999, verbose = FALSE)", threads = 1L),
  interrupt_case(sprintf("forwardsel() of %d rows taking 250 of 400 candidates (50 responses), one thread", n$steps),
                 c(5, 15, 30),
                 sprintf("source('%s'); d <- make_case(%d, 400, 50)", cases_file, n$steps),
                 "forwardsel(d$Y, d$X, nperm = 19, K = 250, alpha = 1, adjR2thresh = Inf, R2more = 0, R2thresh = 1, verbose = FALSE)",
                 threads = 1L),
  interrupt_case(sprintf("forwardsel() of %d rows and %d candidates, one thread", n$many, n$many - 1000L), c(0.5, 1, 5),
                 sprintf("source('%s'); d <- make_case(%d, %d, 10)", cases_file, n$many, n$many - 1000L),
                 "forwardsel(d$Y, d$X, nperm = 99, K = 5, verbose = FALSE)", threads = 1L)
)

child_script <- "
args <- commandArgs(TRUE)
dir <- args[1]
note <- function(name, value) writeLines(as.character(value), file.path(dir, name))
now <- function() format(as.numeric(Sys.time()), digits = 17)
suppressPackageStartupMessages(library(varsift))
call <- eval(parse(text = readLines(file.path(dir, 'case.R'))))()
gc()
note('pid', Sys.getpid())
note('baseline', length(dir('/proc/self/task')))
note('resident', grep('^VmRSS:', readLines('/proc/self/status'), value = TRUE))
note('started', now())
outcome <- tryCatch({ call(); 'finished' }, interrupt = function(e) { note('returned', now()); 'interrupted' })
gc()  # the call's R objects go, so that what stays is what its compiled code holds
if (outcome == 'finished') note('returned', now())
note('outcome', outcome)
while (!file.exists(file.path(dir, 'quit'))) Sys.sleep(0.01)
"

read_number <- function(path) as.numeric(readLines(path, warn = FALSE)[1L])
wait_for <- function(path, seconds) {
  end <- Sys.time() + seconds
  while (!file.exists(path) || !length(readLines(path, warn = FALSE))) {
    if (Sys.time() > end) return(FALSE)
    Sys.sleep(0.002)
  }
  TRUE
}
task_count <- function(pid) length(dir(sprintf("/proc/%d/task", pid)))
cpu_seconds <- function(pid) {
  stat <- readLines(sprintf("/proc/%d/stat", pid), warn = FALSE)
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1L]]
  # utime and stime, fields 14 and 15 of the line, in clock ticks (100 a second on Linux).
  sum(as.numeric(fields[12:13])) / 100
}
kilobytes <- function(line) as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line))
resident_mb <- function(pid) {
  kilobytes(grep("^VmRSS:", readLines(sprintf("/proc/%d/status", pid), warn = FALSE), value = TRUE)) / 1024
}

# Tells the child to quit, and ends it if it has not within a few seconds.
finish <- function(pid, dir) {
  writeLines("quit", file.path(dir, "quit"))
  end <- Sys.time() + 5
  while (dir.exists(sprintf("/proc/%d", pid)) && Sys.time() < end) Sys.sleep(0.01)
  if (dir.exists(sprintf("/proc/%d", pid))) tools::pskill(pid, tools::SIGKILL)
}

measure <- function(case, t) {
  dir <- tempfile("interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  writeLines(case$make, file.path(dir, "case.R"))
  script <- file.path(dir, "child.R")
  writeLines(child_script, script)
  # (A fixed mmap threshold keeps glibc from holding freed blocks, which would count as
  # held here.)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script), shQuote(dir)),
          stdout = FALSE, stderr = file.path(dir, "stderr"), wait = FALSE, env = "MALLOC_MMAP_THRESHOLD_=131072")
  if (!wait_for(file.path(dir, "started"), 300)) stop("the child process did not start its call")
  baseline <- read_number(file.path(dir, "baseline"))
  pid <- as.integer(read_number(file.path(dir, "pid")))
  on.exit(finish(pid, dir), add = TRUE, after = FALSE)
  started <- read_number(file.path(dir, "started"))
  memory_before <- kilobytes(readLines(file.path(dir, "resident"))) / 1024
  Sys.sleep(max(0, started + t - as.numeric(Sys.time())))
  if (file.exists(file.path(dir, "returned"))) return(list(outcome = "finished first"))
  peak_threads <- task_count(pid)
  tools::pskill(pid, tools::SIGINT)
  sent <- as.numeric(Sys.time())
  returned <- back <- cpu <- held <- NA_real_
  while (as.numeric(Sys.time()) - sent < 300 && (is.na(back) || is.na(held))) {
    now <- as.numeric(Sys.time())
    if (is.na(returned) && file.exists(file.path(dir, "returned"))) {
      returned <- now
      cpu <- cpu_seconds(pid)
    }
    if (!is.na(returned) && is.na(back) && task_count(pid) <= baseline) back <- now
    if (!is.na(returned) && is.na(held) && now >= returned + 0.5) {
      cpu <- cpu_seconds(pid) - cpu
      held <- resident_mb(pid) - memory_before
    }
    Sys.sleep(0.002)
  }
  if (!wait_for(file.path(dir, "outcome"), 300)) stop("the child process did not return from its call")
  # The child's own clock of its return, to the signal's.
  list(outcome = readLines(file.path(dir, "outcome")), returned = read_number(file.path(dir, "returned")) - sent,
       threads = back - sent, cpu = cpu, held = held, peak_threads = peak_threads, baseline = baseline)
}

cat(sprintf("== interrupts: SIGINT t seconds into the call, in a child process of its own (%d threads); seconds until\n",
            threads))
cat("   the call returned to R and until the child's thread count was back at its baseline; its CPU seconds and\n")
cat("   the memory it held (MB) in the half second after the return\n")
for (case in cases) {
  cat(sprintf("-- %s\n", case$name))
  cat(sprintf("%8s %12s %10s %10s %8s %9s %15s\n", "t", "outcome", "returned", "threads", "CPU", "MB held",
              "threads at t"))
  for (t in if (quick) case$times[c(TRUE, FALSE)] else case$times) {
    m <- measure(case, t)
    if (!identical(m$outcome, "interrupted")) {
      cat(sprintf("%8.2f %12s\n", t, m$outcome))
      next
    }
    cat(sprintf("%8.2f %12s %10.3f %10.3f %8.2f %9.1f %8d (of %d)\n", t, m$outcome, m$returned, m$threads, m$cpu,
                m$held, m$peak_threads, m$baseline))
  }
}
