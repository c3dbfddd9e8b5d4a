\name{forwardsel}
\alias{forwardsel}
\alias{forwardsel.default}
\alias{forwardsel.formula}
\title{Forward Selection of Explanatory Variables with Permutation Tests}
\description{
  Chooses, one at a time, the explanatory variables (columns of \code{X}, or whole
  terms such as a factor) that best explain a response table \code{Y} of one or more
  columns by linear least squares. At each step every candidate not yet chosen is
  fitted together with those already chosen; the one whose model has the highest R
  squared (for candidates of several degrees of freedom, the highest adjusted R
  squared) is added, and its partial F statistic is tested by permuting the residuals
  of the previous model. Selection ends on the first stop rule that holds.
}
\usage{
forwardsel(Y, ...)

\method{forwardsel}{default}(Y, X, nperm = 999, alpha = 0.05, K = ncol(X), R2thresh = 0.99,
           adjR2thresh = "global", R2more = 0.001, dfextra = 0,
           centerY = TRUE, scaleY = FALSE, centerX = TRUE, scaleX = TRUE,
           verbose = TRUE, threads = getOption("varsift.threads"),
           globaltest = TRUE, covariates = NULL, na.action = na.fail,
           permutations = NULL, add = "lingoes", candidates = c("terms", "columns"),
           direction = c("forward", "backward", "both"), alpha_out = 0.1,
           choose = c("adjR2", "pvalue"), ...)

\method{forwardsel}{formula}(formula, data = NULL, subset, na.action = na.fail,
           covariates = NULL, candidates = c("terms", "columns"), scope = NULL, ...)
}
\arguments{
  \item{Y}{the response: a numeric vector, matrix or data frame of n rows and one or
    more columns, or a dissimilarity between the n rows (a \code{dist} object, such
    as \code{dist()} or \code{vegan::vegdist()} make; see Dissimilarity responses).
    Or, without \code{X}, a fitted model of \code{lm()}, \code{aov()}, a gaussian
    \code{glm()}, \code{rda()}, \code{capscale()} or \code{dbrda()}: the analysis is
    then the one the fit made, read from its call and class, with a message that says
    what is carried; what this package cannot make is refused (see Fitted models).}
  \item{X}{the candidate explanatory variables: a numeric vector, matrix or data frame
    with the same n rows. Column names are kept; unnamed columns are called
    \code{X1}, \code{X2}, \dots by their position. Factor, character and logical
    columns of a data frame are candidates of their own, a factor as one term (see
    Factors); the columns of a numeric matrix are each a candidate.}
  \item{formula}{a model formula \code{response ~ candidates}, read as \code{lm()}
    reads an additive one. The response is a numeric vector, a matrix, \code{cbind()}
    of columns or a data frame of numeric columns (\code{community ~ ., data = env}),
    found in \code{data} or in the formula's environment; the right side lists the
    candidate variables, \code{.} means every column of \code{data} that is neither on
    the left nor among the variables of a \code{covariates} formula, and \code{-}
    takes terms out (\code{y ~ . - depth}). Terms are single variables or expressions
    of them (\code{log(depth)}, \code{poly(depth, 2)}, a factor); interactions and
    offsets are not candidates. \code{Condition()} terms (\code{y ~ N + P +
    Condition(pH)}) are covariates, as ordination functions read them; with a
    \code{covariates} argument as well, both are used. The fit
    always has an intercept (through the centring): \code{0 +} or \code{- 1} gives a
    warning that points to \code{centerY} and \code{centerX}.}
  \item{data}{a data frame (or list) holding the variables of \code{formula}.}
  \item{subset}{an optional expression selecting rows, as in \code{lm()}.}
  \item{nperm}{number of permutations of each test, a whole number from 0. The smallest
    possible p-value is \code{1 / (nperm + 1)}; with \code{nperm = 0} every p-value is
    1. \code{permutations = 999} says the same.}
  \item{alpha}{significance level in [0, 1]: the selection ends when the p-value of the
    best remaining variable exceeds it, and that variable is not accepted.}
  \item{K}{the most variables that may be chosen, a whole number from 1. The default
    is every candidate.}
  \item{R2thresh}{the selection ends once the cumulative R squared exceeds this number
    (the variable that passes it is kept). Use a value above 1 to turn the rule off.}
  \item{adjR2thresh}{\code{"global"}, or a number from 0. \code{"global"} (the
    default) is the double stopping criterion of Blanchet et al. (2008): the threshold
    is the adjusted R squared of the model with all of \code{X}, and the variable that
    takes the cumulative adjusted R squared past it is \emph{not} accepted. With a
    number the selection ends once the adjusted R squared exceeds it and the variable
    that passes it is kept. \code{Inf} turns the rule off.}
  \item{R2more}{the selection ends when the best remaining variable adds less than this
    to R squared; that variable is not accepted. 0 turns the rule off.}
  \item{dfextra}{a whole number from 0 added to the model size in the residual
    degrees of freedom of every partial F (for instance the number of covariables
    removed from the data beforehand). It does not enter the adjusted R squared. The
    rank of \code{covariates} is added to it.}
  \item{centerY, scaleY}{centre the columns of \code{Y} on their means (default yes);
    divide them by their standard deviations (default no, so that the response columns
    keep their own weight).}
  \item{centerX, scaleX}{centre and scale the columns of \code{X} (default both).}
  \item{verbose}{\code{TRUE} shows the library's progress line for each step and its
    stop line as they are printed; \code{FALSE} runs silently.}
  \item{globaltest}{\code{TRUE} (the default) runs the permutation test of the model
    with all of \code{X} (given the covariates) before selecting, with the same
    \code{nperm} and threads, and selects nothing when its p-value exceeds
    \code{alpha}. \code{FALSE} skips it, for data whose global test was run already.}
  \item{covariates}{variables that stay in every model: \code{NULL} (none), a numeric
    matrix or vector, a data frame (factors expanded with treatment contrasts), or a
    one-sided formula such as \code{~ block + depth}. A formula is evaluated in
    \code{data} for the formula form; in the default form its variables are looked
    for among the columns of a data frame \code{X} first (those columns are then
    covariates and not candidates), then in the formula's environment. A variable
    that cannot be found is an error that names \code{covariates}; in the formula
    form a column of \code{data} is given as \code{covariates = ~ name}, not by its
    bare name. They need as many rows as \code{Y}. See Covariates.}
  \item{na.action}{what to do with rows that have a missing value (\code{NA} or
    \code{NaN}) in the response, the candidates or the covariates:
    \code{na.fail} (the default) stops with an error that names the first;
    \code{na.omit} (or \code{na.exclude}) leaves them out with a warning that counts
    them, and records them in \code{attr(, "na.action")} as \code{lm()} does.
    Infinite values are always an error.}
  \item{\dots}{for the formula method, the arguments of the default method
    (\code{nperm}, \code{alpha}, \dots); for the default method, nothing (an unknown
    argument is an error).}
  \item{permutations}{the row orders of every permutation test: \code{NULL} (the
    default) for free permutations; a design made with \code{permute::how()} (blocks,
    plots, series, grids; see Permutation designs); or a matrix of row orders, one
    permutation of 1..n in each row, as \code{permute::shuffleSet()} returns, which
    every test of the call then uses and whose rows set \code{nperm}; or a single whole
    number, that many free permutations (as \code{nperm}; an error beside an
    \code{nperm} that differs).}
  \item{candidates}{\code{"terms"} (the default): a factor, and a numeric matrix
    in the formula form (\code{poly(x, 2)}), is one candidate of as many degrees of
    freedom as it adds; \code{"columns"}: each of their columns is a candidate of its
    own, a factor's levels as indicators (see Factors).}
  \item{direction}{\code{"forward"} (the default) adds one candidate at a time;
    \code{"backward"} starts from the model with every candidate and removes one at a
    time; \code{"both"} adds as forward does and, after each entry, tests the terms
    that entered before it for removal (see Directions).}
  \item{alpha_out}{the significance level at which a term leaves in the backward and
    both directions: a term whose p-value exceeds it is removed. A single number in [0,
    1], at least \code{alpha} in those directions (a term that could enter and leave at
    the same p-value would come and go). Ignored by a forward selection.}
  \item{choose}{how a step chooses among terms of unequal degrees of freedom:
    \code{"adjR2"} (the default), the highest adjusted R squared of the model after
    the step; \code{"pvalue"}, the smallest parametric p-value of the term's partial F
    (\code{pf(F, df1, df2, lower.tail = FALSE)}, compared as logarithms so that large F
    do not underflow to 0), which favours no number of degrees of freedom (see
    Factors). Where every term has one degree of freedom both choose alike, and the
    result is the same double for double.}
  \item{scope}{in the formula form (and with a fitted model as \code{Y}): the candidate
    terms as a formula (\code{~ a + b + f}, the upper scope), or \code{list(lower =,
    upper =)} of formulas, as \code{step()} takes them. With an upper scope the
    formula's right side must be 1 (\code{y ~ 1}), as a fitted null model's is:
    \code{forwardsel(rda(Y ~ 1, d), scope = formula(rda(Y ~ ., d)))} selects among
    the scope's terms on the fit's data exactly as \code{forwardsel(Y ~ ., data = d)}
    does. Without an upper scope the formula's right side gives the candidates.
    \code{.} in a scope means what it means in the formula. The lower terms are in
    every model and never leave; unlike covariates, they count in R squared and
    adjusted R squared, and they head the table of steps (action \code{"="}, no test).
    The model with all of X, its global test and the double stopping criterion's
    threshold are those of every scope term, lower and upper.}
  \item{add}{for a dissimilarity response that is not Euclidean, the correction of its
    negative eigenvalues: \code{"lingoes"} (the default), \code{"cailliez"}, or
    \code{FALSE} to leave their axes out (with a warning that gives their share).}
  \item{threads}{the number of threads the compiled code may use: a whole number from 1
    to 1024, or \code{NULL} (the default when the option \code{varsift.threads} is not
    set) for every core this process may run on, at most \env{OMP_THREAD_LIMIT} when
    that is set, and at most 2 while \code{R CMD check} limits the cores. The results
    are the same doubles whatever the count.}
}
\details{
  \subsection{The global test first}{
    Forward selection with a significance level alone admits too many variables; the
    double stopping criterion keeps the family-wise error near \code{alpha} only after
    a significant test of the model with all of \code{X} (Blanchet et al. 2008). By
    default \code{forwardsel} therefore runs that test (the one of
    \code{\link{globaltest}}) first, drawing its permutations from the generator
    before the selection draws its own. When its p-value exceeds \code{alpha} nothing
    is selected: the stop rule is \code{"global"} and the message gives the p-value.
    The test's result is the attribute \code{globaltest} of the result, shown by
    \code{print()}. When the adjusted R squared of that model is at or below 0 (it
    explains no more than chance) and \code{adjR2thresh = "global"}, nothing is
    selected, with the stop rule \code{"global"} and a message that says so.
  }
  \subsection{Directions}{
    With \code{direction = "backward"} the selection starts from the model with every
    candidate term (given the covariates, and with a scope's lower terms). At each step
    the term whose removal leaves the highest adjusted R squared (with \code{choose =
    "pvalue"}, the one whose parametric partial F has the largest p-value) is tested by
    its partial F given the other terms of the model, by Freedman and Lane's
    permutation of the reduced model's residuals, with any design the package takes. It
    leaves when its p-value exceeds \code{alpha_out}; otherwise the selection stops
    (rule \code{"alpha_out"}) and that term is reported as tested and kept. A term that
    adds no rank to the others leaves first, untested. \code{K}, \code{R2thresh},
    \code{R2more} and \code{adjR2thresh} do not apply to removals: backward
    elimination is gated by the global test alone (it starts from that test's model),
    and \code{adjR2thresh = "global"} sets no threshold there, since removing terms can
    only move the adjusted R squared away from the model with all of X whichever way the
    terms' worth goes.

    With \code{direction = "both"} the steps are those of a forward selection, with
    all its stop rules (\code{alpha}, \code{K} on the terms in the model,
    \code{R2thresh}, \code{R2more}, and the double stopping criterion: an entry that
    takes the adjusted R squared above that of the model with all of X is refused, as
    in a forward selection); after each entry the terms that entered before it are
    tested as in backward elimination, the one chosen by the same rule leaving when its
    p-value exceeds \code{alpha_out}, repeated while one leaves. A term that left may
    enter again at a later step. A model is "visited" when the selection held it after
    an earlier step (the same set of terms, in whatever order they came): an entry or a
    removal that would give a visited model is not taken, and the selection ends on
    the model it has, with the stop rule \code{"cycle"} and a message that names the
    term. The lower terms of a scope are in every model and are never tested.

    The global test comes first in every direction, and gates each: when it is not
    significant nothing is selected (the final model has no term). Every test draws its
    row orders from R's generator when it runs, after the global test's, so
    \code{set.seed()} reproduces the whole selection, and the results are the same
    doubles at any thread count. The steps of these directions (and of a forward
    selection with lower terms, or by \code{choose = "pvalue"} among terms of several
    columns) are computed by the package's R code on the prepared tables, with the
    statistics and rules of the compiled steps: R squared of what the covariates
    leave, the adjusted R squared counting their rank, each partial F on the residual
    degrees of freedom less \code{dfextra}.

    The result's table lists the steps in their order, with an \code{action} column
    (\code{"+"} entered, \code{"-"} left, \code{"="} a lower term): \code{R2cum} and
    \code{adjR2cum} are those of the model after the step (so a removal has a negative
    \code{R2}), and \code{F}, \code{pvalue} and \code{df} those of the term's test.
    The final model is the attribute \code{final}; \code{formula()}, \code{print()},
    \code{plot()}, \code{stability()} (which counts the final model's terms), and the
    model's methods (\code{coef()}, \code{anova()}, \code{ordination()}, ...) read it.

    In \code{make validity} (section (k): n = 40, one or three normal response
    columns, 8 normal candidates, 99 permutations, \code{alpha = 0.05},
    \code{alpha_out = 0.1}, 2000 null data sets each), the share of null data sets
    whose final model keeps at least one term is 5.1\% (one response column) and
    4.35\% (three) for backward elimination, and 4.6\% and 3.7\% in both directions,
    within the 99\% binomial bound of 6.3\% around 5\%: the global test that gates them
    sets the family-wise error, as for a forward selection (3.5 to 5\%).
  }
  \subsection{Saturated candidate sets and exact fits}{
    A model with all of \code{X} of rank n - 1 or more (n - 1 less the covariates'
    rank) leaves no residual degrees of freedom: neither the global test nor the
    double stopping criterion can work, and a selection on \code{alpha} alone picks
    something most of the time on data that hold nothing (in 63\% of null data sets at
    n = 20 with 19 candidates). Such a call is therefore an error that says why and
    what can be done: fewer candidates, or the explicit choice of \code{alpha} alone
    with \code{globaltest = FALSE} and a numeric \code{adjR2thresh}, whose result
    then carries a warning (the attribute \code{warning}, shown by \code{print()}).

    When \code{X} (with the covariates) reproduces \code{Y} (a residual sum of squares
    at most 1e-10 of the total, found by a QR decomposition of the columns as the
    rank rule keeps them once the compiled fit comes within 1e-6 of it), no F
    statistic can be computed: the arithmetic would
    give rounding noise or an infinity. That is an error, which names the candidate
    columns that reproduce \code{Y} on their own when there are such (the response
    left among the candidates is the usual cause). The tolerance is a residual
    standard deviation of 1e-5 of the response's: real measurements, at three or four
    significant digits, stay far above it, and below it the decompositions' rounding
    (about 1e-16 times the squared condition number of \code{X}) is no longer small
    beside the residual. Covariates that reproduce \code{Y} alone are an error too.

    A step whose model would leave no residual degrees of freedom (the last step
    before the rows-minus-one rule, or one that \code{dfextra} leaves without them), a
    step that adds no rank (a candidate in the span of those chosen, such as an exact
    copy), or one whose partial F is not a finite number, is never accepted, whatever
    \code{alpha} and \code{R2more} say: the selection ends before it, with the stop
    rule \code{"df"}. A step that adds no rank draws no permutation.
  }
  \subsection{Rank}{
    One rule decides every rank: that of the model with all of \code{X} (the
    \code{df1} of the global test, the number of variables of the double stopping
    criterion, saturation), the rank each step adds, the covariates' rank, and the
    columns the exact-fit check projects on. A direction of the prepared table counts
    when its sum of squares (an eigenvalue of \eqn{X'X}{X'X}, the square of a singular
    value of \code{X}) is above 1e-11; at or below it the direction is dropped, as the
    library's generalised inverse drops it. The prepared table is \code{X} centred
    (with \code{centerX}) and scaled (with \code{scaleX}), and given covariates the
    candidates' residuals on them, scaled again.

    The floor is absolute: it is not scaled by the largest value or by the size of the
    table. With \code{scaleX = TRUE} (the default) every column has a sum of squares of
    n - 1, so the units do not matter, and a column adds no direction when what the
    others leave of it has a sum of squares of at most 1e-11 (a residual standard
    deviation of \eqn{5 \times 10^{-7}}{5e-7} of its own at n = 40), nor when that is a
    few times more and the column nearly repeats a combination of several others: the
    direction's sum of squares is then about that residual divided by 1 plus the sum of
    the squared coefficients of the combination. With
    \code{scaleX = FALSE} the columns keep their units, and the units enter the rule: a
    column multiplied by c has its sums of squares multiplied by \eqn{c^2}{c^2}, so the
    same data in smaller units can lose a direction that larger units keep (with
    \code{x3 = x1 + x2 + 1e-5 * rnorm(40)}, \code{X} has rank 3 in those units and rank
    2 divided by 100), and a column whose own sum of squares is at most 1e-11 can never
    be chosen (a warning names it). Covariates are weighed as \code{X} is, centred with
    \code{centerX} and scaled with \code{scaleX}, and their rank is counted by the same
    rule; a candidate whose residual on them has a sum of squares of at most 1e-11 is
    left out with a warning.

    So the rank of the model with all of \code{X} is the number of degrees of freedom
    the steps can take: a selection with \code{K} at the number of candidates,
    \code{alpha = 1} and no other stop rule adds up exactly that many before it stops
    with the rule \code{"df"} (or takes every candidate, when that rank is their
    number). The steps choose by R squared, so where several columns are nearly
    collinear in more than one way a step can take a candidate that the rule finds in
    the span of those chosen while another would still add a direction; the selection
    then ends there. The model with all of \code{X} takes its rank from its pivoted
    Cholesky decomposition where bounds settle the count (the smallest eigenvalue of
    the columns it takes above the floor, what they leave of the others at or below
    it), and from the singular values of \eqn{X'X}{X'X} otherwise; their rounding
    matters only for a direction within rounding of the floor. That rounding is about
    1e-16 of the largest eigenvalue of \eqn{X'X}{X'X}: once that passes about 1e5
    (unscaled columns of large values, or of very different sizes), a direction that
    only rounding makes can pass the floor in one fit and not in another, the steps'
    included. Scaled columns keep the largest eigenvalue at most m (n - 1) for m
    columns.
  }
  \subsection{Factors}{
    With \code{candidates = "terms"} (the default) a factor (or character column) is
    one candidate, as in a model formula: its treatment contrasts, one indicator for
    each level but the first, enter the model together, and ecologists report "habitat
    was selected". So does a numeric matrix term of the formula form
    (\code{poly(depth, 2)}, a basis). Among candidates of several degrees of freedom
    the step adds the one whose model has the highest adjusted R squared, the field's
    usual rule; its partial F is that of \code{anova()} of the nested fits, on
    the rank it adds (the column \code{df}), and its test permutes the residuals of
    the previous model as for any step. When every candidate is a single column, the
    highest adjusted R squared is the highest R squared, and the selection is the one
    of columns. The choice of the reference level, the contrasts and the order of the
    levels change nothing (the contrasts of any coding span one space).

    The adjusted R squared charges each degree of freedom only its average share of
    the variance, and a factor of k levels takes the best of k - 1 directions at once:
    on data where nothing explains the response the rule favours factors of many
    levels. Measured on null data (\code{make validity}: n = 40, a normal response,
    five normal candidates beside the factors, the candidate the first step chooses):
    a factor of 6 levels beside the five numerics enters first in 28.0\% of 1000 data
    sets, where a choice that favours no candidate would give 16.7\%; factors of 3, 4
    and 6 levels beside the five numerics enter first in 12.8\%, 17.3\% and 23.7\%
    of 2000 data sets, against 12.5\% each, and each numeric in 8.6 to 10.2\%. The
    family-wise error stays controlled (the permutation tests and the global test do
    not depend on the rule), but a factor's entry says less than a numeric's.

    \code{choose = "pvalue"} compares the terms by the parametric p-value of each
    one's partial F on its own degrees of freedom instead, which puts every number of
    degrees of freedom on one scale. In the same runs of \code{make validity} (section
    (j), the same data sets) the 6-level factor beside the five numerics enters first
    in 16.5\% (fair: 16.7\%, the numerics 15.9 to 17.7\%), and factors of 3, 4 and 6
    levels in 11.7\%, 12.5\% and 12.8\% (fair: 12.5\%, the numerics 12.0 to 13.8\%).
    The p-value is only the choice's yardstick: the chosen term is tested by
    permutation as always. With terms of one degree of freedom each, the two choices
    are the same (the same doubles).

    With \code{candidates = "columns"} a factor is expanded into one indicator for
    each level, that level against all the others: a factor \code{habitat} with levels
    \code{mud}, \code{reef} and \code{sand} gives the candidates \code{habitatmud},
    \code{habitatreef} and \code{habitatsand}, each a candidate of its own. No level
    serves as a reference that could never be chosen: any k - 1 of a factor's k
    indicators span its space, and an indicator that adds no rank is never accepted.
    Once k - 1 of them are in the model, or one with the intercept for k = 3, the
    remaining ones tie exactly, and the tie goes to the earlier column (the earlier
    level). A factor of two levels gives one indicator (of its second level), since
    both give the same model; all indicators report the factor's column (or term)
    number in \code{column}, and \code{formula()} writes each as a comparison with its
    level, \code{I(habitat == "sand")}, taken by its step.

    In both, a logical column is one indicator (\code{shadedTRUE} for a logical
    \code{shaded}); ordered factors are treated as unordered ones, without polynomial
    contrasts; unused levels are dropped first, and a factor with a single level is
    constant and is left out with a warning. A name that would clash with another
    candidate's (a factor \code{f} with a level \code{1} beside a numeric \code{f1}) is
    made unique as \code{make.unique()} does (\code{f1.1}).
  }
  \subsection{Ties}{
    Statistics equal in real arithmetic are equal in every comparison that decides a
    result, although their doubles come from different roundings. A permuted F counts
    as reaching the observed one when it is at least the observed F less 1e-10 of it
    (1e-10 itself below 1): orders that exchange rows of equal fit (two groups swapped,
    whole plots of one treatment, the shifts of a periodic series) then count as they
    do in exact arithmetic, and enumerated designs give exact p-values. The reference
    arithmetic's rounding is about 1e-13 of an F on the data a selection meets, so the
    tolerance admits nothing that differs in real arithmetic at any size that matters
    to a test. In the same way, candidates whose scores tie within that tolerance go to
    the earlier one (the lower column, the earlier term).
  }
  \subsection{Covariates}{
    Covariates are variables that every model contains: a design's blocks, or the
    environmental variables before spatial ones are selected. Y and X are centred and
    replaced by their residuals on the covariates (centred too, with
    \code{centerX}; their rank is that of the rank rule, see Rank), and the
    covariates' rank r is added to \code{dfextra}. Each F is
    then the partial F of the nested models that include the covariates (for one
    response column, that of \code{anova()} of the nested \code{lm()} fits), each
    R squared is the share of the variance the covariates leave (a partial R
    squared), and the adjusted R squared is
    \eqn{1 - (1 - R^2)(n - r - 1) / (n - r - k - 1)}{1 - (1 - R2)(n - r - 1) / (n - r - k - 1)}
    for k variables, on the same scale. As shares of the total variance, the R
    squared values are these times one minus the covariates' own R squared, and the
    adjusted ones these times one minus the covariates' own adjusted R squared;
    \code{summary()} shows the selection's on both scales.

    Each step's permutation test is Freedman and Lane's: the residuals of the reduced
    model (which includes the covariates) are shuffled, and every shuffled table has
    its share of the covariates taken out again before both models are refitted, so
    that the permuted F values stand on the footing of the observed one and the test
    keeps its level (in \code{make validity}, 0.031 to 0.059 at level 0.05 given 2 to
    20 covariates, where shuffled residuals that keep that share gave up to 0.35).

    The global test, the global threshold and the gate are partial
    in the same way, and the adjusted R squared rule compares these values, so a
    selection stops on it exactly when its printed adjusted R squared exceeds the
    printed threshold. That rule is then applied in R after the library has run; the
    progress lines are printed when the run ends, up to the step that stopped it.
    Candidates that the covariates explain (a residual sum of squares of at most
    1e-11 in the prepared columns, the floor of the rank rule) are left out with a
    warning that names them; if none is left, that is an error. \code{summary()} shows the covariates' own R squared.
  }
  \subsection{Permutation designs}{
    Free permutation treats the rows as exchangeable. Many designs are not: subplots of
    a plot, repeated measures of a site, the rows of a time series or of a spatial grid.
    A test then needs the permutations the design allows, or its p-values are too
    small (in \code{make validity}, a split-plot null selects something in most data
    sets under free permutation). \code{permutations} takes a design of the permute
    package: \code{how(blocks = )} permutes only within blocks;
    \code{how(plots = Plots(strata, type = "free"), within = Within(type = "none"))}
    moves whole plots, the test for variables measured on the plots;
    \code{Within(type = "series")} allows the cyclic shifts of a series,
    \code{Within(type = "grid", nrow, ncol)} the toroidal shifts of a grid (its cells
    column after column), each with \code{mirror} to allow reversals;
    \code{Within(constant = TRUE)} gives every plot the same order. What is permuted
    stays what it is without a design: the rows of the reduced model's residuals in
    each step, the rows of the response in the global test.

    The row orders are drawn by the compiled code with R's generator (each index
    below k as \eqn{\lfloor uk \rfloor}{floor(u k)} of one uniform u, as fast as the free
    shuffles), a block of them at a time and never as one table of
    \code{nperm} by n, fresh for each test, so \code{set.seed()} reproduces them and
    the thread count does not change them. They follow the rules of the permute
    package but are not the orders \code{shuffleSet()} would draw: to use those, pass
    its matrix. The number of permutations is \code{nperm} when the call gives it,
    otherwise the design's own (\code{how(nperm = )}, 199 by default). As permute's
    \code{check()} does, a design with no more distinct row orders than that, or fewer
    than its \code{minperm} (5040 by default), or one that asks for it with
    \code{complete = TRUE}, is enumerated completely instead: every row order but the
    observed one, the same for every test, nothing drawn, and the p-value
    \code{(exceedances + 1) / N} for the N row orders of the design is exact. A series
    of n rows has n row orders (2n mirrored), a grid of r x c cells r c (4 r c
    mirrored, for sides of at least 3). The result's attribute \code{permutations}
    records the scheme, the count and whether it was complete; \code{print()} shows
    them, as \dQuote{complete enumeration of all 216 row orders (215 besides the
    observed one)}.

    Every field of a \code{how()} design is checked before anything is drawn: counts
    and sides must be whole numbers (\code{nperm} from 0, grid sides positive),
    \code{complete}, \code{mirror} and \code{constant} \code{TRUE} or \code{FALSE}.
    A complete enumeration of more row orders than the design's \code{maxperm}
    (9999 by default), as permute's \code{check()} refuses, or of more than
    \eqn{2^{31}}{2^31}, is an error that gives the count; raise \code{maxperm} to
    enumerate more, or leave \code{complete} out to draw \code{nperm} of them. A
    \code{nperm} given to the call overrides \code{how(nperm = )} with a message that
    says so; beside a matrix of row orders it must equal the matrix's row count, and a
    matrix whose rows are all the observed order is an error, as it tests nothing.
    A design whose smallest possible p-value, \eqn{1/N}{1/N} of its N row orders or
    \code{1 / (nperm + 1)}, exceeds \code{alpha} can select nothing: a warning names
    both (a series of 10 rows has 10 orders, so no p-value below 0.1).

    The toroidal shifts of a grid keep the joint law of two fields only when both are
    stationary on the torus: their correlation follows the distance around the
    torus, as if the opposite edges were neighbours. Ordinary autocorrelated fields
    are not, and the test is then only approximately exact: in \code{make validity},
    the step test of a null candidate at level 0.05 on a 10 x 10 grid of two
    independent fields with exponential correlation (all 100 shifts, 1000 data sets
    per field) rejects in 6.7\% of the data sets for fields stationary on the torus
    (range 5; within the 99\% interval around 5\%), and in 7.7\% and 13.3\% for
    ordinary fields of range 2 and 5, where free permutations reject in 29\% and
    49\%: far better than free permutations, exact only on the torus.

    Rows left out by \code{subset} or \code{na.action} leave the design too: its
    blocks and plot strata, of the length of the data given, are taken on the rows
    kept (a grid cannot lose rows: that is an error). Strata of another length, plots
    that lie in two blocks, plots of unequal size that move or share one order, and a
    grid that does not fill its strata are errors that name \code{permutations}; so
    is a matrix whose rows are not permutations of 1..n, of the wrong width or with
    missing values. With a matrix, the rows used must be given (a matrix for all the
    rows of data that \code{na.action} then thins is refused).
  }
  \subsection{Dissimilarity responses}{
    A \code{dist} object as the response (\code{forwardsel(d, X)}, or
    \code{d ~ ., data = env}) is analysed through its principal coordinates: the
    eigenvectors of the Gower-centred matrix of \eqn{-d^2/2}{-d^2/2}, scaled by the
    square roots of their eigenvalues. Their cross-products reproduce that matrix, so
    the Euclidean distances between the rows of a centred table select exactly as the
    table itself. Dissimilarities that are not Euclidean (Bray-Curtis, many others)
    have negative eigenvalues; \code{add = "lingoes"} adds twice the largest negative
    eigenvalue's size to every squared dissimilarity, \code{add = "cailliez"} adds
    Cailliez's constant (that of \code{cmdscale(add = TRUE)}) to every dissimilarity,
    either making the corrected dissimilarities Euclidean (Legendre and Legendre
    2012, section 9.3.4), and \code{add = FALSE} keeps only the axes of positive
    eigenvalues. The default is \code{"lingoes"}: it corrects every pair by the same
    rule, keeps the order of the dissimilarities, and needs nothing beyond the one
    decomposition, while Cailliez's constant needs an eigen decomposition of a table
    twice as wide, and leaving the negative part out changes the total the R squared
    values are shares of. Eigenvalues within n times the machine precision of the
    largest are taken for rounding, so that a Euclidean dissimilarity is not
    corrected. The result's attribute \code{dissimilarity} records the correction,
    its constant, the number of axes kept and the negative share. With a correction,
    R squared is a share of the total variation of the corrected dissimilarities, not
    of the dissimilarities as given; the default \code{"lingoes"} therefore differs
    from the common default of other software, no correction, which gives other R
    squared values on the same non-Euclidean dissimilarities (\code{add = FALSE} is
    the nearest here, but leaves the axes of negative eigenvalues out instead). \code{na.action}
    drops rows (and their dissimilarities); covariates and designs combine with it;
    \code{scaleY} must be \code{FALSE}. \code{formula()} of such a selection writes
    the dissimilarity as the response, which \code{lm()} cannot fit.

    In the formula form a \code{dist} with labels is paired with the rows of
    \code{data} by its labels when \code{data} has row names of its own (not the
    automatic \code{1, 2, \dots}): the dissimilarities are put in data's order before
    \code{subset} and \code{na.action} act, and labels that are not the row names of
    \code{data} are an error. When either side has no names the rows pair by position.
    A \code{dist} whose \code{Size} does not match its length (\eqn{n(n-1)/2}{n(n - 1)/2}
    cells) or its labels is an error. Dissimilarities of any finite scale select as
    the same ones near 1: the decomposition runs on them divided by a power of two near
    the largest, and the axes and the constant are scaled back (a Lingoes constant
    beyond about 1e308 is recorded as \code{Inf}); all-zero dissimilarities are an
    error, as there is nothing to explain. The decomposition's n x n tables count in
    the \code{varsift.max.memory} check, made before it starts. It is one LAPACK call
    (\code{dsyevr}), which cannot stop part way: an interrupt during it waits for it to
    end, then returns to R with its tables released and no thread of it left. The wait
    grows with \eqn{n^3}: with R's reference LAPACK and BLAS on the machine the package
    is tested on, up to about 0.6 s for 1000 rows, 5 s for 2000 and 21 s for 3000. A
    square symmetric table with a zero diagonal given as \code{Y} is analysed as a table of n response
    columns, with a warning that \code{as.dist(Y)} gives it as dissimilarities.
  }
  \subsection{How the arithmetic is spent}{
    Every result is that of one reference arithmetic (a pseudo-inverse per candidate
    model, exact standardisations, sums in a fixed order), but that arithmetic runs
    only where it decides something. A fast filter scores every candidate from an
    orthonormal basis of the chosen columns and cross-products formed once per call,
    and every permuted F from permuted rows of a basis of the full model, each with a
    bound on its distance from the reference's value; the reference rescores the
    candidates whose bound reaches the best one, and the permutations whose bound
    reaches the observed F, and decides alone where a bound cannot be trusted
    (residuals near zero, near-singular sets, extreme values). The selected
    variables, R squared values, F values and p-values are therefore the reference's
    doubles, at a small part of its cost.
  }
  \subsection{Threads}{
    The candidates of each step and the permutations of each test are shared among the
    threads; only the calling thread talks to R (console, random numbers, interrupts).
    Each candidate's score and each permutation's F are computed the same way on every
    thread and combined in a fixed order, so that a selection does not depend on the
    number of threads. A call starts only the threads its work keeps busy, so a small
    call runs on one. The working memory does not grow with \code{n} times \code{p}
    for each thread; it counts in the \code{options(varsift.max.memory)} check, and when
    only the default thread count would exceed that limit, fewer threads are used (an
    explicit \code{threads} that does not fit is an error).
  }
  \subsection{Progress}{
    A long selection reports its progress through the progressr package when it is
    installed: a bar appears when a handler is enabled
    (\code{progressr::handlers(global = TRUE)}, or \code{progressr::with_progress()}),
    nothing otherwise. The global test is one unit of the bar and each step that may
    run is one; within a unit the bar moves as the blocks of permutations come, at most
    five times a second, and it fills when the selection ends (a selection that stops
    early skips its remaining steps). The console lines, the results and the draws are
    the same with or without a handler, and an interrupt ends the call as before.
  }
  \subsection{Wide responses}{
    With \code{centerY} and \code{centerX} (the defaults), every statistic of the
    selection depends on \code{Y} only through \eqn{YY'}{YY'}, the cross-products of its
    rows. A response with at least as many columns as rows may therefore be replaced by
    the pivoted Cholesky factor \eqn{L}{L} of \eqn{YY'}{YY'} (\eqn{LL' = YY'}{LL' = YY'};
    \code{n} by the rank of \code{Y} instead of \code{n} by \code{p}, at most
    \code{n - 1} once centred; it is \code{Y} times an orthonormal basis of the space
    its rows span) before the library runs: the chosen variables and p-values are those
    of the full response, and R squared and F agree with them up to the last bits.
    The pivots stop once every diagonal cell left is at most
    \eqn{2(n + p + 1)}{2(n + p + 1)} times the machine epsilon times the largest diagonal cell of \eqn{YY'}{YY'},
    the rounding the table and its decomposition carry.

    It is replaced only where that pays, by a count of multiply-adds of the sizes
    alone (never a timing, so the choice and the results do not depend on the
    machine or the thread count): forming \eqn{YY'}{YY'} and its decomposition
    (\eqn{n^2 p / 2 + 2 n^3 / 3}{n^2 p / 2 + 2 n^3 / 3}) must cost less than the work it
    saves on \eqn{p - (n - 1)}{p - (n - 1)} columns, each costing \code{n} times
    \code{m} for the model with all of X, \code{nperm} \eqn{\min(m, n - 1)}{min(m, n - 1)}
    for its test when \code{globaltest} runs, and \code{m} plus \code{nperm} \eqn{s}{s}
    for each step \eqn{s}{s} up to \eqn{\min(K, m, n - 1)}{min(K, m, n - 1)}. So a
    response of 2000 columns at \code{n = 100} is narrowed, and a square one (\code{p =
    n}, one column saved) is not unless the permutations are many. The result's
    attribute \code{reduced} gives the number of columns the library saw when the
    response was narrowed.
  }
  \subsection{Preprocessing}{
    The models are fitted without an intercept, so the columns of \code{Y} and
    \code{X} are centred by default; the fits are then those of models with an
    intercept, and R squared, adjusted R squared and F are those of \code{lm()} (the
    adjusted R squared and the F count one degree of freedom for the centring). X is
    also scaled by default, which puts every variable on the same footing for the
    rank rule that drops directions of negligible variance (see Rank). Turning centring off
    is meant for data that are already centred.

    Columns of \code{X} that are constant (to rounding) carry no information: they are
    left out with a warning that names them, and the result reports the columns kept
    by their numbers in the \code{X} given. If every column is constant, that is an
    error. Constant columns of \code{Y} stay, centred to zeros, and are never scaled;
    a response without any variance gives a warning, since there is nothing to
    explain.

    Data of any finite magnitude are handled alike: each column of \code{X} and the
    response as a whole are first divided by a power of two near their largest
    value, which is exact and changes no result, so that values near 1e-300 or
    1e300 select exactly as the same data near 1. With \code{scaleX = FALSE} the
    columns reach the rank rule in their own units; those whose sum of squares is at
    most 1e-11 (or too large to compute) can then never be chosen, and a warning names
    them.
  }
  \subsection{R squared of several response columns}{
    The library scores a model by the square of the mean cell-by-cell product of the
    whole response table and its fitted values, each standardised by one mean and one
    standard deviation over all its cells. For centred columns this is the share of
    the total sum of squares that the model explains, summed over the response
    columns; with one column it is the R squared of \code{lm()}.
  }
  \subsection{Stop rules}{
    The rules and the lines the library prints for them:
    \describe{
      \item{alpha}{"Procedure stopped (alpha criteria): pvalue for variable \emph{i} is
        \dots (superior to \dots)": the variable of step \emph{i} is not accepted.}
      \item{R2more}{"Procedure stopped (R2more criteria): variable \emph{i} explains
        only \dots of the variance.": the variable of step \emph{i} is not accepted.}
      \item{K}{"Procedure stopped (K criteria)".}
      \item{rows}{"Procedure stopped: number of variables included equals number of
        rows minus one. All is explained ! Redo your analysis with other parameters."}
      \item{R2thresh}{"Procedure stopped (R2thresh criteria) R2cum = \dots with \dots
        variables (superior to \dots)".}
      \item{adjR2thresh}{"Procedure stopped (adjR2thresh criteria) adjR2cum =
        \dots with \dots variables (superior to \dots)": with a number, the variable
        that passes it is kept.}
      \item{global}{the same line from the library with \code{adjR2thresh = "global"};
        the variable that passes the global adjusted R squared is then not accepted,
        whatever other rule the library reached at that step, and the stop says so:
        "Variable \emph{i}, \dots, would take the adjusted R squared to \dots, above
        \dots of the model with all of X: it is left out" (for the first variable:
        "The first variable, \dots, already takes \dots: nothing is selected"). The
        rule \code{"global"} also ends a selection before its first step when the
        global test run first is not significant ("Nothing selected: the global test
        of the model with all of X is not significant (p-value = \dots > alpha =
        \dots)") or when the model with all of X explains no more than chance
        ("Nothing to select: \dots").}
      \item{df}{the step would leave no residual degrees of freedom, adds no rank
        ("Variable \emph{i}, \dots, adds no degree of freedom to the model (it lies in
        the span of the variables selected before it): it is left out"), or its F is
        not a finite number (see Saturated candidate sets and exact fits): it is not
        accepted. The library's rows-minus-one line then comes with it when it was
        reached.}
      \item{all}{every candidate variable was chosen (the library prints nothing).}
      \item{alpha_out}{backward and both directions: "Procedure stopped (alpha_out
        criteria): pvalue for removing \dots is \dots (not above \dots)": the term
        tested for removal stays, and \code{tried} reports it.}
      \item{cycle}{both directions: the next entry or removal would give a model
        visited before (see Directions); the message names the term.}
      \item{none}{backward: every candidate left the model.}
      \item{nothing}{no candidate explains any of the response (a constant response);
        the library prints nothing.}
    }
    Several of the K, rows, R2thresh and adjR2thresh lines can be printed together;
    they stay as the library printed them in \code{attr(, "stop")$lines}, while
    \code{$message} and \code{print()} describe the selection as it stands.

    The double stopping criterion leaves out the variable that takes the adjusted R
    squared past that of the model with all of \code{X}, even when it is the first
    and the only true one: the adjusted R squared of a model with one true predictor
    among noise candidates is about that of the global model, and either can be the
    larger. With one true predictor among twelve candidates (n = 40, coefficient 1,
    noise sd 1) the first variable already passes it in half the data sets whose
    global test is significant (0.50 in \code{make validity}), as with the peer tools
    that follow Blanchet et al. (2008). Use a numeric \code{adjR2thresh} (or \code{Inf})
    when that is not wanted.

    With \code{adjR2thresh = "global"} the threshold comes from one pivoted Cholesky
    decomposition of the cross-products of the preprocessed \code{X} in compiled code
    (that of the global test when it runs first), with the rank of \code{X} (see Rank)
    as the number of variables, so that redundant columns cost nothing. A model counts as exceeding
    it only when its adjusted R squared is larger by more than
    \code{sqrt(.Machine$double.eps)}: a model that equals the one with all of \code{X}
    up to rounding does not.
  }
  \subsection{The variable tried last}{
    When the alpha or R2more rule ends the selection, the library does not say which
    variable it rejected. \code{forwardsel} finds it as the library's scan of that step
    finds it, in compiled code and without drawing a random number: every remaining
    candidate gets a quick estimate of its R squared, and those near the best are
    scored exactly the library's way (ties to the lower column). It reports that
    variable's R squared, adjusted R squared and F; the p-value is that
    of the original test for the alpha rule and \code{NA} for the R2more rule, which
    ends the step before the test.
  }
  \subsection{Reproducibility}{
    The permutations are drawn from R's random number generator: \code{set.seed()}
    before the call reproduces every p-value. Another seed gives other p-values, and
    with them, where a p-value lies near \code{alpha}, possibly another number of
    variables: for \code{Ozone ~ Solar.R + Wind + Temp + Month} on \code{airquality}
    (Month a factor, rows with missing values left out), 29 of the seeds 1 to 30
    select all four terms and one stops at two, where the month's p-value lies near
    0.05. R squared and F
    of the steps that both select do not depend on the seed.
  }
  \subsection{Fitted models}{
    Without \code{X}, the first argument may be a fitted model: the analysis is the one
    it made, read from its call and class (\code{getCall(fit)}, \code{class(fit)}), in
    this package's arguments. A message says what is carried (\dQuote{Selecting among
    the terms of the rda fit's formula \dots, with data = \dots, scaleY = TRUE (its
    scale = TRUE)}); the arguments of the fit's call are evaluated where
    \code{forwardsel} is called, and the result's call is the formula (or table) form
    that ran, which \code{\link{stability}} makes again. Every argument of the fit's
    call is carried into its equivalent here, changes nothing analysed, or is refused
    by an error that names it and says what to do instead: a fit is never analysed as
    another model. An argument the call leaves out takes the default of the function
    that made the fit, not this package's.
    \itemize{
      \item \code{lm()}, \code{aov()} and \code{glm()}: \code{formula}, \code{data},
      \code{subset} and \code{na.action} are carried; without \code{na.action}, that
      of the fitting function, the option \code{na.action} (\code{na.omit} unless it
      was changed). \code{model}, \code{x}, \code{y}, \code{qr}, \code{singular.ok},
      \code{contrasts} (the codings of a factor span one space), \code{projections}
      and \code{glm()}'s \code{start}, \code{etastart}, \code{mustart} and
      \code{control} change nothing. Refused: \code{weights} (a weighted fit; this
      package fits unweighted least squares), \code{offset} (subtract it from the
      response, \code{I(y - o) ~ \dots}), a \code{method} other than least squares, a
      \code{glm()} family other than the gaussian with the identity link (no longer
      least squares), and \code{aov()}'s \code{Error()} strata (select within them
      with a permutation design instead).
      \item \code{rda()} with a formula: \code{formula}, \code{data}, \code{subset} and
      \code{na.action} (\code{na.fail} when the call has none) are carried, and
      \code{scale = TRUE} is \code{scaleY = TRUE}. With tables, \code{rda(X, Y, Z)} is
      \code{forwardsel(X, Y, covariates = Z)}, \code{X} the response; a call without
      \code{Y} has no constraints to select among.
      \item \code{capscale()} and \code{dbrda()}: dissimilarities on the left of the
      formula (\code{vegdist(comm) ~ \dots}, any expression that gives a \code{dist})
      are the response. \code{add = TRUE} or \code{"lingoes"} is \code{add =
      "lingoes"} and \code{add = "cailliez"} is \code{"cailliez"}, corrections made
      here as there; \code{sqrt.dist = TRUE} takes the square roots of the
      dissimilarities first. Without a correction (no \code{add}, or \code{FALSE})
      those two functions each treat negative eigenvalues their own way, and neither
      as \code{add = FALSE} does here (which leaves their axes out): such a fit is
      analysed with \code{add = FALSE} when its dissimilarities are Euclidean (no
      negative eigenvalue beyond rounding: all three analyses are then the same), and
      refused otherwise, with the remedy of naming \code{add}. A community table on
      the left is carried with \code{distance = "euclidean"} (the default) or
      \code{"manhattan"}, its dissimilarities computed with \code{stats::dist()}, which
      defines them as \code{vegdist()} does; any other \code{distance}, another
      \code{dfun} and \code{metaMDSdist = TRUE} are refused: give the dissimilarities
      as the response, \code{forwardsel(vegdist(Y, "bray") ~ \dots, data, add =
      "lingoes")}. \code{comm} (for species scores) changes nothing.
      \item A fit whose first class is \code{cca}, a canonical correspondence analysis
      (a weighted analysis of chi-square-standardised data), is refused: this package
      fits unweighted least squares. Transform the table and select as in an RDA
      (Hellinger's transformation, \code{sqrt(Y / rowSums(Y)) ~ \dots}), or give the
      table as it is.
      \item Any other argument of the call, one it gives unnamed beyond the function's
      own, and a fit of any other function or class are refused by name.
    }
    The arguments a fit sets (\code{formula}, \code{data}, \code{subset},
    \code{na.action}, an rda's \code{scaleY}, a dissimilarity fit's \code{add}, and
    the \code{covariates} of an rda made with tables) are errors beside it; the
    selection's own (\code{nperm}, \code{alpha}, \code{K}, \dots) are used as given,
    and \code{covariates} beside a formula's \code{Condition()} terms are joined with
    them.
  }
  \subsection{Limits}{
    The library indexes its tables with 32-bit integers, so \code{X} and \code{Y} may
    hold at most 2147483647 cells each. Before the library runs, the working memory
    it would need is estimated; beyond \code{getOption("varsift.max.memory")} bytes
    (8 GiB by default; it must be a single positive number of bytes) the call stops
    with an error that gives the sizes as the call gave them and suggests what would
    help: fewer threads where the call chose more than one, a smaller \code{K}. A long
    selection can be interrupted: the calling thread asks R about interrupts every 20
    ms or so as its work goes (between blocks of permutations, panels of products,
    pieces of a candidate's model), within half a second in every phase but a LAPACK
    call of a decomposition, which cannot stop part way and is waited for (the
    narrowing of a wide response, see Wide responses, stops between the blocks of its
    decomposition): the model with all of X of at least as many columns as rows waits
    for its reduction to tridiagonal form, about 1.3 s for 2000 rows and 6 s for 3000
    with R's reference LAPACK and BLAS on the machine the package is tested on, and on
    one thread for its whole decomposition (5 s and 21 s); a dissimilarity response
    waits for its whole decomposition (see Dissimilarity responses). Once nothing of the call is left
    running, the compiled code releases its tables and hands R the interrupt as R's
    own condition (class \code{"interrupt"}, which \code{tryCatch(interrupt = )} sees
    and \code{try()} does not), and any condition R raises while the compiled code asks
    about interrupts (a time limit of \code{setTimeLimit()}) reaches the caller with
    its own class and message. Errors of the compiled code (memory that ran out, a
    failed decomposition) and of the checks of the input name the call,
    \code{forwardsel(\dots)}; an argument that cannot be evaluated (an object not
    found) is an error that names it.
  }
}
\value{
  An object of class \code{\link{varsift_selection}}: a data frame with one row for
  each accepted step and the columns \code{variable}, \code{column}, \code{R2} (the R
  squared the variable added), \code{R2cum}, \code{adjR2cum}, \code{F},
  \code{pvalue} and \code{df}, and attributes that describe the call, the stop rule,
  the variable tried last, the global test, the covariates and the rows left out.
  \code{formula()} of it gives the selected model. In the backward and both
  directions, and with a scope's lower terms, the rows are the steps in their order
  with an \code{action} column (\code{"+"}, \code{"-"}, \code{"="}), and the
  attribute \code{final} holds the final model: \code{terms} (a data frame of
  \code{variable}, \code{column}, \code{df} and \code{kept}, the lower terms), its
  \code{R2} and \code{adjR2} (see Directions).

  A step's \code{pvalue} is that of its partial F test, of the candidate the step
  chose because it explained the most: the best of the candidates left. Among
  candidates that explain nothing the best still looks good by chance, so that the
  first steps' p-values alone would admit noise in many data sets; that is why the
  global test of the model with all of \code{X} comes first, and why these p-values
  are not those of the selected model.
}
\references{
  Blanchet, F. G., Legendre, P. and Borcard, D. (2008) Forward selection of
  explanatory variables. \emph{Ecology} \bold{89}, 2623--2632.
  \doi{10.1890/07-0986.1}

  Freedman, D. and Lane, D. (1983) A nonstochastic interpretation of reported
  significance levels. \emph{Journal of Business and Economic Statistics} \bold{1},
  292--298.

  Legendre, P. and Legendre, L. (2012) \emph{Numerical Ecology}, 3rd English edition.
  Elsevier.
}
\seealso{
  \code{\link{globaltest}} to test the model with all of \code{X} first;
  \code{\link{varsift_selection}} for the result and its methods.
}
\examples{
# The global test runs first; it is significant here, so the selection goes on.
set.seed(1)
sel <- forwardsel(swiss$Fertility, swiss[, -1], nperm = 99)
sel
attr(sel, "tried")

# The same selection in the formula form; the selected model, refitted with lm().
set.seed(1)
sel <- forwardsel(Fertility ~ ., data = swiss, nperm = 99, verbose = FALSE)
formula(sel)
summary(lm(formula(sel), data = swiss))$r.squared

# A fitted model: the selection among the terms of its formula, on its data.
fit <- lm(Fertility ~ ., data = swiss)
set.seed(1)
forwardsel(fit, nperm = 99, verbose = FALSE)

# Backward elimination, and both directions from a null model with a scope whose
# lower term stays in every model.
set.seed(2)
forwardsel(Fertility ~ ., data = swiss, direction = "backward", nperm = 99, verbose = FALSE)
null <- lm(Fertility ~ 1, data = swiss)
set.seed(2)
forwardsel(null, scope = list(lower = ~ Education, upper = ~ .), direction = "both",
           nperm = 99, verbose = FALSE)

# Given two covariates that stay in every model: partial F and partial R squared.
set.seed(3)
forwardsel(Fertility ~ Agriculture + Examination + Infant.Mortality, data = swiss,
           covariates = ~ Education + Catholic, nperm = 99, verbose = FALSE)

# A factor is one candidate, its levels entering together (the column df); rows with
# missing values are left out.
airquality$Month <- factor(airquality$Month)
set.seed(4)
forwardsel(Ozone ~ Solar.R + Wind + Temp + Month, data = airquality, nperm = 99,
           na.action = na.omit, verbose = FALSE)

# A split-plot experiment: varieties on whole plots, nitrogen on subplots. The
# variety, a whole-plot treatment, is tested by moving whole plots within blocks.
if (requireNamespace("permute", quietly = TRUE) && requireNamespace("MASS", quietly = TRUE)) {
  data(oats, package = "MASS")
  oats$plot <- interaction(oats$B, oats$V)
  whole_plots <- permute::how(within = permute::Within(type = "none"),
                              plots = permute::Plots(strata = oats$plot, type = "free"),
                              blocks = oats$B)
  set.seed(5)
  print(forwardsel(Y ~ V, data = oats, covariates = ~ B, permutations = whole_plots,
                   verbose = FALSE, adjR2thresh = Inf))
}

# A dissimilarity response: Euclidean distances select as the table they come from.
set.seed(6)
forwardsel(dist(scale(mtcars[, c("mpg", "qsec")])), mtcars[, c("cyl", "disp", "hp", "wt")],
           nperm = 99, verbose = FALSE)

# Two response columns, quietly, with a fixed number of variables.
set.seed(2)
forwardsel(mtcars[, c("mpg", "qsec")], mtcars[, c("cyl", "disp", "hp", "wt", "am")],
           nperm = 49, K = 2, verbose = FALSE)
}
\keyword{models}
\keyword{multivariate}
