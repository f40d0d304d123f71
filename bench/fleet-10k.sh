#!/bin/bash
# A 10,000-device campaign: ten plinvar-devsim processes of 1,000 devices each, upgraded by
# one plinvar-cli run at --parallel 128 and 256 with --report, beside a 1,000-device run at
# the same values, so the cost per device can be compared as the fleet grows.
#
#   bench/fleet-10k.sh [BUILD_DIR] [FLEETS...]
#       default build/release, fleets 1000 10000 (needs root: ports 69, 161, ICMP echo)
#
# No --lab- option: the protocol's own waits, every simulated device restarting in 0.5 s.
# Per run: wall time, the CLI's CPU time (user + system, from wait4) per device, its peak
# resident memory, and per device what it wrote for the report and its journal: the bytes
# handed to write() (wchar of /proc/PID/io less standard output, which goes to a pipe and is
# counted apart; a few bytes of wake-ups between its threads are in it too) and the bytes
# that reach the disk (write_bytes: page cache dirtied, a whole 4 KiB page again after every
# flush of the journal).
set -euo pipefail

build=${1:-build/release}
shift || true
fleets=("$@")
[ ${#fleets[@]} -gt 0 ] || fleets=(1000 10000)
parallels=(128 256)
cli=$(realpath "$build/cli/plinvar-cli")
devsim=$(realpath "$build/devsim/plinvar-devsim")
per_sim=1000
restart=0.5
image_bytes=${IMAGE_BYTES:-65536}

[ "$(id -u)" = 0 ] || { echo "needs root (devices on ports 69 and 161, ICMP echo)" >&2; exit 1; }

# Devsim k serves 127.1.(4k).1 onwards: 1,000 addresses fit in four /24s. Nothing else on
# this machine uses 127.1/16.
first_address() { echo "127.1.$((4 * $1)).1"; }

work=$(mktemp -d /var/tmp/plinvar-fleet10k.XXXXXX)
# shellcheck source=bench/simulators.sh
source "$(dirname "$0")/simulators.sh"

{ printf 'PLINVAR IMAGE\nVERSION=2.0.0\n'; head -c "$image_bytes" /dev/urandom; } |
  head -c "$image_bytes" >"$work/fw.bin"

# start_devices N: N devices on fresh simulators (every one on its old version), their list
# in $work/devices.dlst.
start_devices() {
  local devices=$1 k count
  stop_simulators
  : >"$work/devices.dlst"
  for ((k = 0; k * per_sim < devices; k++)); do
    count=$((devices - k * per_sim < per_sim ? devices - k * per_sim : per_sim))
    start_simulator "$work/sim$k.dlst" --count "$count" --first "$(first_address $k)" \
      --restart-seconds "$restart"
  done
  for ((k = 0; k < ${#sims[@]}; k++)); do
    wait_for_simulator "$work/sim$k.dlst" 60
    grep -v '^#' "$work/sim$k.dlst" >>"$work/devices.dlst"
  done
  chmod 600 "$work/devices.dlst"
}

# measure OUT ARGS...: runs plinvar-cli ARGS with its standard output through a pipe; writes
# "status wall_s user_s sys_s maxrss_kib write_bytes wchar stdout_bytes" to OUT, and the
# run's last JSON line to OUT.end.
measure() {
  local out=$1
  shift
  /usr/bin/python3 - "$out" "$cli" "$@" <<'EOF'
import os, subprocess, sys, time
out, argv = sys.argv[1], sys.argv[2:]
started = time.monotonic()
child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=open(out + '.err', 'wb'))
stdout_bytes, last = 0, b''
for line in child.stdout:
    stdout_bytes += len(line)
    last = line
# Read the finished process's counters before it is reaped.
os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
wall = time.monotonic() - started
io = dict(l.split(': ') for l in open('/proc/%d/io' % child.pid).read().split('\n') if l)
_, status, usage = os.wait4(child.pid, 0)
with open(out, 'w') as f:
    f.write('%d %.2f %.2f %.2f %d %s %s %d\n' % (
        os.waitstatus_to_exitcode(status), wall, usage.ru_utime, usage.ru_stime,
        usage.ru_maxrss, io['write_bytes'], io['wchar'], stdout_bytes))
with open(out + '.end', 'wb') as f:
    f.write(last)
EOF
}

echo "open files: soft limit $(ulimit -n), hard $(ulimit -Hn); plinvar-cli needs" \
  "64 + 8 per device in flight (2,112 at --parallel 256) and raises its soft limit itself"
echo "image $image_bytes bytes; devices restart in $restart s; $(nproc) cores"
printf '%-8s %-8s %-6s %8s %15s %14s %16s %15s %15s\n' devices parallel status "wall (s)" \
  "CPU/device (ms)" "peak RSS (MiB)" "written B/device" "disk B/device" "stdout B/device"
for devices in "${fleets[@]}"; do
  for n in "${parallels[@]}"; do
    start_devices "$devices"
    rm -f "$work/report.json" "$work/report.json.journal"
    measure "$work/m" --json --parallel "$n" --firmware "$work/fw.bin" \
      --devices "$work/devices.dlst" --report "$work/report.json" || true
    read -r status wall user sys maxrss wbytes wchar outbytes <"$work/m"
    awk -v d="$devices" -v n="$n" -v st="$status" -v w="$wall" -v u="$user" -v s="$sys" \
      -v m="$maxrss" -v wb="$wbytes" -v wc="$wchar" -v ob="$outbytes" \
      'BEGIN { printf "%-8d %-8d %-6d %8.1f %15.2f %14.1f %16.0f %15.0f %15.0f\n",
               d, n, st, w, (u + s) * 1000 / d, m / 1024, (wc - ob) / d, wb / d, ob / d }'
    if [ "$status" != 0 ]; then
      echo "  not every device upgraded: $(cat "$work/m.end")" >&2
      tail -3 "$work/m.err" >&2
    fi
    echo "  report $(stat -c %s "$work/report.json") bytes at the end," \
      "journal $(stat -c %s "$work/report.json.journal" 2>/dev/null || echo 0) bytes"
  done
done
