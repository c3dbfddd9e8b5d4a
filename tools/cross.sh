#!/usr/bin/env bash
# Cross-compiles the package for the platforms R builds on that this machine is not,
# from a copy of its sources under build/cross, and checks what comes out.
#   arm64    Linux on 64-bit ARM: R CMD INSTALL with Debian's g++-aarch64-linux-gnu as
#            R's C++17 compiler (R's headers, Makeconf and rules; R, LAPACK and BLAS
#            left to the dynamic linker, since there are no arm64 libraries of them
#            here). Every source compiles, each shared object exports what its .def
#            file names and nothing else, and no instruction is a fused multiply-add
#            (gcc contracts by default on ARM).
#   windows  Windows x64 with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix), for the
#            UCRT runtime of R >= 4.2 and, while DESCRIPTION admits an older R, the
#            msvcrt runtime of R 4.0 and 4.1. The DLLs are made by src/Makevars.win with
#            R's own share/make/winshlib.mk, as R CMD SHLIB runs them on Windows, with
#            tools/windows/Makeconf standing in for R's Windows Makeconf, R's headers
#            with Windows' Rconfig.h (no visibility attribute), and import libraries of
#            R.dll, Rlapack.dll and Rblas.dll made by dlltool from .def files of the
#            functions the objects use (those that Debian's libR, LAPACK and BLAS
#            define). Each DLL exports what its .def file names and nothing else
#            (objdump -p), and each imports the C runtime it was built for.
# Neither is run: there is no arm64 machine or Windows here.
# Writes "passed failed" of the arm64 checks to $1 and of the Windows checks to $2.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
arm64_file=$1 windows_file=$2
work=$root/build/cross
source tools/build-common.sh
r_home=$(R RHOME)
r_include=$(Rscript --vanilla -e 'cat(R.home("include"))')
r_share=$(Rscript --vanilla -e 'cat(R.home("share"))')

# ---------------------------------------------------------------- arm64
echo "== Linux arm64: R CMD INSTALL with aarch64-linux-gnu-g++"
if tools/ensure-deps.sh deb:g++-aarch64-linux-gnu deb:binutils-aarch64-linux-gnu; then
  arm=$work/arm64
  copy_package "$arm/package"
  mkdir -p "$arm/lib"
  cat >"$arm/Makevars" <<'MK'
CXX17 = aarch64-linux-gnu-g++
LIBR =
LAPACK_LIBS =
BLAS_LIBS =
FLIBS =
MK
  libs=$arm/lib/varsift/libs
  if (cd "$arm/package" && MAKEFLAGS=-j$jobs R_MAKEVARS_USER="$arm/Makevars" \
        R CMD INSTALL --no-test-load --no-multiarch --library="$arm/lib" . >"$arm/install.log" 2>&1) &&
     [ -f "$libs/varsift.so" ] && [ -f "$libs/rvarsift.so" ]; then
    verdict 0 "every source compiles for arm64 and both shared objects link"
    file -b "$libs/varsift.so" | grep -q "ARM aarch64"
    verdict $? "varsift.so is an arm64 shared object"
    exports_match "$libs/varsift.so" "$library_names"
    verdict $? "arm64: varsift.so exports exactly the $(echo "$library_names" | wc -l) functions of the library"
    exports_match "$libs/rvarsift.so" "$package_names"
    verdict $? "arm64: rvarsift.so exports its init function and nothing else"
    aarch64-linux-gnu-objdump -d --no-show-raw-insn "$libs/varsift.so" "$libs/rvarsift.so" >"$arm/disassembly.txt"
    fused=$(grep -cP '\t(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s' "$arm/disassembly.txt")
    echo "  fused multiply-adds in the arm64 shared objects: $fused"
    [ -s "$arm/disassembly.txt" ] && [ "$fused" = 0 ]
    verdict $? "arm64: no product and sum is contracted into a fused multiply-add"
  else
    grep -E "error:|ERROR" "$arm/install.log" | head -n 20
    verdict 1 "every source compiles for arm64 and both shared objects link (see $arm/install.log)"
  fi
else
  verdict 1 "the arm64 cross compiler installs"
fi
tally_into "$arm64_file"

