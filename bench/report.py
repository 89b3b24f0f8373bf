#!/usr/bin/env python3
"""Turns the benchmark's raw samples into one Markdown table (on standard output) and the data
file of the download plot.

report.py SAMPLES MICRO_JSON PLOT_DATA DATE MACHINE

SAMPLES has one line per run: "LABEL ROUND key=value ...", as bench/run.sh writes it from
bench-timer's output. MICRO_JSON is Google Benchmark's JSON output with repetitions.
"""
import collections
import json
import statistics
import sys

samples_path, micro_path, plot_path, date, machine = sys.argv[1:6]

# runs[label][round] = {key: value}
runs = collections.defaultdict(dict)
with open(samples_path) as samples:
    for line in samples:
        fields = line.split()
        if len(fields) < 3:
            continue
        runs[fields[0]][fields[1]] = {
            key: float(value) for key, value in (f.split("=", 1) for f in fields[2:])
        }

rows = []


def values(label, key):
    return [run[key] for run in runs[label].values() if key in run]


def ratios(label, key, base_label, base_key=None):
    """Run-by-run ratios of one command's figure to another's from the same round."""
    base = runs[base_label]
    return [
        run[key] / base[r][base_key or key]
        for r, run in runs[label].items()
        if key in run and r in base and base[r].get(base_key or key)
    ]


def spread(numbers, show):
    return [show(statistics.median(numbers)), show(min(numbers)), show(max(numbers))]


def seconds(ms):
    return f"{ms / 1000:.3f} s" if ms >= 1000 else f"{ms:.1f} ms"


def mebibytes(kb):
    return f"{kb / 1024:.1f} MiB"


def percent(p):
    return f"{p:.2f} %"


def ratio_text(numbers):
    if not numbers:
        return ""
    return f"{statistics.median(numbers):.2f}× ({min(numbers):.2f}–{max(numbers):.2f})"


def verdict(value, limit, text):
    return f"{text}: {'met' if value <= limit else 'missed'}"


def row(figure, label, key, show, ratio=None, goal=""):
    numbers = values(label, key)
    if not numbers:
        rows.append([figure, "0", "no data", "", "", "", goal])
        return
    rows.append([figure, str(len(numbers))] + spread(numbers, show) + [ratio_text(ratio or []), goal])


# ---- 1. Downloads.
def differences(label, key, minus_label, minus_key):
    """Run-by-run differences between two commands' figures from the same round."""
    minus = runs[minus_label]
    return {r: run[key] - minus[r][minus_key] for r, run in runs[label].items()
            if key in run and r in minus and minus_key in minus[r]}


def larger_of(label_a, label_b, key="wall_ms"):
    """Run-by-run the larger of two commands' figures from the same round."""
    a, b = runs[label_a], runs[label_b]
    return {r: {key: max(run[key], b[r][key])} for r, run in a.items()
            if key in run and r in b and key in b[r]}


