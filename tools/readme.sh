#!/usr/bin/env bash
# README.md is knitted from README.Rmd with the package installed in build/rlib, so that
# every output it shows is what the code prints.
#   tools/readme.sh          writes README.md
#   tools/readme.sh --check  fails, with the difference, when README.md is not what
#                            README.Rmd knits to
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=build/readme
rm -rf "$work" && mkdir -p "$work"
cp README.Rmd "$work/README.Rmd"
# In a folder of its own, so that nothing the chunks write lands in the repository.
(cd "$work" && R_LIBS="$root/build/rlib:$root/build/rdeps${R_LIBS:+:$R_LIBS}" \
  Rscript --vanilla -e 'knitr::knit("README.Rmd", "README.md", quiet = TRUE, envir = globalenv())' >knit.log 2>&1) ||
  { cat "$work/knit.log"; echo "readme: README.Rmd does not knit"; exit 1; }
if [ "${1:-}" = "--check" ]; then
  if diff -u README.md "$work/README.md" >"$work/README.diff"; then
    echo "readme: README.md is what README.Rmd knits to"
  else
    head -n 60 "$work/README.diff"
    echo "readme: README.md is not what README.Rmd knits to: run make readme"
    exit 1
  fi
else
  cp "$work/README.md" README.md
  echo "readme: README.md knitted from README.Rmd"
fi
