# partition(): the variation of a response partitioned among two to four sets of
# explanatory variables, from the adjusted R squared of every union of the sets, with
# permutation tests of the fractions that can be tested.
#
# Y and the columns of every set are prepared once, together, and every fit and every
# test reads those tables: centring, scaling and the covariates' residuals act column by
# column, so the columns of a union prepared with the others are those it would have
# alone. Every fit is the compiled model with all of X of globaltest(); every test is
# globaltest()'s, with the set as X and the other sets and the covariates as covariates,
# and draws its row orders after the one before it from R's generator, in the order of
# the table of tests.
#
# Here partition() itself, the preparation, the fits, the fractions and the result;
# its arguments are read in partition-arguments.R, its tests run in partition-tests.R,
# and its methods and plot are in partition-methods.R and partition-plot.R.

partition <- function(Y, ..., data = NULL, covariates = NULL, nperm = 999, permutations = NULL,
                      add = "lingoes", test = TRUE, alpha = 0.05, threads = getOption("varsift.threads")) {
  call <- match.call()
  dots <- match.call(expand.dots = FALSE)$...
  check_argument_names(dots)
  force_given(intersect(names(call), setdiff(names(formals(partition)), "...")))
  values <- dot_values(names(dots) %||% character(length(dots)), ...)
  set_names <- check_sets_given(dots, values)
  given <- given_settings(call, partition_setting_names)
  own <- with_defaults(given, c("test", "alpha"))
  test <- own$test
  check_flag(test, "test")
  alpha <- check_number(own$alpha, "alpha", 0, 1)
  settings <- test_settings(given[intersect(names(given), test_argument_names)])
  if (!is.null(data) && !is.list(data)) {
    stop_arg("data", sprintf("must be a data frame or a list, not %s", describe_value(data)))
  }
  envir <- parent.frame()
  on_behalf_of(call, {
    response <- partition_response(Y, settings)
    n <- response$n
    sets <- Map(function(value, name) set_table(value, name, data, response, envir), values, set_names)
    rows <- check_same_rows(sets, response)
    cov <- partition_covariates(covariates, data, response, rows)
    prepared <- prepare_sets(response, sets, cov, settings)
    k <- length(sets)
    tests <- if (test) test_plan(k) else list()
    plan <- if (test) permutation_plan(settings$permutations, n, NULL, n, settings$nperm, settings$nperm_given)
    # A unit of progress for each fit and each test, the tests' moving with their
    # permutations; shown only where the user enabled a handler.
    progress <- call_progress(2L^k - 1L + length(tests))
    tick <- function() if (!is.null(progress)) progress$advance(1, "fit")
    fits <- union_fits(prepared, set_names, n, tick)
    if (test) {
      check_sets_exact_fit(fits, prepared, set_names)
      tests <- run_partition_tests(tests, prepared, plan, set_names, settings, progress)
    }
    if (!is.null(progress)) progress$done()
    partition_result(call, set_names, sets, prepared, fits, tests, response, plan, n, alpha)
  })
}

# ---------------------------------------------------------------------------------
# The preparation and the fits.

# Y and the columns of every set prepared together as globaltest() prepares them
# (centred and scaled, then made orthogonal to the covariates). Constant columns, and
# columns the covariates leave constant, are left out with a warning for each set; a
# set with nothing left is an error. `prep` holds the prepared tables, `set_of` the set
# of each of their columns and `library_Y` the response the library works on; `plain`
# holds them before the covariates' residuals were taken, with `in_plain` the column of
# plain$X that is each column of prep$X, and `raw` the sets' columns as given.
prepare_sets <- function(response, sets, cov, settings) {
  set_names <- names(sets)
  X <- do.call(cbind, lapply(sets, `[[`, "values"))
  X_names <- unlist(lapply(sets, `[[`, "names"), use.names = FALSE)
  set_of <- rep(seq_along(sets), vapply(sets, function(s) ncol(s$values), integer(1)))
  tables <- list(X = X, Y = response$Y, X_names = X_names, Y_names = response$Y_names)
  prep <- tryCatch(quiet_set_warnings(prepare_tables(tables, settings), "^'X' has"), error = function(e) {
    if (!startsWith(conditionMessage(e), "'X' has no column that varies")) stop(e)
    stop_arg(set_names[1L], "has no column that varies: every column of every set is constant")
  })
  warn_set_columns(setdiff(seq_len(ncol(X)), prep$columns), set_of, X_names, set_names,
                   function(count) plural(count, "constant column"))
  check_set_left(prep$columns, set_of, set_names, "has no column that varies: each of its columns is constant")
  plain <- prep
  r <- 0L
  if (!is.null(cov)) {
    before <- prep$columns
    prep <- tryCatch(quiet_set_warnings(partial_out(prep, cov$Z, cov$labels, settings), "left constant by the covariates"),
                     error = function(e) {
                       if (!startsWith(conditionMessage(e), "'covariates' explain every candidate")) stop(e)
                       stop_arg("covariates", "explain every column of every set: nothing is left to partition")
                     })
    warn_set_columns(setdiff(before, prep$columns), set_of, X_names, set_names,
                     function(count) sprintf("%s that the covariates leave constant", plural(count, "column")))
    check_set_left(prep$columns, set_of, set_names, "is explained by the covariates: each of its columns is collinear with them")
    r <- prep$covariates$rank
    check_covariate_room(response$n, r, 0L)
  }
  kept_set <- set_of[prep$columns]
  library_Y <- narrow_response(prep$Y, TRUE, settings$threads)
  n <- response$n
  sizes <- set_memory_terms(set_names, n, ncol(X), response$nresp, !is.null(response$dissimilarity))
  threads <- check_memory(n, prep$m, ncol(library_Y), min(prep$m, n - 1L), settings$threads, 0L, r,
                          chosen = settings$threads_given, terms = sizes)
  list(prep = prep, plain = plain, library_Y = library_Y, memory_terms = sizes, set_of = kept_set,
       in_plain = match(prep$columns, plain$columns), raw = X,
       raw_names = lapply(seq_along(sets), function(i) X_names[prep$columns[kept_set == i]]),
       Z = cov$Z, Z_labels = cov$labels, r = r, threads = as.integer(threads))
}

