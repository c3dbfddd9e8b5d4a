# stability(): the selection made again on many resamples of its rows, and how often
# each candidate is chosen again.
#
# The selection's arguments are evaluated again where stability() is called, as
# update() does, and turned into the design of the selection (its response, its
# expanded candidates, its covariates, the rows it used after subset and na.action:
# selection_inputs()).
# The resamples are drawn here, in the calling process, from R's generator; each one is
# a task for future.apply::future_lapply(), whose parallel-safe streams
# (future.seed = TRUE) draw the permutations of that resample's tests, so the result is
# the same under every plan. A task subsets the design and runs the selection on it
# with the package's own internals: factors keep the indicators of the full data (an
# indicator of a level that a resample lacks is constant and left out), so every
# resample chooses among the same candidates.

stability <- function(x, B = 100, resample = c("subsample", "bootstrap"), fraction = 0.5, ...) {
  UseMethod("stability")
}

stability.default <- function(x, B = 100, resample = c("subsample", "bootstrap"), fraction = 0.5, ...) {
  stop_arg("x", sprintf("must be a selection made by forwardsel() (class \"varsift_selection\"), not %s",
                        if (is.object(x)) sprintf("an object of class \"%s\"", class(x)[1L]) else describe_value(x)))
}

stability.varsift_selection <- function(x, B = 100, resample = c("subsample", "bootstrap"), fraction = 0.5, ...) {
  call <- match.call()
  force_given(intersect(names(call)[-1L], c("B", "resample", "fraction")))
  B <- check_resample_count(B)
  resample <- check_resample(resample)
  fraction <- check_fraction(fraction)
  need_package("future.apply", "stability() runs its resamples through future_lapply() of the future.apply package")
  overrides <- match.call(expand.dots = FALSE)$...
  envir <- parent.frame()
  on_behalf_of(call, {
    inputs <- selection_inputs(x, overrides, envir)
    units <- resample_units(inputs)
    plan <- resample_plan(units, B, resample, fraction)
    check_resample_memory(plan, nrow(inputs$candidates))
    task <- stability_task(inputs, units)
    progress <- if (requireNamespace("progressr", quietly = TRUE)) progressr::progressor(steps = B)
    worker <- stability_worker(task, progress)
    runs <- run_resamples(plan, worker)
    result <- stability_result(x, call, runs, plan, inputs$candidates, units, B, resample, fraction)
  })
  warn_resamples(result)
  result
}

# What a reader of the frequencies must know: that many resamples failed, and why, or
# that the global test, run again on each resample's rows, closed the gate in most of
# them, so that the frequencies mostly count empty selections.
warn_resamples <- function(st) {
  rows <- if (st$resample == "subsample") {
    sprintf("%d of the %s", st$size, plural(st$unit_count, st$units))
  } else sprintf("%s drawn with replacement", plural(st$unit_count, st$units))
  remedy <- if (st$resample == "subsample") "a larger fraction, or fewer candidate variables" else "fewer candidate variables"
  if (st$failed > 0.1 * st$B) {
    warning(sprintf("%d of the %d resamples failed, most often (%d) with: %s. Each resample has %s: give %s",
                    st$failed, st$B, st$failures$count[1L], st$failures$message[1L], rows, remedy), call. = FALSE)
  }
  if (st$successful > 0L && st$gate_closed > st$successful / 2) {
    warning(sprintf(paste0("the global test, made again on each resample's rows (%s), was not significant in %d of the %d ",
                           "resamples that ran, which then chose nothing: the frequencies mostly count closed gates. ",
                           "Give %s, or read them as the share of resamples with enough power"),
                    rows, st$gate_closed, st$successful,
                    if (st$resample == "subsample") "a larger fraction" else "more rows"), call. = FALSE)
  }
  invisible()
}

# B: a whole number from 1.
check_resample_count <- function(B) {
  ok <- is_single_number(B) && is.finite(B) && B == round(B) && B >= 1 && B <= .Machine$integer.max
  if (!ok) stop_arg("B", sprintf("must be a single positive whole number (the count of resamples), not %s",
                                 describe_value(B)))
  as.integer(B)
}

