# The main job on data shipped with R: a global test and a forward selection of the
# variables that explain fertility in 47 Swiss provinces around 1888 (datasets::swiss),
# with the library's progress lines, the result table and a plot written to a PNG.
# Usage: Rscript --vanilla tools/demo.R OUTPUT_DIRECTORY
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else file.path(getwd(), "build", "demo")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
suppressPackageStartupMessages(library(varsift))

Y <- swiss[, "Fertility", drop = FALSE]
X <- swiss[, c("Agriculture", "Examination", "Education", "Catholic", "Infant.Mortality")]

cat("== Global test of the model with all five variables\n")
set.seed(2008)
print(globaltest(Y, X, nperm = 999))

cat("\n== Forward selection (999 permutations per step, double stopping criterion)\n")
set.seed(2008)
selection <- forwardsel(Y, X, nperm = 999)
cat("\n")
print(selection)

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
