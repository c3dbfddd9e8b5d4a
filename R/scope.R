# The scope of a selection in the formula form: the candidate terms (upper) and the
# terms kept in every model (lower), as step() takes them from a null model. The
# candidates are every term of the scope, lower and upper, so the global test and the
# model with all of X are theirs.

# The design of a formula selection with its scope: `scope` is NULL (the formula's right
# side gives the candidates), a formula of the candidates, or list(lower =, upper =) of
# formulas (a missing upper: the formula's right side). The design's `lower` holds the
# numbers of the lower terms among the formula's terms.
scoped_design <- function(formula, scope, data, subset, na.action, covariates, caller, candidates) {
  scoped <- scoped_formula(formula, scope)
  design <- design_formula(scoped$formula, data, subset, na.action, covariates, caller, candidates)
  if (!is.null(scoped$lower)) {
    labels <- formula_parts(scoped$formula, data, covariates, caller)$labels
    lower <- formula_parts(scoped$lower, data, covariates, caller)$labels
    design$lower <- match(lower, labels)
  }
  design
}

# The formula whose right side is every term of the scope (the lower terms first), and
# the formula of the lower terms alone (NULL without).
scoped_formula <- function(formula, scope) {
  if (is.null(scope) || !inherits(formula, "formula") || length(formula) != 3L) return(list(formula = formula))
  parts <- scope_parts(scope)
  rhs <- formula[[3L]]
  upper <- if (!is.null(parts$upper)) {
    if (!identical(rhs, 1) && !identical(rhs, 1L)) {
      stop_arg("scope", sprintf(paste0("gives the candidate terms, so the formula's right side must be 1 (such as y ~ 1), ",
                                       "not %s: give the candidates in one of them"), deparse1(rhs)))
    }
    parts$upper
  } else {
    if (identical(rhs, 1) || identical(rhs, 1L)) stop_arg("scope", "has no upper terms and the formula none either: give the candidate terms")
    rhs
  }
  lower <- parts$lower
  formula[[3L]] <- if (is.null(lower)) upper else call("+", lower, upper)
  lower_formula <- if (!is.null(lower)) {
    f <- formula
    f[[3L]] <- lower
    f
  }
  list(formula = formula, lower = lower_formula)
}

# The right sides of a scope's upper and lower formulas (NULL where there is none).
scope_parts <- function(scope) {
  side <- function(f, name) {
    if (is.null(f)) return(NULL)
    if (!inherits(f, "formula")) {
      stop_arg("scope", sprintf("must be a formula or list(lower =, upper =) of formulas, but its %s is %s", name,
                                describe_value(f)))
    }
    rhs <- f[[length(f)]]
    if (name == "lower" && (identical(rhs, 1) || identical(rhs, 1L))) return(NULL)
    rhs
  }
  if (inherits(scope, "formula")) return(list(upper = side(scope, "upper")))
  if (!is.list(scope) || is.null(names(scope)) || !all(names(scope) %in% c("lower", "upper"))) {
    stop_arg("scope", sprintf("must be a formula or list(lower =, upper =) of formulas, not %s", describe_value(scope)))
  }
  list(upper = side(scope$upper, "upper"), lower = side(scope$lower, "lower"))
}
