#!/usr/bin/env bash
# Installs what the build and the test suites need and is missing: Debian packages
# through apt-get (as root, or through sudo), CRAN packages through install.packages.
# Usage: tools/ensure-deps.sh [native] [r:PKG ...] [deb:PKG ...]
set -euo pipefail

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "ensure-deps: need root to run: $*" >&2; return 1; fi
}

apt_updated=0
deb_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "ensure-deps: installing Debian packages: ${missing[*]}"
  if [ $apt_updated = 0 ]; then as_root apt-get update -qq; apt_updated=1; fi
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}" >/dev/null
}

r_install() {
  local lib="${R_LIBS_USER_DIR:-$(pwd)/build/rdeps}"
  mkdir -p "$lib"
  R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --vanilla -e '
    pkgs <- commandArgs(TRUE)[-1]; lib <- commandArgs(TRUE)[1]
    missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
    if (length(missing)) {
      message("ensure-deps: installing CRAN packages: ", paste(missing, collapse = " "))
      install.packages(missing, lib = lib, repos = "https://cloud.r-project.org", quiet = TRUE)
    }
    still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
    if (length(still)) quit(status = 1)' "$lib" "$@"
}

debs=() ; rpkgs=()
for want in "$@"; do
  case "$want" in
    native) debs+=(cmake g++ libgtest-dev liblapack-dev libblas-dev) ;;
    deb:*) debs+=("${want#deb:}") ;;
    r:*) rpkgs+=("${want#r:}") ;;
    *) echo "ensure-deps: unknown request $want" >&2; exit 2 ;;
  esac
done
[ ${#debs[@]} -eq 0 ] || deb_install "${debs[@]}"
[ ${#rpkgs[@]} -eq 0 ] || r_install "${rpkgs[@]}"
