# Permutation designs: which row orders the tests of a call draw from. NULL means free
# permutations, as the library has always drawn them; a how() design of the permute
# package restricts them to what the design allows (within blocks, whole plots, cyclic
# shifts of a series, toroidal shifts of a grid); a matrix gives the row orders
# themselves. The compiled code draws a design's orders with R's generator on the
# calling thread, a block of them at a time, so nothing of size nperm x n is ever built.

scheme_codes <- c(none = 0L, free = 1L, series = 2L, grid = 3L)

# The argument as the settings take it: NULL, a how() design or a matrix of row orders;
# anything else is an error. What it means for the rows of the call is worked out once
# they are known (permutation_plan()).
check_permutations <- function(permutations) {
  if (is.null(permutations) || inherits(permutations, "how")) return(permutations)
  if (is.matrix(permutations) && (is.numeric(permutations) || is.logical(permutations))) return(permutations)
  stop_arg("permutations", sprintf("must be NULL, a how() design of the permute package or a matrix of row orders, not %s",
                                   describe_value(permutations)))
}

# The plan of the permutation tests of a call with `n` rows: `source`, what the compiled
# code draws its row orders from (NULL for free permutations), `nperm`, the number of permutations of each
# test, and `design`, what the result records. `rows` are the rows of the data the call
# kept (after subset and na.action), out of `given` rows; a design's strata are taken on
# those rows. `nperm` is the count asked for and `nperm_given` whether the call gave it:
# a how() design's own nperm counts otherwise.
permutation_plan <- function(permutations, n, rows, given, nperm, nperm_given) {
  if (is.null(permutations)) {
    return(list(source = NULL, nperm = nperm, design = list(scheme = "free", nperm = nperm, complete = FALSE)))
  }
  if (is.matrix(permutations)) return(matrix_plan(permutations, n, given))
  how_plan(permutations, n, rows, given, nperm, nperm_given)
}

matrix_plan <- function(orders, n, given) {
  if (anyNA(orders)) stop_arg("permutations", "must not contain missing values")
  if (!all(orders == round(orders))) stop_arg("permutations", "must hold whole row numbers")
  if (ncol(orders) != n) {
    dropped <- if (given != n && ncol(orders) == given) {
      sprintf(" (rows were left out by subset or na.action: give row orders of the %d rows used, or a how() design)", n)
    } else ""
    stop_arg("permutations", sprintf("must have one column for each of the %d rows, not %d%s", n, ncol(orders), dropped))
  }
  if (!nrow(orders)) stop_arg("permutations", "has no row order")
  storage.mode(orders) <- "integer"
  bad <- compiled(C_check_orders, orders)
  if (bad[1L] > 0L) {
    stop_arg("permutations", sprintf("must have a permutation of 1..%d in every row, but row %d %s", n, bad[1L],
                                     if (bad[2L] == 1L) sprintf("has a value outside 1..%d", n) else "repeats a value"))
  }
  list(source = list(kind = "matrix", orders = orders), nperm = nrow(orders),
       design = list(scheme = "given", nperm = nrow(orders), complete = FALSE))
}

