# ordination(): the redundancy analysis of a selection against the definition (the
# singular value decomposition of the fitted values of lm()), the identities of its
# scalings, the tests of its axes against a slow loop, and the triplot.

# The analysis from its definition: the response (centred, given the covariates) and
# the terms' columns on the covariates' residuals, the fitted values of lm() and their
# decomposition; the residuals' decomposition for the residual axes.
rda_by_hand <- function(Y, X, Z = NULL) {
  Y <- as.matrix(Y)
  n <- nrow(Y)
  W <- cbind(rep(1, n), Z)
  Yr <- unname(as.matrix(residuals(lm(Y ~ 0 + W))))
  Xr <- unname(as.matrix(residuals(lm(X ~ 0 + W))))
  fitted_values <- unname(as.matrix(fitted(lm(Yr ~ 0 + Xr))))
  s <- svd(fitted_values)
  K <- sum(s$d > 1e-9 * s$d[1L])
  U <- s$v[, seq_len(K), drop = FALSE]
  r <- svd(Yr - fitted_values)
  kept <- r$d > 1e-9 * s$d[1L]
  list(lambda = s$d[seq_len(K)]^2 / (n - 1), U = U, sites = Yr %*% U, constraints = fitted_values %*% U,
       mu = r$d[kept]^2 / (n - 1), U2 = r$v[, kept, drop = FALSE], residual_sites = (Yr - fitted_values) %*% r$v[, kept],
       fitted = fitted_values, Yr = Yr, Xr = Xr, total = sum(Yr^2) / (n - 1), n = n)
}

# Columns of `mine` against those of `theirs`, each up to its sign: the signs `turn`
# when given (those of another kind of scores, for one orientation of each axis), else
# each column's own.
expect_columns <- function(mine, theirs, tolerance = 1e-8, info = NULL, turn = NULL) {
  mine <- unname(as.matrix(mine))
  theirs <- unname(as.matrix(theirs))
  expect_identical(dim(mine), dim(theirs), info = info)
  if (is.null(turn)) turn <- axis_turns(mine, theirs)
  expect_equal(mine, theirs * rep(turn, each = nrow(theirs)), tolerance = tolerance, info = info)
}

axis_turns <- function(mine, theirs) {
  turn <- sign(colSums(unname(as.matrix(mine)) * unname(as.matrix(theirs))))
  ifelse(turn == 0, 1, turn)
}

community_case <- function(seed = 501, n = 36, p = 8) {
  set.seed(seed)
  env <- data.frame(depth = runif(n, 1, 10), slope = rnorm(n), habitat = factor(rep(c("pool", "riffle", "run"), length.out = n)),
                    season = rnorm(n))
  loadings <- matrix(rnorm(3 * p), 3, p)
  effect <- cbind(scale(env$depth), env$slope, c(pool = -1, riffle = 1, run = 0.2)[as.character(env$habitat)])
  Y <- exp(effect %*% loadings / 2 + matrix(rnorm(n * p, sd = 0.5), n, p) + 0.3 * env$season)
  colnames(Y) <- paste0("sp", seq_len(p))
  env$Y <- sqrt(Y / rowSums(Y))
  env
}

# The selection of the community case, made in the caller's frame (where the methods
# find its data again); the covariates go into the call as they are.
select_community <- function(d, covariates = NULL, envir = parent.frame()) {
  set.seed(502)
  eval(bquote(forwardsel(Y ~ depth + slope + habitat, data = d, covariates = .(covariates), nperm = 19, alpha = 1,
                         adjR2thresh = Inf, verbose = FALSE)), envir)
}