check_resample <- function(resample) {
  choices <- c("subsample", "bootstrap")
  if (identical(resample, choices)) return(choices[1L])
  if (!(is.character(resample) && length(resample) == 1L && !is.na(resample) && resample %in% choices)) {
    stop_arg("resample", sprintf("must be \"subsample\" or \"bootstrap\", not %s", describe_value(resample)))
  }
  resample
}

check_fraction <- function(fraction) {
  if (!(is_single_number(fraction) && fraction > 0 && fraction < 1)) {
    stop_arg("fraction", sprintf("must be a single number between 0 and 1, both excluded (the share of the rows in each subsample), not %s",
                                 describe_value(fraction)))
  }
  as.double(fraction)
}

# ---------------------------------------------------------------------------------
# What a resample draws: rows, or whole blocks or plots of a permutation design.

# The units of resampling of the selection's rows (numbered 1..n among the rows it
# used): the blocks of its how() design when it has blocks, else its plots, else the
# rows themselves. `strata` gives for each row its block and plot on the rows used.
resample_units <- function(inputs) {
  n <- table_rows(inputs$tables$Y)
  how <- inputs$settings$permutations
  if (is.null(how)) return(list(kind = "row", rows = as.list(seq_len(n)), blocks = NULL, plots = NULL))
  design <- inputs$design
  on_rows <- function(values) {
    if (is.null(values)) return(NULL)
    values <- as.factor(values)
    if (length(values) != design$given) {
      stop_arg("x", sprintf("has a permutation design whose strata have %d values for %d rows", length(values), design$given))
    }
    if (!is.null(design$rows)) values <- values[design$rows]
    droplevels(values)
  }
  blocks <- on_rows(permute::getBlocks(how))
  plots <- on_rows(permute::getStrata(how, which = "plots"))
  grid <- function(which) identical(permute::getType(how, which = which), "grid")
  if (is.null(blocks) && is.null(plots) && grid("within")) {
    stop_arg("x", "was selected with its rows permuted as one grid, which a resample of the rows cannot keep: give the grid as plots or blocks")
  }
  if (is.null(blocks) && !is.null(plots) && grid("plots")) {
    stop_arg("x", "was selected with its plots permuted as one grid, which a resample of the plots cannot keep: give the grid blocks")
  }
  unit <- if (!is.null(blocks)) blocks else plots
  kind <- if (!is.null(blocks)) "block" else if (!is.null(plots)) "plot" else "row"
  rows <- if (is.null(unit)) as.list(seq_len(n)) else unname(split(seq_len(n), unit))
  list(kind = kind, rows = rows, blocks = blocks, plots = plots)
}

# What B resamples draw: subsamples of round(fraction U) of the U units without
# replacement, or bootstrap samples of U units with replacement.
resample_plan <- function(units, B, resample, fraction) {
  U <- length(units$rows)
  size <- if (resample == "subsample") as.integer(round(fraction * U)) else U
  least <- if (units$kind == "row") 3L else 1L
  if (size < least) {
    stop_arg("fraction", sprintf("of %s leaves %s in each subsample, and at least %d %s needed", plural(U, units$kind),
                                 plural(size, units$kind), least, if (least == 1L) "is" else "are"))
  }
  list(units = units, B = B, resample = resample, size = size, unit_count = U)
}

# The units of one resample, drawn from R's generator: sorted, so that they keep their
# order in the data.
draw_units <- function(plan) {
  U <- plan$unit_count
  if (plan$resample == "subsample") sort(sample.int(U, plan$size)) else sort(sample.int(U, U, replace = TRUE))
}

# The rows of the resample of units `chosen` and, with a design, the strata of its rows.
# A unit drawn twice is two units, with strata of their own.
resample_draw <- function(units, chosen) {
  rows <- units$rows[chosen]
  copy <- rep(seq_along(chosen), lengths(rows))
  rows <- unlist(rows, use.names = FALSE)
  list(rows = rows, units = chosen,
       blocks = if (!is.null(units$blocks)) factor(copy),
       plots = if (!is.null(units$plots)) interaction(copy, units$plots[rows], drop = TRUE, lex.order = TRUE))
}

