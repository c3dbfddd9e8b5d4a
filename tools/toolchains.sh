#!/usr/bin/env bash
# Builds the package again beside the gcc build in build/rlib, each build in a library
# of its own, and checks it against that one:
#   clang     clang++ and lld (build/rlib-clang): compiled by clang and linked by lld;
#   portable  gcc with every x86 path switched off (VARSIFT_NO_X86, build/rlib-portable):
#             the code that processors other than x86 run, with no AVX, FMA or pause
#             instruction in its shared objects (the gcc build has them).
# For each: its shared objects export what the .def files name and nothing else
# (varsift: the library's eighteen functions; rvarsift: its init function), read as the
# platform reads them (tools/exports.R); its doubles on tools/toolchain-results.R are
# identical to the gcc build's (on this machine its AVX-512 code where the processor has
# it); and the R tests pass against it.
# Writes "passed failed" of the checks to $1, and of the R tests of the clang and the
# portable builds to $2 and $3.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
checks_file=$1 clang_tests_file=$2 portable_tests_file=$3
source tools/build-common.sh
finish() { tally_into "$checks_file"; exit 0; }
: >"$clang_tests_file"; : >"$portable_tests_file"

tools/ensure-deps.sh deb:clang deb:lld || { echo "could not install clang and lld"; failed=1; finish; }

work=build/toolchains
mkdir -p $work/clang $work/portable
# R's compiler and linker for C++17, replaced for the clang build only.
cat >$work/clang/Makevars <<'MK'
CXX17 = clang++
CXX17STD = -std=gnu++17
CXX17FLAGS = -g -O2
CXX17PICFLAGS = -fpic
LDFLAGS = -fuse-ld=lld
MK
# R's own compiler and flags, with the x86 code left out.
cat >$work/portable/Makevars <<'MK'
CPPFLAGS += -DVARSIFT_NO_X86
MK

# The x86 code's own instructions in a shared object: those that use AVX registers, fused
# multiply-adds, and the pause of a waiting thread.
avx_count() { objdump -d --no-show-raw-insn "$1" | grep -cP '%[yz]mm[0-9]|\tvfn?m(add|sub)|\tpause' ; }

echo "== the gcc build's doubles"
R_LIBS="$root/build/rlib:$root/build/rdeps" Rscript --vanilla tools/toolchain-results.R $work/gcc.rds
verdict $? "the gcc build runs the toolchain cases"

for build in clang portable; do
  lib=build/rlib-$build
  mkdir -p $lib
  echo "== installing the $build build into $lib"
  if ! MAKEFLAGS=-j$jobs R_MAKEVARS_USER="$root/$work/$build/Makevars" R CMD INSTALL --preclean --no-multiarch \
       --library=$lib . >$work/$build/install.log 2>&1; then
    tail -n 30 $work/$build/install.log; verdict 1 "the $build build installs"; continue
  fi
  verdict 0 "the $build build installs"
  libs=$lib/varsift/libs
  exports_match "$libs/varsift.so" "$library_names"
  verdict $? "$build: varsift.so exports exactly the $(echo "$library_names" | wc -l) functions of the library"
  exports_match "$libs/rvarsift.so" "$package_names"
  verdict $? "$build: rvarsift.so exports its init function and nothing else"
  case $build in
    clang)
      comment=$(readelf -p .comment $libs/varsift.so 2>/dev/null)
      grep -q "clang" <<<"$comment" && grep -q "LLD" <<<"$comment"
      verdict $? "the clang build was compiled by clang and linked by lld" ;;
    portable)
      for object in varsift rvarsift; do
        normal=$(avx_count build/rlib/varsift/libs/$object.so) portable=$(avx_count $libs/$object.so)
        echo "  AVX, FMA and pause instructions in $object.so: $normal in the gcc build, $portable in the portable one"
        [ "$normal" -gt 0 ] && [ "$portable" = 0 ]
        verdict $? "portable: $object.so has no AVX, FMA or pause instruction"
      done ;;
  esac

  R_LIBS="$root/$lib:$root/build/rdeps" Rscript --vanilla tools/toolchain-results.R $work/$build.rds
  verdict $? "the $build build runs the toolchain cases"
  Rscript --vanilla -e 'a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
    same <- mapply(identical, a, b[names(a)]); if (!all(same)) cat("  differ:", names(a)[!same], "\n")
    quit(status = if (all(same) && identical(names(a), names(b))) 0 else 1)' $work/gcc.rds $work/$build.rds
  verdict $? "the gcc and $build builds give identical doubles"

  echo "== R tests (testthat) against the $build build"
  tests_file=$clang_tests_file; [ $build = portable ] && tests_file=$portable_tests_file
  R_LIBS="$root/$lib:$root/build/rdeps${R_LIBS:+:$R_LIBS}" Rscript --vanilla tools/run-testthat.R \
    "$tests_file" >$work/$build/testthat.log 2>&1
  tail -n 5 $work/$build/testthat.log
done
finish
