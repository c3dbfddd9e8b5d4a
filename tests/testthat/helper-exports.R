# The names a shared object exports, read the way the tools of its own platform read
# them (the export tests use this, and so do the build's scripts, through
# tools/exports.R):
#   ELF (Linux and the BSDs)  nm -D --defined-only: the dynamic symbols it defines;
#   Mach-O (macOS)            nm -gU: the external symbols it defines, less the
#                             underscore that Mach-O puts before every C name;
#   PE (Windows)              objdump -p: the names in its export table.
# NULL when the reader of its format is not installed. `nm` and `objdump` name the tools
# (a cross toolchain's, or LLVM's llvm-nm, which reads every format).

binary_format <- function(path) {
  magic <- readBin(path, "raw", 4L)
  is <- function(...) length(magic) == 4L && identical(magic, as.raw(c(...)))
  if (is(0x7f, 0x45, 0x4c, 0x46)) return("ELF")
  if (length(magic) >= 2L && identical(magic[1:2], charToRaw("MZ"))) return("PE")
  # 64-bit and 32-bit Mach-O (little-endian, as every Mac since 2006 writes them), and a
  # universal file of several architectures.
  if (is(0xcf, 0xfa, 0xed, 0xfe) || is(0xce, 0xfa, 0xed, 0xfe) || is(0xca, 0xfe, 0xba, 0xbe)) return("Mach-O")
  NA_character_
}

exported_names_of <- function(path, nm = Sys.which("nm"), objdump = Sys.which("objdump")) {
  format <- binary_format(path)
  if (is.na(format)) stop("not a shared object or object file of a known format: ", path)
  reader <- if (format == "PE") objdump else nm
  if (!nzchar(reader)) return(NULL)
  args <- switch(format, ELF = c("-D", "--defined-only"), "Mach-O" = "-gU", PE = "-p")
  out <- system2(reader, c(args, shQuote(path)), stdout = TRUE)
  if (format == "PE") return(export_table_names(out))
  # "address type name" lines; a universal file adds a header line per architecture.
  names <- sub("^[0-9a-fA-F]+ [A-Za-z] ", "", grep("^[0-9a-fA-F]+ [A-Za-z] ", out, value = TRUE))
  if (format == "Mach-O") names <- sub("^_", "", names)
  unique(names)
}

# The names under objdump's "[Ordinal/Name Pointer] Table", the last word of each line
# ("[   0] name"), up to the blank line that ends it.
export_table_names <- function(lines) {
  start <- grep("[Ordinal/Name Pointer] Table", lines, fixed = TRUE)
  if (!length(start)) return(character())
  rest <- lines[-seq_len(start[1])]
  end <- which(!nzchar(trimws(rest)))
  rest <- rest[seq_len(if (length(end)) end[1] - 1L else length(rest))]
  sub("^.*\\s", "", trimws(rest))
}