# The bytes stability() holds for each resample until it returns: the record of its run
# (its generator state, what it chose, its stop and error, about 1 kB), its rows and
# what the result keeps of it (300 bytes besides the rows), and its rows of the tallies
# (a few numbers for each candidate); and for each resample of the chunk in flight, its
# draw: its rows and units, and with a design their strata, which take most (8.7 kB for
# 50 rows). From object.size() of the records, and the growth of R's memory with B, on
# small and large cases (1.1 kB a resample of 24 rows, 10.3 kB of 2000), rounded up.
resample_bytes <- function(rows, candidates) 1400 + 4 * rows + 24 * candidates
draw_bytes <- function(rows, design) if (design) 1000 + 160 * rows else 600 + 8 * rows

# The resamples drawn and run at once: B of them are drawn and run in chunks of this
# many, so that only a chunk's draws are held at a time.
resample_chunk <- 1000L

# Stops before anything is drawn when the B resamples would pass the memory limit.
check_resample_memory <- function(plan, candidates) {
  units <- plan$units
  n <- sum(lengths(units$rows))
  # A subsample's rows are those of its units, at most the largest `size` of them; a
  # bootstrap sample has as many rows as the data on average.
  rows <- if (plan$resample == "subsample") sum(utils::head(sort(lengths(units$rows), decreasing = TRUE), plan$size)) else n
  design <- !is.null(units$blocks) || !is.null(units$plots)
  need <- plan$B * resample_bytes(rows, candidates) + min(plan$B, resample_chunk) * draw_bytes(rows, design)
  check_memory_limit("B", sprintf("%s of %s would need about", plural(plan$B, "resample"), plural(rows, "row")), need)
}

