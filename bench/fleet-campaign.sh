#!/bin/bash
# Times a campaign over simulated devices at several --parallel values and measures the stop
# latency with many devices in flight.
#
#   bench/fleet-campaign.sh [BUILD_DIR] [DEVICES] [PARALLEL...]
#       default build/release, 200 devices, parallel 1 8 32 128 (needs root: ports 69, 161)
#
# Every device restarts in 5 s. Prints per parallel value the wall time, the speed-up over
# the first value, the CPU time per device and the peak resident memory; then the memory per
# device in flight, and the median of five stop latencies (Ctrl-C to exit) with the largest
# parallel value in flight.
set -euo pipefail

build=${1:-build/release}
devices=${2:-200}
shift 2 2>/dev/null || shift $#
parallels=("$@")
[ ${#parallels[@]} -gt 0 ] || parallels=(1 8 32 128)
cli=$(realpath "$build/cli/plinvar-cli")
devsim=$(realpath "$build/devsim/plinvar-devsim")
first=127.0.30.1
restart=5

[ "$(id -u)" = 0 ] || { echo "needs root (devices on ports 69 and 161)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
# The bench's runs leave their history in its own folder, not in the home of whoever runs it.
export XDG_STATE_HOME="$work/state"
# shellcheck source=bench/simulators.sh
source "$(dirname "$0")/simulators.sh"

# An image that announces version 2.0.0 to the simulator, 64 KiB in all.
{ printf 'PLINVAR IMAGE\nVERSION=2.0.0\n'; head -c 65536 /dev/urandom; } | head -c 65536 > "$work/fw.bin"

start_devices() {
  stop_simulators
  start_simulator "$work/devices.dlst" --count "$devices" --first "$first" \
    --restart-seconds "$restart"
  wait_for_simulator "$work/devices.dlst"
}

# The campaign's own costs, not the protocol's waits: the restart watch is one attempt (the
# device is silent then) and the response wait asks every 200 ms until the new version answers.
lab=(--lab-snmp-timeout-ms 200 --lab-snmp-retries 1 --lab-echo-attempts 1 --lab-echo-pause-ms 0
  --lab-response-pause-ms 200 --lab-response-queries 100)

printf '%-9s %10s %9s %14s %12s\n' parallel "wall (s)" speed-up "CPU/device (ms)" "peak RSS (MiB)"
base=""
declare -A rss
for n in "${parallels[@]}"; do
  start_devices  # every device back on its old version
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" \
    "$cli" --plain --parallel "$n" --firmware "$work/fw.bin" --devices "$work/devices.dlst" \
    "${lab[@]}" > "$work/run-$n.log" 2>&1 || {
    echo "run at --parallel $n did not upgrade every device:" >&2; tail -3 "$work/run-$n.log" >&2; exit 1; }
  read -r wall user sys maxrss < "$work/t"
  [ -n "$base" ] || base=$wall
  rss[$n]=$maxrss
  awk -v n="$n" -v w="$wall" -v b="$base" -v u="$user" -v s="$sys" -v d="$devices" -v m="$maxrss" \
    'BEGIN { printf "%-9s %10.1f %8.1fx %14.1f %12.1f\n", n, w, b / w, (u + s) * 1000 / d, m / 1024 }'
done
lo=${parallels[0]}
hi=${parallels[${#parallels[@]}-1]}
if [ "$hi" != "$lo" ]; then
  awk -v a="${rss[$lo]}" -v b="${rss[$hi]}" -v lo="$lo" -v hi="$hi" \
    'BEGIN { printf "resident memory per device in flight: %.1f KiB (peak RSS at %d minus at %d, over %d)\n", (b - a) / (hi - lo), hi, lo, hi - lo }'
fi

# Stop latency: Ctrl-C once $hi devices are in flight, until the program has ended.
latencies=()
for _ in 1 2 3 4 5; do
  start_devices
  "$cli" --json --parallel "$hi" --firmware "$work/fw.bin" --devices "$work/devices.dlst" \
    "${lab[@]}" > "$work/stop.json" 2>/dev/null &
  pid=$!
  for _ in $(seq 2000); do
    taken=$(grep -c '"event":"device"' "$work/stop.json" || true)
    done_=$(grep -c '"event":"done"' "$work/stop.json" || true)
    [ $((taken - done_)) -ge "$hi" ] && break
    sleep 0.005
  done
  t0=$(date +%s%N)
  kill -INT "$pid"
  wait "$pid" || true
  t1=$(date +%s%N)
  latencies+=($(( (t1 - t0) / 1000000 )))
done
printf '%s\n' "${latencies[@]}" | sort -n | awk -v hi="$hi" \
  '{v[NR]=$1} END { printf "stop latency with %d in flight: median %d ms (of %s)\n", hi, v[int((NR+1)/2)], NR }'
