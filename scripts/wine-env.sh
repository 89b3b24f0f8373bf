# Sourced: the environment of the project's Wine prefix; orvo_wine_prepare, which makes the
# prefix once and starts a wineserver for it (under a lock, so parallel first starts wait for one
# another); and orvo_wine_stop. Debian 12 has no /usr/bin/wine64: the loader is called by its own
# path.
export WINEPREFIX="${ORVO_WINEPREFIX:-${HOME:-/root}/.cache/orvo-wine}"
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine keeps its server's socket in $TMPDIR/wine-XXXXXX/, where every program of the prefix looks
# for it: a folder of the prefix's own, so that a caller's passing temporary folder (a test's
# sandbox) can neither hide the server from later programs nor take it away with it.
ORVO_WINE_TMPDIR="$WINEPREFIX.tmp"

orvo_wine_prepare() {
  mkdir -p "$WINEPREFIX" "$ORVO_WINE_TMPDIR"
  (
    export TMPDIR="$ORVO_WINE_TMPDIR"
    flock 9
    # Exit code 0: a new server (2: one runs already). It stays 30 s after the prefix's last
    # program has ended, so that programs started one after another (a build's, a test run's)
    # find it warm, and then ends with Wine's services by itself: a server that nobody stops (a
    # build step's, an interrupted run's) is gone soon. Whoever starts Wine in a prefix of its
    # own stops it when it ends (orvo_wine_stop). Wine's services start with the first program
    # and inherit its output: they are brought up here, off any pipe that a caller reads (CMake's
    # test discovery would otherwise wait for them until the server ends), and without the lock
    # (a server that kept it would hold every later start).
    if "$WINESERVER" -p30 </dev/null >/dev/null 2>&1 9>&-; then
      if [ ! -f "$WINEPREFIX/.orvo-ready" ]; then
        "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1 9>&-
        "$WINELOADER" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Verdana /t REG_SZ \
          /d "DejaVu Sans" /f </dev/null >/dev/null 2>&1 9>&-
        touch "$WINEPREFIX/.orvo-ready"
      else
        "$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
}

# The PID of the prefix's running wineserver, if one runs: its working folder is its socket
# folder, in the prefix's own TMPDIR.
orvo_wine_server() {
  local process name
  for process in /proc/[0-9]*; do
    read -r name 2>/dev/null <"$process/comm" && [ "$name" = "${WINESERVER##*/}" ] || continue
    case $(readlink "$process/cwd") in "$ORVO_WINE_TMPDIR"/*) echo "${process#/proc/}" ;; esac
  done
}

# The prefix's Wine programs that still run (PIDs): Wine's own executables whose environment
# names the prefix.
orvo_wine_programs() {
  local file pid
  for file in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in "${WINELOADER%/*}"/*) echo "$pid" ;; esac
  done
}

# Stops the prefix's server and every Wine program of the prefix (wineserver -k returns once they
# have gone); fails when one still runs after 10 s. A program that was starting as the server
# ended (a console host, say) brings up a server of its own and would outlive the stop: the stop
# is repeated until nothing of the prefix runs.
orvo_wine_stop() {
  local deadline=$((SECONDS + 10))
  while :; do
    TMPDIR="$ORVO_WINE_TMPDIR" "$WINESERVER" -k 2>/dev/null || true
    [ -n "$(orvo_wine_server)$(orvo_wine_programs)" ] || return 0
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.2
  done
  echo "The Wine programs of $WINEPREFIX did not stop: $(orvo_wine_programs | tr '\n' ' ')" >&2
  return 1
}
