#!/usr/bin/env bash
# The performance figures of the launcher and its update component, printed as one table.
#
#   bench/run.sh [--plot FILE]
#
# Installs what it needs, builds in Release (build/bench-release), lays out a launcher folder
# with `cmake --install`, signs the updates and writes a signed info page for every offer with
# `orvo-publish`, and serves the files from two loopback HTTP servers: the project's own
# loopback-server and nginx, started by the script as an unprivileged user. Every request goes
# through http_proxy to one of them, so the addresses keep port 80. It measures:
#   1. downloads of 10, 100 and 500 MB from each server by curl, by the component
#      (webupdate-fetch) and by the launcher, headless and under Xvfb, with `openssl dgst -sha512`
#      of the same file (the launcher's start to the installer's start is set against the larger
#      of curl's download and that hash); and a 500 MB update from nginx at 100 MiB/s
#      (limit_rate), the launcher's start to the installer's start against curl's download;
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
RUNS=5         # small figures
RUNS_LARGE=3   # 500 MB downloads, the rate-limited download, installer waits, idle splash
RUNS_START=10  # the start without an update (about 0.3 s a run; its goals are narrow)
PRODUCT="Orvo Command"
HOST=updates.orvo.example

# A session of its own, so that its priority can be raised below; an interruption reaches all of
# it, and the command ends once the run's cleanup has.
source scripts/leftovers.sh
orvo_own_session "$ROOT/bench/run.sh" --plot "$PLOT"

scripts/install-deps.sh
STARTED=$SECONDS

# ---- Build: a publisher key made for this run is the one the launcher trusts.
mkdir -p "$BUILD/bench-keys" "$RESULTS"
KEY=$BUILD/bench-keys/publisher.pem
PUBKEY=$BUILD/bench-keys/publisher.pub.pem
rm -f "$KEY"
openssl genpkey -algorithm ed25519 -out "$KEY" 2>/dev/null
openssl pkey -in "$KEY" -pubout -out "$PUBKEY"
echo "== Release build in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=ON \
  -DORVO_UPDATE_PUBLIC_KEYS="$PUBKEY" -DORVO_PRODUCT_NAME="$PRODUCT" \
  -DORVO_INFO_PAGE_URL="http://$HOST/OrvoDemoUpdate/metatags.tags" >/dev/null
cmake --build "$BUILD" -j2 --target OrvoLauncher orvo-gtk splash_background orvo-publish \
  orvo-update-check loopback-server webupdate-fetch bench-timer orvo-microbench >/dev/null
BUILT=$SECONDS

TIMER=$BUILD/bench/bench-timer
FETCH=$BUILD/bench/webupdate-fetch

# ---- Everything below lives in one temporary folder and ends with the script.
# nginx runs as another user (see below), which must read the served files.
umask 022
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench.XXXXXX")
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

APP=$WORK/app      # the launcher's folder
SRV=$WORK/srv      # what both servers serve
PAGES=$WORK/pages  # the signed info pages, made once and offered by copying
mkdir -p "$SRV/OrvoDemoUpdate" "$WORK/fetch" "$PAGES"
cmake --install "$BUILD" --prefix "$APP" >/dev/null
PUBLISH=$APP/tools/orvo-publish
SAMPLES=$RESULTS/samples.txt
: >"$SAMPLES"
STAMP=$WORK/stamp           # written by the main program when it starts
INSTALL_STAMP=$WORK/istamp  # written by the installer when it starts
MARK=$WORK/mark
LOG=$RESULTS/stderr.log
: >"$LOG"

# The installed main program is version 2.0.0.0; an offer of 3.0.0.0 is an update, of 2.0.0.0
# none (the launcher compares versions as dotted numbers).
cc -O2 -o "$APP/OrvoCommand.exe" bench/fixtures/main_program.c \
  -Wl,--package-metadata='{"version":"2.0.0.0"}'
cc -O2 -o "$WORK/installer" bench/fixtures/installer.c

# A signed update of exactly SIZE bytes: the installer, zeros, the 112-byte signature block.
signed_update() {
  local size=$1 file=$2
  cp "$WORK/installer" "$file"
  truncate -s $((size - 112)) "$file"
  "$PUBLISH" sign --key "$KEY" "$file" >/dev/null
}

