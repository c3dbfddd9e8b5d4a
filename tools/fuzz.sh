#!/usr/bin/env bash
# Builds the libFuzzer harness of forwardsel (fuzz/) with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer, runs it for SECONDS seconds (default 300) from the
# corpus in fuzz/corpus, and prints the executions, the coverage and the outcome.
# Exits non-zero when the harness finds a crash, a leak, undefined behaviour or a broken
# promise of the library; the input that shows it is left in build/fuzz/artifacts/.
# Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
out=build/fuzz
bash tools/ensure-deps.sh deb:clang deb:libclang-rt-14-dev deb:liblapack-dev deb:libblas-dev

cxx=$(command -v clang++ || command -v clang++-14)
r_include=$(Rscript --vanilla -e 'cat(R.home("include"))')
mkdir -p "$out/corpus" "$out/artifacts"

echo "== building the fuzz harness with $("$cxx" --version | head -n 1)"
"$cxx" -std=c++17 -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DVARSIFT_TEST_SEAMS -I src/library -I tests/native -I "$r_include" \
  fuzz/forwardsel_fuzzer.cpp tests/native/r_doubles.cpp $(bash tools/sources.sh library) \
  -llapack -lblas -o "$out/forwardsel_fuzzer"

echo "== fuzzing forwardsel for $seconds s"
log="$out/fuzz.log"
status=0
# New inputs go to build/fuzz/corpus; the corpus of the repository is only read.
"$out/forwardsel_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len=1024 \
  -timeout=30 -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" fuzz/corpus >"$log" 2>&1 || status=$?

executions=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
edges=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
features=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
corpus=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$last")
if [ "$status" -ne 0 ]; then
  echo "== the fuzzer found a problem (exit status $status); the end of $log:"
  tail -n 60 "$log"
  ls -l "$out/artifacts" || true
fi
printf 'fuzz: %s executions in %s s under AddressSanitizer and UndefinedBehaviorSanitizer, coverage %s edges, %s features, corpus %s inputs, %s\n' \
  "${executions:-0}" "$seconds" "${edges:-?}" "${features:-?}" "${corpus:-?}" \
  "$([ "$status" -eq 0 ] && echo "no crash" || echo "FAILED")"
exit "$status"
