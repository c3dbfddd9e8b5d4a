# Permutation designs: which row orders the tests of a call draw from. NULL means free
# permutations, as the library has always drawn them; a how() design of the permute
# package restricts them to what the design allows (within blocks, whole plots, cyclic
# shifts of a series, toroidal shifts of a grid); a matrix gives the row orders
# themselves. The compiled code draws a design's orders with R's generator on the
# calling thread, a block of them at a time, so nothing of size nperm x n is ever built.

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
# With `alpha`, the alpha of a selection, a design whose smallest possible p-value lies
# above it is worth a warning: no step could ever be accepted.
permutation_plan <- function(permutations, n, rows, given, nperm, nperm_given, alpha = NULL) {
  if (is.null(permutations)) {
    return(list(source = NULL, nperm = nperm, design = list(scheme = "free", nperm = nperm, complete = FALSE)))
  }
  plan <- if (is.matrix(permutations)) matrix_plan(permutations, n, given, nperm, nperm_given)
          else how_plan(permutations, n, rows, given, nperm, nperm_given)
  if (!is.null(alpha)) warn_least_pvalue(plan$design, alpha)
  plan
}

# The smallest p-value a test can give is one in (permutations + 1): with the complete
# enumeration of a small design, one in the design's row orders.
warn_least_pvalue <- function(design, alpha) {
  least <- 1 / (design$nperm + 1)
  if (least <= alpha) return(invisible())
  what <- if (isTRUE(design$complete)) {
    c(sprintf("allows %s", enumeration_text(design)), "a design with more row orders")
  } else if (identical(design$scheme, "given")) {
    c(sprintf("gives %s", plural(design$nperm, "row order")), "more row orders")
  } else {
    c(sprintf("draws %s in each test", plural(design$nperm, "permutation")), "more permutations (nperm)")
  }
  warning(sprintf("'permutations' %s, so no p-value can be below %s, which exceeds alpha = %s: no variable can be selected; give %s, or a larger alpha",
                  what[1L], format(least, digits = 4), format(alpha), what[2L]), call. = FALSE)
}

# The complete enumeration in words: "all 216 row orders (215 besides the observed one)".
enumeration_text <- function(design) {
  sprintf("all %.0f row orders (%.0f besides the observed one)", design$size, design$size - 1)
}

# A matrix gives its own count: an nperm beside it must agree.
matrix_plan <- function(orders, n, given, nperm, nperm_given) {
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
  # Rows that keep every row in place reproduce the observed statistic: with nothing else,
  # every p-value would be 1.
  if (all(orders == rep(seq_len(n), each = nrow(orders)))) {
    stop_arg("permutations", sprintf("has only the observed row order 1..%d in its %s, so nothing can be tested",
                                     n, plural(nrow(orders), "row")))
  }
  if (nperm_given && nperm != nrow(orders)) {
    stop_arg("nperm", sprintf("is %d, but the matrix 'permutations' has %s: give nperm = %d or leave nperm out",
                              nperm, plural(nrow(orders), "row order"), nrow(orders)))
  }
  list(source = list(kind = "matrix", orders = orders), nperm = nrow(orders),
       design = list(scheme = "given", nperm = nrow(orders), complete = FALSE))
}

# A how() design on the rows kept: its fields checked, its strata subset with the data,
# checked against the rules the compiled code relies on, and the decision between
# random draws and the complete enumeration that users of permute expect: all the
# design's row orders but the observed one when there are no more of them than the
# permutations asked for, or fewer than the design's minperm, or when it asks for them
# (complete = TRUE) and they are no more than its maxperm.
how_plan <- function(how, n, rows, given, nperm, nperm_given) {
  if (!requireNamespace("permute", quietly = TRUE)) {
    stop_arg("permutations", "is a how() design of the permute package, which is not installed: install.packages(\"permute\")")
  }
  check_how_fields(how)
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

  codes <- library_constants()$scheme_codes
  code <- function(s) c(codes[[s$type]], as.integer(s$mirror), s$rows, s$cols)
  source <- list(kind = "design", block = if (!is.null(blocks)) as.integer(blocks) - 1L,
                 plot = if (!is.null(plots)) as.integer(plots) - 1L, within = code(within),
                 plots = code(plot_scheme), constant = constant, enumerate = FALSE)
  size <- compiled(C_design_size, source, as.integer(n))
  if (size < 2) stop_arg("permutations", "allows no row order but the observed one, so nothing can be tested")
  own <- as.integer(permute::getNperm(how))
  if (nperm_given && nperm != own && how_gives_nperm(how)) {
    message(sprintf("nperm = %d is used in place of the design's how(nperm = %d)", nperm, own))
  }
  count <- if (nperm_given) nperm else own
  # As check() of permute does, an enumeration the design's size calls for is made
  # whatever maxperm says; one that complete = TRUE asks for must fit within maxperm.
  called_for <- size - 1 <= count || size <= permute::getMinperm(how)
  enumerate <- called_for || isTRUE(permute::getComplete(how))
  if (enumerate) {
    check_enumeration_size(size, if (called_for) Inf else permute::getMaxperm(how))
    source$enumerate <- TRUE
    count <- as.integer(size - 1)
  }
  design <- list(scheme = describe_design(blocks, plots, within, plot_scheme, constant), nperm = count,
                 complete = enumerate, size = size, how = how)
  list(source = source, nperm = count, design = design)
}

