# A run of the library's exported forwardsel on tables row after row, its console lines
# dropped.
library_run <- function(rows, settings) {
  m <- rows$m
  utils::capture.output(out <- .C("forwardsel", rows$X, rows$Y, as.integer(rows$n), as.integer(m), as.integer(rows$p),
                                  pvalue = double(m), order = integer(m), Fvalue = double(m), as.integer(settings$nperm),
                                  R2cum = double(m), adjR2cum = double(m), as.integer(settings$K),
                                  as.double(settings$R2thresh), as.double(settings$adjR2thresh),
                                  as.double(settings$R2more), as.integer(settings$dfextra), as.double(settings$alpha),
                                  PACKAGE = "varsift"))
  out
}
