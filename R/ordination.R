# ordination(): the redundancy analysis (RDA) of the response on the terms a selection
# chose, given its covariates (a partial RDA), as Legendre and Legendre (2012, Numerical
# Ecology, section 11.1) define it: the multivariate regression of the response on the
# terms, the principal component analysis of its fitted values (the constrained axes,
# RDA1, RDA2, ...) and of its residuals (the residual axes, PC1, PC2, ...), the scores of
# a triplot in one of three scalings, and plot() to draw it. For a dissimilarity the
# response is its principal coordinates, as in the selection (a distance-based RDA).

ordination <- function(x, ...) UseMethod("ordination")

ordination.default <- function(x, ...) {
  stop_arg("x", sprintf("must be a selection made by forwardsel() (class \"varsift_selection\"), not %s",
                        if (is.object(x)) sprintf("an object of class \"%s\"", class(x)[1L]) else describe_value(x)))
}

ordination.varsift_selection <- function(x, scaling = 2, test = FALSE, permutations = NULL, nperm = 999, ...) {
  call <- user_call(sys.call(), "ordination")
  envir <- parent.frame()
  on_behalf_of(call, {
    check_dot_names(match.call(expand.dots = FALSE)$..., character())
    scaling <- check_scaling(scaling)
    check_flag(test, "test")
    if (!nrow(final_terms(x))) stop_arg("x", "selected no variable: there is no constrained axis")
    model <- selected_model(x, envir, "ordination", arg = "x")
    factors <- factor_terms(x, model)
    model$factor_steps <- as.integer(names(factors))
    rda <- redundancy_analysis(model)
    scores <- rda_scores(rda, scaling, model)
    tests <- NULL
    plan <- NULL
    if (test) {
      plan <- model_plan(model, permutations, nperm, !missing(permutations), !missing(nperm))
      tests <- axis_tests(rda, model, plan_orders(plan, model$n))
    }
    structure(c(scores, list(
      values = axis_values(rda),
      centroids = level_centroids(scores$sites, factors, model),
      scaling = scaling, tests = tests, permutations = if (test) plan$design,
      total = rda$total, constrained = sum(rda$lambda), rank = rda$K, nobs = model$n,
      response = if (model$dissimilarity) "dissimilarity" else "table", nresp = model$p,
      terms = model$terms, covariates = attr(x, "covariates")$names,
      formula = formula(x, condition = TRUE), fit = if (!model$dissimilarity) species_fit(rda, model),
      call = call)),
      class = "varsift_ordination")
  })
}

check_scaling <- function(scaling) {
  if (!(is_single_number(scaling) && scaling %in% 1:3)) {
    stop_arg("scaling", sprintf("must be 1 (distances among sites), 2 (correlations among response columns) or 3 (symmetric), not %s",
                                describe_value(scaling)))
  }
  as.integer(scaling)
}

# The analysis on the model's data. Y is the response as the selection prepared it
# (scaled as scaleY asks), and with the covariates both Y and the terms' columns X are
# replaced by their residuals on them (the intercept among them). The fitted values of
# the regression of Y on X are Q C, with Q an orthonormal basis of X and C = Q'Y, so the
# singular value decomposition C = A D V' gives theirs at once: the constrained
# eigenvalues D^2 / (n - 1), the response columns' eigenvectors V, and the fitted site
# scores (linear combinations of X) Q A D; the sites' own scores are Y V, weighted sums
# of the response columns. The residuals' decomposition gives the residual axes alike.
# Each axis is turned so that its largest eigenvector entry is positive.
redundancy_analysis <- function(model) {
  n <- model$n
  Y <- model$Y0
  base <- ordered_basis(cbind(if (model$intercept) matrix(1, n, 1L), model$Z) %||% matrix(0, n, 0L))$Q
  off_base <- function(values) values - base %*% crossprod(base, values)
  Yr <- off_base(Y)
  Xr <- off_base(model$X)
  Qx <- ordered_basis(Xr)$Q
  q <- ncol(Qx)
  C <- crossprod(Qx, Yr)
  p <- ncol(Y)
  s <- svd(C, nu = q, nv = min(q, p))
  K <- sum(s$d > max(q, p) * .Machine$double.eps * s$d[1L])
  if (!K) stop_arg("x", "has terms that explain none of the response: there is no constrained axis")
  kept <- seq_len(K)
  U <- s$v[, kept, drop = FALSE]
  A <- s$u
  turn <- axis_signs(U)
  U <- U * rep(turn, each = p)
  A[, kept] <- A[, kept, drop = FALSE] * rep(turn, each = q)
  d <- s$d[kept]
  residuals <- Yr - Qx %*% C
  r <- svd(residuals)
  left <- r$d > max(n, p) * .Machine$double.eps * max(s$d[1L], r$d[1L])
  U2 <- r$v[, left, drop = FALSE]
  turn2 <- axis_signs(U2)
  U2 <- U2 * rep(turn2, each = p)
  list(lambda = d^2 / (n - 1), mu = r$d[left]^2 / (n - 1), U = U, U2 = U2,
       constraints = Qx %*% (A[, kept, drop = FALSE] * rep(d, each = q)), sites = Yr %*% U,
       residual_sites = r$u[, left, drop = FALSE] * rep(r$d[left] * turn2, each = n),
       A = A, base = base, Qx = Qx, q = q, K = K, Xr = Xr, total = sum(Yr^2) / (n - 1),
       variances = colSums(Yr^2) / (n - 1))
}