# make_page PAGE VERSION CLIENT_NAME SIGNED_FILE [PATH]: a signed info page offering
# SIGNED_FILE's size and hash under CLIENT_NAME, to be downloaded from http://HOST/PATH (by
# default http://HOST/CLIENT_NAME). The address is not part of the signed statement: a page may
# send the launcher to other bytes of the same size, which it then refuses after the download.
make_page() {
  "$PUBLISH" page --product "$PRODUCT" --version "$2" --platform linux-x86_64 \
    --download "http://$HOST/${5:-$3}" --client-file "$3" --key "$KEY" --file "$4" \
    --output "$1" >/dev/null 2>>"$LOG"
}
# The page at the launcher's built-in address; offer PAGE puts a page there in one rename.
LAUNCHER_PAGE=$SRV/OrvoDemoUpdate/metatags.tags
offer() {
  cp "$1" "$LAUNCHER_PAGE.new"
  mv "$LAUNCHER_PAGE.new" "$LAUNCHER_PAGE"
}
# What a run leaves in the launcher's folder: the placed update and the private folder that it
# was started from (kept, as a running installer may read its own file).
clean_app() {
  rm -rf "$APP"/update-*.bin "$APP"/plain-*.bin "$APP"/wait.bin "$APP"/trickle.bin \
    "$APP"/.orvo-update-*
}

SIZES_MB=(10 100 500)
echo "== Making the update files and their pages" >&2
for mb in "${SIZES_MB[@]}"; do
  signed_update $((mb * 1000000)) "$SRV/update-$mb.bin"
  # The same size, all zeros: a page that names it but states update-MB.bin's hash makes the
  # launcher download it and refuse it, so that nothing runs.
  truncate -s $((mb * 1000000)) "$SRV/plain-$mb.bin"
  make_page "$PAGES/update-$mb.tags" 3.0.0.0 "update-$mb.bin" "$SRV/update-$mb.bin"
  make_page "$PAGES/refused-$mb.tags" 3.0.0.0 "plain-$mb.bin" "$SRV/update-$mb.bin"
  cp "$PAGES/update-$mb.tags" "$SRV/OrvoDemoUpdate/fetch-$mb.tags"
done
make_page "$PAGES/noupdate.tags" 2.0.0.0 update-10.bin "$SRV/update-10.bin"
make_page "$PAGES/rate.tags" 3.0.0.0 update-500.bin "$SRV/update-500.bin" rate/update-500.bin
signed_update 1000000 "$SRV/wait.bin"
make_page "$PAGES/wait.tags" 3.0.0.0 wait.bin "$SRV/wait.bin"
# The trickling server's reply announces 1000000 bytes, wait.bin's size.
make_page "$WORK/trickle.tags" 3.0.0.0 trickle.bin "$SRV/wait.bin"

# Other work on a shared machine would blur the figures, so what is measured from here on (the
# servers, the X server, the measured programs) runs at a raised priority where the script may
# raise it (as root). The script runs in a session of its own (see the top), and the priority is
# that session's: with the kernel's autogroups a plain nice value counts only within a session.
echo -10 >/proc/self/autogroup 2>/dev/null || true

# ---- Servers and the X display.
"$BUILD/tests/loopback-server" --port 0 --root "$SRV" >"$WORK/server.out" 2>>"$LOG" &
PIDS+=($!)

# nginx as an origin server on a loopback port of its own; it answers the proxy-style requests
# (absolute URIs) itself. Every path it writes lies in its folder. As root it runs as nobody
# (setpriv, so that not even its master process keeps root), and nobody owns that folder.
NGINX_DIR=$WORK/nginx
mkdir -p "$NGINX_DIR/temp"
NGINX_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$NGINX_DIR/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/error.log warn;
events { worker_connections 64; }
http {
  access_log $NGINX_DIR/access.log;
  client_body_temp_path $NGINX_DIR/temp/client_body;
  proxy_temp_path $NGINX_DIR/temp/proxy;
  fastcgi_temp_path $NGINX_DIR/temp/fastcgi;
  uwsgi_temp_path $NGINX_DIR/temp/uwsgi;
  scgi_temp_path $NGINX_DIR/temp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $SRV;
    location ~ \.tags\$ { types { } default_type text/html; }
    # The rate-limited download of figure 1: 100 MiB/s (104857600 bytes a second).
    location /rate/ { alias $SRV/; limit_rate 100m; }
  }
}
EOF
NGINX=(/usr/sbin/nginx -p "$NGINX_DIR/" -c "$NGINX_DIR/nginx.conf" -e "$NGINX_DIR/error.log")
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$NGINX_DIR"
  NGINX=(setpriv --reuid 65534 --regid 65534 --clear-groups "${NGINX[@]}")
