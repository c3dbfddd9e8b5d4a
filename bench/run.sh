#!/usr/bin/env bash
# make bench: the permutation loops beside this core's roofs; whole selections beside
# version 0.2.0 and a plain-R peer, on one thread and on all, with what the filters left
# to the reference; thread scaling and what bounds it; globaltest() beside a plain-R
# loop; small calls; restricted designs; the wrapper's own cost; peak memory by thread
# count; every output, R's heap and partition()'s time beside 0.4.0; eigenmaps() beside
# R's eigen() on the same matrix; how soon an interrupt ends the long phases of a call,
# and that no thread of it is left; wide responses beside the version before, over this
# machine's multiply-add roofs; the cases of the work on speed beside the version before
# it, with their arithmetic minimum.
#   bash bench/run.sh [quick]      quick: fewer rounds and permutations, to try it out
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/bench"
mkdir -p "$out"
mode=${1:-full}
quick=$([ "$mode" = quick ] && echo quick || true)
export R_LIBS="$root/build/rlib:$root/build/rdeps${R_LIBS:+:$R_LIBS}"
r_include=$(Rscript --vanilla -e "cat(R.home('include'))")
cores=$(Rscript --vanilla -e 'suppressPackageStartupMessages(library(varsift)); cat(varsift:::thread_count(NULL))')

echo "== machine: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1), $(nproc) cores, $cores usable;" \
  "$(g++ --version | head -n 1); $(R --version | head -n 1)"

# Version 0.2.0, built from git as a shared object of its own name, so that one R process
# can call both libraries side by side.
previous=$(bash tools/build-release.sh "${RELEASE_0_2_0:-c6b14ec}" varsift_020 build/release-0.2.0) ||
  { echo "bench: version 0.2.0 did not build"; exit 1; }
echo "== previous version: 0.2.0, $(git log -1 --format='%h %s' "${RELEASE_0_2_0:-c6b14ec}" | cut -c1-80)"
# Version 0.3.0 likewise: the layout and the build changed since, and no output may.
release=$(bash tools/build-release.sh "${RELEASE_0_3_0:-3cc8980}" varsift_030 build/release-0.3.0) ||
  { echo "bench: version 0.3.0 did not build"; exit 1; }
echo "== last release: 0.3.0, $(git log -1 --format='%h %s' "${RELEASE_0_3_0:-3cc8980}" | cut -c1-80)"

# The loop driver compiles the library's sources with the package's floating-point
# contract (no contraction into fused multiply-adds) and without -march: the kernels
# pick their vector width at run time, as in the package.
library_sources=$(bash tools/sources.sh library | tr '\n' ' ')
for driver in loop selection_case; do
  # shellcheck disable=SC2086
  g++ -std=c++17 -O2 -ffp-contract=off -pthread -I src/library -I "$r_include" $library_sources \
    bench/stand_ins.cpp "bench/$driver.cpp" -llapack -lblas -o "$out/$driver"
done
rounds=5
[ "$mode" = quick ] && rounds=3
echo
echo "== the permutation loops on one core: the reference's, and the filter's that decides most permutations"
VARSIFT_THREADS=1 "$out/loop" 1000 50 1 2 5 10 --rounds "$rounds"
VARSIFT_THREADS=1 "$out/loop" 5000 300 1 2 5 10 --rounds "$rounds"

echo
Rscript --vanilla bench/selection.R "$previous" "$out/selection_case" "$release" $quick

# forwardsel() itself, as users call it, beside the 0.3.0 package installed from git.
release_library=$(bash tools/install-release.sh "${RELEASE_0_3_0:-3cc8980}" build/release-0.3.0-package) ||
  { echo "bench: the 0.3.0 package did not install"; exit 1; }
Rscript --vanilla bench/defaults.R "$root/build/rlib" "$release_library" $quick
# Where the calling thread's time goes in those calls.
Rscript --vanilla bench/phases.R $quick
# The steps, small calls and large n beside the version before this round of speed work
# (BEFORE_SPEED_V, installed from git): the default thread count, one thread, and both on
# two cores.
before_speed=$(bash tools/install-release.sh "${BEFORE_SPEED_V:-809b89e}" build/before-speed) ||
  { echo "bench: the version before the work on speed did not install"; exit 1; }
steps_alternations=$([ "$mode" = quick ] && echo 1 || echo 3)
for threads in 0 1; do
  Rscript --vanilla bench/steps.R "$root/build/rlib" "$before_speed" "$threads" "$steps_alternations"
  taskset -c 0,1 Rscript --vanilla bench/steps.R "$root/build/rlib" "$before_speed" "$threads" "$steps_alternations"
done

# Each count in a fresh process, so that memory freed by earlier work does not hide
# what the call needs; a fixed mmap threshold keeps glibc from holding freed blocks.
echo
echo "== peak memory of case C (n=5000 m=1000 p=300 nperm=99 K=10) by thread count"
printf '%8s %16s %22s\n' threads "added MB" "x the input tables"
for threads in $(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -n | uniq); do
  MALLOC_MMAP_THRESHOLD_=131072 Rscript --vanilla bench/selection.R memory "$threads" $quick |
    awk '{ printf "%8d %16.1f %22.2f\n", $1, $2, $2 / $3 }'
done
echo; Rscript --vanilla bench/stability.R $quick
echo; Rscript --vanilla bench/partition.R $quick
# Every output beside 0.4.0, which transposed the tables in R and prepared them again
# for each test of partition(); R's heap and partition()'s time beside it.
before_one_copy=$(bash tools/install-release.sh "${RELEASE_0_4_0:-3b50a9f}" build/release-0.4.0-package) ||
  { echo "bench: the 0.4.0 package did not install"; exit 1; }
echo; Rscript --vanilla bench/structure.R "$root/build/rlib" "$before_one_copy" $quick
# eigenmaps() beside eigen() and beside the version before the work on speed; then the
# cases of that work beside it, with each case's arithmetic minimum over the roofs of
# this machine measured in the same run.
echo; Rscript --vanilla bench/eigenmaps.R "$root/build/rlib" "$before_speed" $quick
g++ -O2 -pthread bench/roofs.cpp -o "$out/roofs"
echo; Rscript --vanilla bench/speed.R "$root/build/rlib" "$before_speed" "$out/roofs" $quick
echo; Rscript --vanilla bench/interrupts.R $quick
# Wide responses (cases P and W, and p = n - 1 against p = n) beside the version before
# the narrowing by a pivoted Cholesky factor, over the multiply-add roofs of this machine
# on one thread, on two cores and on all.
roof_one=$("$out/roofs" 1 | awk '$1 == "fma1" { print $2; exit }')
roof_two=$(taskset -c 0,1 "$out/roofs" 2 | awk '$1 == "fma2" { print $2; exit }')
roof_all=$("$out/roofs" "$cores" | awk -v f="fma$cores" '$1 == f { print $2; exit }')
echo; Rscript --vanilla bench/wide.R "$root/build/rlib" "$before_speed" "$roof_one" "$roof_two" "$roof_all" $quick
