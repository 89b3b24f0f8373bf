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
# scripts/wine-run.sh in a Wine prefix of its own (build/bench-windows/wine-prefix). Every figure
# of the launcher is set against a floor program of the bench's own (bench/floor_win32.c, built
# with the same mingw-w64 toolchain, run the same way, through the same proxy and server): what
# the same work costs under Wine when done by the shortest program that does it. It measures:
#   1. no update (30 rounds): the launcher's start to the main program's start, against the floor
#      `floor_win32.exe start` (one WinINet GET of the page, Sleep(230) for the fade,
#      CreateProcessW of the main program); also a warm `wine-run.sh cmd /c exit`, Wine's own
#      start, and the DLLs that each loads (one run each, WINEDEBUG=+loaddll);
#   2. a 100 MB signed update (5 rounds): the launcher's start to the installer's start, against
#      `floor_win32.exe update` (the page, the update in 64 KiB InternetReadFile reads written to
#      a file and hashed with SHA-512 (libgcrypt, as in the launcher) on a worker thread,
#      CreateProcessW of it); the launcher's download alone (a refused download less a no-update
#      run of the round) against
#      `floor_win32.exe download` (the same reads and hash, nothing written); curl on Linux;
#   3. the launcher's CPU while it waits for an installer that sleeps 5 s (3 runs);
#   4. the launcher's peak memory (VmHWM) during the download and during a no-update start;
#   5. a slow link (200 KB/s, a server of the script's own): the longest time between two
#      progress reports of the component's Windows host (bench/webupdate_fetch.cpp) (3 runs).
# Each figure is the median of its runs, with min and max; ratios are taken run by run between
# commands that ran one after the other, and the table counts the runs above each goal's limit.
# The raw samples stay in build/bench-windows/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
TOOLS=$ROOT/build/bench-windows-tools  # Linux: orvo-publish, loopback-server
BUILD=$ROOT/build/bench-windows        # Windows: the launcher and the tests' programs
RESULTS=$BUILD/results
RUNS_START=${ORVO_BENCH_RUNS_START:-30}  # no-update starts (about half a second each)
RUNS_LARGE=${ORVO_BENCH_RUNS_LARGE:-5}   # 100 MB updates (about 2 s each, five runs a round)
RUNS_WAIT=3                              # 5 s installer waits
RUNS_SLOW=3                              # 1 MB at 200 KB/s (about 5 s each)
SLOW_RATE=200000                         # bytes a second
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
      orvo-test-program-1.0.0.0 webupdate-fetch
    # The floors, with the same compiler.
    x86_64-w64-mingw32-gcc -O2 -Wall -mwindows -o "$BUILD/bench/floor_win32.exe" \
      bench/floor_win32.c -static -lwininet -lgcrypt -lgpg-error -lws2_32
  } >>"$log" 2>&1 || fail "the Windows build failed (see $log)"
  # The build's splash drawing ran under Wine: its server (started in this session's ordinary
  # priority) goes, and the measuring starts one of its own below.
  orvo_wine_stop
  PUBLISH=$TOOLS/tools/orvo-publish
  PROGRAMS=$BUILD/tests/windows
  FLOOR=$BUILD/bench/floor_win32.exe
  FETCH=$BUILD/bench/webupdate-fetch.exe
}

# ---- The run's folder: the launcher's folder, the served files, the programs' logs.
WORK=""
SERVER=""
SLOW_SERVER=""
cleanup() {
  [ -z "$SERVER" ] || { kill "$SERVER" 2>/dev/null && wait "$SERVER" 2>/dev/null; } || true
  [ -z "$SLOW_SERVER" ] || { kill "$SLOW_SERVER" 2>/dev/null && wait "$SLOW_SERVER" 2>/dev/null; } ||
    true
  # The prefix's server and any Wine program left by an interrupted run: wineserver -k with the
  # prefix and its own TMPDIR (where the server's socket is), as every run here had them.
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
  # The same size as the update, all zeros, offered under the update's signed size and hash: the
  # launcher downloads it, hashes it, finds that it differs and runs nothing.
  truncate -s "$UPDATE_BYTES" "$SRV/OrvoPlain.exe"
  make_page "$PAGES/refused.tags" 2.0.0.0 OrvoPlain.exe "$SRV/OrvoSetup.exe"
  # The component's host has 2.0.0.0 installed: its slow download is offered as 3.0.0.0, served
  # by the slow server.
  make_page "$SRV/fetch.tags" 3.0.0.0 OrvoWait.exe "$SRV/OrvoWait.exe"
  openssl pkey -in "$KEY" -pubout -out "$WORK/trusted.pem"
}

# offer PAGE: the page at the launcher's built-in address, put there in one rename.
offer() {
  cp "$PAGES/$1.tags" "$SRV/metatags.tags.new"
  mv "$SRV/metatags.tags.new" "$SRV/metatags.tags"
}