# +1 or -1 for each column, so that its entry of largest magnitude is positive.
axis_signs <- function(V) {
  if (!ncol(V)) return(numeric())
  at <- cbind(apply(abs(V), 2L, which.max), seq_len(ncol(V)))
  ifelse(V[at] < 0, -1, 1)
}

axis_names <- function(rda) c(paste0("RDA", seq_len(rda$K)), paste0("PC", seq_along(rda$mu)))

# The axes: constrained ones first, then the residual ones, with the share of the
# variance (given the covariates) each explains.
axis_values <- function(rda) {
  eigenvalue <- c(rda$lambda, rda$mu)
  proportion <- eigenvalue / rda$total
  data.frame(axis = axis_names(rda), eigenvalue = eigenvalue, proportion = proportion, cumulative = cumsum(proportion),
             stringsAsFactors = FALSE)
}

# The scores in a scaling, with the eigenvalues L of each axis (those of the fitted
# values for RDA axes, of the residuals for PC axes) raised to the power a = 0 (scaling
# 1), 1/2 (scaling 2) or 1/4 (scaling 3): the response columns' eigenvectors times
# L^a, the sites' scores and the fitted site scores times L^-a. In scaling 1 the fitted
# site scores keep the distances among the fitted values; in scaling 2 the response
# columns' scores keep their covariances (their angles the correlations); the product of
# sites and columns is the same in all three. The terms' arrows are their correlations
# with the fitted site scores, times (L / total)^(1/2 - a): the correlations themselves
# in scaling 2; 0 on the residual axes, which are uncorrelated with the terms.
rda_scores <- function(rda, scaling, model) {
  a <- c(0, 1 / 2, 1 / 4)[scaling]
  names <- axis_names(rda)
  eigenvalues <- c(rda$lambda, rda$mu)
  K <- rda$K
  with_names <- function(values, rows, columns = names) {
    dimnames(values) <- list(rows, columns)
    values
  }
  sites <- cbind(rda$sites, rda$residual_sites) * rep(eigenvalues^-a, each = model$n)
  constraints <- rda$constraints * rep(rda$lambda^-a, each = model$n)
  species <- if (!model$dissimilarity) {
    with_names(cbind(rda$U, rda$U2) * rep(eigenvalues^a, each = model$p),
               colnames(model$Y) %||% paste0("Y", seq_len(model$p)))
  }
  numeric_columns <- which(!(model$step %in% factor_steps(model)))
  biplot <- if (length(numeric_columns)) {
    r <- suppressWarnings(stats::cor(rda$Xr[, numeric_columns, drop = FALSE], rda$constraints))
    r <- r * rep((rda$lambda / rda$total)^(1 / 2 - a), each = nrow(r))
    with_names(cbind(r, matrix(0, nrow(r), length(rda$mu))), colnames(model$X)[numeric_columns])
  }
  list(sites = with_names(sites, model$rows), constraints = with_names(constraints, model$rows, names[seq_len(K)]),
       species = species, biplot = biplot)
}

