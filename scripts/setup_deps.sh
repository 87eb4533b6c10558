#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need,
# skipping those already present. Uses sudo only when not root.
set -euo pipefail

# What each package is for; the comment names the programs used from it.
packages=(
  g++ cmake make pkg-config                                 # the build
  libgtest-dev libgmock-dev googletest libbenchmark-dev     # tests, benchmarks
  tcl8.6-dev tk8.6-dev                                      # Tcl/Tk
  tkdnd libtk-img                                           # drag and drop; the ICO icon reader
  libgdcm-dev libgdcm-tools                                 # DICOM; gdcmimg, gdcmanon (drop test fixtures)
  libcairo2-dev libpixman-1-dev libfreetype-dev libfontconfig-dev
  fonts-noto-cjk                                            # the Japanese font of the texts
  libturbojpeg0-dev libpng-dev libxtensor-dev libx11-dev libxext-dev
  xvfb x11-utils                                            # Xvfb, xdpyinfo: the display of the tests
  xdotool tk                                                # xdotool, wish: pointer and drag source of the e2e tests
  imagemagick                                               # import: screenshots of the running viewer
)
if [ "${1:-}" = "--with-fuzz" ]; then
  # clang with its sanitizer and libFuzzer runtimes; llvm-symbolizer for the
  # stacks of the sanitizer reports.
  packages+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
