# Fitted models as the first argument of forwardsel() and globaltest(): the call and the
# class of a fit say which analysis it made, and that analysis runs here through the
# formula form (or the table form), in this package's arguments. Every argument of the
# fit's call is carried into its equivalent, is one that changes nothing analysed (what
# the fit keeps, the starting values of its iterations), or is refused by an error that
# names it and says what to do instead: a fit is never analysed as another model. An
# argument the call leaves out takes the default of the function that made the fit, not
# this package's: lm() leaves out the rows with missing values as the option na.action
# says, and a capscale() fit without `add` corrects nothing.

# The function that makes each kind of fit, by the fit's first class. A cca fit is
# known only to be refused.
fit_functions <- c(lm = "lm", mlm = "lm", aov = "aov", maov = "aov", glm = "glm",
                   rda = "rda", capscale = "capscale", dbrda = "dbrda", cca = "cca")

# The arguments of the ordination functions, as their package documents them, for
# match.call(): rda() with a formula or with tables (X the response, Y the constraints,
# Z the conditions), capscale() and dbrda() with a formula.
ordination_forms <- list(
  formula = function(formula, data, scale, na.action, subset, ...) NULL,
  tables = function(X, Y, Z, scale, ...) NULL,
  dissimilarity = function(formula, data, distance, sqrt.dist, comm, add, dfun, metaMDSdist, na.action, subset, ...) NULL
)

# Arguments of the fitting functions that change nothing the selection analyses: what
# the fit keeps (model, x, y, qr), whether a rank-deficient fit is allowed (the fit
# exists), the factors' contrasts (the codings of a factor span one space), aov()'s
# projections, glm()'s starting values and control (a gaussian fit with the identity
# link is least squares however it starts), and capscale()'s community table, which
# gives only the species scores.
unchanging_arguments <- c("model", "x", "y", "qr", "singular.ok", "contrasts", "projections", "start", "etastart",
                          "mustart", "control", "comm")

# The dissimilarities of a community table that are defined here as there: those of
# stats::dist(). Any other is refused, with the remedy of giving the dissimilarities.
carried_distances <- c("euclidean", "manhattan")

# The analysis of `fit` by `generic` ("forwardsel" or "globaltest"), with the arguments
# `given` to it besides the fit (unevaluated, as the call gave them), evaluated in `env`:
# a message says what is carried, then the call runs. Its result records that call, so
# that stability() can make the selection again.
analyse_fit <- function(fit, given, env, generic) {
  analysis <- fit_analysis(fit, env, generic)
  clash <- intersect(names(given), analysis$decided)
  if (length(clash)) {
    stop_arg(clash[1L], sprintf("is set by the fitted %s: leave it out, or give the analysis without the fit, such as %s",
                                analysis$kind, call_label(generic, analysis$args)))
  }
  verb <- if (generic == "forwardsel") "Selecting among" else "Testing"
  # With a scope, the fit gives the data and the scope the candidates.
  what <- if ("scope" %in% names(given)) sprintf("terms of the scope, on the data of the %s fit's", analysis$kind)
          else sprintf("%s of the %s fit's", analysis$what, analysis$kind)
  message(sprintf("%s the %s %s, with %s", verb, what, analysis$source, paste(analysis$notes, collapse = ", ")))
  # The function itself heads the call, which then runs whether or not the package is
  # attached; the result's call is named as the user's is.
  run <- as.call(c(list(get(generic, envir = asNamespace("varsift"))), analysis$args, given))
  if (!analysis$euclidean_only) return(eval(run, env))
  withCallingHandlers(eval(run, env), varsift_not_euclidean = function(w) {
    stop_arg("Y", sprintf(paste0("is a fitted %s without a correction (add) of dissimilarities that are not Euclidean, ",
                                 "with %s: capscale() and dbrda() each treat negative eigenvalues their own way, and neither ",
                                 "as add = FALSE does here. Refit with add = \"lingoes\" or add = \"cailliez\", which ",
                                 "this package makes the same way, or give the dissimilarities with the correction ",
                                 "you mean, such as %s"),
                          analysis$kind, w$negative,
                          call_label(generic, replace(analysis$args, "add", list("lingoes")))))
  })
}

