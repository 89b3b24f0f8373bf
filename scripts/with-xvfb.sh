#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own (Xvfb, 1280x1024x24) with the
# xcompmgr compositor, which Wine's layered windows need for their transparency; both are
# stopped when the command ends, and nothing else is (and they end with this script, should it be
# killed: their parent-death signal).
#   scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
number=90
while [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
setpriv --pdeathsig TERM Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
compositor=""
stop() {
  if [ -n "$compositor" ]; then kill "$compositor" 2>/dev/null; wait "$compositor" 2>/dev/null || true; fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null || true
}
trap stop EXIT
export DISPLAY=":$number"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }
setpriv --pdeathsig TERM xcompmgr >/dev/null 2>&1 &
compositor=$!
status=0
"$@" || status=$?
exit "$status"
