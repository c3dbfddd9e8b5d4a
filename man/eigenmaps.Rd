\name{eigenmaps}
\alias{eigenmaps}
\alias{print.varsift_eigenmaps}
\alias{[.varsift_eigenmaps}
\alias{as.matrix.varsift_eigenmaps}
\alias{as.data.frame.varsift_eigenmaps}
\title{Distance-Based Moran's Eigenvector Maps of Sites}
\description{
  Spatial variables for the sites of a study, made from their coordinates or their
  distances: the principal coordinates of the distances truncated at a threshold
  (distance-based Moran's eigenvector maps, also called principal coordinates of
  neighbour matrices). Each map is a pattern over the sites, from broad to fine scales;
  those with positive spatial correlation are candidates for \code{\link{forwardsel}},
  which chooses the ones that explain the response.
}
\usage{
eigenmaps(x, threshold = NULL, moran = c("positive", "all"))

\method{print}{varsift_eigenmaps}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{x}{the sites: a numeric matrix or data frame of coordinates, one row per site
    and one column per coordinate (the distances are Euclidean between rows), a
    numeric vector of positions along a line (a transect), or a \code{dist} object
    whose dissimilarities are used as given (great-circle distances, distances along a
    river). No coordinate may be missing or infinite, and no two sites may be at
    distance zero. At least 3 sites. For \code{print}, a result of \code{eigenmaps}.}
  \item{threshold}{the truncation distance: \code{NULL} (the default) for the longest
    edge of a minimum spanning tree of the sites, or a single positive finite number in
    the units of the distances. Every site needs a neighbour within it.}
  \item{moran}{\code{"positive"} (the default) keeps the maps whose Moran's I exceeds
    its expectation, those of positive spatial correlation; \code{"all"} keeps every
    map of a positive eigenvalue.}
  \item{digits}{significant digits of the printed eigenvalues and Moran's I, a whole
    number from 1 to 22.}
  \item{\dots}{not used.}
}
\details{
  \subsection{The construction}{
    The distances \eqn{d_{ij}}{d_ij} between the sites are truncated at the threshold
    \eqn{t}: \eqn{d^*_{ij} = d_{ij}}{d*_ij = d_ij} where \eqn{d_{ij} \le t}{d_ij <= t},
    \eqn{4t} beyond, and 0 on the diagonal. The maps are the eigenvectors of Gower's
    centred matrix \eqn{-\frac{1}{2} C D^{*2} C}{-1/2 C D*^2 C}, with \eqn{C = I -
    11'/n}{C = I - 11'/n} and \eqn{D^{*2}}{D*^2} the squared truncated distances, whose
    eigenvalues are positive: above \eqn{n \epsilon \lambda}{n eps lambda}, for
    \eqn{\epsilon}{eps} the machine's precision (\code{.Machine$double.eps}) and
    \eqn{\lambda}{lambda} the largest eigenvalue in size, the tolerance of the
    principal coordinates of a dissimilarity response in \code{\link{forwardsel}}. The
    constant vector is an eigenvector of eigenvalue 0, which rounding can put above
    that tolerance: it is never a map.

    By default the threshold is the longest edge of a minimum spanning tree of the
    sites (Prim's algorithm on their distances): the smallest distance that keeps every
    site connected to the others through pairs within it. A threshold given that
    leaves a site without a neighbour is an error, which names the site and the
    distance to its nearest site.
  }
  \subsection{Moran's I}{
    Each map \eqn{z} (centred) has the Moran's I
    \deqn{I = \frac{n}{S_0} \frac{z' W z}{z' z}}{I = (n / S0) (z'Wz) / (z'z)}
    with the weights \eqn{w_{ij} = 1 - (d_{ij} / 4t)^2}{w_ij = 1 - (d_ij / (4 t))^2}
    for \eqn{0 < d_{ij} \le t}{0 < d_ij <= t} and 0 otherwise (\eqn{w_{ii} = 0}{w_ii =
    0}), and \eqn{S_0}{S0} the sum of all the weights. Its expectation under no spatial
    correlation is \eqn{-1 / (n - 1)}. Maps of large eigenvalues are broad patterns
    with a large positive I; maps of small eigenvalues are fine ones, and those whose I
    is at or below the expectation stand for negative spatial correlation, which
    \code{moran = "positive"} leaves out (Dray, Legendre and Peres-Neto 2006).
  }
  \subsection{The maps}{
    The columns, \code{MEM1}, \code{MEM2}, \dots, are in decreasing order of
    eigenvalue, each centred with variance 1 (the divisor \eqn{n - 1}, as
    \code{scale()} gives), so that they are orthogonal. An eigenvector's sign is
    arbitrary; here it is fixed so that the map's first entry (in the order of the
    sites) within \eqn{\sqrt{\epsilon}}{sqrt(eps)} (relative) of its largest in size is
    positive: for irregular sites, the largest entry in size is positive, and the
    result does not depend on the sign the decomposition happens to return. When
    eigenvalues are equal (regular grids have such), only the space their maps span is
    defined, not the maps themselves; eigenvalues closer than the tolerance above (which
    rounding cannot tell apart) get the basis of their space that depends on the space
    alone: its first map is the projection on the space of the site the space reaches
    most (the site of the largest diagonal entry of its projector, the first within
    \eqn{\sqrt{\epsilon}}{sqrt(eps)} of it), normalised; the next the same in what the
    space has left orthogonal to the maps before it; then the sign rule. The maps of such
    a space are in that order, each with its own Moran's I.

    The construction runs in compiled code: the distances, the tree, the truncation and
    the centring take time in \eqn{n^2}; the decomposition reduces the matrix to
    tridiagonal form (the package's own blocked Householder reduction, whose products
    run on up to 8 of the threads of \code{options(varsift.threads)}), finds the
    eigenpairs of that by LAPACK's \code{dstemr} (multiple relatively robust
    representations), on a thread of its own (see Interrupts below), and turns back
    only the eigenvectors of positive eigenvalues, in blocks of 64 reflectors on the
    package's exact products and the threads. Every sum in the reduction and the back
    transformation runs in an order that the number of sites alone fixes, so the maps do
    not depend on the thread count or the instruction set. The memory needed
    grows with \eqn{n^2}: at most \eqn{36 n^2}{36 n^2} bytes (\eqn{40 n^2}{40 n^2} for a
    \code{dist}), about 900 MB for 5000 sites; the call stops before it starts when
    that would pass the limit of \code{options(varsift.max.memory)} (8 GiB by default).

    \emph{Interrupts.} An interrupt (or a time limit of \code{setTimeLimit()}) ends the
    call as R's own condition, once nothing of it is left running: the steps before
    the decomposition, the reduction and the back transformation ask about interrupts
    between their columns and blocks, and the decomposition's thread stops at the end of
    the LAPACK call in progress, which cannot stop part way. The longest wait is
    therefore \code{dstemr}, which grows with \eqn{n^2} to \eqn{n^3}: on the machine
    the package is tested on, about 0.1 s for 1000 sites and 0.4 s for 2000. When the
    call has returned, no thread of it runs and its tables are released.
  }
  \subsection{As candidates}{
    The result is a numeric matrix, which \code{\link{forwardsel}} and
    \code{\link{globaltest}} take as \code{X} or \code{covariates}, alone or beside
    other variables: \code{forwardsel(Y, eigenmaps(xy))}, \code{forwardsel(Y,
    cbind(env, eigenmaps(xy)))}, or \code{forwardsel(y ~ ., data = data.frame(env,
    eigenmaps(xy)))} in the formula form, where each map is a column of its own.
    Selecting among the maps by the double stopping criterion of Blanchet, Legendre and
    Borcard (2008), the default, keeps the selection from choosing more maps than the
    spatial model as a whole explains.

    A part of the maps (\code{maps[, 1:3]}, \code{maps[1:10, ]}) is a plain matrix:
    the eigenvalues and Moran's I describe the maps as they were made, and a subset is
    no longer that. \code{as.matrix()} and \code{as.data.frame()} likewise give the
    plain table.
  }
}
\value{
  A numeric matrix of one row per site (named by the row names of \code{x}, its names
  or its labels, where it has them) and one column per map kept, of class
  \code{c("varsift_eigenmaps", "matrix", "array")}, with the attributes
  \item{values}{the eigenvalues of the maps kept, in the squared units of the
    distances.}
  \item{moran}{their Moran's I.}
  \item{expectation}{the expectation of Moran's I, \eqn{-1 / (n - 1)}.}
  \item{threshold}{the truncation distance.}
  \item{chosen}{\code{"spanning tree"} when the threshold is the longest edge of a
    minimum spanning tree, \code{"given"} when it was given.}
  \item{positive}{the number of maps with a positive eigenvalue, kept or not.}
  \item{selection}{the \code{moran} argument.}
  \code{print} shows the number of sites, the threshold, the maps kept, and the
  eigenvalues and Moran's I of the first six; it returns \code{x} invisibly.
}
\references{
  Borcard, D. and Legendre, P. (2002) All-scale spatial analysis of ecological data by
  means of principal coordinates of neighbour matrices. \emph{Ecological Modelling}
  \bold{153}, 51--68.

  Dray, S., Legendre, P. and Peres-Neto, P. R. (2006) Spatial modelling: a
  comprehensive framework for principal coordinate analysis of neighbour matrices
  (PCNM). \emph{Ecological Modelling} \bold{196}, 483--493.

  Blanchet, F. G., Legendre, P. and Borcard, D. (2008) Forward selection of
  explanatory variables. \emph{Ecology} \bold{89}, 2623--2632.
  \doi{10.1890/07-0986.1}
}
\seealso{
  \code{\link{forwardsel}} to select among the maps; \code{\link{globaltest}} to test
  them all first.
}
\examples{
# A transect of 30 sites one unit apart: the threshold is 1, and the maps are waves
# from the broadest to the finest that still have positive spatial correlation.
maps <- eigenmaps(1:30)
maps
matplot(1:30, maps[, 1:3], type = "l", lty = 1, xlab = "site", ylab = "map")

# Every map of a positive eigenvalue, negative spatial correlation included.
all_maps <- eigenmaps(1:30, moran = "all")
rbind(eigenvalue = attr(all_maps, "values"), moran = attr(all_maps, "moran"))[, 1:5]

# 60 sites at random in the plane, and a response with a broad spatial pattern: the
# forward selection chooses among the maps.
set.seed(1)
xy <- cbind(x = runif(60, 0, 10), y = runif(60, 0, 5))
maps <- eigenmaps(xy)
y <- xy[, "x"] + sin(xy[, "y"]) + rnorm(60, sd = 0.5)
set.seed(2)
forwardsel(y, maps, nperm = 99, verbose = FALSE)

# The formula form, with the maps beside an environmental variable.
env <- data.frame(y = y, depth = rnorm(60))
set.seed(3)
forwardsel(y ~ ., data = data.frame(env, maps), nperm = 99, verbose = FALSE)

# Distances given as such, with a threshold of their own.
eigenmaps(dist(xy, method = "manhattan"), threshold = 2)
}
\keyword{spatial}
\keyword{multivariate}