test_that("the axes, eigenvalues and scores are those of the decomposition of the fitted values, in every scaling", {
  cases <- list(plain = list(covariates = NULL), partial = list(covariates = ~ season))
  for (name in names(cases)) {
    d <- community_case()
    sel <- select_community(d, covariates = cases[[name]]$covariates)
    expect_identical(nrow(sel), 3L)
    X <- model.matrix(~ depth + slope + habitat, d)[, -1]
    X <- X[, unlist(lapply(sel$variable, function(v) grep(v, colnames(X), fixed = TRUE)))]
    Z <- if (name == "partial") cbind(d$season)
    hand <- rda_by_hand(d$Y, X, Z)
    K <- length(hand$lambda)
    expect_identical(K, 4L)  # the rank of the four columns of the terms
    for (scaling in 1:3) {
      ord <- ordination(sel, scaling = scaling)
      expect_s3_class(ord, "varsift_ordination")
      values <- ord$values
      expect_identical(values$axis, c(paste0("RDA", 1:K), paste0("PC", seq_along(hand$mu))), info = name)
      expect_equal(values$eigenvalue, c(hand$lambda, hand$mu), tolerance = 1e-9, info = name)
      expect_equal(values$proportion, values$eigenvalue / hand$total, tolerance = 1e-12)
      expect_equal(values$cumulative, cumsum(values$proportion), tolerance = 1e-12)
      # The constrained axes explain what the selection explained.
      expect_equal(sum(values$proportion[1:K]), tail(sel$R2cum, 1), tolerance = 1e-9, info = name)
      a <- c(0, 1 / 2, 1 / 4)[scaling]
      L <- c(hand$lambda, hand$mu)
      info <- paste(name, "scaling", scaling)
      species <- cbind(hand$U, hand$U2) * rep(L^a, each = ncol(d$Y))
      turn <- axis_turns(ord$species, species)
      expect_columns(ord$species, species, info = info, turn = turn)
      expect_columns(ord$sites, cbind(hand$sites, hand$residual_sites) * rep(L^-a, each = hand$n), info = info, turn = turn)
      expect_columns(ord$constraints, hand$constraints * rep(hand$lambda^-a, each = hand$n), info = info, turn = turn[1:K])
      numeric_columns <- c("depth", "slope")
      r <- cor(hand$Xr[, match(numeric_columns, colnames(X))], hand$constraints)
      expect_columns(ord$biplot[numeric_columns, 1:K], r * rep((hand$lambda / hand$total)^(1 / 2 - a), each = 2),
                     info = info, turn = turn[1:K])
      expect_true(all(ord$biplot[, -(1:K)] == 0))
      sites <- ord$sites
      expect_equal(ord$centroids, rowsum(sites, d$habitat) / as.vector(table(d$habitat)), tolerance = 1e-12,
                   ignore_attr = TRUE)
      expect_identical(rownames(ord$centroids), paste0("habitat", levels(d$habitat)))
      # The biplot of sites and response columns is the same in every scaling: on the
      # constrained axes it gives the response projected on them.
      expect_equal(unname(ord$sites[, 1:K] %*% t(ord$species[, 1:K])), hand$Yr %*% hand$U %*% t(hand$U),
                   tolerance = 1e-9, info = info)
    }
  }
})

test_that("scaling 1 keeps the distances among fitted values; scaling 2 the correlations among them", {
  d <- community_case(503)
  sel <- select_community(d)
  hand <- rda_by_hand(d$Y, model.matrix(~ depth + slope + habitat, d)[, -1])
  one <- ordination(sel, scaling = 1)
  expect_equal(as.vector(dist(one$constraints)), as.vector(dist(hand$fitted)), tolerance = 1e-9)
  # On the first two axes the distances are approximated: never longer.
  expect_true(all(dist(one$constraints[, 1:2]) <= dist(hand$fitted) * (1 + 1e-12)))
  two <- ordination(sel, scaling = 2)
  K <- ncol(two$constraints)
  species <- two$species[, 1:K]
  cosines <- tcrossprod(species) / sqrt(outer(rowSums(species^2), rowSums(species^2)))
  expect_equal(unname(cosines), unname(cor(hand$fitted)), tolerance = 1e-9)
  expect_equal(unname(tcrossprod(species)), unname(cov(hand$fitted)), tolerance = 1e-9)
  # Sites in scaling 2 have unit variance on each constrained axis, by their fitted scores.
  expect_equal(unname(apply(two$constraints, 2L, var)), rep(1, K), tolerance = 1e-10)
})

test_that("a dissimilarity response is analysed as its principal coordinates, without response columns", {
  d <- community_case(504)
  table <- select_community(d)
  D <- dist(d$Y)
  set.seed(502)
  distances <- forwardsel(D ~ depth + slope + habitat, data = d, nperm = 19, alpha = 1, adjR2thresh = Inf, verbose = FALSE)
  expect_identical(distances$variable, table$variable)
  from_table <- ordination(table)
  from_distances <- ordination(distances)
  K <- nrow(from_table$biplot) + 2L
  expect_equal(from_distances$values$eigenvalue, from_table$values$eigenvalue[seq_len(nrow(from_distances$values))],
               tolerance = 1e-8)
  expect_null(from_distances$species)
  turn <- axis_turns(from_distances$sites[, 1:K], from_table$sites[, 1:K])
  expect_columns(from_distances$sites[, 1:K], from_table$sites[, 1:K], tolerance = 1e-7, turn = turn)
  expect_columns(from_distances$biplot[, 1:K], from_table$biplot[, 1:K], tolerance = 1e-7, turn = turn)
  expect_columns(from_distances$centroids[, 1:K], from_table$centroids[, 1:K], tolerance = 1e-7, turn = turn)
  expect_identical(from_distances$response, "dissimilarity")
})

