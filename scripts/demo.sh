#!/usr/bin/env bash
# The launcher's whole update cycle on this machine alone. It makes a fresh publisher key pair,
# builds a launcher that trusts it, lays out a launcher folder beside version 1.0.0.0 of the demo
# main program, publishes a signed update to 1.1.0.0 on a loopback HTTP server (reached through
# http_proxy, so the launcher's address keeps port 80), and runs the launcher twice: the first run
# downloads, verifies and installs the update and starts the new version; the second finds no
# update and starts it at once.
#
#   scripts/demo.sh [BUILD_DIR]     (default build/demo, a Release build)
#   scripts/demo.sh --windows [BUILD_DIR [WINDOWS_BUILD_DIR]]
#   scripts/demo.sh [--windows] --keys DIR --launcher PROGRAM BUILD_DIR [WINDOWS_BUILD_DIR]
#
# --windows runs the same cycle with the Windows launcher under Wine (cross-compiled with
# mingw-w64 into WINDOWS_BUILD_DIR, default BUILD_DIR-windows): Windows programs with version
# resources, a signed installer .exe. --keys and --launcher run it on build trees as they are
# (the tests' way): the update is signed with DIR/publisher.pem, and PROGRAM, a launcher of the
# build that trusts DIR/publisher.pub.pem, is laid out under the launcher's name; no key is made
# and no tree is configured, so the next build of the trees has nothing to redo.
# ORVO_SKIP_INSTALL=1 skips the package installation; ORVO_HEADLESS=1 runs without windows.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=0
keys=""
given_launcher=""
while [ $# -gt 0 ]; do
  case $1 in
    --windows) windows=1 ;;
    --keys) keys=${2:?--keys needs a folder}; shift ;;
    --launcher) given_launcher=${2:?--launcher needs a program}; shift ;;
    *) break ;;
  esac
  shift
done
if [ "${keys:+given}" != "${given_launcher:+given}" ]; then
  echo "demo.sh: --keys and --launcher go together" >&2
  exit 2
fi
build=${1:-build/demo}
windows_build=${2:-$build-windows}
jobs=$(nproc)

say() { printf '\n== %s\n' "$*"; }
fail() { printf '\nDEMO FAILED: %s\n' "$*" >&2; exit 1; }

[ "${ORVO_SKIP_INSTALL:-0}" = 1 ] || scripts/install-deps.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-demo.XXXXXX")
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  # The Windows run's Wine programs and server end with it (the loopback server ends with this
  # script even when it is killed: its parent-death signal).
  if declare -F orvo_wine_stop >/dev/null; then orvo_wine_stop || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A new build folder is a Release build; an existing one keeps its type.
build_type=()
[ -f "$build/CMakeCache.txt" ] || build_type=(-DCMAKE_BUILD_TYPE=Release)

say "Building the publisher tool"
# configure TREE ARGS...: only when the demo makes its own key (a given tree stays as it is).
configure() { [ -n "$keys" ] || cmake -S . -B "$@" >/dev/null 2>&1; }
configure "$build" "${build_type[@]}" -DORVO_TESTS=ON -DORVO_UPDATE_PUBLIC_KEYS=
cmake --build "$build" -j"$jobs" --target orvo-publish >/dev/null
publish=("$build/tools/orvo-publish")

# The names the build gives the main program and the launcher (ORVO_MAIN_PROGRAM_NAME,
# ORVO_LAUNCHER_NAME).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }
main_program=$(cached ORVO_MAIN_PROGRAM_NAME "$build")
launcher=$(cached ORVO_LAUNCHER_NAME "$build")

if [ -n "$keys" ]; then
  private_key="$keys/publisher.pem"
  public_key="$keys/publisher.pub.pem"
