#!/usr/bin/env bash
# make bench: the permutation loop beside this core's roof and divider; whole
# selections beside the previous version and a plain-R peer, on one thread and on all;
# the thread-scaling curve; globaltest() beside a plain-R loop; the wrapper's own cost;
# peak memory by thread count.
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

# The version before the multi-core work, built from git as a shared object of its own
# name, so that one R process can call both libraries side by side.
previous=$(git rev-parse --verify -q "v0.1.0^{commit}" || echo 660b750)
rm -rf "$out/previous" && mkdir -p "$out/previous"
git archive "$previous" src | tar -x -C "$out/previous"
(cd "$out/previous/src" && R CMD SHLIB -o varsift_prev.so ./*.cpp >"$out/previous/build.log" 2>&1) ||
  { echo "bench: the previous version did not build, see $out/previous/build.log"; exit 1; }
echo "== previous version: $(git log -1 --format='%h %s' "$previous" | cut -c1-90)"

# The loop driver compiles the library's sources with the package's floating-point
# contract (no contraction into fused multiply-adds) and without -march: the kernels
# pick their vector width at run time, as in the package.
g++ -std=c++17 -O2 -ffp-contract=off -pthread -I src -I "$r_include" \
  src/tables.cpp src/host.cpp src/threads.cpp src/orders.cpp src/fast.cpp src/filter.cpp src/permutation.cpp src/projection.cpp \
  src/scan.cpp src/selection.cpp \
  bench/stand_ins.cpp bench/loop.cpp -llapack -lblas -o "$out/loop"
rounds=5
[ "$mode" = quick ] && rounds=3
echo
echo "== the permutation loop on one core"
VARSIFT_THREADS=1 "$out/loop" 1000 50 1 2 5 10 --rounds "$rounds"
VARSIFT_THREADS=1 "$out/loop" 200 20 1 2 5 10 --rounds "$rounds"

echo
Rscript --vanilla bench/selection.R "$out/previous/src/varsift_prev.so" $quick

# Each count in a fresh process, so that memory freed by earlier work does not hide
# what the call needs; a fixed mmap threshold keeps glibc from holding freed blocks.
echo
echo "== peak memory of the large case (n=5000 m=500 p=10 nperm=99 K=10) by thread count"
printf '%8s %16s %22s\n' threads "added MB" "x the input tables"
for threads in $(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -n | uniq); do
  MALLOC_MMAP_THRESHOLD_=131072 Rscript --vanilla bench/selection.R memory "$threads" $quick |
    awk '{ printf "%8d %16.1f %22.2f\n", $1, $2, $2 / $3 }'
done
