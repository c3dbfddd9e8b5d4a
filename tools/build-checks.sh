#!/usr/bin/env bash
# Checks of the package's build itself, on copies of its sources under build/build-checks:
#   visibility  with R's $(CXX_VISIBILITY) empty, as R leaves it on macOS (a user
#               Makevars file empties it here), configure puts -fvisibility=hidden in
#               its place, and each shared object exports what its .def file names and
#               nothing else;
#   clean       R CMD INSTALL --preclean removes every object a former build left (stale
#               ones are planted first: they would be linked else), and --clean leaves
#               no object and no configured Makevars behind;
#   fast math   a user's -ffast-math, -Ofast or -ffinite-math-only stops the build with
#               the message that says what to do;
#   Mach-O      the library's interface (tools/macos/interface.cpp) compiled by clang for
#               macOS 10.13 and linked by LLVM's ld64.lld: exactly the eighteen functions
#               leave it with hidden visibility (more without), none with them hidden.
# Writes "passed failed" to $1.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
counts_file=$1
work=$root/build/build-checks
source tools/build-common.sh
mkdir -p "$work"
install_copy() {  # package-dir library makevars log [R CMD INSTALL options]
  local dir=$1 lib=$2 makevars=$3 log=$4; shift 4
  mkdir -p "$lib"
  (cd "$dir" && MAKEFLAGS=-j$jobs R_MAKEVARS_USER="$makevars" R CMD INSTALL --no-multiarch --library="$lib" "$@" . \
     >"$log" 2>&1)
}

echo "== hidden visibility where R has none, and R's clean"
v=$work/visibility
copy_package "$v/package"
(cd "$v/package" && ./configure) | grep -q "hidden visibility is R's: -fvisibility=hidden"
verdict $? "configure keeps R's own CXX_VISIBILITY where R has one"
echo "CXX_VISIBILITY =" >"$v/Makevars"
# Every kind of file a build leaves in src/, as junk newer than the sources.
(cd "$v/package/src" && for f in library/host.o package/rpackage.o library/tables.hidden.o library/libvarsift.a; do
   echo "stale" >"$f"; done)
install_copy "$v/package" "$v/lib" "$v/Makevars" "$v/install.log" --preclean --clean
verdict $? "with stale objects in src/, R CMD INSTALL --preclean builds and installs"
grep -q "using -fvisibility=hidden" "$v/install.log"
verdict $? "configure finds R's CXX_VISIBILITY empty and uses -fvisibility=hidden"
for object in varsift rvarsift; do
  expected=$library_names; [ $object = rvarsift ] && expected=$package_names
  [ -f "$v/lib/varsift/libs/$object.so" ] && exports_match "$v/lib/varsift/libs/$object.so" "$expected"
  verdict $? "without R's visibility, $object.so exports what $object-win.def names and nothing else"
done
left=$(cd "$v/package/src" && ls -- *.o */*.o */*.a *.so Makevars 2>/dev/null | tr '\n' ' ')
[ -z "$left" ]
verdict $? "R CMD INSTALL --clean leaves no object, archive, shared object or Makevars in src/${left:+ (left: $left)}"

echo "== a user's fast-math flags stop the build"
f=$work/fast-math
copy_package "$f/package"
for flag in -ffast-math -Ofast -ffinite-math-only; do
  echo "CXX17FLAGS = -g -O2 $flag" >"$f/Makevars"
  install_copy "$f/package" "$f/lib" "$f/Makevars" "$f/install$flag.log" --preclean
  status=$?
  [ $status != 0 ] && grep -q "must be compiled without -ffast-math, -Ofast or -ffinite-math-only" "$f/install$flag.log"
  verdict $? "CXX17FLAGS with $flag: the build stops and says what to do"
done

echo "== the library's interface as a Mach-O shared object (clang for macOS 10.13, ld64.lld)"
tools/ensure-deps.sh deb:clang deb:lld deb:llvm >/dev/null 2>&1
ld64=$(compgen -c ld64.lld | sort -V | tail -n 1)
if command -v clang++ >/dev/null && command -v llvm-nm >/dev/null && [ -n "$ld64" ]; then
  m=$work/macos
  mkdir -p "$m"
  macho() {  # name expected-names compiler-flags...
    local name=$1 expected=$2; shift 2
    clang++ -target x86_64-apple-macos10.13 -nostdinc++ -std=gnu++17 -O2 -fPIC "$@" -Isrc/library \
        -c tools/macos/interface.cpp -o "$m/$name.o" &&
      "$ld64" -arch x86_64 -platform_version macos 10.13 10.13 -dylib -undefined dynamic_lookup "$m/$name.o" \
        -o "$m/$name.dylib" &&
      [ "$(file -b "$m/$name.dylib" | cut -d, -f1)" = "Mach-O 64-bit x86_64 dynamically linked shared library" ] &&
      exports_match "$m/$name.dylib" "$expected" llvm-nm
  }
  macho hidden "$library_names" -fvisibility=hidden
  verdict $? "Mach-O, hidden visibility: exactly the $(echo "$library_names" | wc -l) functions are exported"
  ! macho default "$library_names" && [ -s "$m/default.dylib" ] &&
    [ "$(Rscript --vanilla tools/exports.R "$m/default.dylib" llvm-nm | wc -l)" -gt "$(echo "$library_names" | wc -l)" ]
  verdict $? "Mach-O, no visibility flag (R's on macOS): more than the eighteen are exported"
  macho copy R_init_fixture -fvisibility=hidden -DVARSIFT_HIDDEN_INTERFACE
  verdict $? "Mach-O, interface hidden (a copy of the library): only the init function is exported"
else
  echo "  skipped: no clang++, llvm-nm or ld64.lld"
fi

tally_into "$counts_file"
exit 0