# The steps whose terms are factors (those of the model set by factor_terms()).
factor_steps <- function(model) model$factor_steps %||% integer()

# The factor terms of the selection, with their values on its rows: a list by step, from
# the terms read again as predict() reads them; none for a numeric table.
factor_terms <- function(x, model) {
  inputs <- model$inputs
  if (inputs$form == "default" && is.null(inputs$design$source)) return(list())
  block <- model_blocks(x, model)$terms
  if (!same_columns(block_columns(block, block$frame), model$X)) return(list())
  values <- list()
  for (step in seq_along(model$terms)) {
    value <- block$frame[[step]]
    if (is.factor(value)) values[[as.character(step)]] <- value
  }
  values
}

# The centroids of the sites' scores of each level of each factor term, named by the
# term and the level as lm() names its coefficients.
level_centroids <- function(sites, factors, model) {
  if (!length(factors)) return(NULL)
  parts <- lapply(names(factors), function(step) {
    f <- factors[[step]]
    means <- rowsum(sites, f, reorder = TRUE) / as.vector(table(f))
    rownames(means) <- paste0(model$terms[as.integer(step)], levels(f))
    means
  })
  do.call(rbind, parts)
}

# The share of each response column's variance that each axis explains, for the plot's
# choice of the best fitted columns.
species_fit <- function(rda, model) {
  shares <- cbind(rda$U^2 * rep(rda$lambda, each = model$p), rda$U2^2 * rep(rda$mu, each = model$p)) /
    ifelse(rda$variances > 0, rda$variances, 1)
  dimnames(shares) <- list(colnames(model$Y) %||% paste0("Y", seq_len(model$p)), axis_names(rda))
  shares
}

# The permutation test of each constrained axis given the ones before it (Legendre,
# Oksanen and ter Braak 2011, the forward tests): with the fitted site scores of the
# earlier axes as covariates beside the selection's, the first axis of the remaining
# constrained space, its eigenvalue's sum of squares (n - 1) lambda over the residual
# mean square, tested by Freedman and Lane's permutation of the residuals of that reduced
# model, for each row order the largest root of what the terms fit of them.
axis_tests <- function(rda, model, orders) {
  Y <- row_space_response(model$Y0)
  Q <- cbind(rda$base, rda$Qx %*% rda$A)
  b <- ncol(rda$base)
  tests <- lapply(seq_len(rda$K), function(k) {
    nested_test(Q, b + (k:rda$q), seq_len(b + k - 1L), Y, orders, model$dfextra, df = 1L, statistic = largest_root)
  })
  data.frame(axis = paste0("RDA", seq_len(rda$K)), eigenvalue = rda$lambda, df = 1L,
             F = vapply(tests, `[[`, numeric(1), "F"), pvalue = vapply(tests, `[[`, numeric(1), "pvalue"),
             df.residual = tests[[1L]]$df_residual, stringsAsFactors = FALSE)
}

# The largest eigenvalue of B B' for each of `count` tables B side by side in C (their
# columns interleaved, as tested_statistics() lays them out).
largest_root <- function(C, count) {
  if (nrow(C) == 1L) return(sum_of_squares(C, count))
  p <- ncol(C) %/% count
  vapply(seq_len(count), function(i) {
    B <- C[, (seq_len(p) - 1L) * count + i, drop = FALSE]
    G <- if (nrow(B) <= ncol(B)) tcrossprod(B) else crossprod(B)
    max(eigen(G, symmetric = TRUE, only.values = TRUE)$values)
  }, numeric(1))
}

scaling_names <- c("1 (distances among sites)", "2 (correlations among response columns)", "3 (symmetric)")

