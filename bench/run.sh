#!/usr/bin/env bash
# make bench: the kernels beside OpenBLAS dgemm, then whole selections beside a plain-R
# peer, the large case with its memory, and the scaling tables. Installs what it is
# missing (OpenBLAS for the reference products) without changing the BLAS that R uses.
#   bash bench/run.sh [quick]      quick: fewer permutations and rounds, to try it out
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/bench"
mkdir -p "$out"
mode=${1:-full}
export R_LIBS="$root/build/rlib:$root/build/rdeps${R_LIBS:+:$R_LIBS}"

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "bench: need root to run: $*" >&2; return 1; fi
}

multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)

# Installing libopenblas-dev points Debian's libblas/liblapack alternatives at
# OpenBLAS, which would change the BLAS of R itself: record them first and put back
# any that moved. The benchmark links OpenBLAS by its own file name instead.
alternatives=""
for lib in libblas.so.3 liblapack.so.3 libblas.so liblapack.so; do
  alternatives+=" $lib-$multiarch"
done
declare -A before
for alt in $alternatives; do
  before[$alt]=$(update-alternatives --query "$alt" 2>/dev/null | awk '/^Value:/ {print $2}' || true)
done
bash tools/ensure-deps.sh deb:g++ deb:libopenblas-dev
for alt in $alternatives; do
  now=$(update-alternatives --query "$alt" 2>/dev/null | awk '/^Value:/ {print $2}' || true)
  if [ -n "${before[$alt]}" ] && [ "$now" != "${before[$alt]}" ]; then
    echo "bench: putting the alternative $alt back to ${before[$alt]} (the install moved it to $now)"
    as_root update-alternatives --set "$alt" "${before[$alt]}" >/dev/null
  fi
done

openblas=""
for variant in openblas-serial openblas-pthread openblas-openmp; do
  candidate="/usr/lib/$multiarch/$variant/libopenblas.so.0"
  if [ -e "$candidate" ]; then openblas=$candidate; break; fi
done
[ -n "$openblas" ] || { echo "bench: no libopenblas.so.0 found under /usr/lib/$multiarch" >&2; exit 1; }
export OPENBLAS_NUM_THREADS=1

echo "== machine: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1), $(nproc) cores;" \
  "$(g++ --version | head -n 1); $(R --version | head -n 1)"
echo "== reference products: $openblas, single thread"

# The kernel driver compiles the library's own kernel sources, with the package's
# floating-point contract (no contraction into fused multiply-adds) and without
# -march: the kernels pick their vector width at run time, as in the package.
r_include=$(Rscript --vanilla -e "cat(R.home('include'))")
g++ -std=c++17 -O2 -ffp-contract=off -I src -I "$r_include" \
  src/tables.cpp src/host.cpp bench/stand_ins.cpp bench/kernels.cpp "$openblas" -o "$out/kernels"

rounds=7
[ "$mode" = quick ] && rounds=3
echo
echo "== kernels of the large case (N = 1000 rows, P = 100 response columns)"
"$out/kernels" 1000 100 5 10 20 --rounds "$rounds"
echo
echo "== kernels of the n = 200 case (N = 200, P = 20)"
"$out/kernels" 200 20 2 5 10 --rounds "$rounds"

quick=$([ "$mode" = quick ] && echo quick || true)
echo
Rscript --vanilla bench/selection.R $quick
echo
# A fixed mmap threshold keeps glibc from holding freed large blocks of R in its heap,
# where the call would reuse them unseen: the resident size then shows what it needs.
MALLOC_MMAP_THRESHOLD_=131072 Rscript --vanilla bench/selection.R large $quick
