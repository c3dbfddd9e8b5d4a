# The plot of a partition(): a diagram of the sets as circles (two or three) or ellipses
# (four), with the fractions written in their regions, or a bar chart of the fractions.

plot.varsift_partition <- function(x, type = c("diagram", "bars"), digits = 2L, main = "Variation partitioning", ...) {
  type <- if (identical(type, c("diagram", "bars"))) "diagram" else type
  if (!(is.character(type) && length(type) == 1L && type %in% c("diagram", "bars"))) {
    stop_arg("type", sprintf("must be \"diagram\" or \"bars\", not %s", describe_value(type)))
  }
  digits <- check_count(digits, "digits", 0L)
  if (type == "bars") partition_bars(x, digits, main, ...) else partition_diagram(x, digits, main, ...)
  invisible(x)
}

# Shapes of the diagram: centres, semi-axes and angle. Three circles meet in a middle
# region; four ellipses (two pairs, tilted towards each other) make all fifteen.
diagram_shapes <- function(k) {
  shape <- function(x, y, a, b = a, angle = 0) list(x = x, y = y, a = a, b = b, angle = angle)
  switch(as.character(k),
         "2" = list(shape(-0.55, 0, 1), shape(0.55, 0, 1)),
         "3" = list(shape(-0.55, 0.35, 1), shape(0.55, 0.35, 1), shape(0, -0.6, 1)),
         "4" = list(shape(-0.51, -0.42, 1.8, 1, -0.64), shape(-0.03, 0.12, 1.8, 1, -0.64),
                    shape(0.03, 0.12, 1.8, 1, 0.64), shape(0.51, -0.42, 1.8, 1, 0.64)))
}

# Where to write each fraction: the point of a fine grid, among those in exactly its
# sets, that lies farthest inside its region (the distance to each outline taken as
# the distance to a circle, scaled by the ellipse's gradient).
region_points <- function(shapes, masks) {
  grid <- expand.grid(x = seq(-3, 3, length.out = 241), y = seq(-3, 3, length.out = 241))
  code <- integer(nrow(grid))
  depth <- rep(Inf, nrow(grid))
  for (i in seq_along(shapes)) {
    s <- shapes[[i]]
    dx <- grid$x - s$x
    dy <- grid$y - s$y
    u <- dx * cos(s$angle) + dy * sin(s$angle)
    v <- -dx * sin(s$angle) + dy * cos(s$angle)
    q <- sqrt((u / s$a)^2 + (v / s$b)^2)
    gradient <- sqrt((u / s$a^2)^2 + (v / s$b^2)^2) / pmax(q, 1e-12)
    code <- code + (q <= 1) * 2L^(i - 1L)
    depth <- pmin(depth, abs(q - 1) / pmax(gradient, 1e-12))
  }
  t(vapply(masks, function(mask) {
    at <- which(code == mask)
    best <- at[which.max(depth[at])]
    c(grid$x[best], grid$y[best])
  }, numeric(2)))
}

# Where each set's name goes: beyond its circle, away from the middle of the diagram;
# beyond the end of an ellipse's long axis that lies farther from the middle.
name_points <- function(shapes) {
  middle <- c(mean(vapply(shapes, `[[`, numeric(1), "x")), mean(vapply(shapes, `[[`, numeric(1), "y")))
  t(vapply(shapes, function(s) {
    centre <- c(s$x, s$y)
    if (s$a == s$b) {
      away <- centre - middle
      return(centre + away / sqrt(sum(away^2)) * (s$a + 0.3))
    }
    axis <- c(cos(s$angle), sin(s$angle))
    ends <- rbind(centre + axis * s$a, centre - axis * s$a)
    far <- which.max(rowSums((ends - rep(middle, each = 2L))^2))
    ends[far, ] + (if (far == 1L) axis else -axis) * 0.3
  }, numeric(2)))
}

# How a name is aligned at its point: written leftwards, rightwards or centred, and
# downwards, upwards or centred, away from its shape.
name_sides <- function(s, point) {
  away <- point - c(s$x, s$y)
  side <- function(d) if (d < -0.15) 1 else if (d > 0.15) 0 else 0.5
  c(side(away[1]), side(away[2]))
}

# The limits of the plot (asp = 1) that fit the shapes, every name written beyond its
# shape and, below them all, the line of the corner notes, as large as the plot region
# allows. A name of w inches takes w s in the diagram's units at s units per inch, so the
# span from any item's far edge to another's must fit: (far - near) + (w_far + w_near) s
# <= s times the side, for each pair, across and up; the largest s of those rules wins.
diagram_limits <- function(shapes, points, names) {
  pin <- graphics::par("pin")
  widths <- graphics::strwidth(names, units = "inches", font = 2)
  heights <- graphics::strheight(names, units = "inches", font = 2) * 1.2
  notes <- 1.6 * graphics::strheight("M", units = "inches", cex = 0.85)
  xs <- unlist(lapply(shapes, function(s) outline(s)$x))
  ys <- unlist(lapply(shapes, function(s) outline(s)$y))
  adj <- matrix(unlist(lapply(seq_along(names), function(i) name_sides(shapes[[i]], points[i, ]))), ncol = 2L, byrow = TRUE)
  # Each item's place and how far it reaches beyond it in inches: the shapes as one box,
  # then the names.
  right <- list(at = c(max(xs), points[, 1L]), inches = c(0, widths * (1 - adj[, 1L])))
  left <- list(at = c(min(xs), points[, 1L]), inches = c(0, widths * adj[, 1L]))
  top <- list(at = c(max(ys), points[, 2L]), inches = c(0, heights * (1 - adj[, 2L])))
  bottom <- list(at = c(min(ys), points[, 2L]), inches = c(0, heights * adj[, 2L]) + notes)
  scale_for <- function(high, low, side) {
    j <- rep(seq_along(high$at), times = length(low$at))
    k <- rep(seq_along(low$at), each = length(high$at))
    room <- pmax(side - high$inches[j] - low$inches[k], side / 10)
    max((high$at[j] - low$at[k]) / room)
  }
  s <- 1.04 * max(scale_for(right, left, pin[1L]), scale_for(top, bottom, pin[2L]))
  centre <- function(high, low) (max(high$at + high$inches * s) + min(low$at - low$inches * s)) / 2
  list(x = centre(right, left) + c(-1, 1) * s * pin[1L] / 2, y = centre(top, bottom) + c(-1, 1) * s * pin[2L] / 2)
}

