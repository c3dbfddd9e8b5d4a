# What a plot drew: the arguments of each call to graphics' legend(), abline(), mtext()
# and text() while `expr` ran on a null device of `width` by `height` inches, in their
# order, with the plot region's coordinates (par("usr")) and size in inches
# (par("pin")) when each was made. legend() writes its entries with text(), so the text
# call after a legend call holds the entries' places.
drawn <- function(expr, width = 7, height = 5) {
  calls <- list()
  record <- function(what, args) {
    calls[[length(calls) + 1L]] <<- list(what = what, args = args, usr = graphics::par("usr"), pin = graphics::par("pin"))
  }
  # Recorded on entry: legend() sets an exit action of its own, which would replace one
  # set by trace().
  traced <- list(
    legend = quote(record("legend", list(legend = legend, lty = if (!missing(lty)) lty, fill = fill))),
    abline = quote(record("abline", list(h = h, v = v))),
    mtext = quote(record("mtext", list(text = text, line = line, cex = cex))),
    text.default = quote(record("text", list(x = x, y = y, labels = labels, adj = adj, font = list(...)$font))))
  graphics_env <- asNamespace("graphics")
  for (name in names(traced)) {
    tracer <- do.call(substitute, list(traced[[name]], list(record = record)))
    suppressMessages(trace(name, tracer = tracer, where = graphics_env, print = FALSE))
  }
  on.exit(for (name in names(traced)) suppressMessages(untrace(name, where = graphics_env)), add = TRUE)
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off(), add = TRUE)
  force(expr)
  calls
}

# The calls of one kind among those drawn.
drawn_calls <- function(calls, what) Filter(function(call) identical(call$what, what), calls)

# The entries of each legend drawn, with the places where legend() wrote them.
drawn_legends <- function(calls) {
  at <- which(vapply(calls, function(call) identical(call$what, "legend"), logical(1)))
  lapply(at, function(i) {
    text <- calls[[i + 1L]]$args
    list(legend = calls[[i]]$args$legend, lty = calls[[i]]$args$lty, fill = calls[[i]]$args$fill,
         x = text$x, y = text$y, usr = calls[[i]]$usr)
  })
}