# Every field of a how() design that the plan reads, checked before anything is drawn:
# the counts are whole numbers, nperm one that a test can count to; flags are TRUE or
# FALSE; the sides of a grid are positive whole numbers, and a grid has both. permute's
# own constructors take any of these unchecked.
check_how_fields <- function(how) {
  nperm <- permute::getNperm(how)
  if (!is_count(nperm, 0L)) {
    stop_arg("permutations", sprintf("has nperm = %s, but the count of permutations must be a whole number from 0 to %d",
                                     describe_value(nperm), .Machine$integer.max))
  }
  for (field in c("maxperm", "minperm")) {
    value <- how[[field]]
    if (!(is_single_number(value) && value >= 0 && (value == round(value) || value == Inf))) {
      stop_arg("permutations", sprintf("has %s = %s, but it must be a whole number from 0", field, describe_value(value)))
    }
  }
  flag_ok <- function(value) is.logical(value) && length(value) == 1L && !is.na(value)
  if (!flag_ok(how$complete)) {
    stop_arg("permutations", sprintf("has complete = %s, but it must be TRUE or FALSE", describe_value(how$complete)))
  }
  if (!flag_ok(permute::getConstant(how))) {
    stop_arg("permutations", sprintf("has Within(constant = %s), but it must be TRUE or FALSE",
                                     describe_value(permute::getConstant(how))))
  }
  for (which in c("within", "plots")) {
    constructor <- if (which == "within") "Within" else "Plots"
    mirror <- permute::getMirror(how, which = which)
    if (!flag_ok(mirror)) {
      stop_arg("permutations", sprintf("has %s(mirror = %s), but it must be TRUE or FALSE", constructor, describe_value(mirror)))
    }
    sides <- list(nrow = permute::getRow(how, which = which), ncol = permute::getCol(how, which = which))
    grid <- identical(permute::getType(how, which = which), "grid")
    for (side in names(sides)) {
      value <- sides[[side]]
      if (is.null(value)) {
        if (grid) stop_arg("permutations", sprintf("has a grid in %s() without its %s: give both nrow and ncol", constructor, side))
        next
      }
      if (!is_count(value, 1L)) {
        stop_arg("permutations", sprintf("has %s(%s = %s), but the side of a grid must be a positive whole number",
                                         constructor, side, describe_value(value)))
      }
    }
  }
  invisible()
}

# Whether the design's own count was set, by how(nperm = ) or setNperm(), rather than
# left at how()'s default.
how_gives_nperm <- function(how) {
  "nperm" %in% names(as.list(how$call)) || !identical(as.double(permute::getNperm(how)), as.double(formals(permute::how)$nperm))
}

# A complete enumeration must be countable by the tests, and within `maxperm`.
check_enumeration_size <- function(size, maxperm) {
  if (size - 1 > .Machine$integer.max) {
    stop_arg("permutations", paste0("asks for the complete enumeration of more than 2^31 row orders, more than a test can count: ",
                                    "give complete = FALSE to draw nperm of them at random"))
  }
  if (size > maxperm) {
    stop_arg("permutations", sprintf(paste0("asks for the complete enumeration of %.0f row orders, more than its maxperm of %.0f: ",
                                            "give complete = FALSE to draw nperm of them at random, or raise maxperm"),
                                     size, maxperm))
  }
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