else
  say "Making a fresh publisher key pair (the private key lives in $work only)"
  # The build keeps the public key, which its launcher trusts, until the next demo run.
  private_key="$work/publisher.pem"
  public_key="$(cd "$build" && pwd)/demo-publisher.pub.pem"
  rm -f "$public_key"
  "${publish[@]}" keygen --private "$private_key" --public "$public_key"
fi

app="$work/launcher"
if [ "$windows" = 1 ]; then
  say "Building a Windows launcher that trusts that key (mingw-w64; Wine draws its splash)"
  cmake --build "$build" -j"$jobs" --target loopback-server >/dev/null
  export ORVO_WINEPREFIX="${ORVO_WINEPREFIX:-$(cd "$build" && pwd)/wine-prefix}"
  source scripts/wine-env.sh
  configure "$windows_build" --toolchain cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DORVO_UPDATE_PUBLIC_KEYS="$public_key"
  cmake --build "$windows_build" -j"$jobs" --target OrvoLauncher splash_background \
    orvo-demo-main-1.0 orvo-demo-main-1.1 orvo-demo-installer >/dev/null

  say "Laying out the launcher folder with Orvo Command 1.0.0.0 (a PE program, version resource)"
  cmake --install "$windows_build" --component launcher --prefix "$app" --strip >/dev/null
  # The Windows build's names.
  main_program=$(cached ORVO_MAIN_PROGRAM_NAME "$windows_build")
  launcher=$(cached ORVO_LAUNCHER_NAME "$windows_build").exe
  cp "$windows_build/demo/windows/orvo-demo-main-1.0.exe" "$app/$main_program"
else
  say "Building a launcher that trusts that key"
  configure "$build" -DORVO_UPDATE_PUBLIC_KEYS="$public_key"
  cmake --build "$build" -j"$jobs" --target OrvoLauncher orvo-gtk splash_background \
    loopback-server orvo-demo-main-1.0 orvo-demo-main-1.1 >/dev/null

  say "Laying out the launcher folder with Orvo Command 1.0.0.0"
  cmake --install "$build" --component launcher --prefix "$app" >/dev/null
  cp "$build/demo/orvo-demo-main-1.0" "$app/$main_program"
fi
[ -z "$given_launcher" ] || cp "$given_launcher" "$app/$launcher"
ls -l "$app" "$app/Icons/BG" | sed 's/^/   /'

say "Publishing the update to 1.1.0.0"
www="$work/www/OrvoDemoUpdate"
mkdir -p "$www"
if [ "$windows" = 1 ]; then
  # The installer is a Windows program followed by the new program, padding, and a 32-byte
  # trailer that says where the program lies.
  installer_exe="$windows_build/demo/windows/orvo-demo-installer.exe"
  payload="$windows_build/demo/windows/orvo-demo-main-1.1.exe"
  setup="OrvoSetup.exe"
  {
    cat "$installer_exe" "$payload"
    head -c 600000 /dev/urandom
    printf '%-31s\n' "ORVO-PAYLOAD $(stat -c %s "$installer_exe") $(stat -c %s "$payload")"
  } > "$www/$setup"
