\name{stability}
\alias{stability}
\alias{stability.default}
\alias{stability.varsift_selection}
\alias{varsift_stability}
\alias{print.varsift_stability}
\alias{summary.varsift_stability}
\alias{print.summary.varsift_stability}
\alias{as.data.frame.varsift_stability}
\alias{plot.varsift_stability}
\title{Stability of a Forward Selection over Resamples of its Rows}
\description{
  Makes the selection \code{x} again, with the same arguments, on \code{B} resamples of
  the rows it used, and reports how often each candidate variable is chosen again
  (its inclusion frequency), at which step it enters, which sets of variables are
  chosen and how often two variables are chosen together. The resamples run through
  \code{future.apply::future_lapply()}, on whatever \code{future::plan()} is set.
}
\usage{
stability(x, B = 100, resample = c("subsample", "bootstrap"), fraction = 0.5, ...)

\method{stability}{varsift_selection}(x, B = 100, resample = c("subsample", "bootstrap"),
          fraction = 0.5, ...)

\method{print}{varsift_stability}(x, digits = max(3L, getOption("digits") - 3L), top = 10L, ...)
\method{summary}{varsift_stability}(object, ...)
\method{as.data.frame}{varsift_stability}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{varsift_stability}(x, type = c("frequency", "coselection"), top = 30L, main = NULL, ...)
}
\arguments{
  \item{x, object}{a result of \code{\link{forwardsel}} (for \code{stability()}), or
    of \code{stability()} (for its methods).}
  \item{B}{the number of resamples, a whole number from 1. What the resamples keep
    until the result is returned (about 1.4 kB for each, its rows at 4 bytes each, and
    24 bytes for each candidate) is checked against
    \code{getOption("varsift.max.memory")} (8 GiB by default) before anything is
    drawn: beyond it the call stops with an error that names \code{B}.}
  \item{resample}{\code{"subsample"} (the default): each resample is
    \code{round(fraction * U)} of the U units, drawn without replacement;
    \code{"bootstrap"}: U units drawn with replacement. The units are the rows, or
    whole blocks or plots when the selection has a permutation design (see
    Details).}
  \item{fraction}{the share of the units in each subsample, strictly between 0 and 1.
    Not used by the bootstrap.}
  \item{\dots}{for \code{stability()}, arguments of \code{\link{forwardsel}} that replace
    those of the selection's call in every resample: its data when they cannot be found
    where \code{stability()} is called (\code{data = }, or \code{Y = } and
    \code{X = }), or settings such as \code{nperm} or \code{threads}. For \code{plot()},
    graphical arguments passed to \code{barplot()} or \code{image()}, where they
    replace the defaults of the same name.}
  \item{digits}{significant digits of the printed numbers, a whole number from 1 to
    22.}
  \item{top}{the most variables shown, a whole number from 1: in the printed list of
    the variables the full-data selection did not choose, and in the plots.}
  \item{row.names, optional}{as for \code{as.data.frame()}; \code{optional} is not
    used.}
  \item{type}{\code{"frequency"}: the inclusion frequencies as bars sorted from the
    highest, the variables of the full-data selection in dark grey;
    the legend names the kinds of bars drawn and the dotted line at 0.5 (half of the
    resamples); \code{"coselection"}: a heat map of the share of the resamples that chose each
    pair of variables, among those chosen at least once, most frequent first (the
    diagonal holds the inclusion frequencies).}
  \item{main}{title of the plot.}
}
\details{
  \strong{The data.} The arguments of the selection's call are evaluated again in the
  environment \code{stability()} is called from, as \code{update()} does, and must give
  the data the selection was made from: the same rows after \code{subset} and
  \code{na.action} and the same candidates. An argument that cannot be evaluated
  there, or data that differ, are an error that names it; give the data again through
  \code{\dots}. Data that differ include data of the same shape and names whose
  values have changed since the selection: a checksum of its response, candidates and
  covariates, kept in the selection, must match. The resamples are drawn among the
  rows the selection used (rows left out for missing values stay out). Factors keep
  the levels of the full data: a factor term stays a candidate in a resample that
  lacks some of its levels (it is left out only when all its columns are constant
  there; with \code{candidates = "columns"}, an indicator of a missing level is), so
  that every resample chooses among the same candidates. Covariates are resampled with the
  rows; a dissimilarity response becomes the sub-matrix of the dissimilarities among
  the rows drawn (a row drawn twice by the bootstrap is at dissimilarity 0 from its
  copy).

  \strong{Permutation designs.} When the selection has a \code{how()} design with
  blocks, whole blocks are resampled; with plots but no blocks, whole plots; otherwise
  rows. The design of each resample is the selection's on the rows drawn: a block or
  plot drawn twice by the bootstrap is two blocks or plots. A design whose rows, or
  plots without blocks, form one grid cannot be resampled, nor can a matrix of row
  orders: both are errors.

  \strong{Random numbers and plans.} The resamples are drawn first, from R's generator
  in the calling process; then each resample's selection draws its permutations from
  its own parallel-safe stream (\code{future.seed = TRUE}). More than 1000 resamples
  are drawn and run 1000 at a time, so that only those draws are held at once: the
  rows of every resample, its stream and R's generator afterwards are still those of
  drawing all \code{B} first and running them in one \code{future_lapply()} (the
  generator goes through all the draws once before the first chunk runs). With the same
  \code{set.seed()} the result is the same under every \code{future::plan()}
  (sequential, multisession, multicore, cluster, batchtools) and at every thread
  count. The seed of each resample's stream and its rows are kept in the result, so
  that any resample can be made again with \code{\link{forwardsel}}.

  \strong{Threads.} With the sequential plan each selection uses the threads it would
  use on its own (its \code{threads} argument, else
  \code{getOption("varsift.threads")}, else every core). In the workers of other plans
  a selection uses what \code{future::availableCores()} allows there, one core for the
  workers of a multisession or cluster plan, so that the workers do not compete for
  cores; a \code{threads} given to \code{stability()} holds everywhere.

  \strong{Progress} is reported through the progressr package when it is installed:
  a bar appears when a handler is enabled (\code{progressr::handlers(global = TRUE)},
  or \code{progressr::with_progress()}), nothing otherwise.

  \strong{Subsamples or the bootstrap.} Subsamples (the default, half of the rows
  without replacement) are the usual choice for stability selection. A bootstrap
  sample repeats rows, and a row and its copy move apart under permutation, so every
  test of a bootstrap selection is liberal: in \code{make validity}, on null data of
  100 rows and 30 noise candidates (100 data sets of 50 resamples, the defaults
  otherwise), 89\% of the bootstrap resamples select something against 4.8\% of the
  subsamples, and some noise variable reaches a frequency of 0.6 in 40\% of the data
  sets (none with subsamples).
  The global test, when the selection made it, is made again on each resample's
  rows, \code{fraction} times the rows for a subsample: with few rows it may close
  the gate, and the resample then chooses nothing.

  \strong{Failed resamples.} A resample whose selection stops with one of the
  selection's own errors is counted as failed, with the error's message, and left out
  of the frequencies. Those are the errors of the package's checks of the resample's
  rows and design (a model the rows saturate, no candidate left that varies, a fit
  that reproduces the response, covariates that explain every candidate, too few
  rows for \code{dfextra}, a design the rows cannot hold, tables beyond the memory
  limit; a subsample too small for the candidates is the commonest) and the failures
  its compiled code reports on them (a decomposition LAPACK could not make, memory
  that ran out): the errors of class \code{"varsift_error"}. Anything else ends
  \code{stability()} without a result, as it would end \code{forwardsel()} on the
  full data: an interrupt (which a future of the sequential plan reports as a
  \code{FutureInterruptError}: it reaches the caller as the interrupt it was), a time
  limit of \code{setTimeLimit()}, an error of R's own (memory R could not allocate)
  or of the future backend; conditions of other classes reach the caller's handlers. Warnings of the resamples are counted, not
  shown; messages are dropped. When more than 10\%
  of the resamples fail, a warning gives their commonest reason and what to change (a
  larger \code{fraction}, fewer candidates); when the global test closed the gate in
  most of the resamples that ran, a warning says that the frequencies mostly count
  empty selections.
}
\value{
  \code{stability()} returns an object of class \code{varsift_stability}, a list with
  \describe{
    \item{\code{candidates}}{a data frame with one row for each candidate of the
      selection: \code{variable}, \code{column} (as in the selection), \code{count}
      and \code{frequency} (the number and share of the successful resamples that
      chose it), \code{mean_step} (its mean step of entry when chosen),
      \code{selected} (chosen on all the data) and \code{full_step} (its step
      there).}
    \item{\code{full}}{the rows of \code{candidates} of the full-data selection's
      variables, in their order of entry; \code{full_set} and \code{full_set_share},
      that set and the share of the resamples that chose exactly it.}
    \item{\code{sets}}{the selected sets (regardless of the order of entry), most
      frequent first: \code{set}, \code{size}, \code{count} and \code{share};
      \code{"(none)"} is the empty set.}
    \item{\code{coselection}}{the share of the resamples that chose both of two
      variables, among the variables chosen at least once.}
    \item{\code{B}, \code{successful}, \code{empty}, \code{failed}}{the resamples,
      those whose selection ran, those of them that chose nothing, and those that
      failed; \code{failures} and \code{warnings}, the messages with their counts.}
    \item{\code{resample}, \code{fraction}, \code{units}, \code{unit_count},
      \code{size}}{what was resampled: \code{"row"}, \code{"block"} or
      \code{"plot"}, how many there are and how many each subsample has.}
    \item{\code{resamples}}{for each resample its \code{rows} (among the rows the
      selection used), the \code{seeds} its stream started from (a
      \code{.Random.seed}), the variables it \code{chose} in order, its \code{stop}
      rule and its \code{error} (\code{NA} when it ran).}
  }
  \code{as.data.frame()} gives one row for each candidate, in the candidates' order,
  with every column of \code{candidates} that the print uses: \code{variable},
  \code{column}, \code{count}, \code{frequency}, \code{mean_step}, \code{selected}
  and \code{full_step}. The print of bootstrap samples says in one line that their
  frequencies are liberal (see Details).
}
\note{
  An inclusion frequency says how often the same procedure, on data like these,
  chooses the variable again; it is not a probability that the variable has an
  effect. Subsamples of half the rows have less power than the full data, so the
  frequencies of weak variables are lower than the full selection suggests; among
  correlated candidates the frequency is shared between them.
}
\references{
  Sauerbrei, W. and Schumacher, M. (1992) A bootstrap resampling procedure for model
  building: application to the Cox regression model. \emph{Statistics in Medicine} 11,
  2093-2109.

  Meinshausen, N. and Buehlmann, P. (2010) Stability selection. \emph{Journal of the
  Royal Statistical Society B} 72, 417-473.
}
\seealso{\code{\link{forwardsel}}}
\examples{
if (requireNamespace("future.apply", quietly = TRUE)) {
  set.seed(1)
  sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 99, verbose = FALSE)
  set.seed(2)
  st <- stability(sel, B = 10)
  print(st)
  as.data.frame(st)
  plot(st)
  plot(st, type = "coselection")
}
\dontrun{
# The same result on two local workers, or on the nodes of a cluster:
future::plan(future::multisession, workers = 2)
set.seed(2)
stability(sel, B = 10)
future::plan(future::sequential)
}
}
