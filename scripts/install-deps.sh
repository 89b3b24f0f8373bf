#!/usr/bin/env bash
# Installs every Debian package that building and testing the project needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  cmake gcc g++ make pkg-config
  # cpack's .deb: the package dependencies of the launcher (dpkg-shlibdeps)
  dpkg-dev
  libglib2.0-dev libcurl4-openssl-dev libssl-dev
  # the system's certificate store that https servers are checked against
  ca-certificates
  # tests
  googletest libgtest-dev libgmock-dev openssl
  # splash pixels
  libpng-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # windows (GTK; the splash shapes its X window through Xlib)
  libgtk-3-dev libx11-dev libxext-dev libxrandr-dev
  # information dialog
  libwebkit2gtk-4.1-dev
  # GUI tests
  xvfb xauth xdotool imagemagick xcompmgr x11-utils
  # fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # the habits the test command checks: format and clang-tidy
  clang-format clang-tidy
  # benchmarks (bench/run.sh) and their profiles
  libbenchmark-dev curl python3 gnuplot-nox valgrind
  # busy processes to run beside the test command, which must pass on a busy machine (README)
  stress-ng
  # the update server and proxies that tests/RealPeersTest.cpp starts on loopback ports of its own
  nginx-light squid tinyproxy
  # the Windows build (cmake/mingw-w64-x86_64.cmake): the cross compiler, libgcrypt for the
  # signature check, and Wine 8 (64-bit only) with fonts to run its tests and its demo
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libgcrypt-mingw-w64-dev
  libz-mingw-w64-dev wine wine64 fonts-wine fonts-liberation
  # the .msi update that the Windows launcher's tests make: wixl builds it, msibuild (msitools)
  # writes its file's version
  wixl msitools
)

# Servers whose packages would start a system service (ports 80, 3128, 8888). The tests start
# their own copies in a sandbox and need none of these running.
services=(nginx squid tinyproxy)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# A policy-rc.d that answers 101 keeps invoke-rc.d and deb-systemd-invoke from starting services
# while packages install; one that is already there (containers have one) is left alone.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi

$SUDO apt-get -o DPkg::Lock::Timeout=600 update
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"

# The services installed just now stay stopped, at boot too.
for s in "${services[@]}"; do
  printf '%s\n' "${missing[@]}" | grep -qx "$s\|$s-light" || continue
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now "$s" >/dev/null 2>&1 || true
  else
    $SUDO service "$s" stop >/dev/null 2>&1 || true
    $SUDO update-rc.d "$s" disable >/dev/null 2>&1 || true
  fi
done
