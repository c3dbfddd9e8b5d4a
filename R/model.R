# The selected model as a model: its least-squares fit (coef(), fitted(), residuals(),
# deviance(), df.residual()), predictions for new data, a new selection from the call
# with other arguments (update()), and the permutation tests of its terms (anova()).
#
# The data are the selection's own, made again from its call where the method is
# called (selection_inputs(), which also checks that they are the data it was made
# from): the response as it was passed (for a dissimilarity, its principal
# coordinates), the covariates, and the columns of the terms the selection chose, on
# the rows it used. The model is that of lm() of the response on the covariates and
# the chosen terms, with an intercept when the selection centred both tables.

# The selection's model on its data: the response Y (n x p, as passed), the prepared
# response Y0 the selection's statistics are made of (Y scaled as scaleY asks), the
# covariates Z (NULL without), the columns X of the chosen terms in the order of the
# steps with `step`, the step of each column, and the row names that lm() would give.
# `caller` names the method and `arg` its argument in the errors of selection_inputs().
selected_model <- function(object, envir, caller, arg = "object") {
  parameters <- attr(object, "parameters")
  if (!identical(parameters$centerY, parameters$centerX)) {
    stop_arg(arg, sprintf(paste0("was selected with centerY = %s and centerX = %s, a fit that is no model of lm(): ",
                                 "the model has an intercept when both tables are centred, and none when neither is"),
                          parameters$centerY, parameters$centerX))
  }
  inputs <- selection_inputs(object, NULL, envir, arg = arg, caller = caller)
  tables <- inputs$tables
  design <- inputs$design
  dissimilarity <- inherits(tables$Y, "dist")
  Y <- if (dissimilarity) {
    # (What the correction leaves out, the selection said already.)
    withCallingHandlers(principal_coordinates(tables$Y, inputs$settings$add)$axes,
                        varsift_not_euclidean = function(w) invokeRestart("muffleWarning"))
  } else {
    tables$Y
  }
  if (!is.null(tables$Y_names) && !dissimilarity) colnames(Y) <- tables$Y_names
  n <- nrow(Y)
  Z <- NULL
  if (!is.null(design$Z)) {
    covariates <- check_table(design$Z, "covariates", "Z")
    Z <- covariates$values
    colnames(Z) <- covariates$names
    # A bare vector of covariates is named by the expression that gave it, as in the
    # selection.
    named <- given_covariates(inputs)
    if (is.matrix(named) && ncol(Z) == 1L) colnames(Z) <- colnames(named)
  }
  chosen <- selection_columns(object, inputs)
  X <- tables$X[, chosen$columns, drop = FALSE]
  colnames(X) <- tables$X_names[chosen$columns]
  rows <- inputs$row_names %||% as.character(design$rows %||% seq_len(n))
  rownames(Y) <- rows
  Y0 <- Y
  if (isTRUE(inputs$settings$scaleY)) {
    # As the preparation scales them: every column that varies (a standard deviation
    # above 64 eps of its largest magnitude), to unit variance.
    spread <- sqrt(colSums((Y - rep(colMeans(Y), each = n))^2) / (n - 1))
    varies <- spread > 64 * .Machine$double.eps * apply(abs(Y), 2L, max)
    Y0[, varies] <- Y[, varies, drop = FALSE] / rep(spread[varies], each = n)
  }
  list(Y = Y, Y0 = Y0, Z = Z, X = X, step = chosen$step, terms = final_terms(object)$variable, intercept = isTRUE(parameters$centerY),
       rows = rows, n = n, p = ncol(Y), dissimilarity = dissimilarity, single = ncol(Y) == 1L && !dissimilarity,
       dfextra = parameters$dfextra %||% 0L, inputs = inputs)
}

# The covariates of the selection's call as the selection read them (a bare vector
# named by its expression).
given_covariates <- function(inputs) named_covariates(inputs$values$covariates, inputs$call$covariates)

