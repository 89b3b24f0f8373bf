#!/usr/bin/env bash
# The Windows launcher's figures under Wine, printed as one table.
#
#   bench/windows.sh
#
# Builds the publisher's tools and the loopback server for Linux (build/bench-windows-tools) and
# the Windows launcher cross-compiled with mingw-w64 in Release (build/bench-windows), trusting a
# publisher key made for the run. It lays out a launcher folder whose main program is the tests'
# program (tests/support/test_program_main.cpp) at version 1.0.0.0, publishes signed installers
# and signed info pages with `orvo-publish`, serves them from tests/loopback-server through
# http_proxy, and runs the launcher headless (ORVO_HEADLESS=1, no DISPLAY) with
# scripts/wine-run.sh in a Wine prefix of its own (build/bench-windows/wine-prefix). It measures:
#   1. the launcher's start to the main program's start when there is no update (10 runs), and a
#      warm `wine-run.sh cmd /c exit`, Wine's own cost of starting a program;
#   2. a 100 MB signed update: the launcher's start to the installer's start, against
#      `curl -o /dev/null` of the same file through the same proxy and server (3 runs);
#   3. the launcher's CPU while it waits for an installer that sleeps 5 s (3 runs);
#   4. the launcher's peak memory (VmHWM) during the download and during a no-update start.
# Each figure is the median of its runs, with min and max; ratios are taken run by run between
# commands that ran one after the other. The raw samples stay in build/bench-windows/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
TOOLS=$ROOT/build/bench-windows-tools  # Linux: orvo-publish, loopback-server
BUILD=$ROOT/build/bench-windows        # Windows: the launcher and the tests' programs
RESULTS=$BUILD/results
RUNS_START=10  # no-update starts and Wine's own start (about half a second each)
RUNS_LARGE=3   # 100 MB downloads, 5 s installer waits
UPDATE_BYTES=100000000
WAIT_BYTES=1000000
PRODUCT="Orvo Command"
HOST=updates.orvo.example

# A session of its own, so that its priority can be raised below; an interruption reaches all of
# it, and the command ends once the run's cleanup has.
source scripts/leftovers.sh
orvo_own_session "$ROOT/bench/windows.sh"

# Everything Wine runs here (the build's splash drawing too) uses the bench's own prefix, with no
# display: the launcher then shows nothing and Wine loads no X11 driver.
export ORVO_WINEPREFIX=$BUILD/wine-prefix
unset DISPLAY WAYLAND_DISPLAY ORVO_LAUNCHER_VERBOSE
source scripts/wine-env.sh
STARTED=$SECONDS

say() { printf '== %s\n' "$*" >&2; }
fail() {
  printf 'bench/windows.sh: %s\n' "$*" >&2
  exit 1
}

# ---- Build: a publisher key made for this run is the one the launcher trusts.
build() {
  mkdir -p "$BUILD/bench-keys" "$RESULTS"
  KEY=$BUILD/bench-keys/publisher.pem
  PUBKEY=$BUILD/bench-keys/publisher.pub.pem
  rm -f "$KEY"
  openssl genpkey -algorithm ed25519 -out "$KEY" 2>/dev/null
  openssl pkey -in "$KEY" -pubout -out "$PUBKEY"
  local log=$RESULTS/build.log
  : >"$log"
  say "Linux tools in $TOOLS"
  {
    cmake -S . -B "$TOOLS" -DCMAKE_BUILD_TYPE=Release -DORVO_TESTS=ON -DORVO_UPDATE_PUBLIC_KEYS=
    cmake --build "$TOOLS" -j2 --target orvo-publish loopback-server
  } >>"$log" 2>&1 || fail "the Linux build failed (see $log)"
  say "Windows Release build in $BUILD (mingw-w64)"
  {
    cmake -S . -B "$BUILD" --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DORVO_TESTS=ON -DORVO_UPDATE_PUBLIC_KEYS="$PUBKEY" -DORVO_PRODUCT_NAME="$PRODUCT" \
      -DORVO_INFO_PAGE_URL="http://$HOST/OrvoDemoUpdate/metatags.tags"
    cmake --build "$BUILD" -j2 --target OrvoLauncher splash_background orvo-test-program \
      orvo-test-program-1.0.0.0
  } >>"$log" 2>&1 || fail "the Windows build failed (see $log)"
  # The build's splash drawing ran under Wine: its server (started in this session's ordinary
  # priority) goes, and the measuring starts one of its own below.
  orvo_wine_stop
  PUBLISH=$TOOLS/tools/orvo-publish
  PROGRAMS=$BUILD/tests/windows
}