# The analysis a fit made, in this package's arguments: `args` of the call of `generic`
# that makes it, `decided` the arguments that the fit sets (which the user may not give
# beside it), `what`, `source` and `notes` for the message, and whether the response
# must be Euclidean, as a fit that asked for no correction of its dissimilarities is
# analysed alike here only when they need none.
fit_analysis <- function(fit, env, generic) {
  kind <- class(fit)[1L]
  call <- stats::getCall(fit)
  made_by <- call_function(call)
  if (identical(kind, "cca") && identical(made_by, "cca")) refuse_weighted(fit, call, env, generic)
  if (!(kind %in% names(fit_functions)) || !identical(made_by, fit_functions[[kind]])) {
    stop_arg("Y", sprintf(paste0("is a fitted %s made by %s, which %s() does not read: it reads the fits of lm(), ",
                                 "aov(), glm() with the gaussian family, rda(), capscale() and dbrda(); give the ",
                                 "model's formula and data instead, such as %s(y ~ x1 + x2, data = d)"),
                          kind, if (is.na(made_by)) "a call it cannot name" else sprintf("%s()", made_by),
                          generic, generic))
  }
  fun <- fit_functions[[kind]]
  switch(fun,
         lm = , aov = , glm = linear_fit(fit, kind, fun, call, env, generic),
         rda = if (ordination_form(call, env) == "formula") ordination_formula_fit(fit, kind, call, env, generic)
               else ordination_tables_fit(fit, kind, call, env, generic),
         capscale = , dbrda = dissimilarity_fit(fit, kind, call, env, generic))
}

# The name of the function a call calls, without a package (vegan::rda) or the method
# of a generic (rda.formula); NA when it calls no named function.
call_function <- function(call) {
  head <- call[[1L]]
  if (is.call(head) && (identical(head[[1L]], quote(`::`)) || identical(head[[1L]], quote(`:::`)))) head <- head[[3L]]
  if (!is.name(head)) return(NA_character_)
  sub("\\.(formula|default)$", "", as.character(head))
}

# The call written as a user would write it, for messages.
call_label <- function(generic, args) {
  parts <- vapply(seq_along(args), function(i) {
    value <- formula_label(args[[i]])
    if (names(args)[i] %in% c("formula", "Y", "X")) value else sprintf("%s = %s", names(args)[i], value)
  }, character(1))
  sprintf("%s(%s)", generic, paste(parts, collapse = ", "))
}

# The arguments of a fit's call matched to those of `definition`, by name; an unnamed
# one beyond them is refused.
fit_arguments <- function(definition, call, kind) {
  matched <- tryCatch(match.call(definition, call), error = function(e) {
    stop_arg("Y", sprintf("is a fitted %s whose call cannot be read: %s", kind, conditionMessage(e)))
  })
  args <- as.list(matched)[-1L]
  if (length(args) && any(names(args) == "")) {
    stop_arg("Y", sprintf("is a fitted %s whose call has an unnamed argument %s that cannot be matched: give the model's formula and data instead",
                          kind, formula_label(args[[which(names(args) == "")[1L]]])))
  }
  args
}

# A refusal of an argument of the fit's call: what it is, and why it cannot be carried.
refuse_argument <- function(kind, args, arg, why) {
  stop_arg("Y", sprintf("is a fitted %s whose call has %s = %s: %s", kind, arg, formula_label(args[[arg]]), why))
}

# An argument of the fit's call, evaluated where the analysis runs.
fit_value <- function(kind, args, arg, env) {
  tryCatch(eval(args[[arg]], env), error = function(e) {
    refuse_argument(kind, args, arg, sprintf("it cannot be evaluated here (%s)", conditionMessage(e)))
  })
}

# The model formula of a fit's call, with the environment the fit has (that of its terms,
# where the fit keeps them), else `env`.
fit_formula <- function(fit, expression, env, kind, generic) {
  terms <- if (is.list(fit)) fit[["terms"]]
  home <- if (!is.null(terms)) attr(terms, ".Environment")
  if (!is.environment(home)) home <- env
  f <- if (is.null(expression)) NULL
       else if (is.call(expression) && identical(expression[[1L]], quote(`~`))) eval(expression, home)
       else tryCatch(eval(expression, env), error = function(e) NULL)
  if (!inherits(f, "formula") || length(f) != 3L) {
    stop_arg("Y", sprintf("is a fitted %s without a two-sided model formula: give %s(Y, X) or %s(y ~ ..., data)",
                          kind, generic, generic))
  }
  f
}