# The columns of the selection's terms in the candidate table that selection_inputs()
# made again, in the order the selection chose the terms (a factor's indicators
# together), without those the selection left out as constant: their numbers, and the
# step of each.
selection_columns <- function(x, inputs) {
  design <- inputs$design
  tables <- inputs$tables
  columns <- original_columns(design, seq_len(ncol(tables$X)))
  keys <- if (is.null(design$term_of)) {
    candidate_key(tables$X_names, columns)
  } else {
    first <- match(design$term_of, design$term_of)
    candidate_key(design$term_names[design$term_of], columns[first])
  }
  final <- final_terms(x)
  step <- match(keys, candidate_key(final$variable, final$column))
  chosen <- which(!is.na(step) & !(tables$X_names %in% attr(x, "dropped")))
  chosen <- chosen[order(step[chosen])]
  list(columns = chosen, step = step[chosen])
}

# The columns of the model: the intercept, the covariates, the chosen terms.
model_matrix <- function(model) {
  intercept <- if (model$intercept) matrix(1, model$n, 1L, dimnames = list(NULL, "(Intercept)"))
  cbind(intercept, model$Z, model$X)
}

# The least-squares fit of the response `Y` on the model's columns, by the QR
# decomposition that lm() makes (its tolerance, 1e-7): columns that add no direction of
# their own have NA coefficients, as in lm().
model_fit <- function(model, Y = model$Y) {
  M <- model_matrix(model)
  if (is.null(M) || !ncol(M)) {
    return(list(coefficients = matrix(numeric(), 0L, ncol(Y), dimnames = list(NULL, colnames(Y))),
                fitted = Y * 0, residuals = Y, rank = 0L))
  }
  decomposition <- qr(M, tol = 1e-7)
  coefficients <- qr.coef(decomposition, Y)
  dim(coefficients) <- c(ncol(M), ncol(Y))
  dimnames(coefficients) <- list(colnames(M), colnames(Y))
  list(coefficients = coefficients, fitted = qr.fitted(decomposition, Y), residuals = qr.resid(decomposition, Y),
       rank = decomposition$rank)
}

# A table of the model's rows (or coefficients) as lm() returns it: a named vector for
# one response column, else the matrix.
model_shape <- function(values, model) {
  if (model$single) stats::setNames(values[, 1L], rownames(values)) else values
}

# The fit of a selection, as a method called from `envir` reads it.
fit_of <- function(object, envir, caller) {
  model <- selected_model(object, envir, caller)
  list(model = model, fit = model_fit(model))
}

coef.varsift_selection <- function(object, ...) {
  envir <- parent.frame()
  on_behalf_of(user_call(sys.call(), "coef"), {
    made <- fit_of(object, envir, "coef")
    model_shape(made$fit$coefficients, made$model)
  })
}

fitted.varsift_selection <- function(object, ...) {
  envir <- parent.frame()
  on_behalf_of(user_call(sys.call(), "fitted"), {
    made <- fit_of(object, envir, "fitted")
    stats::napredict(attr(object, "na.action"), model_shape(made$fit$fitted, made$model))
  })
}

residuals.varsift_selection <- function(object, ...) {
  envir <- parent.frame()
  on_behalf_of(user_call(sys.call(), "residuals"), {
    made <- fit_of(object, envir, "residuals")
    stats::naresid(attr(object, "na.action"), model_shape(made$fit$residuals, made$model))
  })
}

# The residual sum of squares: for each response column of a table, as deviance() of
# an lm() fit of several columns gives it; in all, for a dissimilarity (over its
# principal coordinates, the variation its R squared values are shares of).
deviance.varsift_selection <- function(object, ...) {
  envir <- parent.frame()
  on_behalf_of(user_call(sys.call(), "deviance"), {
    made <- fit_of(object, envir, "deviance")
    sums <- colSums(made$fit$residuals^2)
    if (made$model$dissimilarity) sum(sums) else if (made$model$single) unname(sums) else sums
  })
}