else
  setup="OrvoSetup.bin"
  payload="$build/demo/orvo-demo-main-1.1"
  payload_size=$(stat -c %s "$payload")
  # The installer is a shell script followed by the new program and its resources. Its header has
  # a fixed size, so the program's offset can be written into it.
  header=$(cat <<'SCRIPT'
#!/bin/sh
# Orvo Command 1.1.0.0 installer: puts the new program beside the launcher.
set -e
# The launcher starts the verified installer from a private folder inside the launcher's folder,
# so the launcher's folder is the parent of the installer's own.
here=$(cd "$(dirname "$0")/.." && pwd)
tail -c +@@OFFSET@@ "$0" | head -c @SIZE@ > "$here/@MAIN@.new"
chmod 755 "$here/@MAIN@.new"
mv -f "$here/@MAIN@.new" "$here/@MAIN@"
echo "installer: Orvo Command 1.1.0.0 installed in $here"
exit 0
SCRIPT
)
  header=${header//@SIZE@/$(printf '%010d' "$payload_size")}
  header=${header//@MAIN@/$main_program}
  # The placeholder is as wide as the number, so the header keeps its length.
  offset=$(( ${#header} + 2 ))  # the header, its line break, then the program from the next byte
  header=${header//@@OFFSET@@/$(printf '%010d' "$offset")}
  { printf '%s\n' "$header"; cat "$payload"; head -c 600000 /dev/urandom; } > "$www/$setup"
fi
"${publish[@]}" sign --key "$private_key" "$www/$setup"
"${publish[@]}" verify --trust "$public_key" "$www/$setup"
platform=linux-x86_64
[ "$windows" = 1 ] && platform=windows-x86_64
# A page for one platform, valid for a year: a captured copy cannot hold users back for longer.
"${publish[@]}" page --product "Orvo Command" --version 1.1.0.0 --platform "$platform" \
  --expires "$(date -u -d '+1 year' +%Y-%m-%dT%H:%M:%SZ)" \
  --download "http://updates.orvo.example/OrvoDemoUpdate/$setup" \
  --client-file "$setup" --author "Orvo demo" \
  --notes-text "Version 1.1.0.0 of the demo main program." \
  --key "$private_key" --file "$www/$setup" --output "$www/metatags.tags"
echo "   $(stat -c %s "$www/$setup") bytes signed, info page written"

say "Starting the loopback update server"
# At 400 kB/s the download takes a second or two, so the splash can be seen.
"$build/tests/loopback-server" --port 0 --root "$work/www" --rate 400000 > "$work/server.out" &
server=$!
for _ in $(seq 100); do grep -q '^PORT' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/^PORT/ {print $2}' "$work/server.out")
[ -n "$port" ] || fail "the update server did not start"
export http_proxy="http://127.0.0.1:$port"
unset no_proxy NO_PROXY
echo "   http://updates.orvo.example/ is served on 127.0.0.1:$port through http_proxy"

run_launcher() {
  if [ "$windows" = 1 ]; then
    # A program that the windowed launcher starts has no console: the demo main program also
    # appends its line to ORVO_DEMO_LOG, which is copied into the run's output.
    rm -f "$work/main.out"
    ORVO_LAUNCHER_VERBOSE=1 ORVO_DEMO_LOG="$work/main.out" \
      scripts/wine-run.sh "$app/$launcher" > "$work/run.out" 2>&1 || fail "the launcher failed"
    for _ in $(seq 200); do grep -q 'is running' "$work/main.out" 2>/dev/null && break; sleep 0.05; done
    cat "$work/main.out" >> "$work/run.out" 2>/dev/null || true
  else
    # The main program is started last and prints its version at once, on the output that it
    # shares with the launcher: the pipe ends when both have ended (with a display, the main
    # program shows its window for a few seconds), so that the demo leaves nothing running.
    ORVO_LAUNCHER_VERBOSE=1 "$app/$launcher" 2>&1 | cat > "$work/run.out" || fail "the launcher failed"
  fi
  sed 's/^/   /' "$work/run.out"
}

say "First run: the update is offered"
run_launcher
grep -q 'signature verified' "$work/run.out" || fail "the update was not verified"
grep -q 'installer ended' "$work/run.out" || fail "the installer did not run"
grep -q 'installed version 1.1.0.0' "$work/run.out" || fail "the launcher did not find 1.1.0.0 installed"
grep -q 'Orvo Command 1.1.0.0 is running' "$work/run.out" || fail "1.1.0.0 was not started"

say "Second run: nothing newer is offered"
run_launcher
grep -q 'no newer version' "$work/run.out" || fail "an update was offered again"
grep -q 'Orvo Command 1.1.0.0 is running' "$work/run.out" || fail "1.1.0.0 was not started"

say "Demo complete: Orvo Command was updated from 1.0.0.0 to 1.1.0.0 and started"
