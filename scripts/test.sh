#!/usr/bin/env bash
# The test command: installs what the build needs, builds for Linux and (mingw-w64) for Windows,
# and runs every test, the Windows build's under Wine; then the AddressSanitizer +
# UndefinedBehaviorSanitizer build over the engine's tests, and a short run of each fuzz target
# over its seed corpus (fuzz/corpus/TARGET/). Each stage prints its time, the command its total.
# Nothing that it starts outlives it: every program started from here on carries this run's mark
# (scripts/leftovers.sh), the last step fails when one still runs, and when a step fails or the
# command is interrupted (Ctrl-C, SIGTERM) what the stopped steps leave is named and ended.
set -euo pipefail
source "$(dirname "$0")/leftovers.sh"
# A session of its own, so that an interruption reaches every step at once.
orvo_own_session "$0" "$@"
cd "$(dirname "$0")/.."
orvo_mark_processes
# Wine runs in a prefix of this run's own.
export ORVO_WINEPREFIX="$PWD/build/wine-prefix"
source scripts/wine-env.sh
# The running stage's title and start: `stage TITLE` ends the running one with its time and
# starts the next; `stage` alone ends the last.
stage_title=""
stage_started=$SECONDS
stage() {
  [ -z "$stage_title" ] || printf -- '-- %d s\n' $((SECONDS - stage_started))
  stage_title=${1:-}
  stage_started=$SECONDS
  [ -z "$stage_title" ] || echo "== $stage_title"
}
finish() {
  local status=$? left
  [ -z "$stage_title" ] || printf -- '-- stopped after %d s in "%s"\n' \
    $((SECONDS - stage_started)) "$stage_title"
  orvo_wine_stop || status=1
  left=$(orvo_leftovers)
  if [ -n "$left" ]; then
    printf '== Ending what the stopped steps left running:\n%s\n' "$left"
    orvo_end_leftovers || status=1
  fi
  orvo_check_leftovers || status=1
  printf -- '-- the test command took %d s\n' "$SECONDS"
  exit "$status"
}
trap finish EXIT

stage "Packages"
scripts/install-deps.sh
jobs=$(nproc)

stage "Habits: the pinned format, operating-system code only in platform/, the include table"
scripts/check-format.sh
scripts/check-os-calls.sh
scripts/check-includes.sh

stage "Debug build (warnings are errors)"
# Its tests labelled "windows" drive the Windows launcher of build/windows under Wine.
cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DORVO_WERROR=ON \
  -DORVO_WINDOWS_BUILD="$PWD/build/windows"
cmake --build build/debug -j"$jobs"

stage "Windows build (mingw-w64, warnings are errors)"
cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DORVO_WERROR=ON -DORVO_TEST_PUBLIC_KEY="$PWD/build/debug/tests/keys/publisher.pub.pem"
cmake --build build/windows -j"$jobs"

stage "clang-tidy over the product's sources"
run-clang-tidy -p build/debug -quiet -j"$jobs" '/(platform|webupdate|launcher|tools|hosts)/' \
  > build/debug/clang-tidy.log 2>&1 || { grep -E "(warning|error):" build/debug/clang-tidy.log; exit 1; }

stage "All tests of the Linux build, the Windows launcher and demo under Wine among them"
ctest --test-dir build/debug --output-on-failure -j"$jobs"

stage "Windows tests under Wine, on an X server of their own with a compositor"
# Wine's desktop process keeps the display it was started with (none, for the headless runs
# above): the prefix starts afresh on this one.
orvo_wine_stop
scripts/with-xvfb.sh ctest --test-dir build/windows --output-on-failure -j"$jobs"
# A build step of a test (cpack's) may have started the prefix's server again.
orvo_wine_stop

stage "Sanitizer build of the engine's tests, and those tests"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON -DORVO_WERROR=ON
cmake --build build/sanitize --target engine_tests -j"$jobs"
ctest --test-dir build/sanitize -L engine --output-on-failure -j"$jobs"

stage "Fuzz targets (libFuzzer), 10 s each over its seed corpus"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_FUZZ=ON
cmake --build build/fuzz --target fuzzers -j"$jobs"
for fuzzer in build/fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  [ -d "fuzz/corpus/$name" ] || { echo "fuzz target $name has no seed corpus in fuzz/corpus/$name"; exit 1; }
  # libFuzzer adds the inputs it finds to the first corpus folder: a scratch copy of the seeds.
  scratch="build/fuzz/corpus/$name"
  rm -rf "$scratch" && mkdir -p "$scratch" build/fuzz/faults && cp -R "fuzz/corpus/$name/." "$scratch"
  echo "-- $name"
  if ! "$fuzzer" -max_total_time=10 -print_final_stats=1 -artifact_prefix="build/fuzz/faults/$name-" \
      "$scratch" > "build/fuzz/$name.log" 2>&1; then
    tail -n 40 "build/fuzz/$name.log"
    echo "fuzz target $name found a fault: the input is build/fuzz/faults/$name-*"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log"
done

stage "Nothing that this run started is still running"
# Each test and step has stopped what it started (Wine's servers of the tests' prefixes, X
# servers, peers): a program still running names the one that did not.
orvo_check_leftovers
stage
echo "All tests passed."
