\name{ordination}
\alias{ordination}
\alias{ordination.default}
\alias{ordination.varsift_selection}
\alias{varsift_ordination}
\alias{print.varsift_ordination}
\alias{as.data.frame.varsift_ordination}
\alias{plot.varsift_ordination}
\title{Redundancy Analysis of the Response on the Selected Terms, and its Triplot}
\description{
  The redundancy analysis (RDA) of the response of a selection on the terms it chose,
  given its covariates (a partial RDA), as Legendre and Legendre (2012, section 11.1)
  define it: the principal components of the fitted values of the multivariate
  regression of the response on the terms (the constrained axes, RDA1, RDA2, \dots)
  and of its residuals (the residual axes, PC1, PC2, \dots), with the scores of the
  sites, the response columns, the terms and the factors' levels in one of three
  scalings, optional permutation tests of the constrained axes, and \code{plot()}, the
  triplot. For a dissimilarity response the analysis is of its principal coordinates,
  as the selection's (a distance-based RDA).
}
\usage{
ordination(x, ...)

\method{ordination}{varsift_selection}(x, scaling = 2, test = FALSE, permutations = NULL,
           nperm = 999, ...)

\method{print}{varsift_ordination}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{varsift_ordination}(x, row.names = NULL, optional = FALSE,
              scores = c("sites", "constraints", "species", "biplot", "centroids"), ...)
\method{plot}{varsift_ordination}(x, choices = c(1L, 2L),
     display = c("sites", "species", "biplot", "centroids"), best = NULL,
     labels = c("species", "biplot", "centroids"), main = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{\link{forwardsel}} that selected at least one term (for
    \code{ordination()}), or of \code{ordination()} (for its methods).}
  \item{scaling}{1, 2 (the default) or 3; see Scalings.}
  \item{test}{\code{TRUE} tests each constrained axis by permutation, given the ones
    before it; \code{FALSE} (the default) tests nothing.}
  \item{permutations, nperm}{the row orders of the tests, as
    \code{\link{anova.varsift_selection}} takes them: by default the selection's own
    design and count.}
  \item{digits}{significant digits of the printed numbers, a whole number from 1 to
    22.}
  \item{row.names, optional}{as for \code{as.data.frame()}; \code{optional} is not
    used.}
  \item{scores}{the kinds of scores in the table, among \code{"sites"},
    \code{"constraints"}, \code{"species"}, \code{"biplot"} and \code{"centroids"}.}
  \item{choices}{the two axes drawn, by their numbers among all the axes (the
    constrained ones first, then the residual ones): \code{c(1, 2)} is RDA1 and RDA2,
    or RDA1 and PC1 when there is one constrained axis.}
  \item{display}{what is drawn, among \code{"sites"} (points), \code{"species"} (the
    response columns, as arrows), \code{"biplot"} (the numeric terms, as arrows) and
    \code{"centroids"} (the factors' levels, as triangles).}
  \item{best}{\code{NULL} (the default) draws every response column; a whole number
    draws only that many, those best fitted on the two axes drawn (the largest share
    of their variance the two axes explain).}
  \item{labels}{what is labelled, among the same four kinds; sites are labelled by
    their row names.}
  \item{main}{title of the plot; by default it names the scaling.}
  \item{\dots}{for \code{plot()}, graphical arguments passed to \code{plot()} for the
    frame, where they replace the defaults of the same name (\code{xlim}, \code{ylim},
    \code{xlab}, \dots); not used by the others (\code{ordination()} refuses them).}
}
\details{
  \strong{The analysis.} The data are the selection's own, made again from its call
  where \code{ordination()} is called (as for \code{\link{selected_model}}). Y is the
  response as the selection analysed it: centred, each column scaled to unit variance
  when it was selected with \code{scaleY = TRUE} (the RDA of the correlation matrix),
  for a dissimilarity its principal coordinates. X holds the columns of the selected
  terms (a factor's treatment contrasts, a matrix term's columns). With covariates,
  Y and X are first replaced by their residuals on them. The fitted values
  \eqn{\hat Y}{Yhat} of the regression of Y on X are decomposed: their covariance
  matrix has the eigenvalues \eqn{\lambda_k}{lambda_k} (the constrained eigenvalues,
  at most the rank of X and the number of response columns) and the eigenvectors
  \eqn{U}, and the residuals \eqn{Y - \hat Y}{Y - Yhat} have the residual eigenvalues
  and eigenvectors. The total, the variance of Y (given the covariates), is their
  sum; the constrained eigenvalues' share of it is the selection's last R squared.
  The sites' scores are \eqn{F = YU}{F = Y U}, weighted sums of the response columns
  (\code{sites}, on every axis: on a residual axis the residuals' own); the fitted
  site scores \eqn{Z = \hat Y U}{Z = Yhat U}, linear combinations of the terms'
  columns (\code{constraints}, on the constrained axes). Each axis is turned so that
  the largest entry of its eigenvector is positive.

  \strong{Scalings.} With \eqn{L} the eigenvalues of each axis and \eqn{a = 0, 1/2}
  or \eqn{1/4} for scaling 1, 2 or 3, the response columns' scores are
  \eqn{U L^a}{U L^a} and the sites' and fitted sites' scores \eqn{F L^{-a}}{F L^-a}
  and \eqn{Z L^{-a}}{Z L^-a}. Scaling 1, the distance biplot, keeps the Euclidean
  distances among the fitted values in the fitted site scores (all constrained axes;
  on two of them they are approximated, never longer); scaling 2, the correlation
  biplot, keeps the covariances among the fitted values of the response columns in
  the products of their scores, so that the angles between their arrows approximate
  their correlations, and gives the fitted site scores unit variance; scaling 3 is
  symmetric, the square root of scaling 2's weights on both sides. The product of a
  site's and a response column's scores is the same in all three: summed over the
  constrained axes it is the site's response projected on them. The terms' arrows
  (\code{biplot}) are the correlations of their numeric columns (given the
  covariates) with the fitted site scores, times
  \eqn{(\lambda_k / total)^{1/2 - a}}{(lambda_k / total)^(1/2 - a)}: the correlations
  themselves in scaling 2; they are 0 on the residual axes. The centroids of a factor's
  levels (\code{centroids}) are the means of the sites' scores of the sites at each
  level, named by the factor and the level as \code{lm()} names its coefficients.
  A dissimilarity response has no response columns to score.

  \strong{Tests.} With \code{test = TRUE} each constrained axis is tested given the
  ones before it (Legendre, Oksanen and ter Braak 2011): for axis k the fitted site
  scores of axes 1 to k - 1 join the covariates, and the statistic is
  \eqn{F = (n - 1)\lambda_k / (RSS / df)}{F = (n - 1) lambda_k / (RSS / df)}, with RSS
  the residual sum of squares of the selected model and df its residual degrees of
  freedom (less \code{dfextra}, as in \code{\link{anova.varsift_selection}}). It is
  tested by Freedman and Lane's permutation of the residuals of that reduced model:
  for each row order, the largest eigenvalue of what the terms fit of the permuted
  residuals given the reduced model. The row orders are drawn once for all the axes,
  as \code{\link{anova.varsift_selection}} draws them.

  \strong{The triplot} draws the two axes \code{choices} on one scale, each labelled
  with the share of the variance it explains: sites as grey points, response columns
  as red arrows, numeric terms as blue arrows and factors' levels as blue triangles.
  The terms' arrows are stretched by one round factor (1, 2 or 5 times a power of
  ten) so that the longest reaches most of the way to the farthest point drawn, and
  the response columns by one too when their scores are less than half or more than
  twice as far out as the sites': neither changes a direction or the order of
  projections, and the plot says by how much under the axis. Labels go beside their
  point or arrow where they overlap no symbol, arrow head or label drawn before them
  (the terms' first, then the levels', the response columns', the sites'), farther away with a
  thin line to their point when nearer places are taken, and where they overlap least
  when every place is; among many response columns \code{best} keeps the plot
  readable. \code{plot()} returns the coordinates drawn, invisibly.
}
\value{
  \code{ordination()} returns an object of class \code{varsift_ordination}, a list with
  \describe{
    \item{\code{values}}{a data frame with one row for each axis: \code{axis}
      (\code{"RDA1"}, \dots, then \code{"PC1"}, \dots), \code{eigenvalue},
      \code{proportion} (its share of the total) and \code{cumulative}.}
    \item{\code{sites}}{the sites' scores, a matrix with a row for each row of the
      data and a column for each axis.}
    \item{\code{constraints}}{the fitted site scores, on the constrained axes.}
    \item{\code{species}}{the response columns' scores on every axis, or \code{NULL}
      for a dissimilarity.}
    \item{\code{biplot}}{the numeric terms' columns' scores on every axis, or
      \code{NULL} when every selected term is a factor.}
    \item{\code{centroids}}{the levels' centroids on every axis, or \code{NULL} when no
      selected term is a factor.}
    \item{\code{tests}}{with \code{test = TRUE}, a data frame with \code{axis},
      \code{eigenvalue}, \code{df}, \code{F}, \code{pvalue} and \code{df.residual};
      otherwise \code{NULL}. \code{permutations} then describes the row orders.}
    \item{\code{fit}}{for a table, the share of each response column's variance that
      each axis explains (the rows sum to 1 over all the axes).}
    \item{\code{scaling}, \code{total}, \code{constrained}, \code{rank}, \code{nobs},
      \code{response}, \code{nresp}, \code{terms}, \code{covariates},
      \code{formula}, \code{call}}{the scaling, the total variance and its
      constrained part, the number of constrained axes, of rows and of response
      columns, whether the response was a \code{"table"} or a
      \code{"dissimilarity"}, the selected terms, the covariates, the selected
      model's formula (covariates in \code{Condition()}) and the call.}
  }
  \code{as.data.frame()} gives one row for each score of the kinds asked for, with
  \code{score} (its kind), \code{label} and a column for each axis (\code{NA} where a
  kind has no score: the fitted site scores on the residual axes).
}
\references{
  Legendre, P. and Legendre, L. (2012) \emph{Numerical Ecology}, 3rd English edition.
  Elsevier, Amsterdam. Section 11.1, redundancy analysis.

  Legendre, P., Oksanen, J. and ter Braak, C. J. F. (2011) Testing the significance
  of canonical axes in redundancy analysis. \emph{Methods in Ecology and Evolution}
  \bold{2}, 269--277.
}
\seealso{
  \code{\link{forwardsel}}, \code{\link{anova.varsift_selection}},
  \code{\link{selected_model}}.
}
\examples{
cars <- mtcars
cars$cyl <- factor(cars$cyl)
cars$am <- factor(cars$am, labels = c("automatic", "manual"))
set.seed(1)
sel <- forwardsel(cbind(mpg, qsec, drat, wt) ~ cyl + disp + hp + carb + am, data = cars,
                  scaleY = TRUE, nperm = 99, verbose = FALSE)
set.seed(2)
ord <- ordination(sel, test = TRUE, nperm = 99)
ord
head(as.data.frame(ord, scores = "species"))
plot(ord)
plot(ordination(sel, scaling = 1), display = c("sites", "species"), labels = c("sites", "species"))
}