# ---- The run's folder: the launcher's folder, the served files, the programs' logs.
WORK=""
SERVER=""
cleanup() {
  [ -z "$SERVER" ] || { kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null; } || true
  # The prefix's server and any Wine program left by an interrupted run.
  orvo_wine_stop || true
  [ -z "$WORK" ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# test_program OUT PROGRAM TOTAL_BYTES SETTING...: the tests' program with a settings block, laid
# out as tests/support/TestProgram.cpp lays out one with a payload: PROGRAM, random bytes up to
# TOTAL_BYTES, then the block, which the program finds as the last one in its file.
test_program() {
  local out=$1 program=$2 total=$3
  shift 3
  local block
  block=$(printf '\n[orvo-test-program settings]\n'; printf '%s\n' "$@" end; printf x)
  block=${block%x}  # $(...) drops trailing line breaks: the x keeps the last one
  cp "$program" "$out"
  local pad=$((total - $(stat -c %s "$program") - ${#block}))
  [ "$pad" -le 0 ] || head -c "$pad" /dev/urandom >>"$out"
  printf '%s' "$block" >>"$out"
}

# make_page PAGE VERSION CLIENT_NAME SIGNED_FILE: a signed info page offering SIGNED_FILE.
make_page() {
  "$PUBLISH" page --product "$PRODUCT" --version "$2" --platform windows-x86_64 \
    --download "http://$HOST/OrvoDemoUpdate/$3" --client-file "$3" --key "$KEY" --file "$4" \
    --output "$1" >/dev/null
}

lay_out() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-windows.XXXXXX")
  APP=$WORK/app
  SRV=$WORK/srv/OrvoDemoUpdate
  PAGES=$WORK/pages
  LOGS=$WORK/logs  # the programs append "WHO began|ended WHERE" here; Wine sees it as Z:
  mkdir -p "$SRV" "$PAGES" "$LOGS"
  cmake --install "$BUILD" --component launcher --prefix "$APP" >/dev/null
  # The installed main program: version 1.0.0.0 in its version resource.
  test_program "$APP/OrvoCommand.exe" "$PROGRAMS/orvo-test-program-1.0.0.0.exe" 0 \
    "log Z:$LOGS/main.log" "who main"
  # The update: the installer, random padding, its settings; 100 MB once signed (the signature
  # block is 112 bytes). The waiting installer sleeps 5 s; 1 MB, as the launcher runs only
  # updates of more than 500000 bytes.
  test_program "$SRV/OrvoSetup.exe" "$PROGRAMS/orvo-test-program.exe" $((UPDATE_BYTES - 112)) \
    "log Z:$LOGS/installer.log" "who installer"
  test_program "$SRV/OrvoWait.exe" "$PROGRAMS/orvo-test-program.exe" $((WAIT_BYTES - 112)) \
    "log Z:$LOGS/installer.log" "who installer" "sleep 5"
  for file in OrvoSetup.exe OrvoWait.exe; do
    "$PUBLISH" sign --key "$KEY" "$SRV/$file" >/dev/null
  done
  [ "$(stat -c %s "$SRV/OrvoSetup.exe")" -eq "$UPDATE_BYTES" ] || fail "the update's size is off"
  # The same installer run by itself, outside the launcher, with and without the padding: how long
  # the tests' program takes to read its own 100 MB before it writes its first line.
  cp "$SRV/OrvoSetup.exe" "$WORK/SelfRead100.exe"
  test_program "$WORK/SelfReadSmall.exe" "$PROGRAMS/orvo-test-program.exe" 0 \
    "log Z:$LOGS/installer.log" "who installer"
  make_page "$PAGES/noupdate.tags" 1.0.0.0 OrvoWait.exe "$SRV/OrvoWait.exe"
  make_page "$PAGES/update.tags" 2.0.0.0 OrvoSetup.exe "$SRV/OrvoSetup.exe"
  make_page "$PAGES/wait.tags" 2.0.0.0 OrvoWait.exe "$SRV/OrvoWait.exe"
}

# offer PAGE: the page at the launcher's built-in address, put there in one rename.
offer() {
  cp "$PAGES/$1.tags" "$SRV/metatags.tags.new"
  mv "$SRV/metatags.tags.new" "$SRV/metatags.tags"
}

# What an update run leaves in the launcher's folder: the placed installer (and the private
# folder it was started from, should one be left), so that every run starts from the same folder.
clean_app() {
  rm -rf "$APP"/OrvoSetup.exe "$APP"/OrvoWait.exe "$APP"/.orvo-update-*
}

start_server() {
  "$TOOLS/tests/loopback-server" --port 0 --root "$WORK/srv" >"$WORK/server.out" &
  SERVER=$!
  for _ in $(seq 100); do grep -q '^PORT' "$WORK/server.out" 2>/dev/null && break; sleep 0.05; done
  local port
  port=$(awk '/^PORT/ {print $2}' "$WORK/server.out")
  [ -n "$port" ] || fail "the loopback server did not start"
  # The launcher (WinINet) and curl reach http://$HOST/ through the same proxy variable.
  export http_proxy=http://127.0.0.1:$port
  unset no_proxy NO_PROXY https_proxy HTTPS_PROXY
}

# ---- One measured run: the helper below spawns the command and watches the logs folder with
# inotify, so that a program's line is timed when it is written (not at the next poll).
write_helper() {
  cat >"$WORK/measure.py" <<'PY'
"""measure.py LOGS --launcher|--plain -- COMMAND...: one run, one line of key=value pairs.

wall_ms        the spawn until the command ended
WHO_WHAT_ms    the spawn until the line "WHO WHAT ..." appeared in a file of LOGS
                 (main_began, installer_began, installer_ended, ...)
cpu_pct        with --launcher: the launcher's utime + stime (/proc/PID/stat) from the installer's
                 start to its end, in percent of one core; its process is the one that
                 `pgrep -f 'RUN_FOLDER.*OrvoLauncher\.exe'` finds when the installer starts
hwm_kb         with --launcher: the command's last VmHWM (/proc/PID/status), polled every 20 ms
cpu_ms         the command's own user + system time (wait4), its Windows children's not included
maxrss_kb      its peak resident memory (wait4), its Windows children's not included
server_cpu_ms  the user + system time of the wineserver whose PID is in ORVO_BENCH_WINESERVER,
                 from the spawn to the end of the run: Wine's server works for every program
exit           its exit status
With --launcher it also waits for "main ended", so that no run overlaps the next."""
import ctypes, os, re, select, subprocess, sys, time

logs = sys.argv[1]
launcher = sys.argv[2] == "--launcher"
command = sys.argv[sys.argv.index("--") + 1 :]
libc = ctypes.CDLL(None, use_errno=True)
IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x2, 0x8, 0x80, 0x100
watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
if watch < 0 or libc.inotify_add_watch(
        watch, logs.encode(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError):
        return None


def launcher_pid():
    # Others may run launchers too: the pattern names this run's folder (LOGS's parent).
    pattern = re.escape(os.path.basename(os.path.dirname(os.path.abspath(logs))))
    pattern += ".*OrvoLauncher\\.exe"
    found = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True)
    pids = [int(pid) for pid in found.stdout.split() if int(pid) != os.getpid()]  # not this helper
    if len(pids) != 1:
        commands = [open(f"/proc/{pid}/cmdline").read().replace("\0", " ") for pid in pids]
        sys.exit(f"pgrep -f {pattern} found {commands}, not one process")
    return pids[0]


def hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


seen, cpu, hwm, fields = {}, {}, None, {}
server = os.environ.get("ORVO_BENCH_WINESERVER")
server_ticks = cpu_ticks(server) if server else None
start = time.monotonic()
process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
pid = process.pid
# wine-run.sh execs Wine's loader, which becomes OrvoLauncher.exe's process: the same PID. Its
# end is seen through a pidfd, at once.
ending = os.pidfd_open(process.pid)
ended_at = None
while True:
    if ended_at is None and launcher and (value := hwm_kb(process.pid)) is not None:
        hwm = value  # the high-water mark only grows: the last reading is the peak
    waited = [watch] if ended_at is not None else [watch, ending]
    readable, _, _ = select.select(waited, [], [], 0.02)
    now = time.monotonic() - start
    if ending in readable:
        ended_at = now
        _, status, usage = os.wait4(process.pid, 0)
        fields["exit"] = os.waitstatus_to_exitcode(status)
        fields["cpu_ms"] = f"{(usage.ru_utime + usage.ru_stime) * 1e3:.0f}"
        fields["maxrss_kb"] = usage.ru_maxrss
    if watch in readable:
        while True:
            try:
                os.read(watch, 65536)
            except BlockingIOError:
                break
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), errors="replace") as log:
                for line in log:
                    if line.endswith("\n") and len(line.split()) >= 2:
                        key = "_".join(line.split()[:2])
                        if key not in seen:
                            seen[key] = now * 1e3
                            if launcher and key == "installer_began":
                                pid = launcher_pid()
                                # VmHWM is read from the spawned PID: it must be this process.
                                if pid != process.pid:
                                    sys.exit(f"the launcher runs as {pid}, not {process.pid}")
                            if launcher and key.startswith("installer_"):
                                cpu[key] = (cpu_ticks(pid), time.monotonic())
    done = ended_at is not None and (not launcher or "main_ended" in seen)
    if done or now > 120:
        break
if ended_at is None:
    process.kill()
    fields["exit"] = process.wait()
os.close(ending)
if server_ticks is not None and (ticks := cpu_ticks(server)) is not None:
    fields["server_cpu_ms"] = (ticks - server_ticks) * 1000 // TICKS
fields["wall_ms"] = f"{ended_at * 1e3:.1f}" if ended_at is not None else "timeout"
fields.update({f"{key}_ms": f"{ms:.1f}" for key, ms in seen.items()})
begun, ended = cpu.get("installer_began"), cpu.get("installer_ended")
if begun and ended and begun[0] is not None and ended[0] is not None:
    fields["cpu_pct"] = f"{(ended[0] - begun[0]) / TICKS / (ended[1] - begun[1]) * 100:.2f}"
if hwm is not None:
    fields["hwm_kb"] = hwm
print(" ".join(f"{key}={value}" for key, value in fields.items()))
PY
}

SAMPLES=$RESULTS/samples.txt
# measure LABEL ROUND --launcher|--plain -- COMMAND...: one run, appended to the samples.
measure() {
  local label=$1 round=$2
  shift 2
  rm -f "$LOGS"/*
  local line
  line=$(python3 "$WORK/measure.py" "$LOGS" "$@")
  echo "$label $round $line" >>"$SAMPLES"
  case $line in *timeout* | *exit=[1-9-]*) fail "$label run $round: $line" ;; esac
}

# launcher LABEL ROUND FIGURE: OrvoLauncher.exe headless, from the wine-run.sh command; the run
# must have yielded FIGURE (a run without it means a broken set-up, not a slow launcher).
launcher() {
  ORVO_HEADLESS=1 measure "$1" "$2" --launcher -- scripts/wine-run.sh "$APP/OrvoLauncher.exe"
  clean_app
  grep -q "^$1 $2 .*$3=" "$SAMPLES" || fail "$1 run $2 gave no $3: $(tail -n1 "$SAMPLES")"
}

build
BUILT=$SECONDS
lay_out
write_helper
start_server
: >"$SAMPLES"

# Other work on a shared machine blurs the figures: what is measured runs at a raised priority
# where the script may raise it (as root; see bench/run.sh). The prefix's wineserver, which
# answers every Wine program's requests, leaves for a session of its own: it is raised too.
echo -10 >/proc/self/autogroup 2>/dev/null || true
say "Warming up the Wine prefix $WINEPREFIX"
orvo_wine_prepare
ORVO_BENCH_WINESERVER=$(orvo_wine_server)
[ -n "$ORVO_BENCH_WINESERVER" ] || fail "no wineserver runs for $WINEPREFIX"
echo -10 >"/proc/$ORVO_BENCH_WINESERVER/autogroup" 2>/dev/null || true
export ORVO_BENCH_WINESERVER  # its CPU is read around every run

# ---- Warm-up, untimed: the prefix (made on its first use), Wine's DLLs and the file system's
# caches, one run of every kind.
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1
curl -s -o /dev/null "http://$HOST/OrvoDemoUpdate/OrvoSetup.exe"
offer noupdate
launcher warmup.noupdate 0 main_began_ms
offer update
launcher warmup.update 0 installer_began_ms
sed -i '/^warmup\./d' "$SAMPLES"

# ---- 1 and 4: no update, Wine's own start and the launcher's, one after the other each round.
say "No-update starts, $RUNS_START rounds"
offer noupdate
for round in $(seq "$RUNS_START"); do
  measure wine_cmd "$round" --plain -- scripts/wine-run.sh cmd /c exit
  measure small_program "$round" --plain -- scripts/wine-run.sh "$WORK/SelfReadSmall.exe"
  launcher start "$round" main_began_ms
done

# ---- 2 and 4: the 100 MB update against curl, and the installer's read of its own file.
say "100 MB signed update, $RUNS_LARGE rounds"
offer update
for round in $(seq "$RUNS_LARGE"); do
  measure curl "$round" --plain -- curl -s -o /dev/null "http://$HOST/OrvoDemoUpdate/OrvoSetup.exe"
  launcher update "$round" installer_began_ms
  measure self_read_100 "$round" --plain -- scripts/wine-run.sh "$WORK/SelfRead100.exe"
  measure self_read_small "$round" --plain -- scripts/wine-run.sh "$WORK/SelfReadSmall.exe"
done

# ---- 3: CPU while the launcher waits for an installer that sleeps 5 s.
say "CPU during a 5 s installer, $RUNS_LARGE rounds"
offer wait
for round in $(seq "$RUNS_LARGE"); do
  launcher wait "$round" cpu_pct
done

# ---- The table.
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
machine+=", $(free -h | awk '/^Mem:/ {print $2}') memory"
load="load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$SAMPLES" "$UPDATE_BYTES" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$machine; $load" \
  <<'PY' | tee "$RESULTS/table.md"
import statistics, sys

samples, update_bytes, when, machine = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
runs = {}  # label -> round -> fields
for line in open(samples):
    label, round_, *pairs = line.split()
    runs.setdefault(label, {})[round_] = {
        key: float(value) for key, value in (pair.split("=") for pair in pairs)}


def series(label, key):
    return {r: fields[key] for r, fields in runs.get(label, {}).items() if key in fields}


def spread(values, unit):
    values = sorted(values)
    text = lambda v: unit.format(v)
    return f"{text(statistics.median(values))} ({text(values[0])}–{text(values[-1])})"


rows = []


def row(figure, values, unit, extra=("", "")):
    values = list(values)
    rows.append((figure, len(values), spread(values, unit) if values else "—", *extra))


def paired(a, b, combine):
    """combine(a, b) per round, for the rounds that have both."""
    return [combine(a[r], b[r]) for r in a if r in b]


ms = "{:.0f} ms"
megabytes = update_bytes / 1e6
row("1. warm `wine-run.sh cmd /c exit`: Wine's own start and end",
    series("wine_cmd", "wall_ms").values(), ms)
mib = "{:.1f} MiB"
row("1. warm `wine-run.sh` of a small console program (the tests' program by itself): to its "
    "first line", series("small_program", "installer_began_ms").values(), ms,
    ("its peak memory (ru_maxrss)",
     spread([kb / 1024 for kb in series("small_program", "maxrss_kb").values()], mib)))
start = series("start", "main_began_ms")
row("1. no update: start to the main program's start", start.values(), ms,
    ("× 230 ms (the fade)", spread([s / 230 for s in start.values()], "{:.2f}×")))
row("1. no update: the launcher's CPU (user + system)", series("start", "cpu_ms").values(), ms,
    ("the wineserver's CPU in the run", spread(series("start", "server_cpu_ms").values(), ms)))
curl = series("curl", "wall_ms")
update = series("update", "installer_began_ms")
rate = lambda t: megabytes / (t / 1e3)
row(f"2. {megabytes:.0f} MB: `curl -o /dev/null` on Linux", curl.values(), ms,
    ("MB/s", spread(map(rate, curl.values()), "{:.0f}")))
row(f"2. {megabytes:.0f} MB signed update: start to the installer's start", update.values(), ms,
    ("MB/s", spread(map(rate, update.values()), "{:.0f}")))
row(f"2. {megabytes:.0f} MB: the same, against curl of the round", update.values(), ms,
    ("× curl", spread(paired(update, curl, lambda u, c: u / c), "{:.2f}×")))
big = series("self_read_100", "installer_began_ms")
small = series("self_read_small", "installer_began_ms")
row(f"2. of which the installer reads its own {megabytes:.0f} MB before its first line (run by "
    "itself: padded less unpadded)", paired(big, small, lambda b, s: b - s), ms)
row(f"2. {megabytes:.0f} MB signed update: the launcher's CPU (user + system, whole run)",
    series("update", "cpu_ms").values(), ms,
    ("the wineserver's CPU in the run", spread(series("update", "server_cpu_ms").values(), ms)))
row("3. launcher's CPU while a 5 s installer runs, in % of one core",
    series("wait", "cpu_pct").values(), "{:.2f} %")
row(f"4. launcher's peak memory (VmHWM), {megabytes:.0f} MB download",
    [kb / 1024 for kb in series("update", "hwm_kb").values()], mib)
row("4. launcher's peak memory (VmHWM), no-update start",
    [kb / 1024 for kb in series("start", "hwm_kb").values()], mib)

print(f"Orvo Windows launcher under Wine, {when}; {machine}\n")
print("| figure | runs | median (min–max) | compared | median (min–max) |")
print("|---|--:|--:|---|--:|")
for figure, count, value, what, compared in rows:
    print(f"| {figure} | {count} | {value} | {what} | {compared} |")
PY
echo "bench: $((BUILT - STARTED)) s to build, $((SECONDS - BUILT)) s to measure" >&2