# The data of a fit's call, found where the analysis runs; a fit without data, or whose
# data cannot be found there, is refused with the call to make instead.
fit_data <- function(expression, env, kind, f, generic) {
  if (is.null(expression)) {
    stop_arg("Y", sprintf("is a fitted %s whose call has no data argument: give %s(%s, data = ...)",
                          kind, generic, formula_label(f)))
  }
  tryCatch(eval(expression, env), error = function(e) {
    stop_arg("Y", sprintf(paste0("is a fitted %s whose data cannot be found here: its call's data = %s gives \"%s\"; ",
                                 "call %s() where the fit's data are, or give %s(%s, data = ...)"),
                          kind, formula_label(expression), conditionMessage(e), generic, generic, formula_label(f)))
  })
}

# The rows with missing values as the fit treated them: its call's na.action, else
# `default` (the name of the fitting function's default). NULL when that is na.fail,
# this package's default as well; otherwise the name of the action, as a string.
fit_na_action <- function(kind, args, env, default) {
  name <- if (is.null(args$na.action)) default
          else tryCatch(na_action_name(fit_value(kind, args, "na.action", env)), error = function(e) {
            if (!grepl("^'na.action' must", conditionMessage(e))) stop(e)
            refuse_argument(kind, args, "na.action", paste0("this package leaves rows out only by na.fail, na.omit ",
                                                            "or na.exclude; refit with one of them"))
          })
  if (identical(name, "na.fail")) NULL else name
}

# The analysis of a fit of lm(), aov() or glm(): its formula's terms on its data, with
# its subset and its handling of missing values; weights, offsets and a family other
# than the gaussian with the identity link are refused.
linear_fit <- function(fit, kind, fun, call, env, generic) {
  args <- fit_arguments(get(fun, envir = asNamespace("stats")), call, kind)
  f <- fit_formula(fit, args$formula, env, kind, generic)
  remedy <- formula_remedy(generic, f, args$data)
  for (arg in setdiff(names(args), c("formula", "data", "subset", "na.action", unchanging_arguments))) {
    why <- switch(arg,
      weights = sprintf(paste0("a weighted fit, while this package fits unweighted least squares; select among ",
                               "the terms of the unweighted model with %s"), remedy),
      offset = sprintf(paste0("an offset, a part of the fit held fixed, which this package does not hold; ",
                              "subtract it from the response instead, such as %s"),
                       formula_remedy(generic, call("~", call("I", call("-", f[[2L]], args$offset)), f[[3L]]), args$data)),
      method = if (!least_squares_method(fit_value(kind, args, arg, env), fun)) {
                 sprintf("this package fits by least squares only, as %s() does by default", fun)
               },
      family = family_refusal(kind, args, env, remedy),
      sprintf("an argument of %s() that %s() cannot carry: refit without it, or give %s", fun, generic, remedy))
    if (!is.null(why)) refuse_argument(kind, args, arg, why)
  }
  if (fun == "aov" && "Error" %in% all.names(f[[3L]])) {
    stop_arg("Y", sprintf(paste0("is a fitted %s with an Error() term, whose strata this package does not fit: select ",
                                 "within them with a permutation design (permutations = how(blocks = ...)), such as %s"),
                          kind, remedy))
  }
  fit_data(args$data, env, kind, f, generic)
  na_default <- getOption("na.action")
  if (is.function(na_default)) na_default <- tryCatch(na_action_name(na_default), error = function(e) "another function")
  if (!is.character(na_default)) na_default <- "na.fail"
  if (is.null(args$na.action) && !(na_default %in% c("na.fail", "na.omit", "na.exclude"))) {
    stop_arg("Y", sprintf(paste0("is a fitted %s whose call leaves missing values to the option na.action, which is %s: ",
                                 "this package leaves rows out only by na.fail, na.omit or na.exclude; give one of them ",
                                 "in the fit's call"), kind, describe_value(na_default)))
  }
  formula_analysis(kind, f, args, fit_na_action(kind, args, env, na_default),
                   na_note = if (is.null(args$na.action)) sprintf(" (%s()'s default, the option na.action)", fun))
}

