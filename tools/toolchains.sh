#!/usr/bin/env bash
# Builds the package a second time with clang++ and lld (build/rlib-clang) beside the
# gcc build in build/rlib, and checks both: each shared object exports what its .def
# file names and nothing else (varsift: the library's eighteen functions; rvarsift: its
# init function beside the copy of the library it links), the clang object was compiled
# by clang and linked by lld, and the two builds give identical doubles on
# tools/toolchain-results.R. Then runs the R tests against the clang build.
# Writes "passed failed" of the checks to $1 and of the clang build's R tests to $2.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
checks_file=$1 testthat_file=$2
passed=0 failed=0
verdict() {  # ok-status description
  if [ "$1" = 0 ]; then passed=$((passed + 1)); echo "  ok      $2"; else failed=$((failed + 1)); echo "  FAILED  $2"; fi
}
finish() { echo "$passed $failed" >"$checks_file"; exit 0; }
: >"$testthat_file"

tools/ensure-deps.sh deb:clang deb:lld || { echo "could not install clang and lld"; failed=1; finish; }

mkdir -p build/clang build/rlib-clang
# R's compiler and linker for C++17, replaced for this build only.
cat >build/clang/Makevars <<'MK'
CXX17 = clang++
CXX17STD = -std=gnu++17
CXX17FLAGS = -g -O2
CXX17PICFLAGS = -fpic
LDFLAGS = -fuse-ld=lld
MK
echo "== installing the package built with clang++ and lld into build/rlib-clang"
if ! R_MAKEVARS_USER="$root/build/clang/Makevars" R CMD INSTALL --preclean --no-multiarch \
     --library=build/rlib-clang . >build/clang/install.log 2>&1; then
  tail -n 30 build/clang/install.log; verdict 1 "the clang build installs"; finish
fi
verdict 0 "the clang build installs"

# The names a .def file exports.
def_names() { sed -n '/^EXPORTS/,$p' "src/$1" | sed '1d; s/^ *//; /^$/d' | sort; }
library_names=$(def_names varsift-win.def)
package_names=$( (def_names rvarsift-win.def; echo "$library_names") | sort)
exported() { nm -D --defined-only "$1" | awk '{print $3}' | sort; }
for build in rlib rlib-clang; do
  libs=build/$build/varsift/libs
  [ "$(exported "$libs/varsift.so")" = "$library_names" ]
  verdict $? "$build: varsift.so exports exactly the $(echo "$library_names" | wc -l) functions of the library"
  [ "$(exported "$libs/rvarsift.so")" = "$package_names" ]
  verdict $? "$build: rvarsift.so exports its init function and the library's functions, nothing else"
done
comment=$(readelf -p .comment build/rlib-clang/varsift/libs/varsift.so 2>/dev/null)
grep -q "clang" <<<"$comment" && grep -q "LLD" <<<"$comment"
verdict $? "the clang build was compiled by clang and linked by lld"

echo "== the doubles of both builds"
R_LIBS="$root/build/rlib:$root/build/rdeps" Rscript --vanilla tools/toolchain-results.R build/clang/gcc.rds &&
  R_LIBS="$root/build/rlib-clang:$root/build/rdeps" Rscript --vanilla tools/toolchain-results.R build/clang/clang.rds
verdict $? "both builds run the toolchain cases"
Rscript --vanilla -e 'a <- readRDS("build/clang/gcc.rds"); b <- readRDS("build/clang/clang.rds")
  same <- mapply(identical, a, b[names(a)]); if (!all(same)) cat("  differ:", names(a)[!same], "\n")
  quit(status = if (all(same) && identical(names(a), names(b))) 0 else 1)'
verdict $? "gcc and clang builds give identical doubles"

echo "== R tests (testthat) against the clang build"
R_LIBS="$root/build/rlib-clang:$root/build/rdeps${R_LIBS:+:$R_LIBS}" Rscript --vanilla tools/run-testthat.R \
  "$testthat_file" >build/clang/testthat.log 2>&1
tail -n 5 build/clang/testthat.log
finish