fi
"${NGINX[@]}" </dev/null >>"$LOG" 2>&1 &
PIDS+=($!)

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display.out" 2>>"$LOG" &
PIDS+=($!)
nginx_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null; }
for _ in $(seq 100); do
  [ -s "$WORK/server.out" ] && [ -s "$WORK/display.out" ] && nginx_answers && break
  sleep 0.1
done
PORT=$(awk '/^PORT/ {print $2}' "$WORK/server.out")
XDISPLAY=:$(head -n1 "$WORK/display.out")
[ -n "$PORT" ] && [ "$XDISPLAY" != ":" ] && nginx_answers || {
  echo "a server or the X display did not start (see $LOG and $NGINX_DIR/error.log)" >&2
  cat "$NGINX_DIR/error.log" >>"$LOG" 2>/dev/null || true
  exit 1
}
xcompmgr -d "$XDISPLAY" 2>>"$LOG" &
PIDS+=($!)
sleep 1  # the compositor takes the screen's selection

# The two servers, by the names the table gives them, and the proxy address that reaches each.
SERVERS=(loopback nginx)
declare -A PROXY=([loopback]=http://127.0.0.1:$PORT [nginx]=http://127.0.0.1:$NGINX_PORT)

export http_proxy=${PROXY[loopback]} ORVO_BENCH_STAMP=$STAMP \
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
for server in "${SERVERS[@]}"; do
  export http_proxy=${PROXY[$server]}
  curl -s -o /dev/null "http://$HOST/update-10.bin"
  "$FETCH" "http://$HOST/OrvoDemoUpdate/fetch-10.tags" "$WORK/fetch" "$PUBKEY" >/dev/null 2>>"$LOG"
  offer "$PAGES/update-10.tags"
  ORVO_HEADLESS=1 "$APP/OrvoLauncher" 2>>"$LOG"
  clean_app
  DISPLAY=$XDISPLAY "$APP/OrvoLauncher" 2>>"$LOG"
  clean_app
  rm -f "$WORK/fetch/update-10.bin"
done
openssl dgst -sha512 "$SRV/update-10.bin" >/dev/null
export http_proxy=${PROXY[loopback]}
# The runs must have verified and started the installer; a run that did not means a broken set-up.
if ! grep -q . "$INSTALL_STAMP" 2>/dev/null; then
  echo "the launcher did not start the signed update in the warm-up run (see $LOG)" >&2
  exit 1
fi

# ---- 1 and 4: downloads, the compared commands one after the other in every round, the two
# servers in turn.
for mb in "${SIZES_MB[@]}"; do
  runs=$RUNS
  [ "$mb" -ge 500 ] && runs=$RUNS_LARGE
  echo "== Downloads of $mb MB, $runs rounds" >&2
  for round in $(seq "$runs"); do
    measure "sha512.$mb" "$round" -- openssl dgst -sha512 "$SRV/update-$mb.bin"
    for server in "${SERVERS[@]}"; do
      export http_proxy=${PROXY[$server]}
      dl=dl.$server.$mb
      measure "$dl.curl" "$round" -- curl -s -o "$WORK/curl.bin" "http://$HOST/update-$mb.bin"
      rm -f "$WORK/curl.bin"
      measure "$dl.component" "$round" -- "$FETCH" \
        "http://$HOST/OrvoDemoUpdate/fetch-$mb.tags" "$WORK/fetch" "$PUBKEY"
      rm -f "$WORK/fetch/update-$mb.bin"
      offer "$PAGES/update-$mb.tags"
      launcher headless "$dl.launcher" "$round" --stamp installer="$INSTALL_STAMP"
      clean_app
      offer "$PAGES/refused-$mb.tags"
      launcher headless "$dl.launcher_refused" "$round"
      clean_app
      # The same run without an update: what the refused run costs beyond its download.
      offer "$PAGES/noupdate.tags"
      launcher headless "$dl.launcher_noupdate" "$round"
      offer "$PAGES/update-$mb.tags"
      launcher windowed "$dl.launcher_windowed" "$round" --stamp installer="$INSTALL_STAMP"
      clean_app
    done
  done
done

# ---- 1 (rate-limited) and 4: the 500 MB update from nginx at 100 MiB/s, against curl's
# download of the same file through the same location.
echo "== 500 MB from nginx at 100 MiB/s, $RUNS_LARGE rounds" >&2
export http_proxy=${PROXY[nginx]}
for round in $(seq "$RUNS_LARGE"); do
  measure rate.curl "$round" -- curl -s -o /dev/null "http://$HOST/rate/update-500.bin"
  offer "$PAGES/rate.tags"
  launcher headless rate.launcher "$round" --stamp installer="$INSTALL_STAMP"
  clean_app
  launcher windowed rate.launcher_windowed "$round" --stamp installer="$INSTALL_STAMP"
  clean_app
done
export http_proxy=${PROXY[loopback]}

# ---- 2: no update, from the launcher's start to the main program's start.
echo "== Start to main program, no update, $RUNS_START rounds" >&2
offer "$PAGES/noupdate.tags"
for round in $(seq "$RUNS_START"); do
  launcher headless start.headless "$round"
  launcher windowed start.windowed "$round"
done

# ---- 3: CPU while the installer runs for 5 s, and while the splash waits on a slow download.
echo "== CPU use while waiting, $RUNS_LARGE rounds" >&2
# The slow download comes from a server of its own, which stops by itself after five minutes.
python3 bench/trickle_server.py "$WORK/trickle.tags" "$MARK" 5 300 >"$WORK/trickle.out" 2>>"$LOG" &
PIDS+=($!)
for _ in $(seq 100); do
  [ -s "$WORK/trickle.out" ] && break
  sleep 0.1
done
TRICKLE_PORT=$(awk '/^PORT/ {print $2}' "$WORK/trickle.out")
[ -n "$TRICKLE_PORT" ] || { echo "the trickling server did not start (see $LOG)" >&2; exit 1; }
offer "$PAGES/wait.tags"
for round in $(seq "$RUNS_LARGE"); do
  for mode in headless windowed; do
    ORVO_BENCH_INSTALL_SECONDS=5 ORVO_BENCH_MARK=$MARK \
      launcher "$mode" "wait.installer.$mode" "$round" --after "$MARK" --delay 500 --window 4000
    clean_app
    http_proxy=http://127.0.0.1:$TRICKLE_PORT \
      launcher "$mode" "wait.splash.$mode" "$round" --after "$MARK" --delay 500 --window 4000
    clean_app
  done
done

# ---- 5: in process.
echo "== In-process figures" >&2
"$BUILD/bench/orvo-microbench" --benchmark_repetitions=5 --benchmark_min_time=0.1 \
  --benchmark_format=json --benchmark_out="$RESULTS/micro.json" >/dev/null 2>>"$LOG"

# ---- The table and the plot.
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -h | awk '/^Mem:/ {print $2}') memory"
load="load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 bench/report.py "$SAMPLES" "$RESULTS/micro.json" "$RESULTS/download.dat" \
  "$(date -u '+%Y-%m-%d %H:%M UTC')" "$machine; $load" | tee "$RESULTS/table.md"