# Draws the plan's B resamples from R's generator and runs each with `worker` through
# future_lapply(), whose parallel-safe streams (future.seed = TRUE) draw the permutations
# of that resample's tests; returns the runs, with the rows of each resample. The
# resamples are those that drawing all B first and then running them all gives, and so
# are the streams and R's generator afterwards: B of them fit one chunk and are drawn and
# run so. More are drawn in chunks of resample_chunk: R's generator first goes through all
# B draws without keeping them, so that the streams start where they would; one call of
# future_lapply() for a first element gives the first stream (the others follow it, one
# stream each, as future.seed = TRUE makes them) and leaves the generator as one call for
# all would; then each chunk is drawn again from where its draws began, the generator
# kept aside meanwhile, and run on its own streams.
run_resamples <- function(plan, worker) {
  B <- plan$B
  draws_of <- function(count) lapply(seq_len(count), function(b) resample_draw(plan$units, draw_units(plan)))
  rows_of <- function(draws) lapply(draws, `[[`, "rows")
  # Under a generator of the user's, R keeps no state that a later chunk could start from.
  if (B <= resample_chunk || identical(RNGkind()[1L], "user-supplied")) {
    draws <- draws_of(B)
    # Each task of future_lapply() carries its own resamples' rows, not those of all B.
    runs <- run_draws(draws, worker, TRUE)
    return(list(runs = runs, rows = rows_of(draws)))
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  first_draw <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  for (b in seq_len(B)) draw_units(plan)
  first_stream <- function(unused) get(".Random.seed", envir = globalenv())
  environment(first_stream) <- baseenv()  # a task carries no environment of this call
  stream <- future.apply::future_lapply(list(NULL), first_stream, future.seed = TRUE)[[1L]]
  after <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(assign(".Random.seed", after, envir = globalenv()))
  runs <- vector("list", B)
  rows <- vector("list", B)
  next_draw <- first_draw
  for (first in seq(1L, B, by = resample_chunk)) {
    count <- min(resample_chunk, B - first + 1L)
    assign(".Random.seed", next_draw, envir = globalenv())
    draws <- draws_of(count)
    next_draw <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    assign(".Random.seed", after, envir = globalenv())
    streams <- vector("list", count)
    for (k in seq_len(count)) {
      streams[[k]] <- stream
      stream <- parallel::nextRNGStream(stream)
    }
    at <- first - 1L + seq_len(count)
    runs[at] <- run_draws(draws, worker, streams)
    rows[at] <- rows_of(draws)
  }
  list(runs = runs, rows = rows)
}

# The draws run by `worker` through future_lapply() with the streams `seed` (TRUE: those
# future.seed = TRUE makes). An interrupt during a future's run comes back as an error
# of the future's (FutureInterruptError): it goes on to the caller as the interrupt it
# was, so that tryCatch(interrupt = ) sees it and a loop of try() ends as at any
# interrupt.
run_draws <- function(draws, worker, seed) {
  tryCatch(future.apply::future_lapply(draws, worker, future.seed = seed), FutureInterruptError = function(e) {
    signalCondition(structure(list(), class = c("interrupt", "condition")))
    invokeRestart("abort")
  })
}

# ---------------------------------------------------------------------------------
# The tasks.

# What every task needs: the design, the settings, the candidates, the thread count
# that holds, and the library paths of this process, so that a worker started without
# them finds the same installed varsift.
stability_task <- function(inputs, units) {
  sequential <- inherits(future::plan("next"), "sequential")
  list(design = inputs$design, tables = inputs$tables, settings = inputs$settings,
       keys = candidate_key(inputs$candidates$variable, inputs$candidates$column),
       call = inputs$call, sequential = sequential, threads_given = inputs$threads_given,
       libraries = unique(c(dirname(getNamespaceInfo("varsift", "path")), .libPaths())))
}

# The function each task runs on one draw. Its environment holds the task and has only
# base R around it: no environment of this package or of the caller travels to a
# worker, which loads varsift itself (from this process's libraries when its own do
# not have it) and runs one resample.
stability_worker <- function(task, progress) {
  env <- new.env(parent = baseenv())
  env$task <- task
  env$progress <- progress
  worker <- function(draw) {
    if (!isNamespaceLoaded("varsift")) .libPaths(unique(c(task$libraries, .libPaths())))
    run <- get("stability_resample", envir = asNamespace("varsift"))
    out <- run(task, draw)
    if (!is.null(progress)) progress()
    out
  }
  environment(worker) <- env
  worker
}

# One resample: the generator's state it starts from (a stream of future.seed), the
# selection on its rows, and what that chose, or the error that stopped it, and whether
# its global test closed the gate. Warnings are kept with the result, not shown once
# for each resample; messages (the design's, once shown by the selection) are dropped.
# Only the selection's own errors (class "varsift_error": its checks of the resample's
# rows, such as a saturated model or a constant column, and what its compiled code
# reports) make a failed resample; anything else ends stability() as it would end
# forwardsel(): an interrupt, a time limit, an error of R's own.
stability_resample <- function(task, draw) {
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  rows <- draw$rows
  design <- task$design
  design$Z <- keep_rows(design$Z, rows)
  design$na_action <- NULL
  design$rows <- NULL
  design$given <- length(rows)
  tables <- task$tables
  tables$Y <- keep_rows(tables$Y, rows)
  tables$X <- keep_rows(tables$X, rows)
  settings <- task$settings
  if (!is.null(settings$permutations)) settings$permutations <- resampled_design(settings$permutations, draw)
  settings[["threads"]] <- resample_threads(settings, task)
  warnings <- character()
  result <- tryCatch(withCallingHandlers(
    select_design(task$call, design, tables, settings),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage")),
    varsift_error = function(e) e)
  if (inherits(result, "varsift_error")) {
    return(list(seed = seed, chosen = integer(), error = conditionMessage(result), warnings = warnings, stop = NA_character_,
                gate_closed = FALSE))
  }
  final <- final_terms(result)
  chosen <- match(candidate_key(final$variable, final$column), task$keys)
  list(seed = seed, chosen = chosen, error = NULL, warnings = unique(warnings),
       stop = paste(attr(result, "stop")$rule, collapse = "+"),
       gate_closed = gate_closed(result))
}

# Whether the selection's global test was made and found not significant, which stops
# it before any step.
gate_closed <- function(selection) {
  test <- attr(selection, "globaltest")
  isTRUE(test$tested) && test$pvalue > attr(selection, "parameters")$alpha
}

# A how() design on the rows of a resample: its blocks and plots those of the resample
# (a unit drawn twice is two blocks or plots), and no stored enumeration of the full
# data's row orders.
resampled_design <- function(how, draw) {
  if (!is.null(draw$blocks)) how$blocks <- draw$blocks
  if (!is.null(draw$plots)) how$plots$strata <- draw$plots
  how$all.perms <- NULL
  how
}

# The threads of a resample's selection. With the sequential plan, the selection's own
# (its threads argument, else the option varsift.threads, else every core). In a
# worker, no more than future::availableCores() allows there: a worker of a
# multisession or cluster plan is given one core, so that workers do not compete for
# the same cores. A count given to stability() itself holds everywhere.
resample_threads <- function(settings, task) {
  threads <- settings[["threads"]]
  if (task$threads_given || task$sequential) return(threads)
  min(threads, as.integer(future::availableCores()))
}

# ---------------------------------------------------------------------------------
# The result.

stability_result <- function(x, call, runs, plan, candidates, units, B, resample, fraction) {
  rows <- runs$rows
  runs <- runs$runs
  failed <- vapply(runs, function(r) !is.null(r$error), logical(1))
  ok <- which(!failed)
  inclusion <- inclusion_counts(x, runs, ok, candidates, B)
  table <- inclusion$table
  full_at <- inclusion$full_at
  sets <- selected_sets(runs, ok, candidates)
  full_set <- if (nrow(final_terms(x))) paste(candidates$variable[sort(full_at)], collapse = " + ") else "(none)"
  structure(list(
    candidates = table,
    full = table[full_at, c("variable", "column", "frequency", "mean_step"), drop = FALSE],
    full_set = full_set,
    full_set_share = if (length(ok)) mean(sets$text == full_set) else NA_real_,
    sets = sets$table,
    coselection = coselection_shares(inclusion$chosen, inclusion$count, candidates$variable),
    B = B, successful = length(ok), empty = sum(sets$size == 0L), failed = sum(failed),
    gate_closed = sum(vapply(runs, `[[`, logical(1), "gate_closed")),
    failures = message_counts(vapply(runs[failed], `[[`, character(1), "error")),
    warnings = message_counts(unlist(lapply(runs, `[[`, "warnings"), use.names = FALSE)),
    resample = resample, fraction = if (resample == "subsample") fraction,
    units = units$kind, unit_count = plan$unit_count, size = plan$size,
    resamples = list(rows = rows,
                     seeds = lapply(runs, `[[`, "seed"),
                     chosen = lapply(runs, function(r) candidates$variable[r$chosen]),
                     stop = vapply(runs, `[[`, character(1), "stop"),
                     error = vapply(runs, function(r) if (is.null(r$error)) NA_character_ else r$error, character(1))),
    nobs = attr(x, "nobs"),
    direction = attr(x, "parameters")$direction %||% "forward",
    selection_call = attr(x, "call"),
    call = call),
    class = "varsift_stability")
}

# What the resamples that ran (`ok`, of B) chose of the candidates: `chosen`, a logical
# matrix of those resamples by the candidates, and `count`, its column sums; the
# candidates' table (their counts, inclusion frequencies and mean steps of entry, and
# whether and at which step the selection on all the data `x` chose them); and
# `full_at`, the candidates `x` chose, in its order.
inclusion_counts <- function(x, runs, ok, candidates, B) {
  m <- nrow(candidates)
  chosen <- matrix(FALSE, B, m)
  step <- matrix(NA_integer_, B, m)
  for (b in ok) {
    at <- runs[[b]]$chosen
    chosen[b, at] <- TRUE
    step[b, at] <- seq_along(at)
  }
  chosen_ok <- chosen[ok, , drop = FALSE]
  count <- colSums(chosen_ok)
  frequency <- if (length(ok)) count / length(ok) else rep(NA_real_, m)
  mean_step <- vapply(seq_len(m), function(j) if (count[j]) mean(step[ok, j], na.rm = TRUE) else NA_real_, numeric(1))
  full_keys <- candidate_key(final_terms(x)$variable, final_terms(x)$column)
  keys <- candidate_key(candidates$variable, candidates$column)
  full_at <- match(full_keys, keys)
  table <- data.frame(variable = candidates$variable, column = candidates$column, count = count,
                      frequency = frequency, mean_step = mean_step, selected = seq_len(m) %in% full_at,
                      full_step = match(seq_len(m), full_at), stringsAsFactors = FALSE)
  list(table = table, chosen = chosen_ok, count = count, full_at = full_at)
}

# The selected sets, regardless of the order of entry: each resample's that ran as text
# and its size, and the table of the distinct sets with their counts and shares.
selected_sets <- function(runs, ok, candidates) {
  set_text <- vapply(ok, function(b) {
    at <- sort(runs[[b]]$chosen)
    if (length(at)) paste(candidates$variable[at], collapse = " + ") else "(none)"
  }, character(1))
  set_size <- vapply(ok, function(b) length(runs[[b]]$chosen), integer(1))
  sets <- if (length(ok)) {
    counts <- table(set_text)
    first <- match(names(counts), set_text)
    sets <- data.frame(set = names(counts), size = set_size[first], count = as.integer(counts),
                       share = as.numeric(counts) / length(ok), stringsAsFactors = FALSE)
    # Most frequent first; ties in the order the sets first appeared.
    sets <- sets[order(-sets$count, first), , drop = FALSE]
    rownames(sets) <- NULL
    sets
  } else data.frame(set = character(), size = integer(), count = integer(), share = numeric())
  list(text = set_text, size = set_size, table = sets)
}

# Co-selection among the candidates chosen at least once (the others are never chosen
# with anything), most frequent first: the share of the resamples that chose both, from
# `chosen`, the resamples that ran by the candidates, and its column sums `count`.
coselection_shares <- function(chosen, count, variables) {
  successful <- nrow(chosen)
  ever <- which(count > 0L)
  ever <- ever[order(-count[ever], ever)]
  coselection <- if (successful) crossprod(chosen[, ever, drop = FALSE] * 1) / successful else matrix(numeric(), 0, 0)
  dimnames(coselection) <- list(variables[ever], variables[ever])
  coselection
}

# The distinct messages (of the failed resamples' errors, or of the resamples'
# warnings) with their counts, the most frequent first.
message_counts <- function(messages) {
  counts <- if (length(messages)) {
    counts <- table(messages)
    data.frame(message = names(counts), count = as.integer(counts), stringsAsFactors = FALSE)[order(-as.integer(counts)), , drop = FALSE]
  } else data.frame(message = character(), count = integer(), stringsAsFactors = FALSE)
  rownames(counts) <- NULL
  counts
}

# What was resampled, in a few words: "100 subsamples of 24 of the 47 rows".
resample_text <- function(x) {
  unit <- x$units
  if (x$resample == "subsample") {
    sprintf("%s of %d of the %s", plural(x$B, "subsample"), x$size, plural(x$unit_count, unit))
  } else {
    sprintf("%s of the %s (drawn with replacement)", plural(x$B, "bootstrap sample"), plural(x$unit_count, unit))
  }
}

print.varsift_stability <- function(x, digits = max(3L, getOption("digits") - 3L), top = 10L, ...) {
  digits <- check_digits(digits)
  top <- check_count(top, "top", 1L)
  what <- switch(x$direction %||% "forward", forward = "a forward selection", backward = "a backward elimination",
                 both = "a selection in both directions")
  cat(sprintf("Stability of %s: %s\n", what, resample_text(x)))
  if (x$resample == "bootstrap") {
    cat(paste0("Bootstrap samples repeat rows, which makes the permutation tests of their selections liberal: ",
               "variables are chosen more often than in subsamples, noise among them\n"))
  }
  cat(sprintf("%d resamples selected: %d chose at least one variable, %d chose none; %d failed\n",
              x$successful, x$successful - x$empty, x$empty, x$failed))
  if (isTRUE(x$gate_closed > 0L)) {
    cat(sprintf("The global test, made again on each resample's rows, closed the gate in %d of the %d that ran\n",
                x$gate_closed, x$successful))
  }
  cat("\n")
  if (nrow(x$full)) {
    cat("The variables of the selection on all the data, in their order of entry:\n")
    full <- x$full
    shown <- data.frame(variable = full$variable, frequency = format_share(full$frequency, digits),
                        mean_step = formatC(full$mean_step, digits = 2, format = "f"), stringsAsFactors = FALSE)
    print(shown, row.names = FALSE, right = FALSE)
    cat(sprintf("The same set chosen again in %s of the resamples\n", format_share(x$full_set_share, digits)))
  } else {
    cat("The selection on all the data chose no variable.\n")
  }
  others <- x$candidates[!x$candidates$selected & x$candidates$count > 0L, , drop = FALSE]
  if (nrow(others)) {
    others <- others[order(-others$frequency, seq_len(nrow(others))), , drop = FALSE]
    shown <- utils::head(others, top)
    cat(sprintf("\nOther variables chosen (%s%s):\n", plural(nrow(others), "variable"),
                if (nrow(others) > top) sprintf(", the %d most frequent shown", top) else ""))
    print(data.frame(variable = shown$variable, frequency = format_share(shown$frequency, digits),
                     mean_step = formatC(shown$mean_step, digits = 2, format = "f"), stringsAsFactors = FALSE),
          row.names = FALSE, right = FALSE)
  }
  if (nrow(x$sets)) {
    shown <- utils::head(x$sets, min(top, 5L))
    cat("\nMost frequent selected sets:\n")
    print(data.frame(share = format_share(shown$share, digits), set = shown$set, stringsAsFactors = FALSE),
          row.names = FALSE, right = FALSE)
  }
  if (x$failed) {
    cat(sprintf("\nFailed resamples: %s\n", paste(sprintf("%d x %s", x$failures$count, x$failures$message),
                                                   collapse = "; ")))
  }
  if (nrow(x$warnings)) {
    cat(sprintf("Warnings in the resamples: %s\n", paste(sprintf("%d x %s", x$warnings$count, x$warnings$message),
                                                          collapse = "; ")))
  }
  invisible(x)
}

format_share <- function(share, digits) ifelse(is.na(share), "NA", formatC(share, digits = 2, format = "f"))

summary.varsift_stability <- function(object, ...) {
  structure(list(stability = object, candidates = as.data.frame(object)), class = "summary.varsift_stability")
}

print.summary.varsift_stability <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  s <- x$stability
  cat("Selection:\n", paste(deparse(s$selection_call), collapse = "\n"), "\n", sep = "")
  cat(sprintf("Resamples: %s; %d selected, %d of them chose nothing, %d failed\n\n", resample_text(s),
              s$successful, s$empty, s$failed))
  table <- x$candidates
  table <- table[order(-table$frequency, seq_len(nrow(table))), c("variable", "count", "frequency", "mean_step", "selected", "full_step"),
                 drop = FALSE]
  cat("Inclusion frequency of every candidate (count: the resamples that chose it; mean_step: the mean step\n",
      "of entry when chosen; selected, full_step: chosen by the selection on all the data, at that step):\n", sep = "")
  table$frequency <- format_share(table$frequency, digits)
  table$mean_step <- ifelse(is.na(table$mean_step), "", formatC(table$mean_step, digits = 2, format = "f"))
  table$full_step <- ifelse(is.na(table$full_step), "", format(table$full_step))
  print(table, row.names = FALSE, right = FALSE)
  if (nrow(s$sets)) {
    cat(sprintf("\nSelected sets (%d distinct):\n", nrow(s$sets)))
    sets <- utils::head(s$sets, 10L)
    print(data.frame(count = sets$count, share = format_share(sets$share, digits), set = sets$set,
                     stringsAsFactors = FALSE), row.names = FALSE, right = FALSE)
  }
  k <- min(nrow(s$coselection), 8L)
  if (k >= 2L) {
    cat("\nCo-selection (share of the resamples choosing both) of the most frequent variables:\n")
    print(round(s$coselection[seq_len(k), seq_len(k), drop = FALSE], 2))
  }
  if (s$failed) {
    cat("\nFailed resamples:\n")
    print(s$failures, row.names = FALSE, right = FALSE)
  }
  if (nrow(s$warnings)) {
    cat("\nWarnings in the resamples:\n")
    print(s$warnings, row.names = FALSE, right = FALSE)
  }
  invisible(x)
}

# One row for each candidate, in the order of the candidates: its name and column, the
# count of resamples that chose it and its inclusion frequency, the mean step at which
# it entered when it was chosen, and whether (and at which step) the selection on all
# the data chose it.
as.data.frame.varsift_stability <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$candidates[c("variable", "column", "count", "frequency", "mean_step", "selected", "full_step")]
  rownames(out) <- row.names
  out
}

