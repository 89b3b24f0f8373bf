#!/usr/bin/env bash
# The performance figures of the launcher and its update component, printed as one table.
#
#   bench/run.sh [--plot FILE]
#
# Installs what it needs, builds in Release (build/bench-release), lays out a launcher folder
# with `cmake --install`, serves the update files from a loopback HTTP server (all requests go
# through http_proxy to 127.0.0.1, so the addresses keep port 80), and measures:
#   1. downloads of 10, 100 and 500 MB by curl, by the component (webupdate-fetch) and by the
#      launcher, headless and under Xvfb;
#   2. the time from the launcher's start to the main program's start when there is no update;
#   3. the launcher's CPU use while it waits for an installer and while its splash is idle;
#   4. its peak memory during the downloads;
#   5. in-process figures (Google Benchmark).
# Each figure is the median of several runs, with min and max; ratios are taken run by run
# between commands that ran one after the other. The table and the raw samples are kept in
# build/bench-release/results/; the plot of download time against size goes to FILE (default
# build/bench-release/results/download-time.png).
set -euo pipefail

PLOT=""
while [ $# -gt 0 ]; do
  case $1 in
    --plot) PLOT=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: bench/run.sh [--plot FILE]" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/bench-release
RESULTS=$BUILD/results
PLOT=${PLOT:-$RESULTS/download-time.png}
RUNS=5        # small figures
RUNS_LARGE=3  # 500 MB downloads, installer waits, idle splash

# A session of its own, so that its priority can be raised below; signals are passed on.
if [ -z "${ORVO_BENCH_SESSION:-}" ] && command -v setsid >/dev/null; then
  ORVO_BENCH_SESSION=1 setsid --wait "$ROOT/bench/run.sh" --plot "$PLOT" &
  trap 'kill -TERM $! 2>/dev/null' INT TERM
  wait $! || exit $?
  exit 0
fi

scripts/install-deps.sh

# ---- Build: a publisher key made for this run is the one the launcher trusts.
mkdir -p "$BUILD/bench-keys" "$RESULTS"
KEY=$BUILD/bench-keys/publisher.pem
rm -f "$KEY"
openssl genpkey -algorithm ed25519 -out "$KEY" 2>/dev/null
openssl pkey -in "$KEY" -pubout -out "$BUILD/bench-keys/publisher.pub.pem"
echo "== Release build in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=ON \
  -DORVO_UPDATE_PUBLIC_KEYS="$BUILD/bench-keys/publisher.pub.pem" >/dev/null
cmake --build "$BUILD" -j2 --target OrvoLauncher orvo-gtk splash_background orvo-publish \
  orvo-update-check loopback-server webupdate-fetch bench-timer orvo-microbench >/dev/null

TIMER=$BUILD/bench/bench-timer
FETCH=$BUILD/bench/webupdate-fetch

# ---- Everything below lives in one temporary folder and ends with the script.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

APP=$WORK/app  # the launcher's folder
SRV=$WORK/srv  # what the loopback server serves
mkdir -p "$SRV/OrvoDemoUpdate" "$WORK/fetch"
cmake --install "$BUILD" --prefix "$APP" >/dev/null
SAMPLES=$RESULTS/samples.txt
: >"$SAMPLES"
STAMP=$WORK/stamp           # written by the main program when it starts
INSTALL_STAMP=$WORK/istamp  # written by the installer when it starts
MARK=$WORK/mark
LOG=$RESULTS/stderr.log
: >"$LOG"

# The installed main program is version 2.0.0.0; an offer of 3.0.0.0 is an update, of 2.0.0.0
# none (the launcher compares versions as text).
cc -O2 -o "$APP/OrvoCommand.exe" bench/fixtures/main_program.c \
  -Wl,--package-metadata='{"version":"2.0.0.0"}'
cc -O2 -o "$WORK/installer" bench/fixtures/installer.c

# A signed update of exactly SIZE bytes: the installer, zeros, the 112-byte signature block.
signed_update() {
  local size=$1 file=$2
  cp "$WORK/installer" "$file"
  truncate -s $((size - 112)) "$file"
  "$APP/tools/orvo-publish" sign --key "$KEY" "$file" >/dev/null
}

# An info page: PAGE_FILE VERSION FILE_NAME (the update is http://updates.orvo.example/FILE_NAME).
write_page() {
  cat >"$1.new" <<EOF
<HTML><HEAD>
<META NAME="wuProduct" CONTENT="Orvo Command">
<META NAME="wuVersion" CONTENT="$2">
<META NAME="wuDownload" CONTENT="http://updates.orvo.example/$3">
<META NAME="wuClientSideName" CONTENT="$3">
</HEAD></HTML>
EOF
  mv "$1.new" "$1"
}
# The page at the launcher's built-in address.
LAUNCHER_PAGE=$SRV/OrvoDemoUpdate/metatags.tags

