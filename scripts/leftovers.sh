#!/usr/bin/env bash
# What the project's commands leave running: nothing. Sourced, it gives them
#   orvo_own_session "$0" "$@"  runs the calling script again as the leader of a session of its
#                               own (unless it is one), so that an interruption reaches all of it
#   orvo_mark_processes         marks every program started from here on (ORVO_RUN_MARK)
#   orvo_leftovers              prints "PID COMMAND" for each marked program still running
#   orvo_end_leftovers          ends them
#   orvo_check_leftovers        names those still running after 10 s, ends them and fails
# Run, it runs a command marked and fails when the command leaves anything running:
#   scripts/leftovers.sh scripts/demo.sh --windows
#
# The mark is a variable in the environment, which every program inherits and which stays in
# /proc/PID/environ, also for a daemon in a session of its own (Wine's server and services). A
# program started with an environment of its own, or that writes over its first one (nginx's
# process titles), carries no mark: such programs are stopped by their starter.

# The caller runs as a session leader; if not, it is run again as one, and this shell passes
# Ctrl-C and SIGTERM on to every process of that session (a step's own children included, not
# only the script, which would act on it after its current step) and exits with its status
# once it has ended, its EXIT trap included.
orvo_own_session() {
  local stat session
  read -r stat <"/proc/$$/stat"
  read -r _ _ _ session _ <<<"${stat##*) }"  # state, parent, group, session
  [ "$session" != $$ ] || return 0
  setsid --wait "$@" &
  local run=$! status=0
  # shellcheck disable=SC2064  # the run's number, now
  trap "kill -TERM -- -$run 2>/dev/null" INT TERM
  wait "$run" || status=$?
  while kill -0 "$run" 2>/dev/null; do  # a signal ended the wait, not the run
    status=0
    wait "$run" || status=$?
  done
  exit "$status"
}

orvo_mark_processes() {
  # A run inside a marked run keeps its mark, so that the outer one sees everything.
  ORVO_RUN_MARK=${ORVO_RUN_MARK:-$$.$(date +%s.%N)}
  export ORVO_RUN_MARK
}

orvo_leftovers() {
  [ -n "${ORVO_RUN_MARK:-}" ] || return 0
  # This shell and its callers are not leftovers (a marked run inside another one).
  local ancestors=" " pid=$BASHPID stat state
  while [ "$pid" -gt 1 ] && read -r stat 2>/dev/null <"/proc/$pid/stat"; do
    ancestors+="$pid "
    read -r _ pid _ <<<"${stat##*) }"
  done
  local file
  # grep itself is marked too: it has ended by the time its list is read.
  for file in $(grep -lzxF "ORVO_RUN_MARK=$ORVO_RUN_MARK" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [[ $ancestors != *" $pid "* ]] || continue
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    read -r state _ <<<"${stat##*) }"
    [ "$state" != Z ] || continue  # ended; its parent has yet to reap it
    echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

# Waits up to $1 seconds until no marked program runs. (A marked program started beside this
# list, such as the next command of a pipeline, would be on it: lists are taken alone.)
orvo_await_leftovers() {
  local deadline=$((SECONDS + $1))
  while [ -n "$(orvo_leftovers)" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Ends them: SIGTERM, then SIGKILL to whatever runs after 10 s.
orvo_end_leftovers() {
  local signal pids
  for signal in TERM KILL; do
    pids=$(orvo_leftovers)  # listed in full before anything else is started
    pids=$(cut -d' ' -f1 <<<"$pids")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -"$signal" $pids 2>/dev/null || true
    orvo_await_leftovers 10 && return 0
  done
  return 1
}

orvo_check_leftovers() {
  # A program told to stop at the end of its step may take a moment to go.
  orvo_await_leftovers 10 && return 0
  local list
  list=$(orvo_leftovers)
  printf 'Still running, started by this run:\n%s\n' "$list" >&2
  orvo_end_leftovers || true
  return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  [ $# -gt 0 ] || { echo "usage: scripts/leftovers.sh COMMAND [ARGS...]" >&2; exit 2; }
  orvo_mark_processes
  trap : INT TERM  # an interrupted command is checked too
  "$@"
  status=$?
  if orvo_check_leftovers; then
    echo "leftovers.sh: nothing that $1 started is running"
  else
    status=1
  fi
  exit "$status"
fi