# Evaluates `expr` without the warnings whose message matches `pattern`: those speak of
# the candidates of one table, and the caller says the same of each set.
quiet_set_warnings <- function(expr, pattern) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl(pattern, conditionMessage(w))) invokeRestart("muffleWarning")
  })
}

# One warning for each set with columns left out: `what` says what they are, given
# their count.
warn_set_columns <- function(left_out, set_of, X_names, set_names, what) {
  for (i in unique(set_of[left_out])) {
    columns <- left_out[set_of[left_out] == i]
    warning(sprintf("'%s' has %s, left out: %s", set_names[i], what(length(columns)),
                    paste(sprintf("'%s'", X_names[columns]), collapse = ", ")), call. = FALSE)
  }
}

check_set_left <- function(kept, set_of, set_names, message) {
  for (i in seq_along(set_names)) if (!any(set_of[kept] == i)) stop_arg(set_names[i], message)
}

# The unions of k sets as bit masks (set i is bit i), by size, then in the order of
# their sets.
union_masks <- function(k) {
  unions <- unlist(lapply(seq_len(k), function(size) utils::combn(k, size, simplify = FALSE)), recursive = FALSE)
  vapply(unions, function(members) as.integer(sum(2L^(members - 1L))), integer(1))
}

mask_members <- function(mask, k) which(bitwAnd(mask, 2L^(seq_len(k) - 1L)) > 0L)

# The fit of every union of the sets by the compiled model with all of X: its R squared
# (of the variance the covariates leave), rank, adjusted R squared and residual degrees
# of freedom, which count the covariates' rank. A union that leaves no residual degrees
# of freedom has no adjusted R squared: an error that names its last set.
union_fits <- function(prepared, set_names, n, tick) {
  k <- length(set_names)
  r <- prepared$r
  masks <- union_masks(k)
  fits <- data.frame(mask = masks, sets = "", R2 = NA_real_, adjR2 = NA_real_, rank = NA_integer_, df2 = NA_integer_,
                     stringsAsFactors = FALSE)
  for (u in seq_along(masks)) {
    members <- mask_members(masks[u], k)
    at <- which(prepared$set_of %in% members)
    tables <- list(X = prepared$prep$X, Y = prepared$library_Y, n = n, m = length(at), p = ncol(prepared$library_Y),
                   columns = at)
    fit <- global_fit(tables, prepared$threads)
    rank <- as.integer(fit$rank)
    statistics <- fit_statistics(n, rank, r, fit$R2)
    if (statistics$saturated) stop_saturated(members, set_names, rank, n, r)
    fits$sets[u] <- paste(set_names[members], collapse = " + ")
    fits$R2[u] <- fit$R2
    fits$rank[u] <- rank
    fits$adjR2[u] <- statistics$adjR2
    fits$df2[u] <- statistics$df
    tick()
  }
  fits
}

stop_saturated <- function(members, set_names, rank, n, r) {
  last <- set_names[members[length(members)]]
  with <- if (length(members) > 1L) sprintf(" together with %s", paste(sprintf("'%s'", set_names[members[-length(members)]]), collapse = ", ")) else ""
  stop_arg(last, sprintf(paste0("is saturated%s: %s of rank %d with %d rows%s leave%s no residual degrees of freedom, ",
                                "so %s adjusted R squared is undefined; give fewer variables"),
                         with, if (length(members) > 1L) "the union" else "its columns", rank, n,
                         if (r > 0L) sprintf(" and covariates of rank %d", r) else "",
                         if (length(members) > 1L) "s" else "", if (length(members) > 1L) "its" else "their"))
}

