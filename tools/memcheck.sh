#!/usr/bin/env bash
# Runs the main cases of the R tests (tools/memcheck.R) under valgrind's memcheck
# against the package installed in build/rlib, and prints
#   memcheck: N errors (N in varsift), definite leaks: X bytes (X bytes from varsift)
# Errors and leaks count as varsift's when a frame of their stack is in varsift's code;
# the rest belongs to R and the system libraries and is reported for information.
# Exits non-zero when varsift has an error or a definite leak, or a case went wrong.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=build/memcheck
mkdir -p "$out"
bash tools/ensure-deps.sh deb:valgrind
export R_LIBS="$root/build/rlib:$root/build/rdeps${R_LIBS:+:$R_LIBS}"
[ -d build/rlib/varsift ] || make --no-print-directory install >"$out/install.log" 2>&1

log="$out/valgrind.log"
echo "== running tools/memcheck.R under valgrind (a few minutes)"
status=0
R --vanilla -d "valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite --num-callers=40 --error-exitcode=0 --log-file=$log" \
  -f tools/memcheck.R >"$out/cases.log" 2>&1 || status=$?
grep -E '^memcheck case ' "$out/cases.log" || true
cases=$(grep -E '^memcheck cases:' "$out/cases.log" || echo "memcheck cases: none finished")
echo "$cases"

# A frame is varsift's when it names the shared library or, with debugging symbols, one
# of the library's source files.
sources=$( (bash tools/sources.sh library; bash tools/sources.sh package) | xargs -n1 basename |
  sed 's/[.]/[.]/g' | paste -sd'|')
# One valgrind block is the lines between two empty "==PID== " lines.
summary=$(awk -v ours_pattern="varsift[.]so|[( ](${sources}):[0-9]+" '
  function flush() {
    if (block == "") return
    ours = (block ~ ours_pattern)
    if (block ~ /definitely lost in loss record/) {
      # "N bytes in" or "N (D direct, I indirect) bytes in": the direct bytes are the definite ones.
      if (match(block, /\([0-9,]+ direct/)) bytes = substr(block, RSTART + 1, RLENGTH - 8)
      else { match(block, /[0-9,]+ bytes in/); bytes = substr(block, RSTART, RLENGTH - 9) }
      gsub(/,/, "", bytes)
      leak += bytes; if (ours) ourleak += bytes
    } else if (block !~ /(lost|reachable) in loss record|SUMMARY|^Warning:|Memcheck, a memory error detector|Command:|For lists of detected|Use --track-origins|HEAP SUMMARY|in use at exit|total heap usage|Reachable blocks|To see them/) {
      errors++; if (ours) { ourerrors++; print block > "/dev/stderr" }
    }
    block = ""
  }
  { line = $0; sub(/^==[0-9]+== ?/, "", line)
    if (line == "") flush(); else block = block line "\n" }
  END { flush(); printf "%d %d %d %d\n", errors, ourerrors, leak, ourleak }
' "$log" 2>"$out/varsift-errors.log")
read -r errors our_errors leaked our_leaked <<<"$summary"
reported=$(sed -nE 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/p' "$log" | tail -n 1)
echo "memcheck: ${reported:-?} errors (${our_errors} in varsift), definite leaks: ${leaked} bytes (${our_leaked} bytes from varsift)"
[ -s "$out/varsift-errors.log" ] && { echo "== varsift's errors:"; cat "$out/varsift-errors.log"; }
echo "   valgrind log: $log; cases: $out/cases.log"

if [ "$status" -ne 0 ] || [ "$our_errors" -ne 0 ] || [ "$our_leaked" -ne 0 ] || ! grep -qE 'memcheck cases: ([0-9]+) of \1 as expected' <<<"$cases"; then
  exit 1
fi