SERVERS = (("loopback", "loopback-server"), ("nginx", "nginx"))
sizes = sorted({int(label.split(".")[2]) for label in runs if label.startswith("dl.")})
plot = []
for mb in sizes:
    sha512 = f"sha512.{mb}"
    row(f"1. {mb} MB openssl dgst -sha512 of the file: wall", sha512, "wall_ms", seconds)
    medians = [statistics.median(values(sha512, "wall_ms") or [float("nan")]) / 1000]
    for server, server_name in SERVERS:
        dl = f"dl.{server}.{mb}."
        at = f"1. {mb} MB from {server_name}:"
        curl = dl + "curl"
        # The refused run less the no-update run of the same round: the launcher's download alone.
        runs[dl + "launcher_download"] = {
            r: {"wall_ms": ms}
            for r, ms in differences(dl + "launcher_refused", "wall_ms",
                                     dl + "launcher_noupdate", "wall_ms").items()}
        runs[dl + "curl_or_sha512"] = larger_of(curl, sha512)

        def against_curl(figure, label, key, goal=False):
            ratio = ratios(label, key, curl, "wall_ms")
            verdict_text = ""
            if goal and mb >= 100 and ratio:
                verdict_text = verdict(statistics.median(ratio), 1.5, "≤ 1.5× curl (aim 1.2×)")
            row(f"{at} {figure}", label, key, seconds, ratio, verdict_text)

        row(f"{at} curl: wall", curl, "wall_ms", seconds)
        row(f"{at} curl: CPU", curl, "cpu_ms", seconds)
        against_curl("component: wall", dl + "component", "wall_ms")
        row(f"{at} component: CPU", dl + "component", "cpu_ms", seconds,
            ratios(dl + "component", "cpu_ms", curl))
        reports = values(dl + "component", "reports")
        largest = values(dl + "component", "largest_read")
        if reports and largest:
            rows.append([f"{at} component: OnDownload reports / largest read", str(len(reports)),
                         f"{statistics.median(reports):.0f} / {max(largest):.0f} B",
                         f"{min(reports):.0f}", f"{max(reports):.0f}", "",
                         verdict(max(largest), 1025, "every read ≤ 1025 B")])
        against_curl("launcher headless, signed: start to installer (download hashed as written,"
                     " check)", dl + "launcher", "installer_ms", goal=True)
        ratio = ratios(dl + "launcher", "installer_ms", dl + "curl_or_sha512", "wall_ms")
        row(f"{at} launcher headless, signed: start to installer, against max(curl, openssl dgst"
            " -sha512)", dl + "launcher", "installer_ms", seconds, ratio,
            verdict(statistics.median(ratio), 1.2, "≤ 1.2× max(curl, SHA-512)")
            if mb >= 100 and ratio else "")
        against_curl("launcher headless, signed: whole run (+ installer, fade, main program)",
                     dl + "launcher", "wall_ms", goal=True)
        row(f"{at} launcher headless, signed: CPU", dl + "launcher", "cpu_ms", seconds,
            ratios(dl + "launcher", "cpu_ms", curl))
        against_curl("launcher headless, refused (hash differs): whole run (download, fade, main"
                     " program)", dl + "launcher_refused", "wall_ms")
        against_curl("launcher headless, refused less a no-update run: download alone",
                     dl + "launcher_download", "wall_ms", goal=True)
        against_curl("launcher windowed, signed: start to installer", dl + "launcher_windowed",
                     "installer_ms")
        against_curl("launcher windowed, signed: whole run", dl + "launcher_windowed", "wall_ms")
        medians += [statistics.median(values(dl + v, k) or [float("nan")]) / 1000
                    for v, k in (("curl", "wall_ms"), ("component", "wall_ms"),
                                 ("launcher", "installer_ms"), ("launcher_download", "wall_ms"),
                                 ("launcher", "wall_ms"))]
    plot.append(f"{mb} " + " ".join(f"{m:.4f}" for m in medians))
with open(plot_path, "w") as data:
    data.write("# MB, median wall s: openssl dgst -sha512; then for loopback-server and for nginx:"
               " curl, component, launcher start to installer, launcher download alone,"
               " launcher whole signed run\n")
    data.write("\n".join(plot) + "\n")

# The 500 MB update from nginx at 100 MiB/s: the launcher's start to the installer's start
# against curl's download of the same file through the same location.
at = "1. 500 MB from nginx at 100 MiB/s:"
row(f"{at} curl to /dev/null: wall", "rate.curl", "wall_ms", seconds)
for mode, label in (("headless", "rate.launcher"), ("windowed", "rate.launcher_windowed")):
    ratio = ratios(label, "installer_ms", "rate.curl", "wall_ms")
    row(f"{at} launcher {mode}, signed: start to installer", label, "installer_ms", seconds, ratio,
        verdict(statistics.median(ratio), 1.05, "≤ 1.05× curl") if ratio else "")
    row(f"{at} launcher {mode}, signed: CPU", label, "cpu_ms", seconds)

# ---- 2. No update: from the launcher's start to the main program's start.
for mode, goal in (("headless", 1.05), ("windowed", 1.1)):
    label = f"start.{mode}"
    started = values(label, "main_ms")
    ratio = [ms / 230 for ms in started]
    row(f"2. no update, {mode}: start to main program", label, "main_ms", seconds, ratio,
        verdict(statistics.median(ratio), goal, f"≤ {goal}× 230 ms") if ratio else "")

