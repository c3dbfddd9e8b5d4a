#!/usr/bin/env bash
# Installs what the build and the test suites need and is missing: Debian packages
# through apt-get (as root, or through sudo), R packages through install.packages.
# Usage: tools/ensure-deps.sh [native] [r:PKG ...] [deb:PKG ...] [deb-alone:PKG ...]
# (deb-alone: without the packages Debian recommends with it, for a package wanted for
# one of its many tools).
set -euo pipefail

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "ensure-deps: need root to run: $*" >&2; return 1; fi
}

apt_updated=0
deb_install() {  # [--no-install-recommends] PKG...
  local options=() missing=()
  if [ "${1:-}" = --no-install-recommends ]; then options+=("$1"); shift; fi
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "ensure-deps: installing Debian packages: ${missing[*]}"
  if [ $apt_updated = 0 ]; then as_root apt-get update -qq; apt_updated=1; fi
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}

# CRAN packages come from the repositories R is configured with (getOption("repos"),
# as the site profile sets it); when none is configured, or the install fails, from
# Debian's r-cran-* packages.
r_install() {
  local lib="${R_LIBS_USER_DIR:-$(pwd)/build/rdeps}"
  mkdir -p "$lib"
  if R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --no-save --no-restore --no-init-file -e '
    pkgs <- commandArgs(TRUE)[-1]; lib <- commandArgs(TRUE)[1]
    missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
    if (length(missing)) {
      repos <- getOption("repos")
      repos <- repos[!is.na(repos) & repos != "@CRAN@"]
      if (!length(repos)) quit(status = 3)
      message("ensure-deps: installing R packages: ", paste(missing, collapse = " "))
      install.packages(missing, lib = lib, repos = repos, quiet = TRUE)
    }
    still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
    if (length(still)) quit(status = 1)' "$lib" "$@"; then
    return 0
  fi
  echo "ensure-deps: no R repository configured or the install failed; trying Debian's r-cran-* packages"
  local debs_r=()
  for pkg in "$@"; do debs_r+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"); done
  deb_install "${debs_r[@]}"
}

debs=() ; alone=() ; rpkgs=()
for want in "$@"; do
  case "$want" in
    native) debs+=(cmake g++ libgtest-dev liblapack-dev libblas-dev) ;;
    deb:*) debs+=("${want#deb:}") ;;
    deb-alone:*) alone+=("${want#deb-alone:}") ;;
    r:*) rpkgs+=("${want#r:}") ;;
    *) echo "ensure-deps: unknown request $want" >&2; exit 2 ;;
  esac
done
[ ${#debs[@]} -eq 0 ] || deb_install "${debs[@]}"
[ ${#alone[@]} -eq 0 ] || deb_install --no-install-recommends "${alone[@]}"
[ ${#rpkgs[@]} -eq 0 ] || r_install "${rpkgs[@]}"