test_that("each constrained axis is tested given the ones before it, as a slow loop over the same row orders tests it", {
  d <- community_case(505, n = 30, p = 5)
  sel <- select_community(d, covariates = ~ season)
  X <- model.matrix(~ depth + slope + habitat, d)[, -1]
  Z <- cbind(1, d$season)
  n <- nrow(d)
  set.seed(506)
  orders <- t(vapply(1:39, function(i) sample.int(n), integer(n)))
  ord <- ordination(sel, test = TRUE, permutations = orders)
  tests <- ord$tests
  K <- nrow(tests)
  expect_identical(tests$axis, paste0("RDA", seq_len(K)))
  hand <- rda_by_hand(d$Y, X, Z[, -1])
  Y <- as.matrix(d$Y)
  df_residual <- n - qr(cbind(Z, X))$rank
  rss <- sum(residuals(lm(Y ~ 0 + Z + X))^2)
  largest_fitted <- function(Ystar, W) {
    Yw <- residuals(lm(Ystar ~ 0 + W))
    Xw <- residuals(lm(X ~ 0 + W))
    svd(fitted(lm(Yw ~ 0 + Xw)))$d[1L]^2
  }
  for (k in seq_len(K)) {
    W <- cbind(Z, hand$constraints[, seq_len(k - 1L)])
    observed <- largest_fitted(Y, W) / (rss / df_residual)
    expect_equal(tests$F[k], observed, tolerance = 1e-8, info = k)
    expect_equal(tests$F[k], hand$lambda[k] * (n - 1) / (rss / df_residual), tolerance = 1e-8, info = k)
    reduced <- lm(Y ~ 0 + W)
    permuted <- apply(orders, 1L, function(order) {
      Ystar <- fitted(reduced) + residuals(reduced)[order, ]
      largest_fitted(Ystar, W) / (sum(residuals(lm(Ystar ~ 0 + Z + X))^2) / df_residual)
    })
    expect_identical(tests$pvalue[k], (1 + sum(permuted >= observed - 1e-10 * observed)) / 40, info = k)
  }
  expect_true(tests$pvalue[1] <= 0.05)
  out <- capture.output(print(ord))
  expect_true(any(grepl("Tests of the constrained axes, each given the ones before it (The 39 row orders given", out,
                        fixed = TRUE)))
  # The selection's own design and count unless others are given.
  set.seed(507)
  expect_identical(attr(sel, "permutations")$nperm, ordination(sel, test = TRUE)$permutations$nperm)
})

test_that("print() and as.data.frame() of an ordination", {
  d <- community_case(508)
  sel <- select_community(d)
  ord <- ordination(sel)
  out <- capture.output(print(ord))
  expect_identical(out[1], "Redundancy analysis of 8 response columns on the selected terms, scaling 2 (correlations among response columns)")
  expect_true(any(startsWith(out, sprintf("Variance %s: constrained", format(sum(ord$values$eigenvalue), digits = 4)))))
  expect_true(any(grepl("RDA1", out)))
  expect_identical(tail(out, 1), "Scores: $sites (36), $constraints (36), $species (8), $biplot (2), $centroids (3)")
  frame <- as.data.frame(ord)
  expect_identical(nrow(frame), 36L + 36L + 8L + 2L + 3L)
  expect_identical(names(frame), c("score", "label", ord$values$axis))
  expect_equal(as.matrix(frame[frame$score == "sites", ord$values$axis]), ord$sites, ignore_attr = TRUE)
  expect_true(all(is.na(frame[frame$score == "constraints", "PC1"])))
  expect_identical(unique(as.data.frame(ord, scores = c("biplot", "centroids"))$score), c("biplot", "centroids"))
  expect_error(as.data.frame(ord, scores = "loadings"), "'scores' must name kinds of scores")
})

