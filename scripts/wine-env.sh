# Sourced: the environment of the project's Wine prefix, and orvo_wine_prepare, which makes the
# prefix once and keeps a wineserver running for it (under a lock, so parallel first starts wait
# for one another). Debian 12 has no /usr/bin/wine64: the loader is called by its own path.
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
    # Exit code 0: a new persistent server (2: one runs already). Wine's services start with the
    # first program and inherit its output: they are brought up here, off any pipe that a caller
    # reads (CMake's test discovery would otherwise wait for them forever), and without the lock
    # (a server that kept it would hold every later start).
    if "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&-; then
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

# Stops the prefix's server and every Wine program of the prefix.
orvo_wine_stop() {
  TMPDIR="$ORVO_WINE_TMPDIR" "$WINESERVER" -k 2>/dev/null || true
}