# ---- 3. CPU use while waiting.
for what, limit in (("installer", 1.0), ("splash", 2.0)):
    for mode in ("headless", "windowed"):
        label = f"wait.{what}.{mode}"
        during = "a 5 s installer" if what == "installer" else "an idle splash (trickled download)"
        numbers = values(label, "window_cpu_pct")
        row(f"3. CPU during {during}, {mode}", label, "window_cpu_pct", percent, None,
            verdict(statistics.median(numbers), limit, f"< {limit:g} % of a core")
            if numbers else "")

# ---- 4. Peak resident memory of the launcher during the signed downloads: flat in the size.
FLAT_MIB = 1.0
for server, server_name in SERVERS:
    for mode, variant, limit in (("headless", "launcher", 15),
                                 ("windowed", "launcher_windowed", 40)):
        median_mib = {mb: statistics.median(values(f"dl.{server}.{mb}.{variant}", "maxrss_kb"))
                      / 1024 for mb in sizes if values(f"dl.{server}.{mb}.{variant}", "maxrss_kb")}
        for mb in sizes:
            goal = ""
            if mb == sizes[-1] and mb in median_mib and 100 in median_mib:
                growth = median_mib[mb] - median_mib[100]
                goal = (f"{verdict(growth, FLAT_MIB, f'flat: ≤ +{FLAT_MIB:g} MiB from 100 MB')}"
                        f" ({growth:+.1f} MiB); {verdict(median_mib[mb], limit, f'≤ {limit} MiB')}")
            row(f"4. peak RSS, {mode}, {mb} MB signed download from {server_name}",
                f"dl.{server}.{mb}.{variant}", "maxrss_kb", mebibytes, None, goal)
for mode, label in (("headless", "rate.launcher"), ("windowed", "rate.launcher_windowed")):
    row(f"4. peak RSS, {mode}, 500 MB signed download from nginx at 100 MiB/s", label, "maxrss_kb",
        mebibytes)

# ---- 5. In process (Google Benchmark, CPU time of one iteration over the repetitions).
with open(micro_path) as micro:
    benchmarks = json.load(micro)["benchmarks"]
per_name = collections.defaultdict(list)
units = {}
for bench in benchmarks:
    if bench.get("run_type") == "iteration":
        per_name[bench["run_name"]].append(bench["cpu_time"])
        units[bench["run_name"]] = bench["time_unit"]
names = {
    "BM_ShowStatus_LauncherForm": "ShowStatus, one splash redraw through TForm1",
    "BM_ShowStatus_Steps": "ShowStatus from its steps (Assign, RenderText, IntensityToAlpha)",
    "BM_Assign": "  Assign of the background",
    "BM_RenderText": "  RenderText of the status line",
    "BM_IntensityToAlpha": "  IntensityToAlpha",
    "BM_RenderText_FirstLine": "first status line (text renderer made)",
    "BM_InfoPage_SplitLines": "info page of 1 MB: SplitLines",
    "BM_InfoPage_ParseInfoLines": "info page of 1 MB: ParseInfoLines",
    "BM_InfoPage_Whole": "info page of 1 MB: both",
    "BM_VersionRule/standard": "version rule: standard (2.4.1.17 vs 2.4.10.3)",
    "BM_VersionRule/string": "version rule: string (2.4.1.17 vs 2.4.10.3)",
    "BM_VersionRule/number": "version rule: number (2.41 vs 2.5)",
}
for name, times in per_name.items():
    unit = {"ns": "ns", "us": "µs", "ms": "ms", "s": "s"}[units[name]]
    rows.append([f"5. {names.get(name, name)}", str(len(times))]
                + spread(times, lambda t: f"{t:.3g} {unit}") + ["", ""])

print(f"Orvo launcher figures, {date}; {machine}\n")
header = ["figure", "runs", "median", "min", "max", "ratio: median (min–max)", "goal"]
print("| " + " | ".join(header) + " |")
print("|" + "|".join(["---"] + ["--:"] * 5 + ["---"]) + "|")
for cells in rows:
    print("| " + " | ".join(cells) + " |")
print("\nMB of files are 10^6 bytes. Ratios in 1 are to curl's wall time of the same round (or"
      " to the larger of curl's and `openssl dgst -sha512`'s, where the row says so); in 2"
      " to 230 ms. CPU in 1 and 2 is user + system time; in 3 the share of one core from"
      " /proc/PID/stat over 4 s; in 4 the peak resident set (ru_maxrss); in 5 the CPU time of one"
      " call (Google Benchmark, 5 repetitions).")
