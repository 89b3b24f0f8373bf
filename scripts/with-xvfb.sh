#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own (Xvfb, 1280x1024x24) with the
# xcompmgr compositor, which Wine's layered windows need for their transparency; both are
# stopped when the command ends, and nothing else is (and they end with this script, should it be
# killed: their parent-death signal).
#   scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
# Xvfb picks a free display itself and writes its number once it accepts clients (-displayfd):
# two runs at once never reach for the same one.
ready=$(mktemp)
setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
  3>"$ready" >/dev/null 2>&1 &
server=$!
compositor=""
stop() {
  if [ -n "$compositor" ]; then kill "$compositor" 2>/dev/null; wait "$compositor" 2>/dev/null || true; fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null || true
  rm -f "$ready"
}
trap stop EXIT
until [ -s "$ready" ]; do
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(cat "$ready")"
setpriv --pdeathsig TERM xcompmgr >/dev/null 2>&1 &
compositor=$!
status=0
"$@" || status=$?
exit "$status"
