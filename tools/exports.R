# Prints the names a shared object exports, one a line, read as its platform reads them
# (tests/testthat/helper-exports.R, which the export tests use too). Prints nothing and
# fails when no reader of its format is installed.
# Usage: Rscript tools/exports.R FILE [NM [OBJDUMP]]
args <- commandArgs(TRUE)
here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(here), "..", "tests", "testthat", "helper-exports.R"))
tool <- function(i, name) if (length(args) >= i && nzchar(args[i])) args[i] else Sys.which(name)
names <- exported_names_of(args[1], nm = tool(2, "nm"), objdump = tool(3, "objdump"))
if (is.null(names)) quit(status = 1)
writeLines(sort(names))