# A union that reproduces Y leaves no F statistic to test: the error of globaltest(),
# naming the sets.
check_sets_exact_fit <- function(fits, prepared, set_names) {
  all_sets <- sprintf("'%s'", paste(set_names, collapse = "' + '"))
  tryCatch(check_exact_fit(fits$R2[nrow(fits)], prepared$prep), error = function(e) {
    message <- gsub("'X'", all_sets, conditionMessage(e), fixed = TRUE)
    stop(gsub("all of X", "all the sets", message, fixed = TRUE), call. = FALSE)
  })
}

# ---------------------------------------------------------------------------------
# The fractions.

# The letters of the fractions of k sets, as Legendre and Legendre (2012) give them and
# as ecologists copy them between tools and figures (set i is bit i of a fraction's
# mask). Two sets read across the diagram: [a] the first only, [b] shared, [c] the
# second only, as Borcard et al. (1992) named the spatially structured part of the
# environment [b]. From three sets the unique fractions come first, in the order of the
# sets, then the shared ones: with three, [d] is shared by the first two, [e] by the
# last two, [f] by the first and the third; with four, the pairs run 12, 23, 13, 14, 24,
# 34 and the triples 124, 123, 234, 134. The residuals take the next letter.
fraction_masks <- function(k) {
  switch(as.character(k),
         "2" = c(a = 1L, b = 3L, c = 2L),
         "3" = c(a = 1L, b = 2L, c = 4L, d = 3L, e = 6L, f = 5L, g = 7L),
         "4" = c(a = 1L, b = 2L, c = 4L, d = 8L, e = 3L, f = 6L, g = 5L, h = 9L, i = 10L, j = 12L,
                 k = 11L, l = 7L, m = 14L, n = 13L, o = 15L))
}

# The fractions by inclusion and exclusion from the values `A` of the unions (A[mask]):
# with O all the sets and g(T) = A(O) - A(O \ T), the fraction of exactly the sets S is
# f(S) = sum over the nonempty T within S of (-1)^(|S| - |T|) g(T).
fractions_of <- function(A, k, masks) {
  full <- 2L^k - 1L
  value <- function(mask) if (mask == 0L) 0 else A[[mask]]
  vapply(masks, function(S) {
    total <- 0
    T <- S
    while (T > 0L) {  # every nonempty submask of S
      sign <- if ((bit_count(S) - bit_count(T)) %% 2L == 0L) 1 else -1
      total <- total + sign * (value(full) - value(bitwAnd(full, bitwNot(T))))
      T <- bitwAnd(T - 1L, S)
    }
    total
  }, numeric(1))
}

bit_count <- function(mask) sum(bitwAnd(mask, 2L^(0:3)) > 0L)

# The letters of the fractions a union covers: those shared by any of its sets, joined
# by + ([a+b]); the unions of four sets, which cover up to fifteen, written together
# ([aefgklmo]).
union_letters <- function(mask, fraction) {
  sprintf("[%s]", paste(names(fraction)[bitwAnd(fraction, mask) > 0L], collapse = if (length(fraction) > 7L) "" else "+"))
}

# ---------------------------------------------------------------------------------
# The result.

partition_result <- function(call, set_names, sets, prepared, fits, tests, response, plan, n, alpha) {
  k <- length(set_names)
  unions <- union_values(fits)
  full <- 2L^k - 1L
  r <- prepared$r
  tested <- length(tests) > 0L
  set_info <- data.frame(set = set_names, kind = vapply(sets, `[[`, character(1), "kind"),
                         columns = lengths(prepared$raw_names), rank = unions$rank[2L^(seq_len(k) - 1L)],
                         stringsAsFactors = FALSE)
  set_info$variables <- I(unname(prepared$raw_names))
  structure(list(fractions = fraction_table(set_names, unions, tests), unions = union_table(set_names, unions, tests),
                 fits = fits[, c("sets", "R2", "adjR2", "rank")],
                 residuals = 1 - unions$adjR2[full], sets = set_info, nobs = n, nresp = response$nresp,
                 covariates = if (r > 0L) prepared$prep$covariates[c("names", "rank", "R2", "adjR2")],
                 tested = tested, alpha = alpha, nperm = if (tested) plan$nperm, permutations = if (tested) plan$design,
                 dissimilarity = response$dissimilarity, call = call),
            class = "varsift_partition")
}