# The rows less the model's rank, as the selection counts it: the covariates' rank, the
# rank each step added and a degree of freedom for the centring, which stands for the
# intercept; a model fitted without centring has no intercept, and that one more.
df.residual.varsift_selection <- function(object, ...) {
  parameters <- attr(object, "parameters")
  centred <- isTRUE(parameters$centerY && parameters$centerX)
  fit_statistics(attr(object, "nobs"), sum(final_terms(object)$df), attr(object, "covariates")$rank %||% 0L)$df + !centred
}

# ---------------------------------------------------------------------------------
# Predictions.

predict.varsift_selection <- function(object, newdata = NULL, ...) {
  envir <- parent.frame()
  on_behalf_of(user_call(sys.call(), "predict"), {
    made <- fit_of(object, envir, "predict")
    model <- made$model
    if (is.null(newdata)) return(stats::napredict(attr(object, "na.action"), model_shape(made$fit$fitted, model)))
    M <- new_model_matrix(object, model, newdata)
    coefficients <- made$fit$coefficients
    # Columns without a coefficient of their own are left out, as predict() of lm()
    # leaves them.
    aliased <- is.na(coefficients[, 1L])
    if (any(aliased)) warning("prediction from a rank-deficient fit may be misleading", call. = FALSE)
    coefficients[aliased, ] <- 0
    values <- M %*% coefficients
    rownames(values) <- rownames(M)
    colnames(values) <- colnames(model$Y)
    model_shape(values, model)
  })
}

# The model's columns for the rows of `newdata`, rebuilt as predict() of lm() rebuilds
# them: every variable of the terms and of the covariates taken from newdata, factors
# with the levels they had on the rows the selection used, data-dependent terms
# (poly(), scale()) with the statistics of the selection's data. The rebuilt terms are
# checked against the selection's own columns on its rows first.
new_model_matrix <- function(object, model, newdata) {
  if (is.matrix(newdata)) {
    unnamed <- is.null(colnames(newdata))
    newdata <- as.data.frame(newdata, stringsAsFactors = FALSE)
    if (unnamed && model$inputs$form == "default" && ncol(newdata) == ncol(model$inputs$tables$X)) {
      # Columns without names stand for those of X, in its order.
      names(newdata) <- model$inputs$tables$X_names
    }
  }
  if (!is.list(newdata)) {
    stop_arg("newdata", sprintf("must be a data frame, a list or a matrix of the variables, not %s", describe_value(newdata)))
  }
  blocks <- model_blocks(object, model)
  rows <- NULL
  parts <- list()
  for (part in c("covariates", "terms")) {
    block <- blocks[[part]]
    if (is.null(block)) next
    given <- if (part == "terms") model$X else model$Z
    if (!same_columns(block_columns(block, block$frame), given)) {
      stop_arg("object", sprintf(paste0("has %s that cannot be made again for new data: rebuilt from its data as ",
                                        "predict() of lm() rebuilds them, they are not the columns the selection used"),
                                 if (part == "terms") "terms" else "covariates"))
    }
    frame <- new_block_frame(block, newdata)
    parts[[part]] <- block_columns(block, frame)
    rows <- rows %||% row.names(frame)
  }
  count <- if (length(parts)) nrow(parts[[1L]]) else NROW(newdata[[1L]])
  intercept <- if (model$intercept) matrix(1, count, 1L)
  M <- cbind(intercept, parts$covariates, parts$terms)
  rownames(M) <- rows
  M
}

# Whether rebuilt columns are those given, up to rounding.
same_columns <- function(rebuilt, given) {
  if (!identical(dim(unname(rebuilt)), dim(unname(given)))) return(FALSE)
  if (!length(given)) return(TRUE)
  max(abs(unname(rebuilt) - unname(given))) <= 1e-8 * max(1, abs(given))
}

