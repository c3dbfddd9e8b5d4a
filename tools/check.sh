#!/usr/bin/env bash
# R CMD build (which builds the vignette), then R CMD check --as-cran --no-manual. Fails on
# any ERROR or WARNING, and on any NOTE other than the missing native routine registration
# (the library registers nothing by design) and those that come from the machine having no
# internet.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/check && cd build/check
rm -rf varsift_*.tar.gz varsift.Rcheck
# The build installs the package into a temporary library to build the vignette, which
# needs knitr and markdown from build/rdeps.
export R_LIBS="$(cd ../.. && pwd)/build/rdeps${R_LIBS:+:$R_LIBS}"
R CMD build ../.. >build.log 2>&1 || { cat build.log; echo "check: R CMD build failed"; exit 1; }
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false
R CMD check --as-cran --no-manual varsift_*.tar.gz || true
log=varsift.Rcheck/00check.log
[ -f "$log" ] || { echo "check: no log"; exit 1; }
status=$(grep -E '^Status:' "$log" || true)
echo "$status"
if grep -qE '^\* .*\.\.\. (ERROR|WARNING)' "$log"; then echo "check: ERROR or WARNING found"; exit 1; fi

# The text of one check item: its header line and the lines up to the next item.
item_body() {  # title
  awk -v title="$1" 'index($0, "* checking " title " ...") == 1 { on = 1; next }
                     on && /^\* / { exit } on { print }' "$log"
}

# The compiled code NOTE is accepted only when all it says is that the routines are not
# registered: a NOTE about calls such as abort, exit or printf in the library is not.
registration_only() {
  local body rest
  body=$(item_body "compiled code")
  grep -q 'Found no calls to: .R_registerRoutines., .R_useDynamicSymbols.' <<<"$body" || return 1
  # R wraps its advice over lines at the console width; each piece is one of these.
  rest=$(grep -vE '^\s*$|^File .*:$|Found no calls to: .R_registerRoutines., .R_useDynamicSymbols.$|^It is good practice to register native routines( and to disable symbol)?( search\.)?$|^(and to disable symbol )?search\.$|^See .Writing portable packages. in the .Writing R Extensions. manual\.$' <<<"$body" || true)
  [ -z "$rest" ] || { echo "check: the compiled code NOTE says more than the missing registration:"; echo "$rest"; return 1; }
}

# The installed size NOTE is accepted when the shared objects are what is large.
libs_only() {
  local body
  body=$(item_body "installed package size")
  ! grep -vE '^\s*(installed size is|sub-directories of 1Mb or more:|libs\s+[0-9.]+Mb)' <<<"$body" | grep -q .
}

# Every NOTE must be one of the accepted kinds.
bad=0
while IFS= read -r note; do
  case "$note" in
    *"checking compiled code"*) registration_only || { echo "check: unexpected NOTE: $note"; bad=1; } ;;
    *"CRAN incoming feasibility"*|*"HTML version of manual"*|*"future file timestamps"*) ;;
    # Two shared objects built with debugging information (-g): their size is the libs.
    *"installed package size"*) libs_only || { echo "check: unexpected NOTE: $note"; bad=1; } ;;
    *) echo "check: unexpected NOTE: $note"; bad=1 ;;
  esac
done < <(grep -E '^\* .*\.\.\. NOTE' "$log")
exit $bad
