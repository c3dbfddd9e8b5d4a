\name{globaltest}
\alias{globaltest}
\alias{globaltest.default}
\alias{globaltest.formula}
\alias{print.varsift_globaltest}
\alias{summary.varsift_globaltest}
\alias{print.summary.varsift_globaltest}
\alias{as.data.frame.varsift_globaltest}
\title{Permutation Test of the Model with All Explanatory Variables}
\description{
  Tests whether the explanatory variables \code{X}, taken together, explain the
  response table \code{Y}, by permutation of the rows of \code{Y}. Run it before
  \code{\link{forwardsel}}: select variables only when the global model is
  significant.
}
\usage{
globaltest(Y, ...)

\method{globaltest}{default}(Y, X, nperm = 999, centerY = TRUE, scaleY = FALSE, centerX = TRUE,
           scaleX = TRUE, threads = getOption("varsift.threads"), covariates = NULL,
           na.action = na.fail, permutations = NULL, add = "lingoes", ...)

\method{globaltest}{formula}(formula, data = NULL, subset, na.action = na.fail,
           covariates = NULL, ...)

\method{print}{varsift_globaltest}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{varsift_globaltest}(object, ...)
\method{print}{summary.varsift_globaltest}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{varsift_globaltest}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{Y, X, nperm, centerY, scaleY, centerX, scaleX, threads, formula, data, subset, covariates, na.action, permutations, add}{as in \code{\link{forwardsel}}, with the same checks and the
    same preprocessing (constant columns of \code{X} are left out with a warning;
    factors are expanded into indicator columns; a response with at least as many
    columns as rows is narrowed to the space its rows span where that saves work, see
    section Wide responses of \code{\link{forwardsel}}). With covariates the test
    is partial: Y and X are replaced by their residuals on the covariates, R squared is
    the share of the variance they leave, and \code{df2} counts their rank, so that
    for one response column F is that of \code{anova()} of \code{lm(y ~ Z)} against
    \code{lm(y ~ Z + X)}.}
  \item{x, object}{a result of \code{globaltest} (or, for the print of a summary, of
    its \code{summary()}).}
  \item{digits}{significant digits of the printed statistics, a whole number from 1 to
    22.}
  \item{row.names, optional}{as for \code{as.data.frame()}; \code{optional} is not
    used.}
  \item{\dots}{for the formula method, the arguments of the default method; otherwise
    not used (an unknown argument is an error).}
}
\details{
  The test runs in compiled code on the threads that \code{threads} allows. The column
  space of the preprocessed \code{X} comes from a pivoted Cholesky decomposition of
  \eqn{X'X}{X'X} (of \eqn{XX'}{XX'} when \code{X} has at least as many columns as rows
  minus one), its rank by the rank rule of \code{\link{forwardsel}} (section Rank): the
  directions of the preprocessed \code{X} whose sum of squares is above 1e-11, the
  floor at which each step's model drops one, so that \code{df1} is the number of
  degrees of freedom a selection can take; with \code{scaleX = FALSE} the units of
  \code{X} enter it. Each permutation shuffles the
  rows of \code{Y} (a Fisher-Yates shuffle that continues from the order the last one
  left, each index drawn from R's generator as \code{sample()} draws it, so
  \code{set.seed()} reproduces the p-value) and refits by one cross-product with
  \code{X} and a triangular solve. The observed F goes through the same arithmetic, so
  a permutation that restores the rows counts as reaching it. The p-value does not
  depend on the number of threads.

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
  and cannot be tested: that is an error. So is an \code{X} that reproduces \code{Y}
  (see \code{\link{forwardsel}}, Saturated candidate sets and exact fits), which draws
  no permutation. An interrupt, or an error R raises while the test asks about
  interrupts, reaches the caller as that condition; errors of the compiled code name
  the call, \code{globaltest(\dots)}.

  Before the test runs, its working memory is estimated as that of a selection whose
  model holds every column of \code{X} (see \code{\link{forwardsel}}, Limits): beyond
  \code{getOption("varsift.max.memory")} bytes a \code{threads} count the call gave is
  an error, while the default count gives way to as many threads as fit. A
  \code{dist} response is handled as in \code{\link{forwardsel}} (Dissimilarity
  responses).

  Without \code{X}, the first argument may be a fitted model of \code{lm()},
  \code{aov()}, a gaussian \code{glm()}, \code{rda()}, \code{capscale()} or
  \code{dbrda()}: the model it fitted is tested, read from its call and class by the
  rules of \code{\link{forwardsel}} (Fitted models), with a message that says what is
  carried, and what this package cannot make (a \code{cca} fit, weights, a
  dissimilarity fit without the correction it needs) is refused by an error that
  names it. The memory error names only what the test has: its sizes as given, and
  fewer threads where the call chose more than one.

  A long test reports its progress through the progressr package when it is
  installed, as \code{\link{forwardsel}()} does: a bar appears when a handler is
  enabled, and moves as the blocks of permutations come, at most five times a second.
}
\value{
  An object of class \code{varsift_globaltest}, a list with \code{R2}, \code{adjR2},
  \code{F}, \code{df1} (the rank of \code{X}), \code{df2} (n - df1 - 1), \code{pvalue},
  \code{nperm}, \code{nobs}, \code{nresp}, \code{nvar} (columns used), \code{dropped}
  (names of constant columns left out), \code{covariates} (their names, rank and R
  squared, or \code{NULL}), \code{permutations} (the scheme, the count and whether it
  was a complete enumeration), \code{dissimilarity} (for a \code{dist} response, its
  correction), \code{na.action} (the rows left out, or \code{NULL}) and \code{call}.
  With a permutation design the rows of the response are permuted as it allows. \code{\link{forwardsel}} runs the same test first by default.

  The print counts the columns of \code{X} that were tested and, where some of them
  are redundant, the rank that the F counts (\dQuote{13 columns of rank 12}).
  \code{as.data.frame()} gives one row with \code{R2}, \code{adjR2}, \code{F},
  \code{df1}, \code{df2}, \code{pvalue}, \code{nperm}, \code{nobs}, \code{nvar},
  \code{nresp} and \code{covariates_rank} (0 without covariates). \code{summary()}
  returns an object of class \code{summary.varsift_globaltest}, whose print gives the
  call, the rows (and those left out for missing values), the response, the columns of
  \code{X} with their rank and the constant ones left out, the covariates with their
  own R squared, the permutations, the test, and the smallest p-value its
  permutations can give, \eqn{1 / (nperm + 1)}.
}
\seealso{\code{\link{forwardsel}}}
\examples{
set.seed(1)
gt <- globaltest(Fertility ~ ., data = swiss, nperm = 99)
gt
summary(gt)
as.data.frame(gt)
# Given covariates: the partial test.
set.seed(2)
globaltest(Fertility ~ Agriculture + Examination, data = swiss,
           covariates = ~ Education + Catholic, nperm = 99)
if (gt$pvalue <= 0.05) {
  set.seed(1)
  forwardsel(swiss$Fertility, swiss[, -1], nperm = 99, verbose = FALSE,
             globaltest = FALSE)
}
}
\keyword{htest}
\keyword{multivariate}