# The terms of the model in two blocks, the covariates and the chosen terms (NULL for
# what there is none of), each as model_block() reads it from the data of the
# selection's call.
model_blocks <- function(object, model) {
  inputs <- model$inputs
  values <- inputs$values
  design <- inputs$design
  rows <- design$rows
  labels <- unname(attr(object, "model")$terms)
  blocks <- list(covariates = NULL, terms = NULL)
  if (inputs$form == "formula") {
    env <- environment(values$formula) %||% globalenv()
    if (length(labels)) blocks$terms <- model_block(stats::reformulate(labels, env = env), values$data, rows)
    if (!is.null(model$Z)) {
      parts <- suppressWarnings(formula_parts(values$formula, values$data, given_covariates(inputs), env))
      blocks$covariates <- covariate_block(covariate_matrix(parts$covariates, values$data), rows)
    }
  } else {
    tables <- inputs$tables
    if (length(labels)) {
      blocks$terms <- if (is.null(design$source)) {
        # A numeric table: its columns by their names, on the rows the selection used.
        data <- stats::setNames(as.data.frame(tables$X), tables$X_names)
        model_block(stats::reformulate(labels, env = baseenv()), data, NULL)
      } else {
        model_block(stats::reformulate(labels, env = baseenv()), values$X, rows)
      }
    }
    if (!is.null(model$Z)) {
      covariates <- given_covariates(inputs)
      looked_up <- if (inherits(covariates, "formula") && is.data.frame(values$X)) values$X
      blocks$covariates <- covariate_block(covariate_matrix(covariates, looked_up), rows)
    }
  }
  blocks
}

# The terms of the formula `f` evaluated in `data` (then in the formula's environment)
# over all its rows, as the selection evaluated them, and then taken on `rows` (NULL:
# all): the terms with the statistics of data-dependent terms (model.frame()'s
# predvars), the levels of the factors on those rows, and the frame of those rows.
model_block <- function(f, data, rows) {
  frame <- stats::model.frame(f, data = data, na.action = stats::na.pass)
  block_of_frame(frame, stats::terms(frame), rows)
}

block_of_frame <- function(frame, terms, rows) {
  used <- factor_frame(keep_rows(frame, rows))
  list(terms = terms, levels = stats::.getXlevels(terms, used), frame = used)
}

# The covariates' block, from what covariate_matrix() made of them: the frame of a
# formula, or a table whose columns are its terms.
covariate_block <- function(cov, rows) {
  if (!is.null(cov$terms)) return(block_of_frame(cov$frame, cov$terms, rows))
  frame <- cov$frame
  data <- stats::setNames(if (is.data.frame(frame)) frame else as.data.frame(frame), term_name(cov$labels))
  model_block(stats::reformulate(cov$labels, env = baseenv()), data, rows)
}

# The numeric columns of a block over the rows of `frame`: factors expanded with
# treatment contrasts, without the intercept, as the selection expands them.
block_columns <- function(block, frame) {
  values <- stats::model.matrix(block$terms, frame, contrasts.arg = treatment_contrasts(frame, block$terms))
  values[, colnames(values) != "(Intercept)", drop = FALSE]
}

# The frame of a block's variables in new data, with its levels; every variable must
# be in the new data. Missing values give missing predictions, as predict() of lm()
# gives them.
new_block_frame <- function(block, newdata) {
  terms <- stats::delete.response(block$terms)
  needed <- all.vars(attr(terms, "variables"))
  absent <- setdiff(needed, names(newdata))
  if (length(absent)) {
    stop_arg("newdata", sprintf("must have the variables of the selected terms and of the covariates: %s %s missing",
                                paste(sprintf("'%s'", absent), collapse = ", "), if (length(absent) == 1L) "is" else "are"))
  }
  tryCatch(stats::model.frame(terms, newdata, na.action = stats::na.pass, xlev = block$levels),
           error = function(e) stop_arg("newdata", sprintf("cannot give the model's terms: %s", conditionMessage(e))))
}

