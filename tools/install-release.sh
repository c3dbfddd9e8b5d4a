#!/usr/bin/env bash
# Installs the R package of an earlier release from git into a library of its own, so
# that the benchmarks can run its forwardsel() beside this version's (both packages are
# named varsift: each side runs in processes of its own).
#   tools/install-release.sh COMMIT DIRECTORY
# prints the path of the library (DIRECTORY/lib), or nothing (and exits 1) when the
# commit is not in this clone or does not install.
set -uo pipefail
commit=$1 dir=$2
cd "$(dirname "$0")/.."
git rev-parse --verify -q "$commit^{commit}" >/dev/null || { echo "install-release: $commit is not in this clone" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ ! -f "$dir/lib/varsift/DESCRIPTION" ]; then
  rm -rf "$dir/source" "$dir/lib" && mkdir -p "$dir/source" "$dir/lib"
  git archive "$commit" | tar -x -C "$dir/source"
  R CMD INSTALL --no-test-load -l "$dir/lib" "$dir/source" >"$dir/install.log" 2>&1 ||
    { echo "install-release: $commit did not install, see $dir/install.log" >&2; exit 1; }
fi
echo "$dir/lib"