# ---------------------------------------------------------------- Windows
# R 4.2 moved R for Windows from msvcrt to UCRT; the msvcrt build is needed while the
# package admits an older R.
min_r=$(sed -n 's/^Depends:.*R (>= *\([0-9][0-9.]*\)).*/\1/p' DESCRIPTION)
runtimes=ucrt
if [ -n "$min_r" ] && [ "$(printf '%s\n4.2\n' "$min_r" | sort -V | head -n 1)" != 4.2 ]; then runtimes="ucrt msvcrt"; fi
echo "== Windows x64 with mingw-w64: $runtimes (DESCRIPTION: R >= ${min_r:-?})"
if tools/ensure-deps.sh deb:g++-mingw-w64-x86-64-posix deb:binutils-mingw-w64-x86-64; then
  cxx=x86_64-w64-mingw32-g++-posix
  # What the objects use from R, LAPACK and BLAS: the names Debian's libraries define.
  dynamic_names() { nm -D --defined-only "$(readlink -f "$1")" | awk '{print $3}' | sort -u; }
  lapack=$(g++ -print-file-name=liblapack.so) blas=$(g++ -print-file-name=libblas.so)
  for runtime in $runtimes; do
    win=$work/windows-$runtime
    rm -rf "$win"; mkdir -p "$win/R/include" "$win/R/bin/x64"
    copy_package "$win/package"
    cp -R "$r_include"/. "$win/R/include/"
    # R for Windows is built without visibility attributes.
    sed -i '/HAVE_VISIBILITY_ATTRIBUTE/d' "$win/R/include/Rconfig.h"
    # Debian's mingw-w64 links msvcrt by default: UCRT takes its headers' UCRT branch
    # (__MSVCRT_VERSION__ 0xE00, as a toolchain built for UCRT sets it) and Debian's
    # libucrt in the place of libmsvcrt (the compiler's specs, edited).
    crt=
    if [ $runtime = ucrt ]; then
      $cxx -dumpspecs | sed 's/-lmsvcrt/-lucrt/g' >"$win/ucrt.specs"
      crt="-D__MSVCRT_VERSION__=0xE00 -specs=$win/ucrt.specs"
    fi
    # R CMD SHLIB's make command on 64-bit Windows for a package with CXX_STD = CXX17.
    shlib_make() {
      (cd "$win/package/src" && make -f Makevars.win -f "$root/tools/windows/Makeconf" -f "$r_share/make/winshlib.mk" \
        CXX='$(CXX17) $(CXX17STD)' CXXFLAGS='$(CXX17FLAGS)' CXXPICFLAGS='$(CXX17PICFLAGS)' \
        SHLIB_LDFLAGS='$(SHLIB_CXX17LDFLAGS)' SHLIB_LD='$(SHLIB_CXX17LD)' SHLIB=varsift.dll WIN=64 TCLBIN= \
        R_HOME="$win/R" WIN_CXX="$cxx" WIN_CRT="$crt" "$@")
    }
    objects=$( (bash "$root/tools/sources.sh" library; bash "$root/tools/sources.sh" package) |
                sed -n 's|^src/||; s/\.cpp$/.o/p')
    if ! shlib_make -j$jobs $objects >"$win/compile.log" 2>&1; then
      grep -E "error:" "$win/compile.log" | head -n 20
      verdict 1 "$runtime: every source compiles for Windows (see $win/compile.log)"; continue
    fi
    verdict 0 "$runtime: every source compiles for Windows"
    used=$(cd "$win/package/src" && x86_64-w64-mingw32-nm -u $objects | awk 'NF == 2 { print $2 }' | sed 's/^__imp_//' | sort -u)
    blas_names=$(comm -12 <(echo "$used") <(dynamic_names "$blas"))
    import_library() {  # dll-name names
      { echo "LIBRARY $1.dll"; echo "EXPORTS"; [ -z "$2" ] || echo "$2"; } >"$win/R/bin/x64/$1.def"
      x86_64-w64-mingw32-dlltool -d "$win/R/bin/x64/$1.def" -D "$1.dll" -l "$win/R/bin/x64/lib$1.dll.a"
    }
    import_library R "$(comm -12 <(echo "$used") <(dynamic_names "$r_home/lib/libR.so"))" &&
      import_library Rlapack "$(comm -12 <(echo "$used") <(dynamic_names "$lapack") | comm -23 - <(echo "$blas_names"))" &&
      import_library Rblas "$blas_names"
    verdict $? "$runtime: import libraries of R.dll, Rlapack.dll and Rblas.dll"
    if ! shlib_make >"$win/link.log" 2>&1; then
      grep -E "error:|undefined" "$win/link.log" | head -n 20
      verdict 1 "$runtime: both DLLs link through Makevars.win (see $win/link.log)"; continue
    fi
    verdict 0 "$runtime: both DLLs link through Makevars.win"
    dlls=$win/package/src
    exports_match "$dlls/varsift.dll" "$library_names"
    verdict $? "$runtime: varsift.dll exports exactly the $(echo "$library_names" | wc -l) functions of the library"
    exports_match "$dlls/rvarsift.dll" "$package_names"
    verdict $? "$runtime: rvarsift.dll exports its init function and nothing else"
    for dll in varsift rvarsift; do
      imports=$(objdump -p "$dlls/$dll.dll" | sed -n 's/^\s*DLL Name: //p')
      if [ $runtime = ucrt ]; then
        grep -qi '^api-ms-win-crt-' <<<"$imports" && ! grep -qi '^msvcrt\.dll$' <<<"$imports"
      else
        grep -qi '^msvcrt\.dll$' <<<"$imports" && ! grep -qi '^api-ms-win-crt-' <<<"$imports"
      fi
      verdict $? "$runtime: $dll.dll imports the $runtime C runtime only"
    done
  done
else
  verdict 1 "the mingw-w64 cross compiler installs"
fi
tally_into "$windows_file"
exit 0
