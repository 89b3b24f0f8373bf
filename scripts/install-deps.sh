#!/usr/bin/env bash
# Installs every Debian package that building and testing the project needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  cmake gcc g++ make pkg-config
  libglib2.0-dev libcurl4-openssl-dev libssl-dev
  # tests
  googletest libgtest-dev libgmock-dev openssl
  # splash pixels
  libpng-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # windows (GTK; the splash shapes its X window through Xlib)
  libgtk-3-dev libx11-dev libxext-dev
  # information dialog
  libwebkit2gtk-4.1-dev
  # GUI tests
  xvfb xauth xdotool imagemagick xcompmgr x11-utils
  # fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # benchmarks (bench/run.sh) and their profiles
  libbenchmark-dev curl python3 gnuplot-nox valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
