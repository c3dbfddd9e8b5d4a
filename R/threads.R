# How many threads the compiled code uses. The library asks R's option
# varsift.threads at the start of each call; unset, it uses every core this process
# may run on (its CPU affinity), at most OMP_THREAD_LIMIT, and 2 while R CMD check
# limits the cores. Results never depend on the count.


# NULL (the library's default) or a whole number from 1 to the largest count the
# library accepts; `option` says
# that the value came from the option varsift.threads, which the error then names.
check_threads <- function(threads, option = FALSE) {
  if (is.null(threads)) return(NULL)
  ok <- is_single_number(threads) && is.finite(threads) && threads == round(threads) &&
    threads >= 1 && threads <= library_constants()$max_threads
  if (!ok) {
    rule <- sprintf("must be NULL or a single whole number from 1 to %d, not %s", library_constants()$max_threads,
                    describe_value(threads))
    if (option) stop(sprintf("the option varsift.threads %s", rule), call. = FALSE)
    stop_arg("threads", rule)
  }
  as.integer(threads)
}

# The number of threads a call would use.
thread_count <- function(threads = getOption("varsift.threads")) {
  threads <- check_threads(threads, option = missing(threads))
  if (is.null(threads)) compiled(C_default_threads) else threads
}

# Evaluates expr with varsift.threads set to `threads` (NULL leaves it as it is), and
# puts the option back on every way out.
with_threads <- function(threads, expr) {
  if (is.null(threads)) return(expr)
  old <- options(varsift.threads = threads)
  on.exit(options(old))
  expr
}