# The call of `generic` on a formula and data, which a refusal offers instead.
formula_remedy <- function(generic, f, data) {
  sprintf("%s(%s, data = %s)", generic, formula_label(f), formula_label(data %||% quote(d)))
}

# The analysis of a fit in the formula form: its formula `f`, the data, subset and
# missing values of its call (`na_action` NULL for na.fail), and `more` of this
# package's arguments (named), which the fit then sets too. `notes` say where each
# comes from, after those of the data (`described`: what became of the response).
formula_analysis <- function(kind, f, args, na_action, more = list(), notes = character(), described = character(),
                             na_note = NULL, euclidean_only = FALSE) {
  list(args = c(list(formula = f, data = args$data), if (!is.null(args$subset)) list(subset = args$subset),
                if (!is.null(na_action)) list(na.action = na_action), more),
       decided = c("formula", "data", "subset", "na.action", names(more)), kind = kind, what = "terms",
       source = sprintf("formula %s", formula_label(f)),
       notes = c(sprintf("data = %s", formula_label(args$data)), described,
                 if (!is.null(args$subset)) sprintf("subset = %s", formula_label(args$subset)),
                 if (!is.null(na_action)) sprintf("na.action = \"%s\"%s", na_action, na_note %||% ""), notes),
       euclidean_only = euclidean_only)
}

# Whether a fitting method of lm() or glm() is its least-squares default.
least_squares_method <- function(method, fun) {
  if (fun == "glm") identical(method, "glm.fit") || identical(method, stats::glm.fit) else identical(method, "qr")
}

# Why a glm() family cannot be carried, or NULL for the gaussian with the identity link.
family_refusal <- function(kind, args, env, remedy) {
  family <- tryCatch({
    value <- eval(args$family, env)
    if (is.character(value)) value <- get(value, mode = "function", envir = env)
    if (is.function(value)) value <- value()
    value
  }, error = function(e) NULL)
  if (!inherits(family, "family")) return("it does not give a family this package can read")
  if (identical(family$family, "gaussian") && identical(family$link, "identity")) return(NULL)
  sprintf(paste0("the %s family with the %s link is not least squares, which is all this package fits: it ",
                 "cannot select among the terms of such a model (the least-squares selection of the same terms is %s)"),
          family$family, family$link, remedy)
}

# Whether an rda() call has a formula or the tables X, Y and Z: by the names of its
# arguments, else by its first one.
ordination_form <- function(call, env) {
  args <- as.list(call)[-1L]
  given <- names(args) %||% character(length(args))
  if ("formula" %in% given) return("formula")
  if (any(c("X", "Y", "Z") %in% given) || !any(given == "")) return("tables")
  first <- args[[which(given == "")[1L]]]
  if (is.call(first) && identical(first[[1L]], quote(`~`))) return("formula")
  value <- tryCatch(eval(first, env), error = function(e) NULL)
  if (inherits(value, "formula")) "formula" else "tables"
}

# The response of an ordination's formula, evaluated in its data, or NULL when it cannot
# be (the formula form then says why).
ordination_response <- function(f, data) {
  tryCatch(formula_value(f[[2L]], data, environment(f)), error = function(e) NULL)
}

# The scaling of an rda() fit as scaleY: TRUE carried, FALSE (its default) as it is.
ordination_scale <- function(kind, args, env) {
  if (is.null(args$scale)) return(FALSE)
  scale <- fit_value(kind, args, "scale", env)
  if (!(is.logical(scale) && length(scale) == 1L && !is.na(scale))) {
    refuse_argument(kind, args, "scale", "it must be TRUE or FALSE")
  }
  scale
}

# Arguments of an ordination call that no rule carries: refused by name.
refuse_unknown <- function(kind, args, known, fun, generic, remedy) {
  for (arg in setdiff(names(args), known)) {
    refuse_argument(kind, args, arg, sprintf("an argument of %s() that %s() cannot carry: refit without it, or give %s",
                                             fun, generic, remedy))
  }
}

