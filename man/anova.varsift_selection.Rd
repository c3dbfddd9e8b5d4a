\name{anova.varsift_selection}
\alias{anova.varsift_selection}
\title{Permutation Tests of the Selected Terms}
\description{
  The table of the selected model's terms, each tested by permutation: in the order of
  the steps, each given the terms before it (\code{by = "terms"}), or each given all
  the others (\code{by = "margin"}), with its degrees of freedom, sum of squares, F and
  p-value, as \code{anova()} and \code{drop1()} of an \code{lm()} fit give them.
}
\usage{
\method{anova}{varsift_selection}(object, ..., by = c("terms", "margin"),
      permutations = NULL, nperm = 999)
}
\arguments{
  \item{object}{a result of \code{\link{forwardsel}} that selected at least one term.}
  \item{\dots}{nothing: a selection is compared with no other model.}
  \item{by}{\code{"terms"} (the default): sequential tests, each term given the
    covariates and the terms selected before it; \code{"margin"}: each term given the
    covariates and every other selected term.}
  \item{permutations, nperm}{the row orders of the tests, as \code{\link{forwardsel}}
    takes them: \code{NULL} for free permutations, a \code{how()} design of the
    permute package, a matrix of row orders (one row each), or a whole number (that
    many free permutations); \code{nperm} the number of permutations. When neither is
    given the tests use the selection's own design and count; \code{nperm} alone keeps
    the selection's design.}
}
\details{
  Each F is formed as \code{anova()} of \code{lm()} fits forms it: the term's sum of
  squares beyond the reduced model (the covariates and the terms before it, or all the
  others), over its degrees of freedom, divided by the residual mean square of the
  whole selected model (every selected term and the covariates). So the sequential F
  of a term is not the F of its step, whose denominator was the residual of the model
  of that step; only the last step's is the same. With one response column and no
  covariates the sequential table is that of \code{anova(lm(formula(sel), data))} and
  the marginal F those of \code{drop1(..., test = "F")}. With several response
  columns the sums of squares are summed over them (the pseudo-F of the selection),
  and for a dissimilarity over its principal coordinates. The response is the one the
  selection analysed: scaled when it was selected with \code{scaleY = TRUE}. The
  residual degrees of freedom are the rows less the rank of the model, less
  \code{dfextra} as the selection counts it (anova() of \code{lm()} knows no
  \code{dfextra}: with its default, 0, the two agree).

  Each term is tested by Freedman and Lane's permutation of the residuals of its
  reduced model: for each row order the residuals are shuffled, added to the reduced
  model's fitted values, and the reduced and whole models fitted again; the p-value
  is the share of the permuted F (with the observed one) that reach the observed F,
  those equal to it up to rounding counted as reaching it, at least
  \code{1 / (nperm + 1)}. A design's row orders keep its blocks and plots; a design
  with few row orders is enumerated completely, for an exact p-value, as in the
  selection.

  \strong{Random numbers.} The row orders are drawn once, before any test, and every
  term of the table is tested on the same ones. Free permutations are \code{nperm}
  draws of \code{sample.int(n)} from R's generator, one after the other, so that
  \code{set.seed()} reproduces the table and
  \code{t(replicate(nperm, sample.int(n)))} after the same seed gives the same row
  orders as a matrix; a \code{how()} design's are drawn from R's generator as the
  selection's own tests draw them; an enumeration and a matrix draw nothing.
  The row orders are held at once (4 bytes for each row of each permutation),
  checked against \code{getOption("varsift.max.memory")}.
}
\value{
  A data frame of class \code{"anova"}, printed as \code{anova()} prints one: a row
  for each selected term (named as in the selection) and one for the residuals, with
  the columns \code{Df}, \code{Sum Sq}, \code{Mean Sq}, \code{F value} and
  \code{Pr(>F)}. Its attribute \code{heading} says what was tested and how, and
  \code{permutations} describes the row orders as the selection's attribute of that
  name does.
}
\references{
  Freedman, D. and Lane, D. (1983) A nonstochastic interpretation of reported
  significance levels. \emph{Journal of Business and Economic Statistics} \bold{1},
  292--298.
}
\seealso{
  \code{\link{selected_model}} for the fit, \code{\link{ordination}} for the tests of
  the constrained axes.
}
\examples{
set.seed(1)
sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 99, verbose = FALSE)
set.seed(2)
anova(sel, nperm = 199)
set.seed(3)
anova(sel, by = "margin", nperm = 199)
}
