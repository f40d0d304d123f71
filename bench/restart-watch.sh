#!/usr/bin/env bash
# Times plinvar-cli upgrading simulated devices that restart, at the protocol's own waits: no
# --lab- option, so the restart watch runs as against real devices (an echo attempt with a 1 s
# time-out, then a 1 s pause, and a version query every 3 s or so) and ends when the device
# answers echo again after going silent, or answers a new version.
#
#   bench/restart-watch.sh [BUILD_DIR] [ROUNDS] [RESTART_SECONDS]
#       default build/release, 3 rounds, 3 s; needs root (ports 69 and 161, ICMP echo, and
#       the simulator's nftables table that silences restarting devices)
#
# Each round starts `plinvar-devsim --count 3 --restart-seconds 3` afresh and upgrades the
# three devices with a 1.5 MB image, one after another. Prints per round the wall time of the
# run and each device's restart watch (from its "restarting" stage to the next one: "echo"
# when it went on to the response wait, "version" when a version query ended it), then the
# median wall time. Goal: under 30 s for the three devices. A restart shorter than the echo's
# pace (RESTART_SECONDS 0.2, say) is seen by the version query instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-3}
restart=${3:-3}
cli=$(realpath "$build/cli/plinvar-cli")
devsim=$(realpath "$build/devsim/plinvar-devsim")
first=127.0.31.1
count=3

[ "$(id -u)" = 0 ] || { echo "needs root (ports 69 and 161, nftables)" >&2; exit 1; }

work=$(mktemp -d)
# The bench's runs leave their history in its own folder, not in the home of whoever runs it.
export XDG_STATE_HOME="$work/state"
# shellcheck source=bench/simulators.sh
source bench/simulators.sh

{ printf 'PLINVAR IMAGE\nVERSION=2.0.0\n'; head -c 1500000 /dev/urandom; } >"$work/fw.bin"

walls=()
for round in $(seq "$rounds"); do
  stop_simulators
  start_simulator "$work/devices.dlst" --count "$count" --first "$first" \
    --restart-seconds "$restart"
  wait_for_simulator "$work/devices.dlst" 10
  grep -q '^ICMP echo: restarting devices do not answer' "$work/devices.log" || {
    echo "devsim cannot silence restarting devices:" >&2; grep '^ICMP echo' "$work/devices.log" >&2; exit 1; }

  start=$(date +%s%N)
  "$cli" --json --firmware "$work/fw.bin" --devices "$work/devices.dlst" >"$work/run.json" 2>&1 || {
    echo "round $round did not upgrade every device:" >&2; tail -3 "$work/run.json" >&2; exit 1; }
  wall_ms=$((($(date +%s%N) - start) / 1000000))
  walls+=("$wall_ms")
  # Each device's restart watch: from its "restarting" stage event to its next stage.
  watches=$(awk '
    match($0, /"row":[0-9]+/) { row = substr($0, RSTART + 6, RLENGTH - 6) }
    match($0, /"t_ms":[0-9]+/) { t = substr($0, RSTART + 7, RLENGTH - 7) }
    !/"event":"stage"/ { next }
    /"stage":"restarting"/ { begun[row] = t; next }
    row in begun {
      printf "%s%.1f s (%s)", sep, (t - begun[row]) / 1000, /waiting_for_response/ ? "echo" : "version"
      sep = ", "; delete begun[row]
    }
  ' "$work/run.json")
  upgraded=$(grep -c '"outcome":"upgraded"' "$work/run.json" || true)
  awk -v r="$round" -v w="$wall_ms" -v u="$upgraded" -v n="$count" -v s="$watches" 'BEGIN {
    printf "round %d: %d of %d devices upgraded in %.1f s; restart watches %s\n", r, u, n, w / 1000, s }'
done
median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v m="$median" -v n="$count" -v r="$restart" 'BEGIN {
  printf "median wall time for %d devices restarting in %s s, protocol waits: %.1f s (goal: under 30 s)\n", n, r, m / 1000 }'
