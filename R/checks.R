# Argument checks shared by forwardsel() and globaltest(). Each stops with a message
# that names the argument and shows the value that is wrong; none ends with a period.

# A short description of a value for an error message: the value itself when it is a
# single atomic element, otherwise its class and length.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.atomic(x) && length(x) == 1L && is.null(dim(x))) {
    if (is.character(x) && !is.na(x)) return(sprintf("\"%s\"", x))
    if (is.factor(x)) return(sprintf("the factor level \"%s\"", as.character(x)))
    return(format(x, digits = 15))
  }
  if (length(x) == 0L) return(sprintf("an empty %s", class(x)[1L]))
  dims <- dim(x)
  if (!is.null(dims) && length(dims) != 2L && !is.data.frame(x)) {
    return(sprintf("%s %d-dimensional %s", if (length(dims) %in% c(8L, 11L, 18L)) "an" else "a", length(dims),
                   if (inherits(x, "table")) "table" else paste(typeof(x), "array")))
  }
  sprintf("%s %s of length %d", indefinite_article(class(x)[1L]), class(x)[1L], length(x))
}

# "a" or "an" before a word, by its first letter.
indefinite_article <- function(word) if (grepl("^[aeiouAEIOU]", word)) "an" else "a"

# The package's errors about the input of a call: an argument that is wrong ("'alpha'
# must ..."), an unused argument, an option. They carry the class "varsift_error", which
# on_behalf_of() gives the user's call (forwardsel(...)), so that R shows them under the
# call the user made rather than under whichever internal function found them.
stop_input <- function(message) {
  stop(errorCondition(message, class = c("varsift_error", "simpleError")))
}

stop_arg <- function(arg, ...) {
  stop_input(sprintf("'%s' %s", arg, paste0(...)))
}

# Evaluates the arguments `names` that the call of the calling function gave, so that one
# that cannot be evaluated (an object not found) is an error naming it, rather than one
# of the function that happens to read it first. The values stay in their promises.
force_given <- function(names, env = parent.frame()) {
  for (name in names) {
    tryCatch(eval(as.name(name), env), error = function(e) {
      if (inherits(e, "varsift_error")) stop(e)
      stop_arg(name, sprintf("cannot be evaluated: %s", conditionMessage(e)))
    })
  }
  invisible()
}

# The values of a method's dots, named by `names` (their names in the call), each
# evaluated on its own so that one that cannot be is an error naming it.
dot_values <- function(names, ...) {
  values <- vector("list", length(names))
  for (i in seq_along(names)) {
    values[i] <- list(tryCatch(...elt(i), error = function(e) {
      if (inherits(e, "varsift_error")) stop(e)
      if (is.na(names[i]) || names[i] == "") {
        stop_arg("...", sprintf("cannot be evaluated: its argument %d gives \"%s\"", i, conditionMessage(e)))
      }
      stop_arg(names[i], sprintf("cannot be evaluated: %s", conditionMessage(e)))
    }))
  }
  names(values) <- names
  values
}

is_single_number <- function(x) {
  is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x)
}

# Whether x is a count the library can take as a 32-bit int: a finite whole number from
# `lower` to the largest int.
is_count <- function(x, lower) {
  is_single_number(x) && is.finite(x) && x == round(x) && x >= lower && x <= .Machine$integer.max
}

# A count handed to the library: an error naming `arg` unless is_count().
check_count <- function(x, arg, lower) {
  if (!is_count(x, lower)) {
    stop_arg(arg, sprintf("must be a single whole number from %d to %d, not %s",
                          lower, .Machine$integer.max, describe_value(x)))
  }
  as.integer(x)
}

# A single number in [lower, upper]; infinite values are allowed when the range holds
# them (a threshold of Inf turns its rule off).
check_number <- function(x, arg, lower, upper = Inf) {
  ok <- is_single_number(x) && x >= lower && x <= upper
  if (!ok) {
    range <- if (is.finite(upper)) sprintf("between %s and %s", lower, upper)
             else sprintf(">= %s", lower)
    stop_arg(arg, sprintf("must be a single number %s, not %s", range, describe_value(x)))
  }
  as.double(x)
}

check_flag <- function(x, arg) {
  if (!(is.logical(x) && length(x) == 1L && !is.na(x))) {
    stop_arg(arg, sprintf("must be TRUE or FALSE, not %s", describe_value(x)))
  }
  x
}