# ---------------------------------------------------------------------------------
# A new selection from the call.

# The call made again with the arguments given in place of its own, as update() of
# lm() does; `formula.` changes the candidates of the formula form, its `.` standing for
# the call's own sides (so `. ~ . - x` leaves x out of the candidates).
update.varsift_selection <- function(object, formula., ..., evaluate = TRUE) {
  extras <- match.call(expand.dots = FALSE)$...
  envir <- parent.frame()
  call <- on_behalf_of(user_call(sys.call(), "update"), {
    call <- attr(object, "call")
    if (!is.call(call)) stop_arg("object", "has no call to make again")
    check_flag(evaluate, "evaluate")
    if (!missing(formula.)) {
      if (is.null(call$formula)) {
        stop_arg("formula.", paste("changes the formula of a selection made with one, but this one was made with Y and X:",
                                   "give them anew, such as update(sel, X = ...)"))
      }
      old <- tryCatch(eval(call$formula, envir), error = function(e) {
        stop_arg("object", sprintf("has a formula that cannot be found here: %s", conditionMessage(e)))
      })
      call$formula <- updated_formula(old, formula.)
    }
    if (length(extras) && (is.null(names(extras)) || any(names(extras) == ""))) {
      stop_arg("...", "must name the arguments it changes, such as alpha = 0.1")
    }
    # A NULL takes the argument out of the call.
    for (name in names(extras)) call[[name]] <- extras[[name]]
    call
  })
  if (!evaluate) return(call)
  # The function itself heads the call, which then runs whether or not the package is
  # attached; the new selection records the call under the generic's name.
  run <- call
  run[[1L]] <- forwardsel
  eval(run, envir)
}

# The formula `new` with its `.` on each side standing for that side of `old`; a
# one-sided `new` keeps old's response. Nothing is simplified, so that a `.` of old
# still means the columns of the data.
updated_formula <- function(old, new) {
  if (!inherits(new, "formula")) stop_arg("formula.", sprintf("must be a formula such as . ~ . - x, not %s", describe_value(new)))
  fill <- function(e, with) {
    if (identical(e, quote(.))) return(if (is.call(with)) call("(", with) else with)
    if (is.call(e)) for (i in seq_along(e)[-1L]) if (!is.null(e[[i]])) e[[i]] <- fill(e[[i]], with)
    e
  }
  lhs <- if (length(new) == 3L) fill(new[[2L]], old[[2L]]) else old[[2L]]
  rhs <- fill(new[[length(new)]], old[[3L]])
  stats::as.formula(call("~", lhs, rhs), env = environment(old) %||% globalenv())
}

# ---------------------------------------------------------------------------------
# The permutation tests of the selected terms.

anova.varsift_selection <- function(object, ..., by = c("terms", "margin"), permutations = NULL, nperm = 999) {
  call <- user_call(sys.call(), "anova")
  envir <- parent.frame()
  on_behalf_of(call, {
    if (...length()) {
      stop_input("anova() of a selection tests its own terms and compares it with no other model: give the selection alone")
    }
    by <- check_choice(by, "by", c("terms", "margin"))
    if (!nrow(final_terms(object))) stop_arg("object", "selected no variable: there is no term to test")
    model <- selected_model(object, envir, "anova")
    plan <- model_plan(model, permutations, nperm, !missing(permutations), !missing(nperm))
    orders <- plan_orders(plan, model$n)
    tests <- term_tests(model, by, orders)
    term_table(object, model, tests, by, plan)
  })
}

# One of `choices`; the full vector of them (the default of the argument) is the first.
check_choice <- function(value, arg, choices) {
  if (identical(value, choices)) return(choices[1L])
  if (is.character(value) && length(value) == 1L && !is.na(value) && value %in% choices) return(value)
  stop_arg(arg, sprintf("must be %s, not %s", paste(sprintf("\"%s\"", choices), collapse = " or "), describe_value(value)))
}