gnuplot <<EOF
set terminal pngcairo size 1200,650 font "DejaVu Sans,10"
set output "$PLOT"
set multiplot layout 1,2 title "Download on loopback (median of the runs, both axes logarithmic)"
set xlabel "file size (MB)"
set ylabel "wall time (s)"
set key below vertical
set grid
set logscale xy
set xrange [8:650]
set yrange [0.02:10]
set xtics (10, 100, 500)
do for [s=0:1] {
  set title (s == 0 ? "from loopback-server" : "from nginx")
  plot "$RESULTS/download.dat" using 1:(column(3 + 5*s)) with linespoints title "curl", \
       "" using 1:(column(4 + 5*s)) with linespoints title "component (webupdate-fetch)", \
       "" using 1:(column(5 + 5*s)) with linespoints title "launcher: start to installer", \
       "" using 1:(column(6 + 5*s)) with linespoints title "launcher: download alone (refused run less a no-update run)", \
       "" using 1:(column(7 + 5*s)) with linespoints title "launcher: whole signed run (+ installer, fade, main program)", \
       "" using 1:2 with linespoints dashtype 2 title "openssl dgst -sha512 of the file"
}
unset multiplot
EOF
echo "plot: $PLOT" >&2
echo "bench: $((BUILT - STARTED)) s to build, $((SECONDS - BUILT)) s to measure" >&2