# The analysis of an rda() fit with a formula: its terms on its data, with its subset,
# na.action and scaling (scale = TRUE is scaleY = TRUE).
ordination_formula_fit <- function(fit, kind, call, env, generic) {
  args <- fit_arguments(ordination_forms$formula, call, kind)
  f <- fit_formula(fit, args$formula, env, kind, generic)
  refuse_unknown(kind, args, c("formula", "data", "scale", "na.action", "subset"), "rda", generic,
                 formula_remedy(generic, f, args$data))
  data <- fit_data(args$data, env, kind, f, generic)
  if (inherits(ordination_response(f, data), "dist")) {
    stop_arg("Y", sprintf(paste0("is a fitted %s with dissimilarities on the left of its formula, which rda() does not ",
                                 "analyse as dissimilarities: give them as the response with the correction you mean, ",
                                 "such as %s(%s, data = %s, add = \"lingoes\")"),
                          kind, generic, formula_label(f), formula_label(args$data)))
  }
  scale <- ordination_scale(kind, args, env)
  analysis <- formula_analysis(kind, f, args, fit_na_action(kind, args, env, "na.fail"), list(scaleY = scale),
                               if (scale) "scaleY = TRUE (its scale = TRUE)")
  # An rda sets the scaling either way; it is written in the call only when it scales.
  if (!scale) analysis$args$scaleY <- NULL
  analysis
}

# The analysis of an rda() fit made with tables: rda(X, Y, Z) is the table form with X
# as the response, Y the candidates and Z the covariates.
ordination_tables_fit <- function(fit, kind, call, env, generic) {
  args <- fit_arguments(ordination_forms$tables, call, kind)
  remedy <- sprintf("%s(Y, X, covariates = Z)", generic)
  refuse_unknown(kind, args, c("X", "Y", "Z", "scale"), "rda", generic, remedy)
  if (is.null(args$X)) stop_arg("Y", sprintf("is a fitted %s whose call has no response (X): give %s", kind, remedy))
  if (is.null(args$Y)) {
    stop_arg("Y", sprintf("is a fitted %s without constraints (its call has no Y): there is nothing to select among; give %s",
                          kind, remedy))
  }
  for (arg in intersect(c("X", "Y", "Z"), names(args))) {
    tryCatch(eval(args[[arg]], env), error = function(e) {
      stop_arg("Y", sprintf("is a fitted %s whose %s cannot be found here: its call's %s = %s gives \"%s\"; call %s() where they are",
                            kind, arg, arg, formula_label(args[[arg]]), conditionMessage(e), generic))
    })
  }
  scale <- ordination_scale(kind, args, env)
  list(args = c(list(Y = args$X, X = args$Y), if (!is.null(args$Z)) list(covariates = args$Z),
                if (scale) list(scaleY = TRUE)),
       decided = c("X", "covariates", "na.action", "scaleY"), kind = kind, what = "columns",
       source = sprintf("constraints Y = %s", formula_label(args$Y)),
       notes = c(sprintf("the response X = %s", formula_label(args$X)),
                 if (!is.null(args$Z)) sprintf("covariates = %s (its conditions Z)", formula_label(args$Z)),
                 if (scale) "scaleY = TRUE (its scale = TRUE)"),
       euclidean_only = FALSE)
}