# The permutation plan of a method's tests: the selection's own design and count, or
# those the call gives (permutations and nperm as forwardsel() takes them; nperm alone
# keeps the selection's design).
model_plan <- function(model, permutations, nperm, permutations_given, nperm_given) {
  settings <- model$inputs$settings
  design <- model$inputs$design
  if (!permutations_given && !nperm_given) {
    permutations <- settings$permutations
    nperm <- settings$nperm
    nperm_given <- settings$nperm_given
  } else {
    if (!permutations_given) permutations <- settings$permutations
    count <- permutation_count(permutations, nperm, nperm_given)
    permutations <- check_permutations(count$permutations)
    nperm <- count$nperm
    nperm_given <- count$nperm_given
  }
  permutation_plan(permutations, model$n, design$rows, design$given, nperm, nperm_given)
}

# The row orders of a plan, one row each (1-based), drawn once for all the tests of a
# call: for free permutations nperm draws of sample.int(n) from R's generator; for a
# design those its tests draw (the package's own draws from R's generator, or the
# complete enumeration); a matrix's own rows.
plan_orders <- function(plan, n) {
  nperm <- plan$nperm
  check_memory_limit("nperm", sprintf("%s of %s would need about", plural(nperm, "row order"), plural(n, "row")),
                     4 * as.double(nperm) * n)
  if (is.null(plan$source)) {
    orders <- vapply(seq_len(nperm), function(i) sample.int(n), integer(n))
    return(matrix(orders, nperm, n, byrow = TRUE))
  }
  if (identical(plan$source$kind, "matrix")) return(plan$source$orders)
  compiled(C_row_orders, plan$source, as.integer(n), as.integer(nperm))
}

# An orthonormal basis of the columns of M (n x rank) by lm()'s QR decomposition, with
# the column of M each basis column comes from: columns that add no direction are left
# out, and the others keep their order, so the basis columns of a block of M span what
# it adds to the blocks before it.
ordered_basis <- function(M) {
  if (!ncol(M)) return(list(Q = matrix(0, nrow(M), 0L), from = integer()))
  decomposition <- qr(M, tol = 1e-7)
  kept <- seq_len(decomposition$rank)
  list(Q = qr.Q(decomposition)[, kept, drop = FALSE], from = decomposition$pivot[kept])
}

# The response's coordinates in its row space when it has more columns than rows:
# every statistic of the tests is a sum of squares of a linear map of its rows, which
# that keeps.
row_space_response <- function(Y) {
  if (ncol(Y) <= nrow(Y)) return(Y)
  s <- svd(Y, nv = 0L)
  kept <- s$d > max(dim(Y)) * .Machine$double.eps * s$d[1L]
  s$u[, kept, drop = FALSE] * rep(s$d[kept], each = nrow(Y))
}

# The sequential (by = "terms") or marginal ("margin") tests of the model's terms: for
# each, its degrees of freedom, sum of squares, F over the residual mean square of the
# whole model and permutation p-value, with the residual's sum of squares and degrees
# of freedom (less dfextra, as the selection counts them).
term_tests <- function(model, by, orders) {
  Y <- row_space_response(model$Y0)
  n <- model$n
  base <- cbind(if (model$intercept) matrix(1, n, 1L), model$Z)
  b <- if (is.null(base)) 0L else ncol(base)
  k <- length(model$terms)
  block <- c(rep(0L, b), model$step)
  tests <- vector("list", k)
  full <- NULL
  for (j in seq_len(k)) {
    # The reduced model and the term: the terms before it (sequential) or all the others.
    order <- if (by == "terms") c(which(block == 0L), which(block >= 1L)) else c(which(block != j), which(block == j))
    basis <- ordered_basis(cbind(base, model$X)[, order, drop = FALSE])
    from <- block[order][basis$from]
    tested <- which(from == j)
    reduced <- if (by == "terms") which(from < j) else which(from != j)
    full <- full %||% basis
    tests[[j]] <- nested_test(basis$Q, tested, reduced, Y, orders, model$dfextra)
  }
  list(tests = tests, rank = ncol(full$Q))
}

