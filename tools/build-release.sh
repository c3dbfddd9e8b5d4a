#!/usr/bin/env bash
# Builds the library of an earlier release from git, as a shared object of its own name,
# so that one R process can call it beside this version (make bench, make validity).
#   tools/build-release.sh COMMIT NAME DIRECTORY
# prints the path of DIRECTORY/src/NAME.so, or nothing (and exits 1) when the commit is
# not in this clone or does not build.
set -uo pipefail
commit=$1 name=$2 dir=$3
cd "$(dirname "$0")/.."
git rev-parse --verify -q "$commit^{commit}" >/dev/null || { echo "build-release: $commit is not in this clone" >&2; exit 1; }
dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
so="$dir/src/$name.so"
if [ ! -f "$so" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  git archive "$commit" src | tar -x -C "$dir"
  (cd "$dir/src" && R CMD SHLIB -o "$name.so" ./*.cpp >"$dir/build.log" 2>&1) ||
    { echo "build-release: $commit did not build, see $dir/build.log" >&2; exit 1; }
fi
echo "$so"