# The inclusion frequencies as bars sorted by frequency, the variables of the selection
# on all the data filled dark; or (type = "coselection") the co-selection shares of
# the variables chosen at least once as a heat map, most frequent first.
plot.varsift_stability <- function(x, type = c("frequency", "coselection"), top = 30L,
                                   main = NULL, ...) {
  if (!(is.character(type) && length(type) >= 1L && !is.na(type[1L]) && type[1L] %in% c("frequency", "coselection"))) {
    stop_arg("type", sprintf("must be \"frequency\" or \"coselection\", not %s", describe_value(type)))
  }
  type <- type[1L]
  top <- check_count(top, "top", 1L)
  if (type == "frequency") frequency_plot(x, top, main %||% "Inclusion frequency over resamples", ...)
  else coselection_plot(x, top, main %||% "Co-selection over resamples", ...)
  invisible(x)
}

frequency_plot <- function(x, top, main, ...) {
  table <- x$candidates
  shown <- table[table$count > 0L | table$selected, , drop = FALSE]
  shown <- shown[order(-shown$frequency, !shown$selected, seq_len(nrow(shown))), , drop = FALSE]
  shown <- utils::head(shown, top)
  label_lines <- if (nrow(shown)) max(graphics::strwidth(shown$variable, units = "inches")) / graphics::par("csi") else 0
  old <- graphics::par(mar = c(max(4, label_lines + 2), 4.5, 3, 1))
  on.exit(graphics::par(old))
  colours <- ifelse(shown$selected, "grey25", "grey80")
  args <- utils::modifyList(list(height = shown$frequency, names.arg = shown$variable, col = colours,
                                 ylim = c(0, 1.12), las = 2, ylab = "inclusion frequency", main = main,
                                 border = NA, yaxt = "n"),
                            list(...))
  if (!nrow(shown)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no variable was chosen in any resample")
    return(invisible())
  }
  do.call(graphics::barplot, args)
  graphics::axis(2, at = seq(0, 1, by = 0.2), las = 1)
  graphics::abline(h = 0.5, col = "grey50", lty = 3)
  # The key of what is drawn: the kinds of bars shown, and the line.
  kinds <- c(any(shown$selected), any(!shown$selected), TRUE)
  graphics::legend("top", legend = c("chosen on all the data", "not chosen on all the data", "half of the resamples")[kinds],
                   fill = c("grey25", "grey80", NA)[kinds], border = NA, lty = c(NA, NA, 3)[kinds],
                   col = c(NA, NA, "grey50")[kinds], bty = "n", horiz = TRUE, cex = 0.85)
  graphics::mtext(resample_text(x), side = 3, line = 0.2, cex = 0.8)
}