# Turns a numeric vector, matrix or data frame into a double matrix, or stops with a
# message that says what is wrong with it. Returns the matrix (a double matrix is used
# as it is, not copied) and its column names; `prefix` makes up the names of unnamed
# columns (X1, X2, ...), and without one a table that has no names gets none (the
# response's names are never shown: making up 20000 of them costs milliseconds).
# Eigenvector maps (eigenmaps()) are read as their plain matrix.
check_table <- function(x, arg, prefix, na_hint = TRUE) {
  x <- numeric_table(x)
  if (is.data.frame(x)) {
    numeric_col <- vapply(x, function(col) is.numeric(col) && !is.object(col) &&
                            is.null(dim(col)), logical(1))
    if (!all(numeric_col)) {
      bad <- names(x)[!numeric_col]
      kinds <- vapply(x[!numeric_col], function(col) class(col)[1L], character(1))
      stop_arg(arg, sprintf("must have numeric columns only, but %s",
                            paste(sprintf("column '%s' is %s", bad, kinds), collapse = ", ")))
    }
    names_in <- names(x)
    x <- matrix(as.double(unlist(x, use.names = FALSE)), nrow = nrow(x), ncol = ncol(x))
  } else if (is.numeric(x) && !is.object(x) && (is.null(dim(x)) || length(dim(x)) == 2L)) {
    if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
    names_in <- colnames(x)
    if (!is.double(x)) x <- matrix(as.double(x), nrow = nrow(x), ncol = ncol(x))
  } else {
    what <- if (is.matrix(x)) sprintf("a %s matrix", typeof(x)) else describe_value(x)
    stop_arg(arg, sprintf("must be a numeric vector, matrix or data frame, not %s", what))
  }
  if (nrow(x) == 0L || ncol(x) == 0L) {
    stop_arg(arg, sprintf("is empty: it has %d rows and %d columns", nrow(x), ncol(x)))
  }
  bad <- compiled(C_non_finite, x)
  if (bad[1L] > 0) {
    first <- arrayInd(bad[2L] + 1, dim(x))
    # Missing values have a remedy; infinite ones do not.
    hint <- if (na_hint && anyNA(x)) "; na.action = na.omit leaves rows with missing values out" else ""
    stop_arg(arg, sprintf("must not contain NA, NaN or Inf, but has %.0f such cell%s, the first in row %d, column %d%s",
                          bad[1L], if (bad[1L] == 1) "" else "s", first[1L], first[2L], hint))
  }
  if (is.null(names_in) && is.null(prefix)) return(list(values = x, names = NULL))
  names_out <- if (is.null(names_in)) character(ncol(x)) else names_in
  unnamed <- is.na(names_out) | names_out == ""
  names_out[unnamed] <- paste0(prefix %||% "", which(unnamed))
  list(values = x, names = names_out)
}

# Y and X together: both tables, the same rows, at least two of them, and sizes the
# library can index with 32-bit ints.
# A dissimilarity response (a dist object) is checked as one and stays as it is: its
# principal coordinates are worked out with the settings.
check_tables <- function(Y, X) {
  dissimilarity <- inherits(Y, "dist")
  if (!dissimilarity) warn_dissimilarity_table(Y)
  Y <- if (dissimilarity) list(values = check_dissimilarity(Y), names = "dissimilarity") else check_table(Y, "Y", NULL)
  rows_Y <- table_rows(Y$values)
  if (rows_Y < 2L) stop_arg("Y", sprintf("must have at least 2 rows, not %d", rows_Y))
  X <- check_table(X, "X", "X")
  n <- nrow(X$values)
  if (n != rows_Y) {
    stop_arg("X", sprintf("must have as many rows as 'Y': 'X' has %d rows, 'Y' has %d%s",
                          n, rows_Y, if (dissimilarity) " (the size of the dissimilarity)" else ""))
  }
  int_max <- .Machine$integer.max
  for (arg in c("Y", "X")) {
    cells <- as.double(n) * if (arg == "Y") (if (dissimilarity) n else ncol(Y$values)) else ncol(X$values)
    if (cells > int_max) {
      stop_arg(arg, sprintf("is too large: %.0f cells, more than the %d that the library can index",
                            cells, int_max))
    }
  }
  list(Y = Y$values, X = X$values, Y_names = Y$names, X_names = X$names)
}

# The covariates' cells once the design is made: a finite numeric table with the rows
# of Y, or NULL.
check_covariates <- function(Z, n) {
  if (is.null(Z)) return(NULL)
  Z <- check_table(Z, "covariates", "Z")$values
  if (nrow(Z) != n) stop_covariate_rows(nrow(Z), n, "'Y'")
  Z
}

# The covariates and dfextra must leave the partial F degrees of freedom.
check_covariate_room <- function(n, r, dfextra) {
  if (r > 0L && r + dfextra > n - 3L) {
    stop_arg("covariates", sprintf("leave no residual degrees of freedom: they have rank %d%s with %d rows, and at most %d is possible",
                                   r, if (dfextra > 0L) sprintf(" (with dfextra = %d)", dfextra) else "",
                                   n, max(n - 3L, 0L)))
  }
}

# The working memory a call may use, in bytes: the option varsift.max.memory, 8 GiB
# when it is not set.
memory_limit <- function() {
  limit <- getOption("varsift.max.memory", 8 * 2^30)
  if (!(is_single_number(limit) && limit > 0)) {
    stop_input(sprintf("the option varsift.max.memory must be a single positive number of bytes (such as 16 * 2^30), not %s",
                       describe_value(limit)))
  }
  as.double(limit)
}

