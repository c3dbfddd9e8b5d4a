#!/usr/bin/env bash
# Prints the sources of the library or of the package's glue, relative to the
# repository's root, as src/Makevars.common lists them: tools/sources.sh library|package
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
  library) list=LIBRARY_SOURCES ;;
  package) list=PACKAGE_SOURCES ;;
  *) echo "usage: tools/sources.sh library|package" >&2; exit 2 ;;
esac
sed -n "s/^$list *= *//p" "$root/src/Makevars.common" | tr ' ' '\n' | sed '/^$/d; s|^|src/|'
