# as.data.frame(), print() and summary() of a partition().

as.data.frame.varsift_partition <- function(x, row.names = NULL, optional = FALSE, ...) {
  columns <- c("fraction", "sets", "adjR2", "testable", "F", "df", "pvalue", "df2", "R2", "kind")
  table <- rbind(x$fractions[columns], x$unions[columns])
  rownames(table) <- row.names
  table
}

# The lines above the tables: the rows, the response, the sets, the covariates and the
# design of the tests.
partition_header <- function(x, digits) {
  lines <- sprintf("Variation partitioning among %d sets (%s, %s%s)", nrow(x$sets), plural(x$nobs, "row"),
                   response_text(x$nresp, x$dissimilarity),
                   if (x$tested) sprintf(", %s in each test", plural(x$nperm, "permutation")) else ", not tested")
  sets <- x$sets
  shown <- vapply(seq_len(nrow(sets)), function(i) {
    variables <- sets$variables[[i]]
    listed <- if (length(variables) > 6L) paste(c(variables[1:5], "..."), collapse = ", ") else paste(variables, collapse = ", ")
    sprintf("  %s: %s of rank %d (%s)", sets$set[i], plural(sets$columns[i], "column"), sets$rank[i], listed)
  }, character(1))
  lines <- c(lines, "Sets:", shown)
  cov <- x$covariates
  if (!is.null(cov)) {
    lines <- c(lines, sprintf(paste0("Covariates: %s (rank %d, adjusted R2 = %s of Y), partialled out of everything: ",
                                     "each share below is of the variance they leave"),
                              paste(cov$names, collapse = ", "), cov$rank, format(cov$adjR2, digits = digits)))
  }
  c(lines, design_lines(x$permutations, x$dissimilarity, digits))
}

# Fractions to `digits` decimals, honest about their sign: a negative fraction that
# would round to zero is written to its first significant digit ("-0.002", not "-0.00"),
# and one within the rounding of the sums that make it (1e-10, where the adjusted R
# squared values are of order one) is zero.
fraction_text <- function(values, digits) {
  values[!is.na(values) & abs(values) < 1e-10] <- 0
  text <- formatC(values, digits = digits, format = "f")
  small <- !is.na(values) & values < 0 & round(values, digits) == 0
  text[small] <- formatC(values[small], digits = 1L, format = "fg")
  text
}

# A table as the print shows it: the names to the left, the numbers to the right, and
# blanks where a row has no value.
partition_display <- function(table, digits, tested) {
  left <- function(text, title) {
    width <- max(nchar(c(text, title)))
    stats::setNames(list(formatC(text, width = -width)), formatC(title, width = -width))
  }
  shown <- data.frame(c(left(table$fraction, "fraction"), left(table$what, "of")), check.names = FALSE,
                      stringsAsFactors = FALSE)
  shown$adjR2 <- fraction_text(table$adjR2, digits)
  if ("testable" %in% names(table) && !all(table$testable)) shown$testable <- ifelse(table$testable, "yes", "no")
  blank <- function(values, text) ifelse(is.na(values), "", text)
  if (tested) {
    shown$F <- blank(table$F, formatC(table$F, digits = max(1L, digits - 1L), format = "f"))
    shown$df <- blank(table$df, format(table$df))
    shown$df2 <- blank(table$df2, format(table$df2))
    shown$pvalue <- blank(table$pvalue, format(table$pvalue, digits = digits))
  }
  shown
}

print.varsift_partition <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  cat(paste0(partition_header(x, digits), "\n"), sep = "")
  fractions <- x$fractions
  cat("\nFractions (adjusted R squared):\n")
  print(partition_display(fractions, digits, x$tested), row.names = FALSE)
  cat("\nSets alone and their unions:\n")
  print(partition_display(x$unions, digits, x$tested), row.names = FALSE)
  residual <- fractions[fractions$kind == "residual", ]
  cat(sprintf("\nResiduals %s = %s\n", residual$fraction, fraction_text(residual$adjR2, digits)))
  untested <- fractions[fractions$kind == "unique" & !fractions$testable, , drop = FALSE]
  if (nrow(untested)) {
    cat(sprintf("No test of %s: %s adds no degree of freedom (it lies in the span of the other sets%s)\n",
                paste(sprintf("%s (%s)", untested$fraction, untested$what), collapse = ", "),
                if (nrow(untested) == 1L) "its set" else "each of their sets",
                if (is.null(x$covariates)) "" else " and the covariates"))
  }
  cat(paste0("Shared fractions are sums and differences of adjusted R squared values: they have no test, and ",
             "they may be negative (when sets explain more together than the sum of what they explain apart).\n"))
  invisible(x)
}

summary.varsift_partition <- function(object, ...) {
  structure(list(partition = object, fits = object$fits, call = object$call), class = "summary.varsift_partition")
}

print.summary.varsift_partition <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  digits <- check_digits(digits)
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(paste0(partition_header(x$partition, digits), "\n"), sep = "")
  cat("\nFits of every union of the sets:\n")
  fits <- x$fits
  shown <- data.frame(union = formatC(fits$sets, width = -max(nchar(c(fits$sets, "union")))),
                      R2 = formatC(fits$R2, digits = digits, format = "f"),
                      adjR2 = fraction_text(fits$adjR2, digits), rank = fits$rank,
                      stringsAsFactors = FALSE)
  names(shown)[1L] <- formatC("union", width = -nchar(shown$union[1L]))
  print(shown, row.names = FALSE)
  fractions <- x$partition$fractions
  cat("\nFractions:\n")
  table <- partition_display(fractions, digits, x$partition$tested)
  table$R2 <- fraction_text(fractions$R2, digits)
  print(table, row.names = FALSE)
  cat("\nSets alone and their unions:\n")
  print(partition_display(x$partition$unions, digits, x$partition$tested), row.names = FALSE)
  invisible(x)
}