# What an update run leaves in the launcher's folder: the placed installer (and the private
# folder it was started from, should one be left) and the outcome it remembered, so that every
# run starts from the same folder.
clean_app() {
  rm -rf "$APP"/OrvoSetup.exe "$APP"/OrvoWait.exe "$APP"/OrvoPlain.exe "$APP"/.orvo-update-*
  # The installer leaves the main program at 1.0.0.0, so the launcher remembers the release as
  # not installed and would wait before it tried it again.
  rm -f "$APP"/OrvoLauncher.state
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
"""measure.py LOGS --launcher|--plain [--until WHO_WHAT] -- COMMAND...: one run, one line of
key=value pairs.

wall_ms        the spawn until the command ended
NAME_ms        a figure that the command printed itself as "NAME_ms=NUMBER" (in wall_ms's unit)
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
With --launcher it also waits for "main ended", and with --until for that line ("installer_ended",
say: a floor program that ends once it has started its child), so that no run overlaps the next."""
import ctypes, os, re, select, subprocess, sys, time

logs = sys.argv[1]
options = sys.argv[2 : sys.argv.index("--")]
launcher = "--launcher" in options
until = options[options.index("--until") + 1] if "--until" in options else None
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
output = open(os.path.join(os.path.dirname(os.path.abspath(logs)), "stdout.txt"), "w+")
process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output)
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
    done = done and (until is None or until in seen)
    if done or now > 120:
        break
if ended_at is None:
    process.kill()
    fields["exit"] = process.wait()
os.close(ending)
if server_ticks is not None and (ticks := cpu_ticks(server)) is not None:
    fields["server_cpu_ms"] = (ticks - server_ticks) * 1000 // TICKS
fields["wall_ms"] = f"{ended_at * 1e3:.1f}" if ended_at is not None else "timeout"
# Figures that the command printed itself, as "NAME_ms=NUMBER".
output.seek(0)
for key, value in re.findall(r"\b(\w+_ms)=([0-9.]+)", output.read()):
    fields[key] = value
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