# The test of the columns `tested` of the orthonormal basis Q of a model beyond the
# columns `reduced`: F as anova() of lm() fits forms it, the tested mean square over the
# model's residual mean square (its degrees of freedom less dfextra), tested by
# Freedman and Lane's permutation of the reduced model's residuals, which the whole
# model is fitted to again for each row order. `statistic` gives the tested sum of
# squares from the tested coordinates (`df` x columns, for `count` tables side by side).
nested_test <- function(Q, tested, reduced, Y, orders, dfextra, df = length(tested), statistic = sum_of_squares) {
  n <- nrow(Y)
  df_residual <- n - ncol(Q) - dfextra
  if (!length(tested)) return(list(df = 0L, SS = 0, F = NA_real_, pvalue = NA_real_, RSS = NA_real_, df_residual = df_residual))
  Qr <- Q[, reduced, drop = FALSE]
  e <- Y - Qr %*% crossprod(Qr, Y)
  observed <- tested_statistics(Q, tested, e, 1L, statistic)
  F_of <- function(s) (s$SS / df) / (s$RSS / df_residual)
  F <- F_of(observed)
  permuted <- permuted_statistics(Q, tested, e, orders, statistic)
  list(df = df, SS = observed$SS, F = F, pvalue = permutation_pvalue(F, F_of(permuted)), RSS = observed$RSS,
       df_residual = df_residual)
}

sum_of_squares <- function(C, count) rowSums(matrix(colSums(C^2), count))

# The tested sum of squares and the residual sum of squares of the whole model (basis
# Q) for `count` tables of p columns side by side in E (n x count p, the tables'
# columns interleaved: column (j - 1) count + i is column j of table i).
tested_statistics <- function(Q, tested, E, count, statistic) {
  C <- crossprod(Q, E)
  residual <- E - Q %*% C
  list(SS = statistic(C[tested, , drop = FALSE], count), RSS = rowSums(matrix(colSums(residual^2), count)))
}

# The statistics of the residuals `e` permuted by each row order, some at a time.
permuted_statistics <- function(Q, tested, e, orders, statistic) {
  nperm <- nrow(orders)
  n <- nrow(e)
  out <- list(SS = numeric(nperm), RSS = numeric(nperm))
  if (!nperm) return(out)
  # About 2^21 cells of permuted residuals at a time.
  chunk <- max(1L, min(nperm, floor(2^21 / (as.double(n) * ncol(e)))))
  for (first in seq(1L, nperm, by = chunk)) {
    at <- first:min(nperm, first + chunk - 1L)
    rows <- as.vector(t(orders[at, , drop = FALSE]))
    E <- matrix(e[rows, , drop = FALSE], n)
    s <- tested_statistics(Q, tested, E, length(at), statistic)
    out$SS[at] <- s$SS
    out$RSS[at] <- s$RSS
  }
  out
}

# The permutation p-value of an observed F: the share of the permuted values (with the
# observed one) that reach it, those equal to it up to rounding counted as reaching it,
# as the selection counts them.
permutation_pvalue <- function(observed, permuted) {
  if (!is.finite(observed)) return(NA_real_)
  reach <- observed - library_constants()$tie_tolerance * max(observed, 1)
  (1 + sum(permuted >= reach)) / (length(permuted) + 1)
}

