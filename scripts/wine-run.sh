#!/usr/bin/env bash
# Runs a Windows program under Wine 8 in the project's own prefix: the emulator of the Windows
# build (cmake/mingw-w64-x86_64.cmake), its tests and the demo's Windows form.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh --stop      (ends the prefix's server and every program of the prefix)
# The prefix is $ORVO_WINEPREFIX (default: ~/.cache/orvo-wine); it is made on first use, with
# "Verdana" drawn as DejaVu Sans, as on the Linux launcher. Its wineserver stays 30 s after the
# last program, which keeps each start at a few tenths of a second, and then ends by itself;
# whoever runs programs in a prefix of its own stops it with --stop when done.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ "${1:-}" = --stop ]; then
  orvo_wine_stop
  exit 0
fi
orvo_wine_prepare
TMPDIR="$ORVO_WINE_TMPDIR" exec "$WINELOADER" "$@"
