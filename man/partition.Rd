\name{partition}
\alias{partition}
\alias{varsift_partition}
\alias{print.varsift_partition}
\alias{summary.varsift_partition}
\alias{print.summary.varsift_partition}
\alias{as.data.frame.varsift_partition}
\alias{plot.varsift_partition}
\title{Variation Partitioning among Two to Four Sets of Explanatory Variables}
\description{
  Partitions the variation of a response among two to four sets of explanatory
  variables (an environment, space, time, \dots), often the sets chosen by
  \code{\link{forwardsel}}: the share each set explains on its own, the shares two or
  more of them explain together, and what none of them explains, all as adjusted R
  squared values. The fractions unique to a set, each set alone and each union of sets
  are tested by permutation, as \code{\link{globaltest}} tests a model.
}
\usage{
partition(Y, ..., data = NULL, covariates = NULL, nperm = 999, permutations = NULL,
          add = "lingoes", test = TRUE, alpha = 0.05,
          threads = getOption("varsift.threads"))

\method{print}{varsift_partition}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{varsift_partition}(object, ...)
\method{print}{summary.varsift_partition}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{varsift_partition}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{varsift_partition}(x, type = c("diagram", "bars"), digits = 2L,
     main = "Variation partitioning", ...)
}
\arguments{
  \item{Y}{the response, as \code{\link{forwardsel}} takes it: a numeric vector,
    matrix or data frame, or a \code{dist} object of dissimilarities, whose principal
    coordinates (corrected as \code{add} asks) become the response. It is centred, not
    scaled.}
  \item{\dots}{the sets, 2 to 4 of them, each named (\code{env = }, \code{space = }):
    a selection made by \code{\link{forwardsel}}, whose chosen variables are taken
    from the data it was made from (found again from its call, as
    \code{\link{stability}} finds them; the selection's own covariates are not part of
    the set); a one-sided formula such as \code{~ pH + Ca}, whose terms are evaluated
    in \code{data}, then in the formula's environment; or a numeric vector, matrix or
    data frame. Factors, character and logical variables become indicator columns with
    treatment contrasts, as in \code{forwardsel()}. Every set must have the rows of
    \code{Y}: as many, and where both name their rows, the same names in the same
    order (a set in another order is an error, not reordered).}
  \item{data}{a data frame (or list) in which the formulas of the sets and of
    \code{covariates} are evaluated.}
  \item{covariates}{variables partialled out of everything, as in
    \code{forwardsel()}: a numeric matrix or data frame, or a one-sided formula in
    \code{data}. Every fraction is then a share of the variance the covariates leave
    (see Details).}
  \item{nperm}{the number of permutations of each test.}
  \item{permutations}{\code{NULL} (free permutations), a \code{permute::how()} design
    or a matrix of row orders, as in \code{\link{forwardsel}}; every test draws its
    row orders from it.}
  \item{add}{the correction of a non-Euclidean dissimilarity response:
    \code{"lingoes"} (the default), \code{"cailliez"} or \code{FALSE}, as in
    \code{\link{forwardsel}}. With a correction every R squared, and so every
    fraction, is a share of the total variation of the corrected dissimilarities; the
    default \code{"lingoes"} differs from the common default of other software, no
    correction, which gives other fractions on the same non-Euclidean
    dissimilarities.}
  \item{test}{whether to run the permutation tests; \code{FALSE} gives the fractions
    alone.}
  \item{alpha}{the significance level at which \code{plot()} marks the fractions
    whose test is significant (p-value at most \code{alpha}); the tests and the
    fractions do not depend on it.}
  \item{threads}{the number of threads of the fits and the tests; the results do not
    depend on it.}
  \item{x, object}{a result of \code{partition()}.}
  \item{digits}{significant digits of the printed statistics (a whole number from 1
    to 22); for \code{plot()}, the decimals of the fractions written in the diagram or
    beside the bars.}
  \item{row.names, optional}{as for \code{as.data.frame()}; \code{optional} is not
    used.}
  \item{type}{\code{"diagram"}: two or three circles, or four ellipses, with each
    fraction (its letter and its adjusted R squared) written in its region, the names
    of the sets beside their shapes and the residuals in a corner; \code{"bars"}: a
    bar chart of the fractions and the residuals. In both, a fraction whose test is
    significant at the call's \code{alpha} is marked with \code{*}, and a line says
    what the mark means (or that no fraction is significant); a negative fraction that
    would round to zero is written to its first significant digit
    (\code{-0.002}, not \code{-0.00}).}
  \item{main}{the title of the plot.}
}
\details{
  \subsection{Fractions}{
  Let \eqn{A(U)} be the adjusted R squared of the response on the union of the sets in
  \eqn{U}, \eqn{A(\emptyset) = 0}{A(empty) = 0}, and \eqn{O} all the sets. The
  \eqn{2^k - 1} unions are fitted (\eqn{k} the number of sets), and the fraction that
  belongs to exactly the sets \eqn{S} follows by inclusion and exclusion:
  \deqn{f(S) = \sum_{\emptyset \ne T \subseteq S} (-1)^{|S| - |T|} g(T), \quad g(T) = A(O) - A(O \setminus T).}{f(S) = sum over nonempty T within S of (-1)^(|S| - |T|) g(T), with g(T) = A(O) - A(O \\ T).}
  For two sets, \eqn{[a] = A(12) - A(2)}, \eqn{[b] = A(1) + A(2) - A(12)},
  \eqn{[c] = A(12) - A(1)}, and the residuals \eqn{[d] = 1 - A(12)}. Each union's
  adjusted R squared is the sum of the fractions it covers: \eqn{A(1) = [a] + [b]}.

  The adjusted R squared is that of \code{\link{forwardsel}}: \eqn{1 - (1 - R^2)(n -
  1)/(n - k - 1)}{1 - (1 - R2)(n - 1)/(n - k - 1)} with \eqn{k} the rank of the union
  (a union whose sets share columns, or whose columns are collinear, counts at its
  rank, by the rank rule of \code{\link{forwardsel}}, section Rank: the directions of
  its centred and scaled columns whose sum of squares is above 1e-11) and \eqn{R^2}{R2} the explained share of the sum of squares summed over the
  response columns. With covariates of rank \eqn{r}, the sets and the response are
  first made orthogonal to them, \eqn{R^2}{R2} is the share of the variance they
  leave, and the adjusted R squared counts their rank:
  \eqn{1 - (1 - R^2)(n - r - 1)/(n - r - k - 1)}{1 - (1 - R2)(n - r - 1)/(n - r - k - 1)}.
  The fractions, and the residuals, are then shares of what the covariates leave, not
  of the total variance. The fits are those of \code{\link{globaltest}}: the compiled
  model with all of X on the centred response and the centred and scaled columns of
  the sets (scaling changes no fraction), a response with at least as many columns as
  rows narrowed to the space its rows span, and a dissimilarity response as its
  principal coordinates.

  A shared fraction is no fit of its own but a sum and difference of adjusted R squared
  values: it has no test, and it can be negative. It is negative when the sets explain
  more together than the sum of what they explain apart (one set suppresses variation
  of the other that is unrelated to the response), or, for small fractions, from the
  adjustment alone; it is shown as it is computed, not set to zero: a negative
  fraction that would round to zero is written to its first significant digit, and
  only a value within 1e-10 of zero, the rounding of the sums, is written as 0. A
  unique fraction can be negative too, when a set adds less than chance to the
  others.
  }
  \subsection{Letters}{
  The fractions are lettered as Legendre and Legendre (2012) letter them, the
  convention that variation partitioning in community ecology uses and that readers
  compare between tools and figures. Two sets read across the diagram, the shared
  fraction between the unique ones, as Borcard et al. (1992) named it; from three
  sets, the fractions unique to one set come first, in the order of the sets, then
  the shared ones; the residuals come last.
  \describe{
    \item{Two sets}{[a] the first only, [b] shared by both, [c] the second only,
      [d] residuals.}
    \item{Three sets}{[a], [b], [c] unique to the first, second and third; [d]
      shared by the first and second only, [e] by the second and third only, [f] by
      the first and third only; [g] shared by all three; [h] residuals.}
    \item{Four sets}{[a] to [d] unique to each set; shared by two sets only: [e] 1
      and 2, [f] 2 and 3, [g] 1 and 3, [h] 1 and 4, [i] 2 and 4, [j] 3 and 4; by
      three only: [k] 1, 2, 4, [l] 1, 2, 3, [m] 2, 3, 4, [n] 1, 3, 4; [o] by all four;
      [p] residuals.}
  }
  A union is written with the letters of the fractions it covers: with two sets the
  first alone is [a+b]; with four, the letters are written together, as [aeghklno].
  The print and \code{as.data.frame()} also name the sets of every fraction.
  }
  \subsection{Tests}{
  With \code{test = TRUE}, these are tested by permutation, each by the test of
  \code{\link{globaltest}}: the F of the summed sums of squares, the rows of the
  response permuted as \code{permutations} allows and, given covariates, the residuals
  of the reduced model permuted, as Freedman and Lane permute them:
  \itemize{
    \item each set alone (given the covariates): \code{globaltest(Y, X1, covariates = Z)};
    \item each fraction unique to a set, that set given all the others and the
      covariates: \code{globaltest(Y, X1, covariates = cbind(X2, X3, Z))};
    \item each union of two or more sets: \code{globaltest(Y, cbind(X1, X2), covariates = Z)}.
  }
  They run in that order, each drawing its row orders from R's generator where the last
  one stopped, so that \code{set.seed()} reproduces every p-value, whatever the number of
  threads. Each reports F, its degrees of freedom (\code{df}, the rank the set or
  union adds; \code{df2}, the residual degrees of freedom) and the p-value. A set whose
  columns the other sets span adds nothing (\code{df} 0): its unique fraction is not
  tested and not testable (with a warning, and a line of the print). Before the tests,
  a union of all the sets that reproduces the response exactly is an error, as in
  \code{globaltest()}.
  }
  \subsection{Checks}{
  Errors name the argument: fewer than 2 or more than 4 sets; a set without a name, or
  two sets of one name; a set of other rows than \code{Y}; a set with no column (a
  selection that chose nothing), or only constant columns, or only columns that the
  covariates explain; a set or a union that leaves no residual degrees of freedom
  (saturated: its adjusted R squared is undefined); missing values anywhere (rows with
  them must be left out before the call); and bad \code{nperm}, \code{permutations},
  \code{test}, \code{alpha} or \code{threads}. The arguments after the dots are
  matched by their full names only, so the names in the dots are matched to them
  first: an argument of \code{forwardsel()} that \code{partition()} does not take
  (\code{scaleY = TRUE}), a name that one of its own arguments begins with (\code{nper
  = 99}, \code{covariate = Z}), or a name within one or two letters of one of its own
  given a single value (\code{nperms = 99}) is an unused argument rather than a set. Any other
  single value (\code{b = 3}), function or list that is not a table is an error that
  says what a set must be. Constant columns of a set are left out with a warning.

  When the progressr package is installed, the progress is reported in one unit for
  each fit and each test, a test's unit moving as the blocks of its permutations come
  (at most five times a second), shown only where a handler is enabled
  (\code{progressr::with_progress()} or \code{progressr::handlers(global = TRUE)}).
  }
}
\value{
  An object of class \code{varsift_partition}, a list with
  \item{fractions}{a data frame with one row for each fraction and one for the
    residuals: \code{fraction} (its letter), \code{sets} (the sets that share it),
    \code{kind} (\code{"unique"}, \code{"shared"} or \code{"residual"}), \code{what}
    (in words), \code{adjR2}, \code{R2} (the same fraction of the unadjusted R squared
    values), \code{testable} (whether the fraction has a test: \code{TRUE} for a
    unique fraction whose set adds degrees of freedom to the others, \code{FALSE} for
    the shared fractions, the residuals and a set that the others span; with
    \code{test = FALSE}, whether it would have one), \code{F}, \code{df}, \code{df2}
    and \code{pvalue} (\code{NA} where there is no test).}
  \item{unions}{the same columns for each set alone (\code{kind = "set"}) and each
    union of two or more sets (\code{kind = "union"}), with their tests.}
  \item{fits}{the R squared, adjusted R squared and rank of every union.}
  \item{residuals}{\eqn{1 - A(O)}.}
  \item{sets}{for each set its name, \code{kind} (\code{"selection"},
    \code{"formula"} or \code{"table"}), number of columns, rank and the names of its
    columns.}
  \item{nobs, nresp, covariates, tested, alpha, nperm, permutations, dissimilarity, call}{the
    rows, the response columns, the covariates (their names, rank and R squared, or
    \code{NULL}), whether the tests ran, the level at which the plot marks them, their
    count and design, the correction of a dissimilarity response and the call.}
  \code{summary()} adds the fit of every union to the print; \code{as.data.frame()}
  gives the fractions, then the sets alone and the unions, with the columns
  \code{fraction}, \code{sets}, \code{adjR2}, \code{testable}, \code{F}, \code{df},
  \code{pvalue}, \code{df2}, \code{R2} and \code{kind}. \code{plot()} returns
  \code{x} invisibly.
}
\references{
  Borcard, D., Legendre, P. and Drapeau, P. (1992) Partialling out the spatial
  component of ecological variation. \emph{Ecology} \bold{73}, 1045--1055.

  Legendre, P. and Legendre, L. (2012) \emph{Numerical Ecology}, 3rd English edition.
  Elsevier, Amsterdam.

  Peres-Neto, P. R., Legendre, P., Dray, S. and Borcard, D. (2006) Variation
  partitioning of species data matrices: estimation and comparison of fractions.
  \emph{Ecology} \bold{87}, 2614--2625.
}
\seealso{\code{\link{forwardsel}} to choose the sets, \code{\link{globaltest}} for
  the test that each fraction's test is.}
\examples{
# The fertility of Swiss provinces between the land and its people.
set.seed(1)
p <- partition(swiss$Fertility, land = ~ Agriculture + Examination,
               people = ~ Education + Catholic, data = swiss, nperm = 99)
p
as.data.frame(p)
plot(p)

# Three sets, one of them the variables a selection chose; the infant mortality
# partialled out of everything.
set.seed(2)
sel <- forwardsel(swiss$Fertility, swiss[, c("Agriculture", "Examination", "Education")],
                  nperm = 99, verbose = FALSE)
set.seed(3)
p3 <- partition(swiss$Fertility, chosen = sel, religion = ~ Catholic,
                region = ~ I(Agriculture > 50), data = swiss,
                covariates = ~ Infant.Mortality, nperm = 99)
summary(p3)
plot(p3, type = "bars")

# A multivariate response as dissimilarities, and four sets without tests.
p4 <- partition(dist(scale(mtcars[, c("mpg", "qsec")])), engine = ~ cyl + disp + hp,
                weight = ~ wt, gears = ~ gear + carb, drive = ~ am + vs,
                data = mtcars, test = FALSE)
p4
plot(p4)
}
\keyword{multivariate}
\keyword{regression}
