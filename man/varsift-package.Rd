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
  The usual workflow: test the model with all explanatory variables with
  \code{\link{globaltest}}; if it is significant, select variables with
  \code{\link{forwardsel}}, and read the result (\code{\link{varsift_selection}}) with
  \code{print()}, \code{summary()} and \code{plot()}. Call \code{set.seed()} first to
  make the p-values reproducible.
}
\references{
  Blanchet, F. G., Legendre, P. and Borcard, D. (2008) Forward selection of
  explanatory variables. \emph{Ecology} \bold{89}, 2623--2632.
  \doi{10.1890/07-0986.1}
}
\keyword{package}
