\name{varsift_selection}
\alias{varsift_selection}
\alias{print.varsift_selection}
\alias{summary.varsift_selection}
\alias{print.summary.varsift_selection}
\alias{plot.varsift_selection}
\alias{[.varsift_selection}
\alias{formula.varsift_selection}
\alias{nobs.varsift_selection}
\title{The Result of a Forward Selection}
\description{
  \code{\link{forwardsel}} returns an object of class \code{varsift_selection}: a data
  frame of the accepted steps, with attributes that describe the selection.
  \code{print()} shows the steps and why the selection ended, \code{summary()} adds
  the parameters, and \code{plot()} draws the cumulative R squared and adjusted R
  squared by step.
}
\usage{
\method{print}{varsift_selection}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{varsift_selection}(object, ...)
\method{plot}{varsift_selection}(x, main = selection_title(x), ...)
\method{[}{varsift_selection}(x, ...)
\method{formula}{varsift_selection}(x, condition = FALSE, ...)
\method{nobs}{varsift_selection}(object, ...)
}
\arguments{
  \item{x, object}{a result of \code{\link{forwardsel}}.}
  \item{digits}{significant digits of the printed table, a whole number from 1 to 22
    (checked before anything is printed).}
  \item{main}{title of the plot.}
  \item{condition}{for \code{formula()}: \code{TRUE} writes the covariates inside
    \code{Condition()}, as ordination functions read those of a partial analysis;
    \code{FALSE} (the default) writes them as ordinary terms, the model \code{lm()}
    fits.}
  \item{\dots}{passed to \code{print.data.frame()} by \code{print()}; by
    \code{plot()} to \code{plot()} for the frame of the figure, where they replace
    the defaults of the same name (\code{ylim}, \code{xlab}, \code{las}, \dots); and
    as the indices to the data frame by \code{[}.}
}
\details{
  One row for each accepted step, in the order of selection:
  \describe{
    \item{\code{variable}}{the name of the variable chosen.}
    \item{\code{column}}{its column number in the \code{X} given to
      \code{forwardsel} (in the formula form, the number of its term on the right
      side); the indicators of a factor share the factor's number.}
    \item{\code{R2}}{the R squared it added.}
    \item{\code{R2cum}, \code{adjR2cum}}{R squared and adjusted R squared of the model
      made of the variables chosen so far.}
    \item{\code{F}}{the partial F statistic of the variable, given those chosen
      before.}
    \item{\code{pvalue}}{its permutation p-value.}
    \item{\code{df}}{the degrees of freedom it added: the rank of its columns given
      those chosen before (1 for a column, k - 1 for a factor of k levels).}
  }
  Attributes:
  \describe{
    \item{\code{stop}}{a list: \code{rule}, one or more of \code{"alpha"},
      \code{"R2more"}, \code{"K"}, \code{"rows"}, \code{"R2thresh"},
      \code{"adjR2thresh"}, \code{"global"}, \code{"df"}, \code{"all"} and
      \code{"nothing"} (see \code{\link{forwardsel}}); \code{message}, what ended the
      selection as it stands (the library's stop lines where they say it, otherwise a
      sentence), with \code{detail}, a line of explanation, for the double stopping
      criterion; \code{lines}, the library's stop lines as it printed them.}
    \item{\code{tried}}{when the alpha, R2more, global or df rule ended the selection, a
      one-row data frame with the same columns for the variable tried last and not
      accepted; otherwise \code{NULL}. Its \code{pvalue} is \code{NA} for the R2more
      rule, which ends a step before its test, and its \code{F} and \code{pvalue} are
      \code{NA} for a step that adds no rank (\code{df} 0).}
    \item{\code{parameters}}{the stop parameters and preprocessing flags of the call;
      \code{adjR2limit} is the threshold handed to the library (\code{NA} when the
      selection stopped before it), and \code{adjR2state} what became of the rule:
      \code{"fixed"} (a number), \code{"on"}, \code{"gate"} (the global test stopped
      the selection first), \code{"chance"} (the model with all of X explains no more
      than chance) or \code{"saturated"} (alpha alone, by request).}
    \item{\code{nperm}, \code{candidates}, \code{nobs}, \code{nresp}}{the number of
      permutations, of candidate variables, of rows and of response columns.}
    \item{\code{dropped}}{names of the constant columns of \code{X} left out.}
    \item{\code{global}}{the \code{R2}, \code{adjR2} and \code{rank} of the model
      with all of \code{X}, and whether it is \code{saturated}.}
    \item{\code{globaltest}}{with \code{globaltest = TRUE}, the global test run
      first: \code{tested}, \code{R2}, \code{adjR2}, \code{F}, \code{df1},
      \code{df2}, \code{pvalue} and \code{nperm}; otherwise \code{NULL}.}
    \item{\code{permutations}}{the permutations of the tests: \code{scheme} (\code{"free"},
      \code{"given"} for a matrix of row orders, or a description of a design),
      \code{nperm}, \code{complete} (a complete enumeration), and for a design its
      \code{size} (the number of its row orders) and the \code{how} object.}
    \item{\code{dissimilarity}}{for a \code{dist} response, the \code{correction}
      (\code{"none"}, \code{"lingoes"} or \code{"cailliez"}), its \code{constant}, the
      number of \code{axes} kept, the number of \code{negative} eigenvalues and their
      \code{negative_share} of the sum of the absolute eigenvalues; otherwise
      \code{NULL}.}
    \item{\code{warning}}{for a saturated candidate set selected on alpha alone at
      the user's request, the warning that says so; otherwise \code{NULL}.}
    \item{\code{covariates}}{with covariates, their \code{names}, \code{rank} and own
      \code{R2} and \code{adjR2}; the R squared values of the steps are then shares of
      the variance the covariates leave.}
    \item{\code{na.action}}{the rows left out for missing values, of class
      \code{"omit"} (or \code{"exclude"}), or \code{NULL}; \code{nobs} counts the rows
      kept.}
    \item{\code{model}}{what \code{formula()} needs: the term of each step and the
      covariates' terms (and, for the formula form, its response and environment).}
    \item{\code{call}}{the call, under the generic's name (\code{forwardsel(\dots)}).}
  }
  Taking rows or columns of the result (\code{x[1:2, ]}) gives a plain data frame.

  \code{formula()} returns the selected model: the response on the left; the
  covariates, then the chosen variables in the order of selection on the right.
  Non-syntactic names are back-quoted, a factor chosen as a term is written by its
  name, and a factor's indicator (with \code{candidates = "columns"}) is written as a
  comparison with its level (\code{I(habitat == "sand")}); the terms are those of the
  steps, taken by position, so two candidates that print alike are still told
  apart. A response that was a data frame of several columns is written as
  \code{as.matrix()} of it, the form in which \code{lm()} takes it. So \code{lm()} on
  the formula with the same data fits the selected model; for one response column
  its R squared is the selection's last \code{R2cum} (without covariates), or
  \code{1 - deviance} ratio against the covariates alone (with them). For the
  \code{(Y, X)} form the response is written as the call gave it and the formula's
  environment is the one \code{formula()} is called from. \code{nobs()} gives the
  number of rows used.

  The selected model is a model: \code{coef()}, \code{fitted()}, \code{residuals()},
  \code{predict()}, \code{deviance()}, \code{df.residual()} and \code{update()}
  (\code{\link{selected_model}}), \code{anova()} (\code{\link{anova.varsift_selection}}),
  \code{tidy()} and \code{glance()} of the generics package, and
  \code{\link{ordination}()}.

  The plot shows each accepted step with the name of its variable and the variable
  tried last as hollow points labelled in parentheses. Its R squared axis is fitted to
  the values drawn: from the least to the greatest, from 0 when the least is no
  farther from 0 than the values' spread (so that small values are read against
  none). The thresholds (\code{R2thresh}, and the global adjusted R squared or
  \code{adjR2thresh}) are drawn as horizontal lines only where they fall on that
  axis; a \code{ylim} given to \code{plot()} replaces it, and the lines follow. The
  legend, above the panel and below the title, names only what is drawn.
}
\value{
  \code{print()} and \code{plot()} return \code{x} invisibly; \code{summary()} returns
  an object of class \code{summary.varsift_selection} that prints the call, the stop
  parameters, the preprocessing, the covariates' own R squared, the global model and
  the selection. \code{formula()} returns a formula, \code{nobs()} a count.
}
\seealso{\code{\link{forwardsel}}; \code{\link{selected_model}} for the selected model's
  coefficients, fitted values, residuals, predictions and \code{update()};
  \code{\link{anova.varsift_selection}} for the permutation tests of its terms;
  \code{\link{ordination}} for its redundancy analysis and triplot.}
\examples{
set.seed(1)
sel <- forwardsel(swiss$Fertility, swiss[, -1], nperm = 99, verbose = FALSE)
sel
summary(sel)
attr(sel, "stop")$rule
formula(sel)
plot(sel)
}
\keyword{models}