# The floors, run as the launcher is: through wine-run.sh, with the page at the same address.
PAGE_URL=http://$HOST/OrvoDemoUpdate/metatags.tags
UPDATE_URL=http://$HOST/OrvoDemoUpdate/OrvoSetup.exe
floor_start() {
  measure floor_start "$1" --plain --until main_ended -- \
    scripts/wine-run.sh "$FLOOR" start "$PAGE_URL" "Z:$APP/OrvoCommand.exe"
}
floor_update() {
  mkdir -p "$WORK/floor"
  measure floor_update "$1" --plain --until installer_ended -- \
    scripts/wine-run.sh "$FLOOR" update "$PAGE_URL" "$UPDATE_URL" "Z:$WORK/floor/OrvoSetup.exe"
  rm -rf "$WORK/floor"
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
floor_update 0
offer noupdate
floor_start 0
sed -i '/^warmup\./d; /^floor_[a-z]* 0 /d' "$SAMPLES"

# dlls PROGRAM ARGS...: how many DLLs the program's own process loads (WINEDEBUG=+loaddll, its
# process told from the programs that it starts by +pid).
dlls() {
  rm -f "$LOGS"/*
  TMPDIR=$ORVO_WINE_TMPDIR WINEDEBUG=+pid,+loaddll "$WINELOADER" "$@" 2>"$WORK/loaddll.txt" \
    >/dev/null
  for _ in $(seq 100); do grep -qs "main ended" "$LOGS/main.log" && break; sleep 0.05; done
  python3 - "$WORK/loaddll.txt" <<'PY'
import re, sys
pids = {}
for line in open(sys.argv[1], errors="replace"):
    found = re.match(r"([0-9a-f]+):[0-9a-f]+:trace:loaddll:\S+ Loaded L\"([^\"]+)\"", line)
    if found:
        pids.setdefault(found.group(1), []).append(found.group(2).lower())
first = next(iter(pids.values()), [])
print(len(set(first)), " ".join(sorted({name.rsplit("\\", 1)[-1] for name in first})))
PY
}

# ---- 1 and 4: no update, the floor and the launcher one after the other each round, and Wine's
# own start.
say "No-update starts, $RUNS_START rounds"
offer noupdate
for round in $(seq "$RUNS_START"); do
  measure wine_cmd "$round" --plain -- scripts/wine-run.sh cmd /c exit
  floor_start "$round"
  launcher start "$round" main_began_ms
done
say "DLLs loaded by a no-update run"
ORVO_HEADLESS=1 dlls "$APP/OrvoLauncher.exe" >"$RESULTS/dlls-launcher.txt"
dlls "$FLOOR" start "$PAGE_URL" "Z:$APP/OrvoCommand.exe" >"$RESULTS/dlls-floor.txt"

# ---- 2 and 4: the 100 MB update against its floor; the download alone (a refused download less
# a no-update run) against the download floor; curl; the installer's read of its own file.
say "100 MB signed update, $RUNS_LARGE rounds"
for round in $(seq "$RUNS_LARGE"); do
  offer update
  measure curl "$round" --plain -- curl -s -o /dev/null "$UPDATE_URL"
  floor_update "$round"
  launcher update "$round" installer_began_ms
  measure floor_download "$round" --plain -- scripts/wine-run.sh "$FLOOR" download "$UPDATE_URL"
  offer refused
  launcher refused "$round" main_began_ms
  offer noupdate
  launcher noupdate "$round" main_began_ms
  measure self_read_100 "$round" --plain -- scripts/wine-run.sh "$WORK/SelfRead100.exe"
  measure self_read_small "$round" --plain -- scripts/wine-run.sh "$WORK/SelfReadSmall.exe"
done

# ---- 3: CPU while the launcher waits for an installer that sleeps 5 s.
say "CPU during a 5 s installer, $RUNS_WAIT rounds"
offer wait
for round in $(seq "$RUNS_WAIT"); do
  launcher wait "$round" cpu_pct
done

# ---- 5: a slow link. The component's Windows host downloads the 1 MB update from a server of
# the script's own that sends SLOW_RATE bytes a second (2000 bytes every 10 ms, on a schedule);
# the host prints the longest time between two progress reports. The server ends by itself
# after ten minutes.
cat >"$WORK/slow_server.py" <<'PY'
import os, socket, sys, threading, time
root, rate = sys.argv[1], int(sys.argv[2])
listener = socket.create_server(("127.0.0.1", 0))
print("PORT", listener.getsockname()[1], flush=True)
def answer(connection):
    with connection:
        request = b""
        while b"\r\n\r\n" not in request:
            data = connection.recv(4096)
            if not data:
                return
            request += data
        target = request.split(b" ")[1].decode()
        path = "/" + target.split("://", 1)[-1].split("/", 1)[-1]
        try:
            body = open(os.path.join(root, path.lstrip("/")), "rb").read()
        except OSError:
            connection.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
        piece = rate // 100
        started = time.monotonic()
        for n, at in enumerate(range(0, len(body), piece)):
            delay = started + n / 100 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            connection.sendall(body[at : at + piece])
listener.settimeout(1)
ends = time.monotonic() + 600
while time.monotonic() < ends:
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        continue
    threading.Thread(target=answer, args=(connection,), daemon=True).start()
PY
python3 "$WORK/slow_server.py" "$WORK/srv" "$SLOW_RATE" >"$WORK/slow.out" &
SLOW_SERVER=$!
for _ in $(seq 100); do grep -q '^PORT' "$WORK/slow.out" 2>/dev/null && break; sleep 0.05; done
SLOW_PORT=$(awk '/^PORT/ {print $2}' "$WORK/slow.out")
[ -n "$SLOW_PORT" ] || fail "the slow server did not start"
say "1 MB at $SLOW_RATE bytes a second, $RUNS_SLOW runs"
for round in $(seq "$RUNS_SLOW"); do
  mkdir -p "$WORK/fetched"
  http_proxy=http://127.0.0.1:$SLOW_PORT measure slow "$round" --plain -- scripts/wine-run.sh \
    "$FETCH" "http://$HOST/OrvoDemoUpdate/fetch.tags" "Z:$WORK/fetched" "Z:$WORK/trusted.pem"
  rm -rf "$WORK/fetched"
done

# ---- The table.
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
machine+=", $(free -h | awk '/^Mem:/ {print $2}') memory, $(/usr/lib/wine/wine64 --version)"
load="load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$SAMPLES" "$UPDATE_BYTES" "$(date -u '+%Y-%m-%d %H:%M UTC')" "$machine; $load" \
  "$RESULTS/dlls-launcher.txt" "$RESULTS/dlls-floor.txt" <<'PY' | tee "$RESULTS/table.md"
import statistics, sys

samples, update_bytes, when, machine = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
dlls = [open(path).read().split(" ", 1) for path in sys.argv[5:7]]
runs = {}  # label -> round -> fields
for line in open(samples):
    label, round_, *pairs = line.split()
    runs.setdefault(label, {})[round_] = {
        key: float(value) for key, value in (pair.split("=") for pair in pairs)}


def series(label, key):
    return {r: fields[key] for r, fields in runs.get(label, {}).items() if key in fields}


def spread(values, unit):
    values = sorted(values)
    if not values:
        return "—"
    text = lambda v: unit.format(v)
    return f"{text(statistics.median(values))} ({text(values[0])}–{text(values[-1])})"


rows = []


def row(figure, values, unit, extra=("", ""), goal=""):
    values = list(values)
    rows.append((figure, len(values), spread(values, unit), *extra, goal))


def paired(a, b, combine):
    """combine(a, b) per round, for the rounds that have both."""
    return [combine(a[r], b[r]) for r in a if r in b]


def verdict(ratios, median_limit, run_limit):
    """The goal's words: the median against its limit, and how many runs passed the run limit."""
    if not ratios:
        return "no data"
    median = statistics.median(ratios)
    above = sum(ratio > run_limit for ratio in ratios) if run_limit else 0
    text = f"median ≤ {median_limit:.2f}×: {'met' if median <= median_limit else 'missed'}"
    if run_limit:
        text += f"; runs above {run_limit:.2f}×: {above} of {len(ratios)}"
        text += " (met)" if above == 0 else " (missed)"
    return text


ms = "{:.0f} ms"
ratio = "{:.2f}×"
megabytes = update_bytes / 1e6
mib = "{:.1f} MiB"
row("1. warm `wine-run.sh cmd /c exit`: Wine's own start and end",
    series("wine_cmd", "wall_ms").values(), ms)
floor_start = series("floor_start", "main_began_ms")
start = series("start", "main_began_ms")
row("1. no update, floor (`floor_win32.exe start`: the page, Sleep(230), CreateProcessW): to the "
    "main program's first line", floor_start.values(), ms)
start_ratios = paired(start, floor_start, lambda s, f: s / f)
row("1. no update: start to the main program's first line", start.values(), ms,
    ("× the floor of the round", spread(start_ratios, ratio)), verdict(start_ratios, 1.10, 1.25))
row("1. no update: the launcher's CPU (user + system)", series("start", "cpu_ms").values(), ms,
    ("the wineserver's CPU in the run", spread(series("start", "server_cpu_ms").values(), ms)))
row("1. no update: DLLs that the launcher's process loads (WINEDEBUG=+loaddll, one run)",
    [float(dlls[0][0])], "{:.0f}", ("the start floor's", dlls[1][0]))
curl = series("curl", "wall_ms")
floor_update = series("floor_update", "installer_began_ms")
update = series("update", "installer_began_ms")
rate = lambda t: megabytes / (t / 1e3)
row(f"2. {megabytes:.0f} MB: `curl -o /dev/null` on Linux", curl.values(), ms,
    ("MB/s", spread(map(rate, curl.values()), "{:.0f}")))
row(f"2. {megabytes:.0f} MB, floor (`floor_win32.exe update`: the page, 64 KiB reads written and "
    "hashed on a worker thread, CreateProcessW): to the installer's first line",
    floor_update.values(), ms, ("MB/s", spread(map(rate, floor_update.values()), "{:.0f}")))
update_ratios = paired(update, floor_update, lambda u, f: u / f)
row(f"2. {megabytes:.0f} MB signed update: start to the installer's first line", update.values(),
    ms, ("× the floor of the round", spread(update_ratios, ratio)),
    verdict(update_ratios, 1.10, 1.40))
alone = paired(series("refused", "main_began_ms"), series("noupdate", "main_began_ms"),
               lambda r, n: r - n)
floor_download = series("floor_download", "download_ms")
alone_by_round = {r: series("refused", "main_began_ms")[r] - series("noupdate", "main_began_ms")[r]
                  for r in series("refused", "main_began_ms") if r in series("noupdate", "main_began_ms")}
alone_ratios = paired(alone_by_round, floor_download, lambda a, f: a / f)
row(f"2. {megabytes:.0f} MB, download floor (`floor_win32.exe download`: request to hash)",
    floor_download.values(), ms)
row(f"2. {megabytes:.0f} MB: the launcher's download alone (a refused download less a no-update "
    "run of the round)", alone, ms, ("× the download floor", spread(alone_ratios, ratio)),
    verdict(alone_ratios, 1.15, None))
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
gaps = list(series("slow", "largest_gap_ms").values())
row("5. 1 MB at 200 KB/s: the longest time between two progress reports (the component's "
    "Windows host)", gaps, "{:.0f} ms", ("its download", spread(series("slow", "wall_ms").values(), ms)),
    (f"≤ 100 ms: {'met' if gaps and max(gaps) <= 100 else 'missed'}" if gaps else "no data"))

print(f"Orvo Windows launcher under Wine, {when}; {machine}\n")
print("| figure | runs | median (min–max) | compared | median (min–max) | goal |")
print("|---|--:|--:|---|--:|---|")
for figure, count, value, what, compared, goal in rows:
    print(f"| {figure} | {count} | {value} | {what} | {compared} | {goal} |")
print(f"\nDLLs of the no-update launcher: {dlls[0][1].strip()}")
print(f"DLLs of the start floor: {dlls[1][1].strip()}")
PY
echo "bench: $((BUILT - STARTED)) s to build, $((SECONDS - BUILT)) s to measure" >&2