# A how() design on the rows kept: its strata subset with the data, checked against the
# rules the compiled code relies on, and the decision between random draws and the
# complete enumeration that users of permute expect: all the design's row orders but
# the observed one when there are no more of them than the permutations asked for, or
# fewer than the design's minperm, or when it asks for them (complete = TRUE).
how_plan <- function(how, n, rows, given, nperm, nperm_given) {
  if (!requireNamespace("permute", quietly = TRUE)) {
    stop_arg("permutations", "is a how() design of the permute package, which is not installed: install.packages(\"permute\")")
  }
  strata <- function(values, what) {
    if (is.null(values)) return(NULL)
    if (length(values) != given) {
      stop_arg("permutations", sprintf("has %s of length %d, but the data have %d rows", what, length(values), given))
    }
    values <- as.factor(values)
    if (!is.null(rows)) values <- values[rows]
    if (anyNA(values)) stop_arg("permutations", sprintf("has missing values among its %s", what))
    droplevels(values)
  }
  blocks <- strata(permute::getBlocks(how), "blocks")
  plots <- strata(permute::getStrata(how, which = "plots"), "plot strata")
  scheme <- function(which) {
    type <- permute::getType(how, which = which)
    list(type = type, mirror = isTRUE(permute::getMirror(how, which = which)),
         rows = as.integer(if (is.null(permute::getRow(how, which = which))) 0L else permute::getRow(how, which = which)),
         cols = as.integer(if (is.null(permute::getCol(how, which = which))) 0L else permute::getCol(how, which = which)))
  }
  within <- scheme("within")
  plot_scheme <- if (is.null(plots)) list(type = "none", mirror = FALSE, rows = 0L, cols = 0L) else scheme("plots")
  constant <- isTRUE(permute::getConstant(how))
  if (!is.null(rows) && length(rows) != given && "grid" %in% c(within$type, plot_scheme$type)) {
    stop_arg("permutations", "is a grid design, and rows were left out by subset or na.action: a grid needs all of its cells")
  }
  check_design_strata(blocks, plots, within, plot_scheme, constant, n)

  code <- function(s) c(scheme_codes[[s$type]], as.integer(s$mirror), s$rows, s$cols)
  source <- list(kind = "design", block = if (!is.null(blocks)) as.integer(blocks) - 1L,
                 plot = if (!is.null(plots)) as.integer(plots) - 1L, within = code(within),
                 plots = code(plot_scheme), constant = constant, enumerate = FALSE)
  size <- compiled(C_design_size, source, as.integer(n))
  if (size < 2) stop_arg("permutations", "allows no row order but the observed one, so nothing can be tested")
  count <- if (nperm_given) nperm else as.integer(permute::getNperm(how))
  enumerate <- isTRUE(permute::getComplete(how)) || size - 1 <= count || size <= permute::getMinperm(how)
  if (enumerate) {
    source$enumerate <- TRUE
    count <- as.integer(size - 1)
  }
  design <- list(scheme = describe_design(blocks, plots, within, plot_scheme, constant), nperm = count,
                 complete = enumerate, size = size, how = how)
  list(source = source, nperm = count, design = design)
}

# The rules of a design on the rows kept: plots within blocks; plots of one size when
# they move or share one order; grids whose cells fill their strata.
check_design_strata <- function(blocks, plots, within, plot_scheme, constant, n) {
  groups <- if (is.null(blocks)) factor(rep(1L, n)) else blocks
  if (!is.null(plots)) {
    crossing <- tapply(as.integer(groups), plots, function(b) length(unique(b)))
    if (any(crossing > 1, na.rm = TRUE)) {
      stop_arg("permutations", "has plots that lie in more than one block: plots must be nested in blocks")
    }
    sizes <- table(plots)
    if ((plot_scheme$type != "none" || constant) && length(unique(as.vector(sizes))) > 1L) {
      stop_arg("permutations", sprintf("moves whole plots or gives them one order, so they need one size, but they have %s rows",
                                       paste(sort(unique(as.vector(sizes))), collapse = ", ")))
    }
    if (plot_scheme$type == "grid") {
      per_block <- tapply(plots, groups, function(p) length(unique(p)))
      if (any(per_block != plot_scheme$rows * plot_scheme$cols)) {
        stop_arg("permutations", sprintf("arranges the plots in a grid of %d x %d, but a block has %s plots",
                                         plot_scheme$rows, plot_scheme$cols, paste(unique(per_block), collapse = ", ")))
      }
    }
  }
  if (within$type == "grid") {
    strata_sizes <- as.vector(table(if (is.null(plots)) groups else plots))
    if (any(strata_sizes != within$rows * within$cols)) {
      stop_arg("permutations", sprintf("arranges the samples in a grid of %d x %d, but a stratum has %s rows",
                                       within$rows, within$cols, paste(unique(strata_sizes), collapse = ", ")))
    }
  }
  invisible()
}

describe_design <- function(blocks, plots, within, plot_scheme, constant) {
  scheme_text <- function(s, what) {
    text <- switch(s$type, none = sprintf("%s not permuted", what), free = sprintf("%s permuted freely", what),
                   series = sprintf("%s as a series (cyclic shifts)", what),
                   grid = sprintf("%s as a %d x %d grid (toroidal shifts)", what, s$rows, s$cols))
    if (s$mirror && s$type %in% c("series", "grid")) text <- paste(text, "with mirroring")
    text
  }
  parts <- character()
  if (!is.null(blocks)) parts <- c(parts, sprintf("within %s", plural(nlevels(blocks), "block")))
  if (!is.null(plots)) {
    parts <- c(parts, sprintf("%s: %s", plural(nlevels(plots), "plot"), scheme_text(plot_scheme, "plots")))
  }
  parts <- c(parts, paste0(scheme_text(within, if (is.null(plots)) "rows" else "rows within plots"),
                           if (constant && !is.null(plots)) ", the same in every plot" else ""))
  paste(parts, collapse = "; ")
}