print.varsift_ordination <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  cat(sprintf("Redundancy analysis of %s on the selected terms%s, scaling %s\n",
              if (x$response == "dissimilarity") "the principal coordinates of a dissimilarity" else
                plural(x$nresp, "response column"),
              if (length(x$covariates)) ", given the covariates" else "", scaling_names[x$scaling]))
  cat(sprintf("Model: %s (%s)\n", paste(deparse(x$formula, width.cutoff = 500L), collapse = " "), plural(x$nobs, "row")))
  if (length(x$covariates)) cat(sprintf("Given covariates: %s\n", paste(x$covariates, collapse = ", ")))
  residual <- x$values[-seq_len(x$rank), , drop = FALSE]
  cat(sprintf("Variance%s %s: constrained %s (%s, %s of it), residual %s (%s)\n\n",
              if (length(x$covariates)) " the covariates leave" else "", format(x$total, digits = digits),
              format(x$constrained, digits = digits), plural(x$rank, "axis", "axes"),
              format(x$constrained / x$total, digits = digits), format(x$total - x$constrained, digits = digits),
              plural(nrow(residual), "axis", "axes")))
  shown <- x$values[seq_len(min(nrow(x$values), x$rank + 8L)), , drop = FALSE]
  rows <- nrow(x$values) - nrow(shown)
  print(format_values(shown, digits), row.names = FALSE, right = TRUE)
  if (rows) cat(sprintf("(%s more)\n", plural(rows, "residual axis", "residual axes")))
  if (!is.null(x$tests)) {
    cat(sprintf("\nTests of the constrained axes, each given the ones before it (%s of the reduced model's residuals):\n",
                permutation_text(x$permutations)))
    tests <- x$tests
    tests$eigenvalue <- format(tests$eigenvalue, digits = digits)
    tests$F <- format(tests$F, digits = digits)
    tests$pvalue <- format(tests$pvalue, digits = digits)
    print(tests, row.names = FALSE)
  }
  kinds <- c(sites = "sites", constraints = "constraints", species = "species", biplot = "biplot", centroids = "centroids")
  sizes <- vapply(kinds, function(k) if (is.null(x[[k]])) 0L else nrow(x[[k]]), integer(1))
  cat(sprintf("\nScores: %s\n", paste(sprintf("$%s (%d)", names(sizes)[sizes > 0], sizes[sizes > 0]), collapse = ", ")))
  invisible(x)
}

format_values <- function(values, digits) {
  values$eigenvalue <- format(values$eigenvalue, digits = digits)
  values$proportion <- formatC(values$proportion, digits = 4, format = "f")
  values$cumulative <- formatC(values$cumulative, digits = 4, format = "f")
  values
}

# The scores as one table: a row for each site, fitted site, response column, arrow and
# centroid (those of `scores`), with the kind of score, its label and its coordinates
# on every axis (NA where a kind has none: the fitted site scores on the residual axes).
as.data.frame.varsift_ordination <- function(x, row.names = NULL, optional = FALSE,
                                             scores = c("sites", "constraints", "species", "biplot", "centroids"), ...) {
  kinds <- c("sites", "constraints", "species", "biplot", "centroids")
  if (!(is.character(scores) && length(scores) >= 1L && all(scores %in% kinds))) {
    stop_arg("scores", sprintf("must name kinds of scores among %s, not %s", paste(sprintf("\"%s\"", kinds), collapse = ", "),
                               describe_value(scores)))
  }
  axes <- x$values$axis
  parts <- lapply(unique(scores), function(kind) {
    values <- x[[kind]]
    if (is.null(values)) return(NULL)
    full <- matrix(NA_real_, nrow(values), length(axes), dimnames = list(NULL, axes))
    full[, colnames(values)] <- values
    cbind(data.frame(score = kind, label = rownames(values) %||% as.character(seq_len(nrow(values))),
                     stringsAsFactors = FALSE), as.data.frame(full))
  })
  out <- do.call(rbind, parts)
  rownames(out) <- row.names
  out
}

# ---------------------------------------------------------------------------------
# The triplot.

