# Runs fun(input) in a fresh Rscript process that sees this process's library paths, and
# returns its value. The function travels without its environment, so it must be
# self-contained; the process is given `timeout` seconds.
in_fresh_r <- function(fun, input, timeout = 120) {
  dir <- tempfile("fresh-r-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  environment(fun) <- globalenv()
  job <- file.path(dir, "job.rds")
  result <- file.path(dir, "result.rds")
  saveRDS(list(fun = fun, input = input), job)
  script <- file.path(dir, "run.R")
  writeLines(c("args <- commandArgs(TRUE)", "job <- readRDS(args[1])",
               "saveRDS(job$fun(job$input), args[2])"), script)
  output <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(c(script, job, result))),
    stdout = TRUE, stderr = TRUE, timeout = timeout,
    env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))))
  if (!file.exists(result)) stop("the fresh R process gave no result:\n", paste(output, collapse = "\n"))
  readRDS(result)
}
