# Small helpers that every part of the package uses.

`%||%` <- function(x, y) if (is.null(x)) y else x

plural <- function(count, word, words = paste0(word, "s")) sprintf("%d %s", count, if (count == 1L) word else words)

# A data frame of the named columns (unnamed vectors of one length, no factors made),
# as data.frame() builds it with stringsAsFactors = FALSE, without its checks, which
# cost about 0.3 ms a call: a small selection builds several.
columns_frame <- function(...) {
  columns <- lapply(list(...), unname)
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1L]])))
}

# Stops with an error that says what needs the package and how to install it.
need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(sprintf("%s, which is not installed: install.packages(\"%s\")", what, package), call. = FALSE)
  }
}