plot.varsift_ordination <- function(x, choices = c(1L, 2L), display = c("sites", "species", "biplot", "centroids"),
                                    best = NULL, labels = c("species", "biplot", "centroids"), main = NULL, ...) {
  axes <- nrow(x$values)
  if (!(is.numeric(choices) && length(choices) == 2L && !anyNA(choices) && all(choices == round(choices)) &&
        all(choices >= 1 & choices <= axes) && choices[1L] != choices[2L])) {
    stop_arg("choices", sprintf("must be two different axis numbers from 1 to %d, not %s", axes, describe_value(choices)))
  }
  kinds <- c("sites", "species", "biplot", "centroids")
  for (arg in c("display", "labels")) {
    value <- get(arg)
    if (!(is.character(value) && all(value %in% kinds))) {
      stop_arg(arg, sprintf("must name what is drawn among %s, not %s", paste(sprintf("\"%s\"", kinds), collapse = ", "),
                            describe_value(value)))
    }
  }
  if (!is.null(best) && !is_count(best, 1L)) {
    stop_arg("best", sprintf("must be NULL or a whole number from 1 (how many of the best fitted response columns to draw), not %s",
                             describe_value(best)))
  }
  choices <- as.integer(choices)
  shown <- triplot_scores(x, choices, display, best)
  values <- x$values[choices, ]
  axis_label <- sprintf("%s (%.1f%%)", values$axis, 100 * values$proportion)
  title <- main %||% sprintf("Redundancy analysis, scaling %d", x$scaling)
  everything <- do.call(rbind, c(lapply(shown$points, function(p) p$xy), list(matrix(0, 1L, 2L))))
  room <- 1.12
  limits <- list(x = range(everything[, 1L]) * room, y = range(everything[, 2L]) * room)
  frame <- utils::modifyList(list(x = NA, xlim = limits$x, ylim = limits$y, asp = 1, xlab = axis_label[1L],
                                  ylab = axis_label[2L], las = 1, main = ""), list(...))
  legend_items <- triplot_legend(shown)
  notes <- note_lines(shown$notes, 0.75)
  old <- graphics::par(mar = c(4.2 + length(notes), 4.2, 3.2 + if (nrow(legend_items)) 1 else 0, 1))
  on.exit(graphics::par(old))
  do.call(graphics::plot, frame)
  graphics::title(main = title, line = if (nrow(legend_items)) 2.2 else 1.2)
  graphics::abline(h = 0, v = 0, col = "grey70", lty = 3)
  # What the labels must keep clear of: the symbols and the arrows' heads drawn, then
  # the labels placed.
  taken <- matrix(numeric(), 0L, 4L)
  for (kind in names(shown$points)) {
    p <- shown$points[[kind]]
    style <- triplot_styles[[kind]]
    if (style$arrow) {
      graphics::arrows(0, 0, p$xy[, 1L], p$xy[, 2L], length = 0.06, col = style$col, lwd = style$lwd)
      taken <- rbind(taken, symbol_boxes(p$xy, 0.5))
    } else {
      graphics::points(p$xy, pch = style$pch, col = style$col, bg = style$bg, cex = style$cex)
      taken <- rbind(taken, symbol_boxes(p$xy, style$cex))
    }
  }
  for (kind in c("biplot", "centroids", "species", "sites")) {
    p <- shown$points[[kind]]
    if (is.null(p) || !(kind %in% labels) || !nrow(p$xy)) next
    style <- triplot_styles[[kind]]
    # The farthest from the origin first (the best fitted response columns on these
    # axes, the longest arrows): they take the free places.
    first <- order(-rowSums(p$xy^2))
    taken <- place_labels(p$xy[first, , drop = FALSE], rownames(p$xy)[first], style$col, style$text_cex, taken,
                          outward = style$arrow, clear = if (style$arrow) 0 else style$cex)
  }
  for (i in seq_along(notes)) graphics::mtext(notes[i], side = 1, line = 3.2 + i, adj = 1, cex = 0.75, col = "grey30")
  if (nrow(legend_items)) {
    usr <- graphics::par("usr")
    graphics::legend(mean(usr[1:2]), usr[4L], legend = legend_items$label, col = legend_items$col,
                     pch = legend_items$pch, pt.bg = legend_items$bg, lty = legend_items$lty, lwd = legend_items$lwd,
                     horiz = TRUE, xjust = 0.5, yjust = 0, bty = "n", cex = 0.8, xpd = TRUE, seg.len = 1.5,
                     text.width = NA)
  }
  invisible(shown)
}

