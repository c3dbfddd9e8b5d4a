# What the scripts that build and check the package (tools/toolchains.sh, tools/cross.sh,
# tools/build-checks.sh) share; each sources this from the repository's root.

# Counts a check and prints its line.
passed=0 failed=0
verdict() {  # ok-status description
  if [ "$1" = 0 ]; then passed=$((passed + 1)); echo "  ok      $2"; else failed=$((failed + 1)); echo "  FAILED  $2"; fi
}
# Writes "passed failed" to a file and starts counting again.
tally_into() { echo "$passed $failed" >"$1"; passed=0 failed=0; }

# Parallel jobs for make, at most four.
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 4 ] && jobs=4

# The names a .def file exports: those each shared object must export, and no other.
def_names() { sed -n '/^EXPORTS/,$p' "src/$1" | sed '1d; s/^ *//; /^$/d' | sort; }
library_names=$(def_names varsift-win.def)
package_names=$(def_names rvarsift-win.def)
# Whether a shared object exports exactly the names given, read as its platform reads
# them (tools/exports.R), with another nm if one is named.
exports_match() {  # shared-object expected-names [nm]
  local names
  names=$(Rscript --vanilla tools/exports.R "$1" ${3:-}) && [ "$names" = "$2" ]
}

# A copy of what R CMD INSTALL reads, without the objects of an earlier build, its files
# dated in the past (so that anything made afterwards is newer than every source).
copy_package() {  # destination
  rm -rf "$1"; mkdir -p "$1"
  cp -R DESCRIPTION NAMESPACE R src man configure cleanup configure.win "$1"/
  rm -f "$1"/src/*.o "$1"/src/*/*.o "$1"/src/*/*.a "$1"/src/*.so "$1"/src/*.dll
  find "$1" -exec touch -d 2000-01-01 {} +
}
