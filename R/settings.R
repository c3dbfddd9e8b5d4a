# The settings of a call, checked once and carried as one object from the methods to
# the selection, as glm.control() carries those of glm().

# The arguments of forwardsel() besides the data, with their defaults; the formula
# method takes the same through its dots.
selection_argument_names <- c("nperm", "alpha", "K", "R2thresh", "adjR2thresh", "R2more", "dfextra",
                              "centerY", "scaleY", "centerX", "scaleX", "verbose", "threads",
                              "globaltest", "permutations", "add")
test_argument_names <- c("nperm", "centerY", "scaleY", "centerX", "scaleX", "threads", "permutations", "add")

# Checks every setting in argument order and returns them as one list of class
# "varsift_settings". K is NULL unless given (its default is every candidate left after
# the preprocessing); threads is NULL unless given, and then the option varsift.threads
# holds (it is checked, and named, as an option). Whether nperm was given matters to a
# how() design, whose own count holds otherwise.
selection_settings <- function(nperm = 999, alpha = 0.05, K = NULL, R2thresh = 0.99,
                               adjR2thresh = "global", R2more = 0.001, dfextra = 0,
                               centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                               verbose = TRUE, threads = NULL, globaltest = TRUE,
                               permutations = NULL, add = "lingoes",
                               K_given = !missing(K), threads_given = !missing(threads),
                               nperm_given = !missing(nperm)) {
  count <- permutation_count(permutations, nperm, nperm_given)
  nperm <- count$nperm
  nperm_given <- count$nperm_given
  permutations <- count$permutations
  alpha <- check_number(alpha, "alpha", 0, 1)
  if (K_given) K <- check_count(K, "K", 1L)
  R2thresh <- check_number(R2thresh, "R2thresh", 0)
  global <- identical(adjR2thresh, "global")
  if (!global && !(is_single_number(adjR2thresh) && adjR2thresh >= 0)) {
    stop_arg("adjR2thresh", sprintf("must be \"global\" or a single number >= 0, not %s",
                                    describe_value(adjR2thresh)))
  }
  R2more <- check_number(R2more, "R2more", 0)
  dfextra <- check_count(dfextra, "dfextra", 0L)
  flags <- list(centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX,
                verbose = verbose, globaltest = globaltest)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  threads <- settings_threads(threads, threads_given)
  structure(c(list(nperm = nperm, nperm_given = nperm_given, alpha = alpha, K = if (K_given) K,
                   R2thresh = R2thresh, adjR2thresh = if (global) "global" else as.double(adjR2thresh),
                   global = global, R2more = R2more, dfextra = dfextra),
              flags,
              list(threads = threads, threads_given = threads_given, permutations = check_permutations(permutations),
                   add = check_add(add))),
            class = "varsift_settings")
}

# The settings of globaltest(): the count of permutations, the preprocessing and the
# threads.
test_settings <- function(nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                          threads = NULL, permutations = NULL, add = "lingoes",
                          threads_given = !missing(threads), nperm_given = !missing(nperm)) {
  count <- permutation_count(permutations, nperm, nperm_given)
  nperm <- count$nperm
  nperm_given <- count$nperm_given
  permutations <- count$permutations
  flags <- list(centerY = centerY, scaleY = scaleY, centerX = centerX, scaleX = scaleX)
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  threads <- settings_threads(threads, threads_given)
  structure(c(list(nperm = nperm, nperm_given = nperm_given), flags,
              list(threads = threads, threads_given = threads_given, permutations = check_permutations(permutations),
                   add = check_add(add))),
            class = "varsift_settings")
}

# nperm checked, and permutations = <a whole number> read as vegan reads it: that many
# free permutations (permutations = 999 is nperm = 999), an error beside an nperm that
# differs.
permutation_count <- function(permutations, nperm, nperm_given) {
  nperm <- check_count(nperm, "nperm", 0L)
  if (!(is.numeric(permutations) && length(permutations) == 1L && is.null(dim(permutations)) && !is.object(permutations))) {
    return(list(nperm = nperm, nperm_given = nperm_given, permutations = permutations))
  }
  count <- check_count(permutations, "permutations", 0L)
  if (nperm_given && nperm != count) {
    stop_arg("permutations", sprintf("asks for %s, but nperm = %d asks for %s: give one of them",
                                     plural(count, "permutation"), nperm, plural(nperm, "permutation")))
  }
  list(nperm = count, nperm_given = TRUE, permutations = NULL)
}

# The thread count of a call, decided here once: the argument when given, else the
# option (NULL: every core the process may use). Only the memory limit may lower it
# later (check_memory()); the compiled routines are handed the count as an argument.
settings_threads <- function(threads, given) {
  if (given) thread_count(check_threads(threads)) else thread_count()
}

# The settings that dfextra and the covariates leave room for, once the rows are known.
check_room <- function(settings, n) {
  dfextra <- settings$dfextra
  if (dfextra > 0L && dfextra > n - 3L) {
    stop_arg("dfextra", sprintf("must leave residual degrees of freedom: with %d rows it can be at most %d, not %d",
                                n, max(n - 3L, 0L), dfextra))
  }
  invisible(settings)
}

# The settings of a formula method, made by `settings` (selection_settings() or
# test_settings()) from its dots, each evaluated on its own (dot_values()), with what
# the call gave among them.
dot_settings <- function(settings, names, ...) {
  values <- dot_values(names, ...)
  given <- list(K_given = "K" %in% names, threads_given = "threads" %in% names, nperm_given = "nperm" %in% names)
  do.call(settings, c(values, given[intersect(names(given), names(formals(settings)))]))
}

# The arguments of a formula method's dots, checked by name before any is evaluated: a
# name the method does not take is an error that shows the names, not the values.
check_dot_names <- function(dots, allowed) {
  given <- names(dots)
  if (is.null(given)) given <- character(length(dots))
  unknown <- !(given %in% allowed)
  if (any(unknown)) {
    shown <- given[unknown]
    shown[shown == ""] <- "(unnamed)"
    stop_input(sprintf("unused argument%s: %s", if (length(shown) == 1L) "" else "s", paste(shown, collapse = ", ")))
  }
}
