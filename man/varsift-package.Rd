\name{varsift-package}
\alias{varsift-package}
\alias{varsift}
\docType{package}
\title{varsift: Forward Selection of Explanatory Variables with Permutation Tests}
\description{
  Forward selection of explanatory variables for a univariate or multivariate response
  table by least squares, each step tested by permutation, with the double stopping
  criterion of Blanchet et al. (2008) by default. The numerical work is done by a
  compiled library.
}
\details{
  The usual workflow: call \code{\link{forwardsel}}, which first tests the model with
  all explanatory variables (the test of \code{\link{globaltest}}) and selects only
  when it is significant, then adds one variable at a time under the double stopping
  criterion; read the result (\code{\link{varsift_selection}}) with \code{print()},
  \code{summary()} and \code{plot()}; the selected model's coefficients, fitted values
  and predictions are those of \code{lm(formula(sel), data)} (\code{\link{selected_model}}),
  \code{anova()} tests its terms by permutation (\code{\link{anova.varsift_selection}}) and
  \code{\link{ordination}} gives its redundancy analysis and triplot.
  \code{globaltest()} runs the global test on its own.
  For spatial candidates, \code{\link{eigenmaps}} makes Moran's eigenvector maps of
  the sites from their coordinates or distances; \code{\link{partition}} then
  partitions the variation of the response among two to four selected sets
  (environment, space, time), with permutation tests of the fractions that can be
  tested. Call \code{set.seed()} first to make the p-values reproducible.

  Three vignettes follow whole analyses: \code{vignette("varsift")}, from the data to
  the report; \code{vignette("spatial", package = "varsift")}, from coordinates to a
  variation partition, on simulated sites; and \code{vignette("doubs", package =
  "varsift")}, the fish of the Doubs river (the data of the \pkg{ade4} package) from
  the transformation of the abundances, the detrending and the eigenvector maps of the
  sites through both selections and the variation partition to the selected model's
  tests and its triplot.
}
\references{
  Blanchet, F. G., Legendre, P. and Borcard, D. (2008) Forward selection of
  explanatory variables. \emph{Ecology} \bold{89}, 2623--2632.
  \doi{10.1890/07-0986.1}
}
\keyword{package}
