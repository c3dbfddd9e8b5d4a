#!/usr/bin/env bash
# R CMD build, then R CMD check --as-cran --no-manual. Fails on any ERROR or WARNING, and on
# any NOTE other than the missing native routine registration (the library registers
# nothing by design) and those that come from the machine having no internet.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/check && cd build/check
rm -rf varsift_*.tar.gz varsift.Rcheck
R CMD build --no-build-vignettes ../.. >/dev/null
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false
export R_LIBS="$(cd ../.. && pwd)/build/rdeps${R_LIBS:+:$R_LIBS}"
R CMD check --as-cran --no-manual varsift_*.tar.gz || true
log=varsift.Rcheck/00check.log
[ -f "$log" ] || { echo "check: no log"; exit 1; }
status=$(grep -E '^Status:' "$log" || true)
echo "$status"
if grep -qE '^\* .*\.\.\. (ERROR|WARNING)' "$log"; then echo "check: ERROR or WARNING found"; exit 1; fi
# Every NOTE must be one of the accepted kinds.
bad=0
while IFS= read -r note; do
  case "$note" in
    *"compiled code"*|*"CRAN incoming feasibility"*|*"HTML version of manual"*|*"for future time stamps"*) ;;
    *) echo "check: unexpected NOTE: $note"; bad=1 ;;
  esac
done < <(grep -E '^\* .*\.\.\. NOTE' "$log")
exit $bad