SIZES_MB=(10 100 500)
echo "== Making the update files" >&2
for mb in "${SIZES_MB[@]}"; do
  signed_update $((mb * 1000000)) "$SRV/update-$mb.bin"
  truncate -s $((mb * 1000000)) "$SRV/plain-$mb.bin"  # unsigned: refused before any hash pass
  write_page "$SRV/OrvoDemoUpdate/fetch-$mb.tags" 3.0.0.0 "update-$mb.bin"
done
signed_update 1000000 "$SRV/wait.bin"

# Other work on a shared machine would blur the figures, so what is measured from here on (the
# servers, the X server, the measured programs) runs at a raised priority where the script may
# raise it (as root). The script runs in a session of its own (see the top), and the priority is
# that session's: with the kernel's autogroups a plain nice value counts only within a session.
echo -10 >/proc/self/autogroup 2>/dev/null || true

# ---- Servers and the X display.
"$BUILD/tests/loopback-server" --port 0 --root "$SRV" >"$WORK/server.out" 2>>"$LOG" &
PIDS+=($!)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display.out" 2>>"$LOG" &
PIDS+=($!)
for _ in $(seq 100); do
  [ -s "$WORK/server.out" ] && [ -s "$WORK/display.out" ] && break
  sleep 0.1
done
PORT=$(awk '/^PORT/ {print $2}' "$WORK/server.out")
XDISPLAY=:$(head -n1 "$WORK/display.out")
[ -n "$PORT" ] && [ "$XDISPLAY" != ":" ] || {
  echo "a server or the X display did not start (see $LOG)" >&2
  exit 1
}
xcompmgr -d "$XDISPLAY" 2>>"$LOG" &
PIDS+=($!)
sleep 1  # the compositor takes the screen's selection

export http_proxy=http://127.0.0.1:$PORT ORVO_BENCH_STAMP=$STAMP \
  ORVO_BENCH_INSTALL_STAMP=$INSTALL_STAMP
unset DISPLAY ORVO_HEADLESS ORVO_BENCH_INSTALL_SECONDS

# measure LABEL ROUND [bench-timer options] -- COMMAND...: one run, one line of samples.
measure() {
  local label=$1 round=$2
  shift 2
  rm -f "$STAMP" "$INSTALL_STAMP" "$MARK"
  local line
  line=$("$TIMER" --stdout "$WORK/stdout.txt" "$@" 2>>"$LOG")
  echo "$label $round $line $(grep -o 'reports=[0-9]* largest_read=[0-9]*' "$WORK/stdout.txt" || true)" >>"$SAMPLES"
}

# launcher MODE LABEL ROUND [bench-timer options]: the launcher, headless or under Xvfb; the
# main program's start is always timed.
launcher() {
  local mode=$1 label=$2 round=$3
  shift 3
  if [ "$mode" = windowed ]; then
    DISPLAY=$XDISPLAY measure "$label" "$round" --stamp main="$STAMP" "$@" -- "$APP/OrvoLauncher"
  else
    ORVO_HEADLESS=1 measure "$label" "$round" --stamp main="$STAMP" "$@" -- "$APP/OrvoLauncher"
  fi
}

# One run of each kind first, untimed: caches (fonts, the file system's) are then warm for all.
write_page "$LAUNCHER_PAGE" 3.0.0.0 update-10.bin
curl -s -o /dev/null http://updates.orvo.example/update-10.bin
"$FETCH" http://updates.orvo.example/OrvoDemoUpdate/fetch-10.tags "$WORK/fetch" >/dev/null
ORVO_HEADLESS=1 "$APP/OrvoLauncher" 2>>"$LOG"
DISPLAY=$XDISPLAY "$APP/OrvoLauncher" 2>>"$LOG"
rm -f "$WORK/fetch/update-10.bin" "$APP/update-10.bin"