test_that("plot() draws the triplot with the axes' shares, and what it is asked to draw", {
  d <- community_case(509, p = 12)
  sel <- select_community(d)
  ord <- ordination(sel)
  labels_drawn <- function(...) {
    calls <- drawn(plot(ord, ...))
    unlist(lapply(drawn_calls(calls, "text"), function(call) call$args$labels))
  }
  everything <- labels_drawn()
  expect_true(all(c(rownames(ord$species), "depth", "slope", rownames(ord$centroids)) %in% everything))
  expect_false(any(rownames(ord$sites) %in% everything))
  best <- labels_drawn(best = 3, display = c("species", "biplot"))
  fit <- rowSums(ord$fit[, 1:2])
  expect_setequal(intersect(best, rownames(ord$species)), names(sort(fit, decreasing = TRUE))[1:3])
  expect_false(any(rownames(ord$centroids) %in% best))
  with_sites <- labels_drawn(labels = "sites", display = "sites", choices = c(1, 3))
  expect_true(all(rownames(ord$sites) %in% with_sites))
  # The axes are labelled with the share each explains.
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 700, height = 600)
  shown <- plot(ord, choices = c(2, 1))
  grDevices::dev.off()
  expect_gt(file.size(file), 5000)
  unlink(file)
  expect_identical(colnames(shown$points$sites$xy), c("RDA2", "RDA1"))
  cases <- list(
    list(quote(plot(ord, choices = c(1, 1))), "'choices' must be two different axis numbers from 1 to"),
    list(quote(plot(ord, display = "loadings")), "'display' must name what is drawn among"),
    list(quote(plot(ord, best = 0)), "'best' must be NULL or a whole number from 1"))
  for (case in cases) expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE)
})

test_that("the notes under the triplot stay inside the figure, on lines of their own where one is too narrow", {
  d <- community_case(509, p = 12)
  sel <- select_community(d)
  ord <- ordination(sel)
  for (width in c(7, 4)) {
    notes <- drawn_calls(drawn(plot(ord, best = 3), width = width, height = 4.5), "mtext")
    text <- vapply(notes, function(call) call$args$text, character(1))
    expect_true(any(grepl("the 3 of 12 response columns best fitted on these axes", text, fixed = TRUE)), info = width)
    grDevices::pdf(NULL, width = width, height = 4.5)
    widths <- graphics::strwidth(text, units = "inches", cex = 0.75)
    grDevices::dev.off()
    expect_true(all(widths <= width), info = width)
    # One line for each note at most, each under the one before.
    expect_identical(anyDuplicated(vapply(notes, function(call) call$args$line, numeric(1))), 0L, info = width)
  }
  expect_gt(length(text), 1L)
})

test_that("the triplot's labels keep clear of the arrows' heads", {
  # Twenty response columns, many of their arrows ending close together.
  d <- community_case(515, p = 20)
  sel <- select_community(d)
  ord <- ordination(sel)
  shown <- NULL
  calls <- drawn(shown <- plot(ord, display = c("species", "biplot")), width = 5, height = 5)
  heads <- rbind(shown$points$species$xy, shown$points$biplot$xy)
  texts <- Filter(function(call) all(call$args$labels %in% rownames(ord$species)), drawn_calls(calls, "text"))
  expect_length(texts, nrow(ord$species))
  # Each label's box in the plot's coordinates, from its place, its adjustment and its
  # size in inches.
  grDevices::pdf(NULL, width = 5, height = 5)
  boxes <- t(vapply(texts, function(call) {
    per_inch <- c(diff(call$usr[1:2]) / call$pin[1], diff(call$usr[3:4]) / call$pin[2])
    size <- c(graphics::strwidth(call$args$labels, units = "inches", cex = 0.75),
              graphics::strheight(call$args$labels, units = "inches", cex = 0.75)) * per_inch
    at <- c(call$args$x, call$args$y) - call$args$adj * size
    c(at[1], at[1] + size[1], at[2], at[2] + size[2])
  }, numeric(4)))
  grDevices::dev.off()
  covered <- vapply(seq_len(nrow(heads)), function(i) {
    any(heads[i, 1] > boxes[, 1] & heads[i, 1] < boxes[, 2] & heads[i, 2] > boxes[, 3] & heads[i, 2] < boxes[, 4])
  }, logical(1))
  expect_identical(rownames(heads)[covered], character())
})

test_that("ordination() checks its arguments", {
  d <- community_case(510)
  sel <- select_community(d)
  set.seed(511)
  empty <- forwardsel(Y ~ slope, data = d[1:10, ], nperm = 9, verbose = FALSE)
  cases <- list(
    list(quote(ordination(sel, scaling = 4)), "'scaling' must be 1 (distances among sites), 2 (correlations among response columns) or 3 (symmetric), not 4"),
    list(quote(ordination(sel, test = "yes")), "'test' must be TRUE or FALSE"),
    list(quote(ordination(sel, axes = 2)), "unused argument: axes"),
    list(quote(ordination(empty)), "'x' selected no variable: there is no constrained axis"),
    list(quote(ordination(lm(Y ~ depth, d))), "'x' must be a selection made by forwardsel()"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1L]]), error = function(e) e)
    expect_s3_class(err, "varsift_error")
    expect_true(grepl(case[[2L]], conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
  }
})