# The notes under the plot as its lines: all on one, or one each when that is wider than
# the figure, where the text would run off its left edge.
note_lines <- function(notes, cex) {
  if (!length(notes)) return(character())
  one <- paste(notes, collapse = "; ")
  if (graphics::strwidth(one, units = "inches", cex = cex) <= graphics::par("fin")[1L] - 0.3) one else notes
}

triplot_styles <- list(
  sites = list(arrow = FALSE, pch = 21, col = "grey35", bg = "grey85", cex = 0.8, lwd = 1, text_cex = 0.65),
  species = list(arrow = TRUE, pch = NA_real_, col = "firebrick", bg = NA_character_, cex = 1, lwd = 1, text_cex = 0.75),
  biplot = list(arrow = TRUE, pch = NA_real_, col = "navy", bg = NA_character_, cex = 1, lwd = 2, text_cex = 0.85),
  centroids = list(arrow = FALSE, pch = 24, col = "navy", bg = "navy", cex = 1.1, lwd = 1, text_cex = 0.85)
)

# The scores drawn on the two axes `choices`: the sites; the response columns (the
# `best` best fitted on these axes, when given); the terms' arrows, stretched by one
# factor so that the longest reaches most of the way to the farthest point drawn; the
# centroids of the factors' levels. Response columns whose scores are much smaller or
# larger than the sites' are stretched by one round factor too (which changes no
# direction or order of projections); the notes say by how much.
triplot_scores <- function(x, choices, display, best) {
  pick <- function(values) if (is.null(values)) NULL else values[, choices, drop = FALSE]
  points <- list()
  notes <- character()
  if ("sites" %in% display) points$sites <- list(xy = pick(x$sites))
  if ("species" %in% display && !is.null(x$species)) {
    species <- pick(x$species)
    if (!is.null(best) && best < nrow(species)) {
      fit <- rowSums(x$fit[, choices, drop = FALSE])
      keep <- sort(order(fit, decreasing = TRUE)[seq_len(best)])
      species <- species[keep, , drop = FALSE]
      notes <- c(notes, sprintf("the %d of %d response columns best fitted on these axes", best, nrow(x$species)))
    }
    stretch <- 1
    if (!is.null(points$sites)) {
      ratio <- extent(points$sites$xy) / extent(species)
      if (is.finite(ratio) && (ratio > 2 || ratio < 0.5)) stretch <- round_factor(0.8 * ratio)
    }
    if (stretch != 1) notes <- c(notes, sprintf("response columns x %s", format(stretch)))
    points$species <- list(xy = species * stretch)
  }
  if ("centroids" %in% display && !is.null(x$centroids)) points$centroids <- list(xy = pick(x$centroids))
  if ("biplot" %in% display && !is.null(x$biplot)) {
    arrows <- pick(x$biplot)
    reach <- max(c(vapply(points, function(p) extent(p$xy), numeric(1)), 0))
    length <- extent(arrows)
    stretch <- if (reach > 0 && length > 0) round_factor(0.85 * reach / length) else 1
    if (stretch != 1) notes <- c(notes, sprintf("term arrows x %s", format(stretch)))
    points$biplot <- list(xy = arrows * stretch)
  }
  list(points = points, notes = notes)
}

# The largest distance of a set of points from the origin.
extent <- function(xy) if (is.null(xy) || !nrow(xy)) 0 else sqrt(max(rowSums(xy^2)))

# A factor rounded down to 1, 2 or 5 times a power of ten.
round_factor <- function(value) {
  power <- 10^floor(log10(value))
  steps <- c(1, 2, 5, 10) * power
  steps[max(which(steps <= value * (1 + 1e-9)))]
}

# The key above the panel: one entry for each kind drawn.
triplot_legend <- function(shown) {
  words <- c(sites = "sites", species = "response columns", biplot = "terms", centroids = "factor levels")
  kinds <- intersect(names(words), names(shown$points))
  style <- function(field, type) unname(vapply(kinds, function(k) triplot_styles[[k]][[field]], type))
  arrow <- style("arrow", logical(1))
  data.frame(label = paste0(unname(words[kinds]), "  "), col = style("col", character(1)), bg = style("bg", character(1)),
             pch = ifelse(arrow, NA, style("pch", numeric(1))), lty = ifelse(arrow, 1, NA),
             lwd = style("lwd", numeric(1)), stringsAsFactors = FALSE)
}