# The table of anova(): one row for each term and one for the residuals, as anova() of
# lm() prints it, with a heading that says what was tested and how.
term_table <- function(object, model, tests, by, plan) {
  t <- tests$tests
  df <- vapply(t, `[[`, numeric(1), "df")
  SS <- vapply(t, `[[`, numeric(1), "SS")
  # (Every test has the whole model's residual; one of a term that adds no direction
  # computes none.)
  first <- Filter(function(test) test$df > 0, t)[[1L]]
  RSS <- first$RSS
  df_residual <- first$df_residual
  table <- data.frame(Df = c(df, df_residual), `Sum Sq` = c(SS, RSS), `Mean Sq` = c(SS / df, RSS / df_residual),
                      `F value` = c(vapply(t, `[[`, numeric(1), "F"), NA), `Pr(>F)` = c(vapply(t, `[[`, numeric(1), "pvalue"), NA),
                      check.names = FALSE)
  row.names(table) <- make.unique(c(model$terms, "Residuals"))
  given <- attr(object, "covariates")$names
  heading <- c(if (by == "terms") {
                 "Permutation tests of the selected terms, in the order of the steps (each given the terms before it)"
               } else "Permutation tests of the selected terms, each given all the others",
               paste("Model:", paste(deparse(formula(object), width.cutoff = 500L), collapse = " ")),
               if (length(given)) sprintf("Given covariates: %s", paste(given, collapse = ", ")),
               response_line(model),
               if (model$dfextra > 0L) sprintf("Residual degrees of freedom less dfextra = %d", model$dfextra),
               sprintf("%s of the reduced model's residuals (Freedman and Lane)\n", permutation_text(plan$design)))
  structure(table, heading = heading, permutations = plan$design, class = c("anova", "data.frame"))
}

# What the sums of squares are of, when not of one response column.
response_line <- function(model) {
  if (model$dissimilarity) return("Response: a dissimilarity, as its principal coordinates (sums of squares over them)")
  if (model$p > 1L) return(sprintf("Response: %s (sums of squares over them)", plural(model$p, "column")))
  NULL
}

# The row orders of a plan, in words.
permutation_text <- function(design) {
  if (isTRUE(design$complete)) return(sprintf("Complete enumeration of %s (%s)", enumeration_text(design), design$scheme))
  switch(design$scheme,
         free = sprintf("%s", plural(design$nperm, "free permutation")),
         given = sprintf("The %s given", plural(design$nperm, "row order")),
         sprintf("%s (%s)", plural(design$nperm, "permutation"), design$scheme))
}

# ---------------------------------------------------------------------------------
# tidy() and glance() for the generics package (registered when it is loaded).

# One row for each step: the term, the degrees of freedom and R squared it added, the
# model's R squared and adjusted R squared after it, its F and p-value.
tidy.varsift_selection <- function(x, ...) {
  data.frame(step = seq_len(nrow(x)), term = x$variable, df = x$df, r.squared = x$R2, cum.r.squared = x$R2cum,
             cum.adj.r.squared = x$adjR2cum, statistic = x$F, p.value = x$pvalue, stringsAsFactors = FALSE)
}

# One row for the selection: the selected model's R squared and adjusted R squared, its
# degrees of freedom, the counts of rows, candidates and terms chosen, the rule that
# ended it and the global test run first.
glance.varsift_selection <- function(x, ...) {
  final <- final_terms(x)
  k <- nrow(final)
  fit <- attr(x, "final")
  test <- attr(x, "globaltest")
  tested <- isTRUE(test$tested)
  data.frame(r.squared = if (!is.null(fit)) fit$R2 else if (k) x$R2cum[k] else 0,
             adj.r.squared = if (!is.null(fit)) fit$adjR2 else if (k) x$adjR2cum[k] else 0, df = sum(final$df),
             df.residual = stats::df.residual(x), nobs = attr(x, "nobs"), candidates = attr(x, "candidates"),
             selected = k, nperm = attr(x, "nperm"), stop = paste(attr(x, "stop")$rule, collapse = "+"),
             global.r.squared = attr(x, "global")$R2, global.adj.r.squared = attr(x, "global")$adjR2,
             global.statistic = if (tested) test$F else NA_real_, global.p.value = if (tested) test$pvalue else NA_real_,
             stringsAsFactors = FALSE)
}
