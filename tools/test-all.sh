#!/usr/bin/env bash
# Runs every test suite and ends with one line "N passed, N failed" over all of them.
#   native      GoogleTest suites under CTest, plain build
#   native-asan the same suites built with AddressSanitizer, LeakSanitizer and UBSan
#   native-tsan the same suites built with ThreadSanitizer
#   testthat    the R tests against the package installed in build/rlib
#   toolchains  the package built again with clang++ and lld, and with gcc without its
#               x86 code: their exports, their doubles against the gcc build's
#               (tools/toolchains.sh)
#   testthat-clang, testthat-portable  the R tests against those two builds
#   build       the build itself: hidden visibility where R has none, R's clean, fast
#               math refused, the interface as a Mach-O shared object (tools/build-checks.sh)
#   cross-arm64, cross-windows  every source cross-compiled and linked for Linux on arm64
#               and for Windows (UCRT and msvcrt), the exports of what comes out
#               (tools/cross.sh)
#   readme      README.md is what README.Rmd knits to (tools/readme.sh)
#   check       R CMD build + R CMD check --as-cran (skipped when SKIP_CHECK=1)
# A suite that cannot be built or run counts as one failure. With --quick (make quick),
# only the package is installed and the R tests are run: the edit-test loop.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
total_passed=0; total_failed=0
summary=()

tally() {  # suite passed failed
  total_passed=$((total_passed + $2)); total_failed=$((total_failed + $3))
  summary+=("$(printf '%-17s %5d passed, %d failed' "$1" "$2" "$3")")
}

run_ctest() {  # suite build-dir extra-cmake-args...
  local suite=$1 dir=$2; shift 2
  local log="$root/build/$suite.log"
  if ! { cmake -S tests/native -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log" 2>&1 &&
         cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; }; then
    echo "== $suite: build failed, see $log"; tail -n 30 "$log"; tally "$suite" 0 1; return
  fi
  (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee -a "$log" | tail -n 25
  local line passed failed
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then tally "$suite" 0 1; return; fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$(( $(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line") - failed ))
  tally "$suite" "$passed" "$failed"
}

summarise() {  # the last lines, and the status
  echo "== summary"
  printf '%s\n' "${summary[@]}"
  echo "$total_passed passed, $total_failed failed"
  [ "$total_failed" -eq 0 ]
}

quick=0
[ "${1:-}" = --quick ] && quick=1

mkdir -p build
tools/ensure-deps.sh $([ $quick = 1 ] || echo native) r:testthat r:permute ||
  { echo "could not install the test dependencies"; }

echo "== installing the package into build/rlib"
if make --no-print-directory install >build/install.log 2>&1; then installed=1; else
  installed=0; echo "== install failed, see build/install.log"; tail -n 30 build/install.log; fi

if [ $quick = 0 ]; then
  echo "== native tests"
  run_ctest native build/native
  echo "== native tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
  run_ctest native-asan build/native-asan -DVARSIFT_SANITIZE=ON
  echo "== native tests under ThreadSanitizer"
  run_ctest native-tsan build/native-tsan -DVARSIFT_TSAN=ON
fi

echo "== R tests (testthat)"
if [ $installed = 1 ]; then
  R_LIBS="$root/build/rlib:$root/build/rdeps${R_LIBS:+:$R_LIBS}" Rscript --vanilla tools/run-testthat.R \
    "$root/build/testthat.counts" 2>&1 | tee build/testthat.log | tail -n 40
  if [ -s build/testthat.counts ]; then read -r p f <build/testthat.counts; tally testthat "$p" "$f"
  else tally testthat 0 1; fi
else
  tally testthat 0 1
fi
if [ $quick = 1 ]; then summarise; exit; fi

echo "== README.md knitted from README.Rmd"
if [ $installed = 1 ]; then
  if tools/readme.sh --check >build/readme.log 2>&1; then tally readme 1 0; else tally readme 0 1; fi
  tail -n 60 build/readme.log
else
  tally readme 0 1
fi

echo "== the package built with clang++ and lld, and without its x86 code"
if [ $installed = 1 ]; then
  tools/toolchains.sh build/toolchains.counts build/testthat-clang.counts build/testthat-portable.counts 2>&1 |
    tee build/toolchains.log
  for suite in toolchains testthat-clang testthat-portable; do
    if [ -s build/$suite.counts ]; then read -r p f <build/$suite.counts; tally $suite "$p" "$f"
    else tally $suite 0 1; fi
  done
else
  tally toolchains 0 1
fi

echo "== the build: visibility, clean, fast math, Mach-O"
tools/build-checks.sh build/build.counts 2>&1 | tee build/build-checks.log
if [ -s build/build.counts ]; then read -r p f <build/build.counts; tally build "$p" "$f"; else tally build 0 1; fi

echo "== cross-compiled for Linux arm64 and for Windows"
tools/cross.sh build/cross-arm64.counts build/cross-windows.counts 2>&1 | tee build/cross.log
for suite in cross-arm64 cross-windows; do
  if [ -s build/$suite.counts ]; then read -r p f <build/$suite.counts; tally $suite "$p" "$f"
  else tally $suite 0 1; fi
done

if [ "${SKIP_CHECK:-0}" != 1 ]; then
  echo "== R CMD check --as-cran"
  if tools/check.sh >build/check.log 2>&1; then tally check 1 0; else
    tail -n 40 build/check.log; tally check 0 1; fi
  tail -n 12 build/check.log
fi

summarise