# The boxes (x0, x1, y0, y1 in the plot's coordinates) that symbols of size `cex` take.
symbol_boxes <- function(xy, cex) {
  half_x <- graphics::strwidth("o", cex = cex) * 0.6
  half_y <- graphics::strheight("o", cex = cex) * 0.6
  cbind(xy[, 1L] - half_x, xy[, 1L] + half_x, xy[, 2L] - half_y, xy[, 2L] + half_y)
}

# Writes each label beside its point at the first place around it where it overlaps no
# box of `taken` and stays inside the plot, or else where it overlaps least: the eight
# places next to the point (clear of its symbol, of size `clear`), then eight a little
# farther, and farther still twice (joined to the point by a thin line). The end of an
# arrow tries the places along the arrow first. Returns `taken` with the labels' boxes
# added.
place_labels <- function(xy, labels, col, cex, taken, outward = FALSE, clear = 0) {
  usr <- graphics::par("usr")
  gap_x <- graphics::strwidth("m", cex = cex) * 0.4
  gap_y <- graphics::strheight("M", cex = cex) * 0.5
  clear_x <- if (clear > 0) graphics::strwidth("o", cex = clear) * 0.6 else 0
  clear_y <- if (clear > 0) graphics::strheight("o", cex = clear) * 0.6 else 0
  # Directions and the text's adjustment for each: right, left, above, below, then the
  # diagonals.
  directions <- rbind(c(1, 0, 0, 0.5), c(-1, 0, 1, 0.5), c(0, 1, 0.5, 0), c(0, -1, 0.5, 1),
                      c(1, 1, 0, 0), c(-1, 1, 1, 0), c(1, -1, 0, 1), c(-1, -1, 1, 1))
  rings <- c(1, 3, 6, 10)
  for (i in seq_len(nrow(xy))) {
    width <- graphics::strwidth(labels[i], cex = cex)
    height <- graphics::strheight(labels[i], cex = cex) * 1.3
    order <- seq_len(nrow(directions))
    if (outward) {
      direction <- xy[i, ] / max(sqrt(sum(xy[i, ]^2)), .Machine$double.xmin)
      order <- order(-(directions[, 1L] * direction[1L] + directions[, 2L] * direction[2L]) /
                       sqrt(rowSums(directions[, 1:2]^2)))
    }
    best <- NULL
    for (ring in rings) {
      for (k in order) {
        at <- c(xy[i, 1L] + directions[k, 1L] * (clear_x + gap_x * ring),
                xy[i, 2L] + directions[k, 2L] * (clear_y + gap_y * ring))
        box <- c(at[1L] - directions[k, 3L] * width, at[1L] + (1 - directions[k, 3L]) * width,
                 at[2L] - directions[k, 4L] * height, at[2L] + (1 - directions[k, 4L]) * height)
        outside <- box[1L] < usr[1L] || box[2L] > usr[2L] || box[3L] < usr[3L] || box[4L] > usr[4L]
        overlap <- if (nrow(taken)) sum(pmax(0, pmin(box[2L], taken[, 2L]) - pmax(box[1L], taken[, 1L])) *
                                          pmax(0, pmin(box[4L], taken[, 4L]) - pmax(box[3L], taken[, 3L]))) else 0
        cost <- overlap + if (outside) width * height else 0
        if (is.null(best) || cost < best$cost) best <- list(cost = cost, at = at, adj = directions[k, 3:4], box = box, ring = ring)
        if (cost == 0) break
      }
      if (best$cost == 0) break
    }
    if (best$ring > 1) {
      # A line from the point to the nearest point of the label's box.
      near <- c(min(max(xy[i, 1L], best$box[1L]), best$box[2L]), min(max(xy[i, 2L], best$box[3L]), best$box[4L]))
      graphics::segments(xy[i, 1L], xy[i, 2L], near[1L], near[2L], col = grDevices::adjustcolor(col, 0.5), lwd = 0.6)
    }
    graphics::text(best$at[1L], best$at[2L], labels[i], adj = best$adj, col = col, cex = cex, xpd = TRUE)
    taken <- rbind(taken, best$box)
  }
  taken
}