outline <- function(s) {
  t <- seq(0, 2 * pi, length.out = 181)
  u <- s$a * cos(t)
  v <- s$b * sin(t)
  list(x = s$x + u * cos(s$angle) - v * sin(s$angle), y = s$y + u * sin(s$angle) + v * cos(s$angle))
}

# The fractions' values as the plots write them, a significant test marked with "*";
# and the line that says what the mark means, or NULL when nothing was tested.
marked_fractions <- function(x, digits) {
  fractions <- x$fractions
  alpha <- x$alpha %||% 0.05
  significant <- fractions$testable & !is.na(fractions$pvalue) & fractions$pvalue <= alpha
  key <- if (x$tested) {
    if (any(significant)) sprintf("* significant at alpha = %s (permutation test)", format(alpha))
    else sprintf("no fraction significant at alpha = %s", format(alpha))
  }
  list(values = paste0(fraction_text(fractions$adjR2, digits), ifelse(significant, "*", "")), key = key)
}

partition_diagram <- function(x, digits, main, ...) {
  k <- nrow(x$sets)
  shapes <- diagram_shapes(k)
  masks <- fraction_masks(k)
  fractions <- x$fractions
  marked <- marked_fractions(x, digits)
  at <- region_points(shapes, masks)
  name_points <- name_points(shapes)
  old <- graphics::par(mar = c(1, 1, 3, 1))
  on.exit(graphics::par(old))
  limits <- diagram_limits(shapes, name_points, x$sets$set)
  frame <- utils::modifyList(list(x = NA, xlim = limits$x, ylim = limits$y, asp = 1, axes = FALSE, xlab = "",
                                  ylab = "", main = main), list(...))
  do.call(graphics::plot, frame)
  colours <- grDevices::adjustcolor(c("steelblue", "firebrick", "darkgoldenrod", "darkgreen")[seq_len(k)], alpha.f = 0.15)
  for (i in seq_len(k)) {
    o <- outline(shapes[[i]])
    graphics::polygon(o$x, o$y, col = colours[i], border = "grey30")
  }
  cex <- if (k == 4L) 0.7 else 0.9
  regions <- seq_along(masks)
  graphics::text(at[, 1], at[, 2], sprintf("%s\n%s", fractions$fraction[regions], marked$values[regions]), cex = cex)
  # Each name beyond its shape, on the side away from the middle of the diagram, and
  # written from there outwards, so that a long name never runs into the shape.
  for (i in seq_len(k)) {
    graphics::text(name_points[i, 1], name_points[i, 2], x$sets$set[i], font = 2,
                   adj = name_sides(shapes[[i]], name_points[i, ]), xpd = TRUE)
  }
  # The residuals in the bottom right corner, the key of the mark in the bottom left.
  residual <- fractions$kind == "residual"
  corner <- graphics::par("usr")
  inset <- 0.02 * (corner[2L] - corner[1L])
  graphics::text(corner[2L] - inset, corner[3L] + inset, sprintf("Residuals %s = %s", fractions$fraction[residual],
                                                                 marked$values[residual]), adj = c(1, 0), cex = 0.85)
  if (!is.null(marked$key)) graphics::text(corner[1L] + inset, corner[3L] + inset, marked$key, adj = c(0, 0), cex = 0.85)
  invisible()
}

partition_bars <- function(x, digits, main, ...) {
  fractions <- x$fractions
  marked <- marked_fractions(x, digits)
  labels <- ifelse(fractions$kind == "residual", sprintf("%s residuals", fractions$fraction),
                   sprintf("%s %s", fractions$fraction, fractions$what))
  colours <- c(unique = "steelblue", shared = "grey60", residual = "white")[fractions$kind]
  values <- fractions$adjR2
  old <- graphics::par(mar = c(4.5, max(4, max(graphics::strwidth(labels, units = "inches")) / graphics::par("csi") + 1.5), 3, 1))
  on.exit(graphics::par(old))
  args <- utils::modifyList(list(height = rev(values), names.arg = rev(labels), horiz = TRUE, las = 1,
                                 col = rev(colours), xlim = range(0, values, 1), main = main,
                                 xlab = "adjusted R squared"), list(...))
  mids <- do.call(graphics::barplot, args)
  graphics::abline(v = 0, col = "grey30")
  graphics::text(pmax(rev(values), 0), mids, rev(marked$values), pos = 4, cex = 0.8, xpd = TRUE)
  if (!is.null(marked$key)) graphics::mtext(marked$key, side = 3, line = 0.2, cex = 0.8)
  invisible()
}
