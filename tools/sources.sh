#!/usr/bin/env bash
# Prints the sources of the library, of the package's numerics, of its glue or of the
# whole package (numerics and glue), relative to the repository's root, as
# src/Makevars.common lists them: tools/sources.sh library|numerics|glue|package
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
listed() { sed -n "s/^$1 *= *//p" "$root/src/Makevars.common" | tr ' ' '\n' | sed '/^$/d; s|^|src/|'; }
case "${1:-}" in
  library) listed LIBRARY_SOURCES ;;
  numerics) listed NUMERICS_SOURCES ;;
  glue) listed GLUE_SOURCES ;;
  package) listed NUMERICS_SOURCES; listed GLUE_SOURCES ;;
  *) echo "usage: tools/sources.sh library|numerics|glue|package" >&2; exit 2 ;;
esac
