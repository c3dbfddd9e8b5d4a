\name{globaltest}
\alias{globaltest}
\alias{print.varsift_globaltest}
\title{Permutation Test of the Model with All Explanatory Variables}
\description{
  Tests whether the explanatory variables \code{X}, taken together, explain the
  response table \code{Y}, by permutation of the rows of \code{Y}. Run it before
  \code{\link{forwardsel}}: select variables only when the global model is
  significant.
}
\usage{
globaltest(Y, X, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
           scaleX = TRUE)

\method{print}{varsift_globaltest}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{Y, X, nperm, centerY, scaleY, centerX, scaleX}{as in \code{\link{forwardsel}},
    with the same checks and the same preprocessing (constant columns of \code{X} are
    left out with a warning).}
  \item{x}{a result of \code{globaltest}.}
  \item{digits}{significant digits of the printed statistics.}
  \item{\dots}{not used.}
}
\details{
  The model is fitted by one QR decomposition of the preprocessed \code{X}; each
  permutation shuffles the rows of \code{Y} (with \code{sample.int()}, so
  \code{set.seed()} reproduces the p-value) and refits by two matrix products.

  The statistics are those of the selection steps of \code{\link{forwardsel}}, for the
  model with every column against none: R squared is the explained share of the total
  sum of squares, summed over the response columns; the adjusted R squared and
  \eqn{F = (R^2 / k) / ((1 - R^2) / (n - k - 1))}{F = (R2 / k) / ((1 - R2) / (n - k - 1))}
  use the rank k of \code{X}. For one response column they are the R squared, adjusted
  R squared and overall F of \code{lm(y ~ X)}; for several, F is the pseudo-F of the
  summed sums of squares. The p-value is the share of permuted F values at least as
  large as the observed one, counting the observed one:
  \code{(exceedances + 1) / (nperm + 1)}.

  When \code{X} has rank n - 1 or more, the model leaves no residual degrees of freedom
  and cannot be tested: that is an error.
}
\value{
  An object of class \code{varsift_globaltest}, a list with \code{R2}, \code{adjR2},
  \code{F}, \code{df1} (the rank of \code{X}), \code{df2} (n - df1 - 1), \code{pvalue},
  \code{nperm}, \code{nobs}, \code{nresp}, \code{nvar} (columns used), \code{dropped}
  (names of constant columns left out) and \code{call}.
}
\seealso{\code{\link{forwardsel}}}
\examples{
set.seed(1)
gt <- globaltest(swiss$Fertility, swiss[, -1], nperm = 99)
gt
if (gt$pvalue <= 0.05) {
  set.seed(1)
  forwardsel(swiss$Fertility, swiss[, -1], nperm = 99, verbose = FALSE)
}
}
\keyword{htest}
\keyword{multivariate}
