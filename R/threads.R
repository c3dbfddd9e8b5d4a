# How many threads the compiled code uses. A call's count is its threads argument, else
# R's option varsift.threads; unset, every core this process may run on (its CPU
# affinity), at most OMP_THREAD_LIMIT, and 2 while R CMD check limits the cores. The
# package hands the count to its compiled routines; the library's exported functions
# ask the option themselves. Results never depend on the count.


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
    if (option) stop_input(sprintf("the option varsift.threads %s", rule))
    stop_arg("threads", rule)
  }
  as.integer(threads)
}

# The number of threads a call would use.
thread_count <- function(threads = getOption("varsift.threads")) {
  threads <- check_threads(threads, option = missing(threads))
  if (is.null(threads)) compiled(C_default_threads) else threads
}
