# The settings' defaults live in one table, which the settings functions read; the
# formals of the functions users call write them out again for args(), and the help's
# usage once more. All three must say the same.

# The calls of the installed help's \usage sections, by the name of the function each
# shows (a method as generic.class), each as its formals: an argument without a default
# as the empty symbol.
help_usage <- function() {
  text_of <- function(x) {
    tag <- attr(x, "Rd_tag")
    if (identical(tag, "\\method")) return(sprintf("`%s.%s`", text_of(x[[1L]]), text_of(x[[2L]])))
    if (is.list(x)) return(paste(vapply(x, text_of, ""), collapse = ""))
    as.character(x)
  }
  usage <- list()
  for (rd in tools::Rd_db("varsift")) {
    for (section in Filter(function(x) identical(attr(x, "Rd_tag"), "\\usage"), rd)) {
      for (call in as.list(parse(text = text_of(section), keep.source = FALSE))) {
        args <- as.list(call)[-1L]
        labels <- if (is.null(names(args))) character(length(args)) else names(args)
        plain <- labels == ""
        labels[plain] <- vapply(args[plain], as.character, "")
        args[plain] <- list(quote(expr = ))
        names(args) <- labels
        usage[[as.character(call[[1L]])]] <- args
      }
    }
  }
  usage
}

test_that("the formals and the help's usage show the defaults of the settings' table", {
  defaults <- varsift:::setting_defaults
  usage <- help_usage()
  ns <- asNamespace("varsift")
  # Each function that takes settings, with the settings it takes as arguments.
  takers <- list(forwardsel.default = varsift:::selection_argument_names,
                 globaltest.default = varsift:::test_argument_names,
                 partition = varsift:::partition_setting_names,
                 forwardsel.formula = character(), globaltest.formula = character(),
                 anova.varsift_selection = c("permutations", "nperm"))
  for (name in names(takers)) {
    formals_of <- as.list(formals(get(name, envir = ns)))
    expect_identical(usage[[name]], formals_of, info = name)
    expect_true(all(takers[[name]] %in% names(formals_of)), info = name)
    for (arg in intersect(names(formals_of), names(defaults))) {
      expect_identical(formals_of[[arg]], defaults[[arg]], info = paste(name, arg))
    }
  }
  # Every default of the table is shown by a function that takes it.
  expect_setequal(names(defaults), unlist(takers, use.names = FALSE))
})

# A default that the table changes reaches every form of the call: the table form, the
# formula form and a selection's call made again all take it from there.
test_that("the settings functions take what a call does not give from the table", {
  set.seed(3)
  d <- data.frame(y = rnorm(25), a = rnorm(25), b = rnorm(25))
  ns <- asNamespace("varsift")
  original <- ns$setting_defaults
  on.exit({
    unlockBinding("setting_defaults", ns)
    assign("setting_defaults", original, envir = ns)
    lockBinding("setting_defaults", ns)
  })
  changed <- original
  changed$nperm <- 19
  changed$alpha <- 1
  changed$R2more <- 0
  unlockBinding("setting_defaults", ns)
  assign("setting_defaults", changed, envir = ns)
  lockBinding("setting_defaults", ns)
  selections <- list(table = forwardsel(d$y, d[, c("a", "b")], verbose = FALSE),
                     formula = forwardsel(y ~ a + b, data = d, verbose = FALSE))
  for (form in names(selections)) {
    parameters <- attr(selections[[form]], "parameters")
    expect_equal(parameters$nperm, 19, info = form)
    expect_equal(parameters$alpha, 1, info = form)
  }
  again <- varsift:::selection_inputs(selections$formula, NULL, environment())$settings
  expect_equal(c(again$nperm, again$alpha), c(19, 1))
  expect_equal(globaltest(d$y, d[, c("a", "b")])$nperm, 19)
  expect_equal(partition(d$y, a = d$a, b = d$b)$nperm, 19)
})
