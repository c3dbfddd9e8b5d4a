# The settings of a call, checked once and carried as one object from the methods to
# the selection, as glm.control() carries those of glm().

# The settings' defaults, in one table that every settings function reads: a setting a
# call does not give takes its value here, whichever form gave the others (the
# arguments of the table form, the dots of a formula, a selection's call made again).
# The formals of forwardsel(), globaltest() and partition() write the same defaults
# out, so that args() and the help show them; a test ties those and the help's usage to
# this table. K and threads are written as the formals show them: K not given is every
# candidate the preprocessing leaves, and threads not given the option varsift.threads.
setting_defaults <- list(nperm = 999, alpha = 0.05, K = quote(ncol(X)), R2thresh = 0.99, adjR2thresh = "global",
                         R2more = 0.001, dfextra = 0, centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
                         verbose = TRUE, threads = quote(getOption("varsift.threads")), globaltest = TRUE,
                         permutations = NULL, add = "lingoes", test = TRUE,
                         direction = quote(c("forward", "backward", "both")), alpha_out = 0.1,
                         choose = quote(c("adjR2", "pvalue")))

# The settings of forwardsel(), of globaltest() and of partition(), in argument order;
# the formula methods take theirs through their dots.
selection_argument_names <- c("nperm", "alpha", "K", "R2thresh", "adjR2thresh", "R2more", "dfextra",
                              "centerY", "scaleY", "centerX", "scaleX", "verbose", "threads",
                              "globaltest", "permutations", "add", "direction", "alpha_out", "choose")
test_argument_names <- c("nperm", "centerY", "scaleY", "centerX", "scaleX", "threads", "permutations", "add")
partition_setting_names <- c("nperm", "permutations", "add", "test", "alpha", "threads")

# The settings among `names` that a method's `call` (its match.call()) gives, by name,
# with their values in the method's frame `env` (which force_given() has evaluated).
given_settings <- function(call, names, env = parent.frame()) mget(intersect(names(call), names), envir = env)

# The settings among `names`: those `given` (by name) as given, the others' defaults.
with_defaults <- function(given, names) {
  values <- setting_defaults[names]
  values[names(given)] <- given
  values
}

# Checks every setting in argument order and returns them as one list of class
# "varsift_settings", from the settings a call gave (`given`, by name). K is NULL unless
# given (its default is every candidate left after the preprocessing); threads is NULL
# unless given, and then the option varsift.threads holds (it is checked, and named, as
# an option). Whether nperm was given matters to a how() design, whose own count holds
# otherwise.
selection_settings <- function(given = list()) {
  values <- with_defaults(given, selection_argument_names)
  count <- permutation_count(values[["permutations"]], values[["nperm"]], "nperm" %in% names(given))
  nperm <- count$nperm
  nperm_given <- count$nperm_given
  permutations <- count$permutations
  alpha <- check_number(values[["alpha"]], "alpha", 0, 1)
  K_given <- "K" %in% names(given)
  K <- if (K_given) check_count(values[["K"]], "K", 1L)
  R2thresh <- check_number(values[["R2thresh"]], "R2thresh", 0)
  adjR2thresh <- values[["adjR2thresh"]]
  global <- identical(adjR2thresh, "global")
  if (!global && !(is_single_number(adjR2thresh) && adjR2thresh >= 0)) {
    stop_arg("adjR2thresh", sprintf("must be \"global\" or a single number >= 0, not %s",
                                    describe_value(adjR2thresh)))
  }
  R2more <- check_number(values[["R2more"]], "R2more", 0)
  dfextra <- check_count(values[["dfextra"]], "dfextra", 0L)
  flags <- values[c("centerY", "scaleY", "centerX", "scaleX", "verbose", "globaltest")]
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  threads_given <- "threads" %in% names(given)
  threads <- settings_threads(values[["threads"]], threads_given)
  direction <- check_choice(default_value(values[["direction"]]), "direction", c("forward", "backward", "both"))
  alpha_out <- check_number(values[["alpha_out"]], "alpha_out", 0, 1)
  # A term that enters at alpha and leaves above alpha_out below it would come and go
  # for ever.
  if (direction != "forward" && alpha_out < alpha) {
    stop_arg("alpha_out", sprintf("must be at least alpha (%s) in the %s direction, not %s", format(alpha), direction,
                                  format(alpha_out)))
  }
  choose <- check_choice(default_value(values[["choose"]]), "choose", c("adjR2", "pvalue"))
  structure(c(list(nperm = nperm, nperm_given = nperm_given, alpha = alpha, K = K,
                   R2thresh = R2thresh, adjR2thresh = if (global) "global" else as.double(adjR2thresh),
                   global = global, R2more = R2more, dfextra = dfextra),
              flags,
              list(threads = threads, threads_given = threads_given, permutations = check_permutations(permutations),
                   add = check_add(values[["add"]]), direction = direction, alpha_out = alpha_out, choose = choose)),
            class = "varsift_settings")
}

# A default of the table that is written as the call of its choices (c("forward",
# ...)): its value, the vector of the choices.
default_value <- function(value) if (is.call(value) && identical(value[[1L]], as.name("c"))) eval(value, baseenv()) else value

# The settings of globaltest(): the count of permutations, the preprocessing and the
# threads.
test_settings <- function(given = list()) {
  values <- with_defaults(given, test_argument_names)
  count <- permutation_count(values[["permutations"]], values[["nperm"]], "nperm" %in% names(given))
  nperm <- count$nperm
  nperm_given <- count$nperm_given
  permutations <- count$permutations
  flags <- values[c("centerY", "scaleY", "centerX", "scaleX")]
  for (arg in names(flags)) check_flag(flags[[arg]], arg)
  threads_given <- "threads" %in% names(given)
  threads <- settings_threads(values[["threads"]], threads_given)
  structure(c(list(nperm = nperm, nperm_given = nperm_given), flags,
              list(threads = threads, threads_given = threads_given, permutations = check_permutations(permutations),
                   add = check_add(values[["add"]]))),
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
# test_settings()) from its dots, each evaluated on its own (dot_values()). A setting
# given twice is refused as R refuses an argument matched twice.
dot_settings <- function(settings, names, ...) {
  values <- dot_values(names, ...)
  repeated <- intersect(names(setting_defaults), names[duplicated(names)])
  if (length(repeated)) {
    stop_input(sprintf("formal argument \"%s\" matched by multiple actual arguments", repeated[1L]))
  }
  settings(values)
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