# Stops before work that needs `need` bytes when that passes the memory limit, with an
# error that names `arg`; `what` says what would need them ("the eigenvector maps of 5
# sites would need up to"). Returns `need`, invisibly.
check_memory_limit <- function(arg, what, need) {
  limit <- memory_limit()
  if (need <= limit) return(invisible(need))
  stop_arg(arg, sprintf(paste0("is too large: %s %s of working memory, more than the limit of %s; raise the limit ",
                               "with options(varsift.max.memory = bytes) if the machine has the memory"),
                        what, format_bytes(need), format_bytes(limit)))
}

# A size in bytes as a person reads it: in GiB from a GiB, in MiB from a MiB, in KiB
# below.
format_bytes <- function(bytes) {
  if (bytes >= 2^30) sprintf("%.1f GiB", bytes / 2^30)
  else if (bytes >= 2^20) sprintf("%.1f MiB", bytes / 2^20)
  else sprintf("%.1f KiB", bytes / 2^10)
}

# The working memory of a selection, in bytes, with `threads` threads: the library's
# copies of X and Y and its n x p tables of fits and residuals; the tables of a model of k
# variables (its columns, pseudo-inverses and decomposition); the filters' cross-products
# of the candidates with the response (m x p), the basis of the chosen columns (n x k) and
# the residuals packed for the fast products; the reference's scratch of n x p tables of
# four lanes, for the calling thread (the filters leave it little to do); and for each
# thread a chunk of the fast products' scattered bases (up to 60 columns, or k + r + 47
# for a wider basis, of 256 rows) and their products, the inverse orders of a block and
# the row orders of the permutations in flight (four blocks of up to 48 orders); given
# covariates of rank r, their basis.
memory_need <- function(n, m, p, k, threads, nperm, r = 0L) {
  tables <- 2 * n * m + 8 * n * p + 4 * k * n + k * p + 6 * k * k + n * r
  filters <- 2 * m * p + n * (k + r) + n * p + 6 * m
  reference <- 4 * (3 * n * p + 2 * k * p + n * k) + 12 * k * k + 8 * k
  width <- max(60, k + r + 47)
  per_thread <- width * (256 + p) + 5 * 48 * n / 2 + (k + r) * p
  8 * (tables + filters + reference + threads * per_thread)
}

# What a memory error says of its call, in the called function's own terms: `subject`
# the arguments that are too large ("'X' and 'Y' are"), `sizes` what the user passed
# ("200 rows, 50 variables and 1 response column"), `model` the largest model the work
# is sized for (or NULL) and `smaller` an argument that would make it smaller (or NULL).
memory_terms <- function(subject, sizes, model = NULL, smaller = NULL) {
  list(subject = subject, sizes = sizes, model = model, smaller = smaller)
}

# The sizes of a selection or a test as the user passed them: the rows, the candidate
# variables (a factor as one, unless each of its levels is a candidate) and the response
# columns, or the dissimilarities, however the preparation narrowed them.
passed_sizes <- function(n, variables, responses, dissimilarity = FALSE) {
  response <- if (dissimilarity) "a dissimilarity response" else plural(responses, "response column")
  sprintf("%s, %s and %s", plural(n, "row"), plural(variables, "variable"), response)
}

# The same for partition(), whose arguments are the response and its named sets.
set_memory_terms <- function(set_names, n, columns, responses, dissimilarity) {
  sets <- sprintf("'%s'", set_names)
  named <- paste(paste(sets[-length(sets)], collapse = ", "), "and", sets[length(sets)])
  response <- if (dissimilarity) "a dissimilarity response" else plural(responses, "response column")
  memory_terms(sprintf("'Y' and the sets %s are", named),
               sprintf("%s, %s in the sets and %s", plural(n, "row"), plural(columns, "column"), response))
}

# Stops before the library is called when its work tables would not fit in memory, and
# returns the number of threads to use: `threads`, or fewer when only the default count
# (`chosen` FALSE) is what breaks the limit; a count the call chose is refused. The
# error says what `terms` (memory_terms()) give, and offers fewer threads only where
# the call chose more than one.
check_memory <- function(n, m, p, k, threads, nperm, r = 0L, chosen = TRUE, terms) {
  limit <- memory_limit()
  need <- memory_need(n, m, p, k, threads, nperm, r)
  if (need <= limit) return(invisible(structure(threads, need = need)))
  if (!chosen) {
    fits <- Filter(function(t) memory_need(n, m, p, k, t, nperm, r) <= limit, rev(seq_len(threads - 1L)))
    if (length(fits)) return(invisible(structure(fits[[1L]], need = memory_need(n, m, p, k, fits[[1L]], nperm, r))))
  }
  remedies <- c(if (chosen && threads > 1L) "fewer threads (threads =)", terms$smaller)
  remedy <- if (length(remedies)) sprintf("use %s, or ", paste(remedies, collapse = " or ")) else ""
  stop_input(sprintf(paste0("%s too large: %s would need about %s of working memory with %s%s, more than the limit ",
                            "of %s; %sraise the limit with options(varsift.max.memory = bytes) if the machine has the memory"),
                     terms$subject, terms$sizes, format_bytes(need), plural(threads, "thread"),
                     if (is.null(terms$model)) "" else paste(" and", terms$model), format_bytes(limit), remedy))
}
