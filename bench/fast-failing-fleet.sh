#!/bin/bash
# What a fleet of devices that fail fast costs the front end: the record kept as the run goes
# (--report) against none, Stop's delay, and the terminal board against --plain.
#
#   bench/fast-failing-fleet.sh [BUILD_DIR] [record|stop|board]...
#       default build/release, all four (needs root: it makes a network namespace)
#
# The devices are addresses on the loopback of a network namespace of its own, where nothing
# listens: every version query and write request meets a closed port, with the --lab- waits at
# their least (1 ms, no resend), so each device fails within a few milliseconds. Nothing leaves
# the namespace. Per run: wall time, the CLI's user and system CPU time (from wait4), its peak
# resident memory.
#   record: FLEET devices (default 61,440) at --parallel 64, --plain, with and without --report.
#   stop:   1,000, 10,000 and 61,440 devices (STOP_FLEETS) with --report and the history,
#           SIGINT while the run goes (after 0.4, 2 and 15 s; STOP_AFTER overrides): the time
#           from the signal to the program's end, and whether the report then reads, alone,
#           as complete with exit status 130 and no device left in flight.
#   early:  the same fleets, SIGINT before the first device (after 0.1, 0.3, 0.6, 1 and 2 s,
#           EARLY_AFTER overrides), while the list is read, the locks looked at and the report
#           and the history first written: the time from the signal to the program's end, and
#           what the report then holds (left as it was when the stop came before it was in
#           place).
#   board:  1,000 and 16,000 devices at --parallel 64 on a 120x40 terminal (a pty made by
#           script(1)) against --plain, no report, no history.
set -euo pipefail

build=${1:-build/release}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(record stop early board)
cli=$(realpath "$build/cli/plinvar-cli")
fleet=${FLEET:-61440}
stop_fleets=${STOP_FLEETS:-1000 10000 61440}

# shellcheck source=bench/fast-fleet.sh
source "$(dirname "$0")/fast-fleet.sh" fastfail
lab=(--lab-snmp-timeout-ms 1 --lab-snmp-retries 0 --lab-request-wait-ms 1 --lab-block-wait-ms 1)

# Runs the CLI in the namespace and prints "wall_s user_s sys_s maxrss_MiB".
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" ip netns exec "$ns" "$@" >/dev/null 2>&1 || true
  tail -1 "$work/time" | awk '{printf "%8.2f %8.2f %8.2f %8.1f\n", $1, $2, $3, $4 / 1024}'
}

# What the report at $1 says, read alone; "left as it was" when there is none.
read_report() {
  [ -e "$1" ] || { echo "none (left as it was)"; return; }
  python3 -c '
import collections, json, sys
report = json.load(open(sys.argv[1]))
run = report["run"]
outcomes = collections.Counter(d["outcome"] for d in report["devices"])
in_flight = outcomes["in_progress"] + outcomes["uploaded"]
print("complete %s, exit_status %s, %d devices, %d not started, %d left in flight" % (
    run["complete"], run.get("exit_status"), len(report["devices"]), outcomes["not_started"],
    in_flight))' "$1" 2>&1
}

# Starts a run of the list in the background, SIGINT after $1 seconds; prints the time from
# the signal to the program's end, its status and what its report holds.
stop_after() {
  local after=$1 pid signalled ended status
  rm -rf "$work/stop.json" "$work/state"
  # The history is kept too (in the bench's own folder): it is finished after Stop as well.
  XDG_STATE_HOME="$work/state" ip netns exec "$ns" "$cli" --devices "$work/fleet.dlst" \
    --firmware "$work/image.bin" --parallel 64 --plain --report "$work/stop.json" \
    "${lab[@]}" >/dev/null 2>&1 &
  pid=$!
  sleep "$after"
  signalled=$(date +%s.%N)
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  ended=$(date +%s.%N)
  printf "ended %.3f s later, status %s; report: %s\n" "$(echo "$ended - $signalled" | bc)" \
    "$status" "$(read_report "$work/stop.json")"
}

for case in "${cases[@]}"; do
  case $case in
    record)
      write_fleet_list "$fleet" "$work/fleet.dlst"
      echo "== $fleet devices failing fast, --parallel 64, --plain: wall user sys maxrss(MiB)"
      printf "%-10s" "no record"
      measure "$cli" --devices "$work/fleet.dlst" --firmware "$work/image.bin" --parallel 64 \
        --plain --no-history "${lab[@]}"
      rm -f "$work/report.json" "$work/report.json.journal"
      printf "%-10s" "--report"
      measure "$cli" --devices "$work/fleet.dlst" --firmware "$work/image.bin" --parallel 64 \
        --plain --no-history --report "$work/report.json" "${lab[@]}"
      ;;
    stop)
      for count in $stop_fleets; do
        case $count in
          1000) after=0.4 ;;
          10000) after=2 ;;
          *) after=15 ;;
        esac
        after=${STOP_AFTER:-$after}
        write_fleet_list "$count" "$work/fleet.dlst"
        printf "== %6d devices, SIGINT after %4s s: %s\n" "$count" "$after" "$(stop_after "$after")"
      done
      ;;
    early)
      for count in $stop_fleets; do
        write_fleet_list "$count" "$work/fleet.dlst"
        for after in ${EARLY_AFTER:-0.1 0.3 0.6 1 2}; do
          printf "== %6d devices, SIGINT after %4s s: %s\n" "$count" "$after" "$(stop_after "$after")"
        done
      done
      ;;
    board)
      echo "== board against --plain, --parallel 64, no report: devices, wall user sys maxrss(MiB), output bytes"
      for count in 1000 16000; do
        write_fleet_list "$count" "$work/board.dlst"
        args=(--devices "$work/board.dlst" --firmware "$work/image.bin" --parallel 64
          --no-history "${lab[@]}")
        printf "%-6s %-7s" "$count" "plain"
        measure "$cli" "${args[@]}" --plain
        # The board needs a terminal: script(1) gives it a pty of 120 columns and 40 rows.
        printf "%-6s %-7s" "$count" "board"
        cmd="stty cols 120 rows 40; exec $(printf '%q ' "$cli" "${args[@]}")"
        /usr/bin/time -f "%e %U %S %M" -o "$work/board.time" \
          ip netns exec "$ns" script -qfec "$cmd" "$work/board.out" >/dev/null 2>&1 || true
        tail -1 "$work/board.time" | awk '{printf "%8.2f %8.2f %8.2f %8.1f", $1, $2, $3, $4 / 1024}'
        echo "   $(stat -c %s "$work/board.out") B"
      done
      ;;
    *)
      echo "unknown case $case (record, stop, early, board)" >&2
      exit 2
      ;;
  esac
done
