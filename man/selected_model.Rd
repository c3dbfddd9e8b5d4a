\name{selected_model}
\alias{selected_model}
\alias{coef.varsift_selection}
\alias{fitted.varsift_selection}
\alias{residuals.varsift_selection}
\alias{predict.varsift_selection}
\alias{deviance.varsift_selection}
\alias{df.residual.varsift_selection}
\alias{update.varsift_selection}
\alias{tidy.varsift_selection}
\alias{glance.varsift_selection}
\title{The Selected Model: its Fit, Predictions and a New Selection}
\description{
  The model a forward selection chose is the least-squares fit of the response on the
  covariates and the selected terms, the model of \code{lm(formula(sel), data)} on the
  rows the selection used. These methods give its coefficients, fitted values,
  residuals, residual sum of squares and degrees of freedom, predict it for new data,
  and make the selection again with other arguments. \code{\link{anova.varsift_selection}}
  tests its terms by permutation, and \code{\link{ordination}} gives its redundancy
  analysis and triplot.
}
\usage{
\method{coef}{varsift_selection}(object, ...)
\method{fitted}{varsift_selection}(object, ...)
\method{residuals}{varsift_selection}(object, ...)
\method{predict}{varsift_selection}(object, newdata = NULL, ...)
\method{deviance}{varsift_selection}(object, ...)
\method{df.residual}{varsift_selection}(object, ...)
\method{update}{varsift_selection}(object, formula., ..., evaluate = TRUE)
\method{tidy}{varsift_selection}(x, ...)
\method{glance}{varsift_selection}(x, ...)
}
\arguments{
  \item{object, x}{a result of \code{\link{forwardsel}}.}
  \item{newdata}{a data frame, a list or a matrix with the variables of the selected
    terms and of the covariates; \code{NULL} (the default) gives the fitted values.}
  \item{formula.}{for \code{update()} of a selection made with a formula: the formula
    of the new candidates, in which \code{.} stands for the call's own side of the
    formula (\code{. ~ . - depth} leaves \code{depth} out of the candidates,
    \code{log(.) ~ .} selects for the log of the response).}
  \item{\dots}{for \code{update()}, the arguments of \code{\link{forwardsel}} to
    change, by name (\code{alpha = 0.1}; \code{NULL} removes one); not used by the
    others.}
  \item{evaluate}{\code{TRUE} makes the new selection; \code{FALSE} returns its call.}
}
\details{
  \strong{The data.} The selection keeps its call, not its data: the methods make its
  tables again from the call where they are called, as \code{\link{stability}} does,
  and stop with an error that names \code{object} when its data cannot be found there
  or differ from those the selection was made from (a checksum of the response, the
  candidates and the covariates must match).

  \strong{The model.} The response as it was passed (not scaled, whatever
  \code{scaleY} says) on the covariates and the selected terms, in the order of the
  steps, on the rows the selection used (after \code{subset} and \code{na.action}),
  with an intercept when the selection centred both tables (the default) and none
  when it centred neither; a selection that centred only one of them fitted no model
  of \code{lm()}, and the methods refuse it. A factor term enters with its treatment
  contrasts (ordered factors too), a factor's level chosen with
  \code{candidates = "columns"} as its indicator, a matrix term with its columns. The
  fit is the QR decomposition that \code{lm()} makes, with its tolerance: a column
  that adds no direction of its own has an \code{NA} coefficient, as in \code{lm()}.
  So \code{coef()}, \code{fitted()}, \code{residuals()} and \code{predict()} equal
  those of \code{lm(formula(sel), data)} on the selection's rows (the coefficients of an
  ordered factor those of treatment contrasts). With one response column they are
  named vectors; with several, matrices with a column for each response column. For a
  dissimilarity response they are those of its principal coordinates (corrected as
  \code{add} asked, as in the selection): a matrix with one column for each
  coordinate, whose fitted values and residuals keep the distances of the fit. With
  \code{na.action = na.exclude} the fitted values and residuals have \code{NA} in the
  rows left out, as those of \code{lm()}.

  Coefficients are named as the selection names its columns: a factor's by the factor
  and the level (\code{habitatsand}, as \code{lm()} names them), an indicator chosen
  with \code{candidates = "columns"} by the factor and the level too, the columns of
  an unnamed \code{X} as \code{X1}, \code{X2}, \dots

  \code{deviance()} is the residual sum of squares: one number for one response
  column, one for each column of a table of several (as \code{deviance()} of an
  \code{lm()} fit of several columns), and their sum over the principal coordinates of
  a dissimilarity, the variation its R squared values are shares of.
  \code{df.residual()} is the number of rows less the rank of the model as the
  selection counts it: the intercept, the covariates' rank and the degrees of freedom
  of each step (\code{dfextra} does not enter it; \code{\link{anova.varsift_selection}}
  counts it). \code{nobs()} is the number of rows used.

  \strong{Predictions.} \code{predict()} rebuilds the model's columns from
  \code{newdata} as \code{predict()} of \code{lm()} rebuilds them: every variable of
  the selected terms \emph{and of the covariates} must be in \code{newdata} (the
  covariates are part of the fitted model, as they are of \code{lm(formula(sel))};
  an error names what is missing), factors take the levels they had on the
  selection's rows (a level the selection never saw is an error; levels in another
  order or absent from \code{newdata} are fine), and data-dependent terms take the
  statistics of the selection's data, such as the coefficients of \code{poly()} and the
  centre and scale of \code{scale()} (their \code{makepredictcall()}). New data are
  never centred or scaled on their own: the coefficients are on the scale of the data
  as passed, the centring stands in the intercept. A term computed inside \code{I()}
  is computed again on \code{newdata}, as by \code{lm()}. For the \code{(Y, X)} form the
  columns of \code{newdata} are found by the names of \code{X}'s columns, or, for a
  matrix without column names, in the order of \code{X}'s columns; covariates given as
  a table by the names of its columns. Missing values give \code{NA} predictions. For a
  dissimilarity response the predictions are principal coordinates.

  \strong{update()} evaluates the selection's call again where it is called, with the
  arguments given in place of its own, as \code{update()} of an \code{lm()} fit does:
  the permutations are drawn again (call \code{set.seed()} first to reproduce them).

  \strong{tidy() and glance()} are methods for the generics of the generics package
  (which broom re-exports), registered when that package is loaded; varsift does not
  depend on it. \code{tidy()} gives one row for each step: \code{step}, \code{term},
  \code{df}, \code{r.squared} (what it added), \code{cum.r.squared},
  \code{cum.adj.r.squared}, \code{statistic} (its F) and \code{p.value}.
  \code{glance()} gives one row for the selection: the selected model's
  \code{r.squared} and \code{adj.r.squared}, its \code{df} and \code{df.residual},
  \code{nobs}, the numbers of \code{candidates} and \code{selected} terms,
  \code{nperm}, the \code{stop} rule, and the R squared, adjusted R squared, F and
  p-value of the global test (\code{global.r.squared}, \code{global.adj.r.squared},
  \code{global.statistic}, \code{global.p.value}). Both are plain data frames, and
  read only what the selection keeps.
}
\value{
  \code{coef()}: a named vector, or a matrix of one column for each response column.
  \code{fitted()}, \code{residuals()}, \code{predict()}: a vector named by the rows, or
  a matrix. \code{deviance()}: a number, or one for each response column.
  \code{df.residual()}: a whole number. \code{update()}: a new selection, or its call.
  \code{tidy()}, \code{glance()}: data frames.
}
\seealso{
  \code{\link{anova.varsift_selection}} for the permutation tests of the selected
  terms, \code{\link{ordination}} for their redundancy analysis,
  \code{\link{varsift_selection}} for the result itself.
}
\examples{
set.seed(1)
sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 99, verbose = FALSE)
coef(sel)
all.equal(coef(sel), coef(lm(formula(sel), swiss)))
predict(sel, swiss[1:3, ])

# Without Education among the candidates, and with a larger alpha:
set.seed(2)
update(sel, . ~ . - Education, alpha = 0.1)
}