# The fits of the unions (see union_fits()) by mask, each value at its union's mask:
# the adjusted R squared, the R squared, the rank and the residual degrees of freedom.
union_values <- function(fits) {
  by_mask <- order(fits$mask)
  list(adjR2 = fits$adjR2[by_mask], R2 = fits$R2[by_mask], rank = fits$rank[by_mask], df2 = fits$df2[by_mask])
}

# The test of `kind` of the sets of `mask` among `tests`, or NA values when there is none.
test_of <- function(tests, kind, mask) {
  for (t in tests) if (t$kind == kind && t$mask == mask) return(t)
  list(F = NA_real_, df = NA_integer_, df2 = NA_integer_, pvalue = NA_real_)
}

# One row for each fraction of the sets, then the residuals: its letter, sets and kind,
# its adjusted R squared and R squared, and for a unique fraction its test (its degrees
# of freedom from the ranks of the fits when nothing was tested).
fraction_table <- function(set_names, unions, tests) {
  k <- length(set_names)
  masks <- fraction_masks(k)
  A <- unions$adjR2
  R2 <- unions$R2
  rank <- unions$rank
  full <- 2L^k - 1L
  residual_df <- unions$df2[full]
  tested <- length(tests) > 0L
  is_unique <- vapply(masks, bit_count, integer(1)) == 1L
  fraction_rows <- lapply(seq_along(masks), function(f) {
    S <- masks[[f]]
    members <- mask_members(S, k)
    if (is_unique[f]) {
      t <- test_of(tests, "unique", S)
      others <- bitwAnd(full, bitwNot(S))
      df <- if (tested) t$df else rank[full] - rank[others]
      df2 <- if (tested && !is.na(t$df2)) t$df2 else residual_df
      # A set that the others span adds no degree of freedom: its fraction has no test.
      list(kind = "unique", what = sprintf("%s only", set_names[members]), testable = df > 0L, F = t$F,
           df = as.integer(df), df2 = as.integer(df2), pvalue = t$pvalue)
    } else {
      list(kind = "shared", what = paste(set_names[members], collapse = " & "), testable = FALSE, F = NA_real_,
           df = NA_integer_, df2 = NA_integer_, pvalue = NA_real_)
    }
  })
  data.frame(
    fraction = sprintf("[%s]", c(names(masks), letters[2L^k])),
    sets = c(vapply(masks, function(S) paste(set_names[mask_members(S, k)], collapse = ", "), character(1)), NA_character_),
    kind = c(vapply(fraction_rows, `[[`, character(1), "kind"), "residual"),
    what = c(vapply(fraction_rows, `[[`, character(1), "what"), "residuals"),
    adjR2 = c(fractions_of(A, k, masks), 1 - A[full]),
    R2 = c(fractions_of(R2, k, masks), 1 - R2[full]),
    testable = c(vapply(fraction_rows, `[[`, logical(1), "testable"), FALSE),
    F = c(vapply(fraction_rows, `[[`, numeric(1), "F"), NA_real_),
    df = c(vapply(fraction_rows, `[[`, integer(1), "df"), NA_integer_),
    df2 = c(vapply(fraction_rows, `[[`, integer(1), "df2"), residual_df),
    pvalue = c(vapply(fraction_rows, `[[`, numeric(1), "pvalue"), NA_real_),
    stringsAsFactors = FALSE)
}

# One row for each set alone and each union of sets: the letters of the fractions it
# covers, its adjusted R squared and R squared, and its test (its rank and residual
# degrees of freedom when nothing was tested).
union_table <- function(set_names, unions, tests) {
  k <- length(set_names)
  masks <- fraction_masks(k)
  tested <- length(tests) > 0L
  union_rows <- lapply(union_masks(k), function(U) {
    members <- mask_members(U, k)
    t <- test_of(tests, if (length(members) == 1L) "set" else "union", U)
    list(fraction = union_letters(U, masks), sets = paste(set_names[members], collapse = ", "),
         kind = if (length(members) == 1L) "set" else "union",
         what = if (length(members) == 1L) sprintf("%s alone", set_names[members]) else paste(set_names[members], collapse = " + "),
         adjR2 = unions$adjR2[U], R2 = unions$R2[U], F = t$F, df = if (tested) as.integer(t$df) else unions$rank[U],
         df2 = if (tested) as.integer(t$df2) else unions$df2[U], pvalue = t$pvalue)
  })
  column <- function(name, type) vapply(union_rows, `[[`, type, name)
  data.frame(fraction = column("fraction", character(1)), sets = column("sets", character(1)),
             kind = column("kind", character(1)), what = column("what", character(1)),
             adjR2 = column("adjR2", numeric(1)), R2 = column("R2", numeric(1)), testable = TRUE,
             F = column("F", numeric(1)), df = column("df", integer(1)), df2 = column("df2", integer(1)),
             pvalue = column("pvalue", numeric(1)), stringsAsFactors = FALSE)
}