# ---- 1 and 4: downloads, the compared commands one after the other in every round.
for mb in "${SIZES_MB[@]}"; do
  runs=$RUNS
  [ "$mb" -ge 500 ] && runs=$RUNS_LARGE
  echo "== Downloads of $mb MB, $runs rounds" >&2
  url=http://updates.orvo.example/update-$mb.bin
  for round in $(seq "$runs"); do
    measure "dl.$mb.curl" "$round" -- curl -s -o "$WORK/curl.bin" "$url"
    rm -f "$WORK/curl.bin"
    measure "dl.$mb.component" "$round" -- "$FETCH" \
      "http://updates.orvo.example/OrvoDemoUpdate/fetch-$mb.tags" "$WORK/fetch"
    rm -f "$WORK/fetch/update-$mb.bin"
    write_page "$LAUNCHER_PAGE" 3.0.0.0 "update-$mb.bin"
    launcher headless "dl.$mb.launcher" "$round" --stamp installer="$INSTALL_STAMP"
    rm -f "$APP/update-$mb.bin"
    write_page "$LAUNCHER_PAGE" 3.0.0.0 "plain-$mb.bin"
    launcher headless "dl.$mb.launcher_unsigned" "$round"
    rm -f "$APP/plain-$mb.bin"
    # The same run without an update: what the unsigned run costs beyond its download.
    write_page "$LAUNCHER_PAGE" 2.0.0.0 "plain-$mb.bin"
    launcher headless "dl.$mb.launcher_noupdate" "$round"
    write_page "$LAUNCHER_PAGE" 3.0.0.0 "update-$mb.bin"
    launcher windowed "dl.$mb.launcher_windowed" "$round" --stamp installer="$INSTALL_STAMP"
    rm -f "$APP/update-$mb.bin"
  done
done

# ---- 2: no update, from the launcher's start to the main program's start.
echo "== Start to main program, no update, $RUNS rounds" >&2
write_page "$LAUNCHER_PAGE" 2.0.0.0 "update-10.bin"
for round in $(seq "$RUNS"); do
  launcher headless start.headless "$round"
  launcher windowed start.windowed "$round"
done

# ---- 3: CPU while the installer runs for 5 s, and while the splash waits on a slow download.
echo "== CPU use while waiting, $RUNS_LARGE rounds" >&2
# The slow download comes from a server of its own, which stops by itself after five minutes.
write_page "$WORK/trickle.tags" 3.0.0.0 trickle.bin
python3 bench/trickle_server.py "$WORK/trickle.tags" "$MARK" 5 300 >"$WORK/trickle.out" 2>>"$LOG" &
PIDS+=($!)
for _ in $(seq 100); do
  [ -s "$WORK/trickle.out" ] && break
  sleep 0.1
done
TRICKLE_PORT=$(awk '/^PORT/ {print $2}' "$WORK/trickle.out")
[ -n "$TRICKLE_PORT" ] || { echo "the trickling server did not start (see $LOG)" >&2; exit 1; }
write_page "$LAUNCHER_PAGE" 3.0.0.0 wait.bin
for round in $(seq "$RUNS_LARGE"); do
  for mode in headless windowed; do
    ORVO_BENCH_INSTALL_SECONDS=5 ORVO_BENCH_MARK=$MARK \
      launcher "$mode" "wait.installer.$mode" "$round" --after "$MARK" --delay 500 --window 4000
    rm -f "$APP/wait.bin"
    http_proxy=http://127.0.0.1:$TRICKLE_PORT \
      launcher "$mode" "wait.splash.$mode" "$round" --after "$MARK" --delay 500 --window 4000
    rm -f "$APP/trickle.bin"
  done
done

# ---- 5: in process.
echo "== In-process figures" >&2
"$BUILD/bench/orvo-microbench" --benchmark_repetitions=5 --benchmark_min_time=0.1 \
  --benchmark_format=json --benchmark_out="$RESULTS/micro.json" >/dev/null 2>>"$LOG"

# ---- The table and the plot.
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -h | awk '/^Mem:/ {print $2}') memory"
python3 bench/report.py "$SAMPLES" "$RESULTS/micro.json" "$RESULTS/download.dat" \
  "$(date -u '+%Y-%m-%d %H:%M UTC')" "$machine" | tee "$RESULTS/table.md"
gnuplot <<EOF
set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output "$PLOT"
set title "Download from a loopback server (median of the runs, both axes logarithmic)"
set xlabel "file size (MB)"
set ylabel "wall time (s)"
set key below vertical
set grid
set logscale xy
set xrange [8:650]
set xtics (10, 100, 500)
plot "$RESULTS/download.dat" using 1:2 with linespoints title "curl", \
     "" using 1:3 with linespoints title "component (webupdate-fetch)", \
     "" using 1:4 with linespoints title "launcher: start to installer (download + SHA-512 check)", \
     "" using 1:5 with linespoints title "launcher: download alone (unsigned run less a no-update run)", \
     "" using 1:6 with linespoints title "launcher: whole signed run (+ installer, fade, main program)"
EOF
echo "plot: $PLOT" >&2