# The analysis of a capscale() or dbrda() fit: the dissimilarities on the left of its
# formula (or those its `distance` gives of a community table there, when they are
# defined here as there), square-rooted as sqrt.dist asks, corrected as `add` asks; a
# call without a correction is carried as add = FALSE, for dissimilarities that turn
# out to be Euclidean (see analyse_fit()).
dissimilarity_fit <- function(fit, kind, call, env, generic) {
  args <- fit_arguments(ordination_forms$dissimilarity, call, kind)
  f <- fit_formula(fit, args$formula, env, kind, generic)
  data_label <- formula_label(args$data %||% quote(d))
  remedy <- formula_remedy(generic, f, args$data)
  refuse_unknown(kind, args, c("formula", "data", "distance", "sqrt.dist", "comm", "add", "dfun", "metaMDSdist",
                               "na.action", "subset"), kind, generic, remedy)
  data <- fit_data(args$data, env, kind, f, generic)
  response <- ordination_response(f, data)
  given_dissimilarities <- sprintf("%s(vegdist(Y, \"bray\") ~ %s, data = %s, add = \"lingoes\")", generic,
                                   formula_label(f[[3L]]), data_label)
  if (!is.null(args$metaMDSdist) && !isFALSE(fit_value(kind, args, "metaMDSdist", env))) {
    refuse_argument(kind, args, "metaMDSdist", sprintf(paste0("the dissimilarities of metaMDSdist() are not made ",
                                                               "here; give the dissimilarities as the response, such as %s"),
                                                        given_dissimilarities))
  }
  if (!is.null(args$dfun) && !(formula_label(args$dfun) %in% c("vegdist", "vegan::vegdist"))) {
    refuse_argument(kind, args, "dfun", sprintf(paste0("its dissimilarities are not made here; give them as the ",
                                                        "response, such as %s"), given_dissimilarities))
  }
  lhs <- f[[2L]]
  described <- character()
  if (inherits(response, "dist")) {
    if (!is.null(args$distance) && !identical(fit_value(kind, args, "distance", env), "euclidean")) {
      refuse_argument(kind, args, "distance", sprintf(paste0("it is given beside dissimilarities on the left of the ",
                                                              "formula; give one of them, such as %s"), remedy))
    }
  } else {
    distance <- if (is.null(args$distance)) "euclidean" else fit_value(kind, args, "distance", env)
    if (!(is.character(distance) && length(distance) == 1L && distance %in% carried_distances)) {
      refuse_argument(kind, args, "distance", sprintf(paste0("this package computes only the Euclidean and Manhattan ",
                                                              "dissimilarities of a table (with stats::dist()); give ",
                                                              "the dissimilarities as the response, such as %s"),
                                                       given_dissimilarities))
    }
    lhs <- as.call(c(list(quote(stats::dist), f[[2L]]), if (distance != "euclidean") list(method = distance)))
    described <- c(described, sprintf("the %s dissimilarities of its table (its distance = \"%s\")", distance, distance))
  }
  if (!is.null(args$sqrt.dist)) {
    root <- fit_value(kind, args, "sqrt.dist", env)
    if (!(is.logical(root) && length(root) == 1L && !is.na(root))) refuse_argument(kind, args, "sqrt.dist", "it must be TRUE or FALSE")
    if (root) {
      lhs <- call("sqrt", lhs)
      described <- c(described, "their square roots (its sqrt.dist = TRUE)")
    }
  }
  asked <- if (is.null(args$add)) FALSE else fit_value(kind, args, "add", env)
  add <- if (isTRUE(asked)) "lingoes" else asked
  if (!(isFALSE(add) || (is.character(add) && length(add) == 1L && add %in% dissimilarity_corrections))) {
    refuse_argument(kind, args, "add", "it must be FALSE, TRUE, \"lingoes\" or \"cailliez\"")
  }
  f[[2L]] <- lhs
  formula_analysis(kind, f, args, fit_na_action(kind, args, env, "na.fail"), list(add = add),
                   if (isFALSE(add)) "add = FALSE (its call asks for no correction)"
                   else sprintf("add = \"%s\"%s", add, if (isTRUE(asked)) " (its add = TRUE)" else ""),
                   described, euclidean_only = isFALSE(add))
}

# A fit whose first class is cca is a weighted analysis of chi-square-standardised
# data: refused, with the unweighted analyses this package can make of the same table.
refuse_weighted <- function(fit, call, env, generic) {
  form <- ordination_form(call, env)
  args <- fit_arguments(ordination_forms[[form]], call, "cca")
  hellinger <- function(table) call("sqrt", call("/", table, call("rowSums", table)))
  formula <- if (form == "formula") tryCatch(fit_formula(fit, args$formula, env, "cca", generic), error = function(e) NULL)
  instead <- if (!is.null(formula)) {
    c(formula_remedy(generic, call("~", hellinger(formula[[2L]]), formula[[3L]]), args$data),
      formula_remedy(generic, formula, args$data))
  } else {
    response <- args$X %||% quote(Y)
    constraints <- args$Y %||% quote(X)
    c(call_label(generic, list(Y = hellinger(response), X = constraints)),
      call_label(generic, list(Y = response, X = constraints)))
  }
  stop_arg("Y", sprintf(paste0("is a fitted cca: a canonical correspondence analysis is a weighted analysis of ",
                               "chi-square-standardised data, and this package fits unweighted least squares. ",
                               "Transform the table and select on it as in an RDA, such as %s for Hellinger's ",
                               "transformation, or give the table as it is, %s"), instead[1L], instead[2L]))
}