coselection_plot <- function(x, top, main, ...) {
  share <- x$coselection
  k <- min(nrow(share), top)
  if (k == 0L) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no variable was chosen in any resample")
    return(invisible())
  }
  share <- share[seq_len(k), seq_len(k), drop = FALSE]
  names <- rownames(share)
  label_lines <- max(graphics::strwidth(names, units = "inches")) / graphics::par("csi")
  old <- graphics::par(mar = c(label_lines + 2, label_lines + 2, 3, 5))
  on.exit(graphics::par(old))
  colours <- grDevices::hcl.colors(20L, "Blues 3", rev = TRUE)
  # Rows of the matrix from the top down, so that the most frequent variable is at the
  # top left.
  args <- utils::modifyList(list(x = seq_len(k), y = seq_len(k), z = t(share[rev(seq_len(k)), , drop = FALSE]),
                                 zlim = c(0, 1), col = colours, axes = FALSE, xlab = "", ylab = "", main = main),
                            list(...))
  do.call(graphics::image, args)
  graphics::axis(1, at = seq_len(k), labels = names, las = 2, tick = FALSE)
  graphics::axis(2, at = seq_len(k), labels = rev(names), las = 1, tick = FALSE)
  graphics::box()
  if (k <= 12L) {
    # The cell at (i, j) shows row k + 1 - j of the matrix, column i.
    i <- rep(seq_len(k), times = k)
    j <- rep(seq_len(k), each = k)
    values <- share[cbind(k + 1L - j, i)]
    graphics::text(i, j, formatC(values, digits = 2, format = "f"), cex = 0.75,
                   col = ifelse(values > 0.6, "white", "black"))
  }
  # The scale of the shades, at the right.
  usr <- graphics::par("usr")
  width <- (usr[2L] - usr[1L]) * 0.04
  left <- usr[2L] + width
  steps <- seq(usr[3L], usr[4L], length.out = length(colours) + 1L)
  old_xpd <- graphics::par(xpd = TRUE)
  on.exit(graphics::par(old_xpd), add = TRUE)
  graphics::rect(left, steps[-length(steps)], left + width, steps[-1L], col = colours, border = NA)
  graphics::text(left + width, c(usr[3L], usr[4L]), c("0", "1"), pos = 4, cex = 0.8)
  graphics::mtext("share of resamples choosing both (diagonal: inclusion frequency)", side = 3, line = 0.2, cex = 0.8)
}
