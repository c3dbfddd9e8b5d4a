# The main job on data shipped with R: a forward selection of the variables that
# explain fertility in 47 Swiss provinces around 1888 (datasets::swiss), which first
# runs the global test of the model with all five variables; the library's progress
# lines, the result table, the selected model refitted with lm(), a partial selection
# given two covariates, and a plot written to a PNG. The seeds are the README's.
# Usage: Rscript --vanilla tools/demo.R OUTPUT_DIRECTORY
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else file.path(getwd(), "build", "demo")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
suppressPackageStartupMessages(library(varsift))

# The examples of the README, with its seeds, so that the figures printed here are those
# printed there.
cat("== Forward selection (the global test first, 999 permutations per test, double stopping criterion)\n")
set.seed(1)
selection <- forwardsel(swiss$Fertility, swiss[, -1])
cat("\n")
print(selection)

cat("\n== The formula form, and the selected model refitted with lm()\n")
set.seed(1)
selection <- forwardsel(Fertility ~ ., data = swiss, verbose = FALSE)
print(formula(selection))
fit <- lm(formula(selection), data = swiss)
cat(sprintf("R squared %.4f (the selection's last R2cum %.4f)\n", summary(fit)$r.squared,
            tail(selection$R2cum, 1)))

cat("\n== Given education and religion: which of the other variables add to them?\n")
set.seed(2)
print(forwardsel(Fertility ~ Agriculture + Examination + Infant.Mortality, data = swiss,
                 covariates = ~ Education + Catholic, verbose = FALSE))

# png() needs a display or cairo; fall back to the cairo type, then to ghostscript.
png_file <- file.path(normalizePath(out_dir), "forwardsel-swiss.png")
open_png <- function(file) {
  if (capabilities("png")) {
    grDevices::png(file, width = 900, height = 650, res = 110)
  } else if (capabilities("cairo")) {
    grDevices::png(file, width = 900, height = 650, res = 110, type = "cairo")
  } else {
    grDevices::bitmap(file, type = "png16m", width = 900 / 110, height = 650 / 110, res = 110)
  }
}
open_png(png_file)
plot(selection, main = "Forward selection: fertility in Swiss provinces (swiss)")
invisible(grDevices::dev.off())
cat("\nPlot written to", png_file, "\n")
