#!/usr/bin/env bash
# The one-command demonstration: sets up the machine, builds plinvar-cli and plinvar-devsim,
# starts a handful of simulated devices and upgrades them with plinvar-cli, showing the live
# progress and the summary.
#
#   bash scripts/demo.sh              upgrade five simulated devices from the command line
#   bash scripts/demo.sh --faults     the same with five faulty devices among them
#                                     (wrong password, error in the data, no answer)
#   bash scripts/demo.sh --window     start the devices and open the window instead
#   bash scripts/demo.sh --devices N  another number of devices (1 to 20)
#   bash scripts/demo.sh --snmpv3     devices that speak SNMPv3 only (SHA-256, AES-128), with
#                                     a credentials file the list names by profile
#   bash scripts/demo.sh --fast       over a link with a 2 ms round trip, once in plain TFTP
#                                     and once with --blksize 1428 --windowsize 16 --tsize
#
# The devices and the upgrade run live in a network namespace made for the demo, where the
# devices may bind ports 69 and 161 and ICMP echo is allowed to every group, so the run uses
# the protocol's own ports and waits. A restarting device stops answering echo, as a real one
# does. Making the namespace needs root (sudo is used when the demo runs as another user; the
# programs themselves then run as that user, the devices with cap_net_admin). Everything is
# removed again on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)

window=0
fast=0
faults=0
snmpv3=0
count=5
while [ $# -gt 0 ]; do
  case "$1" in
    --window) window=1 ;;
    --faults) faults=1 ;;
    --fast) fast=1 ;;
    --snmpv3) snmpv3=1 ;;
    --devices)
      count=${2:-}
      shift
      [[ "$count" =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 20 ] || {
        echo "demo: --devices takes a number from 1 to 20" >&2
        exit 2
      }
      ;;
    -h | --help)
      sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "demo: unknown option $1 (try --help)" >&2
      exit 2
      ;;
  esac
  shift
done
if [ "$faults" -eq 1 ] && [ "$count" -lt 6 ]; then
  count=6
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
  as_user=()
  devsim_user=()
else
  as_root=(sudo)
  # Inside the namespace the programs run as the operator again.
  as_user=(runuser -u "$(id -un)" --)
  # The devices keep cap_net_admin, and only it: with it they drop echo requests to
  # themselves while they restart (an nftables table in the namespace, gone with them).
  devsim_user=(setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups
    --inh-caps=+net_admin --ambient-caps=+net_admin --)
fi

echo "== Setting up the machine (scripts/install-deps.sh)"
bash scripts/install-deps.sh

build_dir="$root_dir/build/demo"
targets=(plinvar-cli plinvar-devsim)
app=OFF
if [ "$window" -eq 1 ]; then
  targets+=(plinvar)
  app=ON
fi
echo "== Building ${targets[*]} in $build_dir"
build_start_ms=$(date +%s%3N)
cmake -S "$root_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLINVAR_BUILD_TESTS=OFF \
  -DPLINVAR_BUILD_APP="$app" -DPLINVAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
if [ "$fast" -eq 1 ]; then
  # The delay line of the fault tests, built on its own (the demo builds no tests).
  g++ -std=c++20 -O2 -o "$build_dir/nfqueue_delay" tests/faults/nfqueue_delay.cpp \
    $(pkg-config --cflags --libs libnetfilter_queue)
fi
build_end_ms=$(date +%s%3N)

work_dir=$(mktemp -d /tmp/plinvar-demo.XXXXXX)
chmod 755 "$work_dir"
namespace="plinvar-demo-$$"
devsim_pid=""
cleanup() {
  if [ -n "$devsim_pid" ]; then
    "${as_root[@]}" kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
  "${as_root[@]}" ip netns delete "$namespace" 2>/dev/null || true
  [ -n "${DEMO_KEEP:-}" ] || rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

demo_start_ms=$(date +%s%3N)
echo "== Making the network namespace $namespace (loopback only)"
"${as_root[@]}" ip netns add "$namespace"
in_namespace=("${as_root[@]}" ip netns exec "$namespace")
"${in_namespace[@]}" ip link set lo up
# Only inside the namespace: echo sockets for every group, and ports 69 and 161 without
# privileges. The machine's own settings stay as they are.
"${in_namespace[@]}" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
"${in_namespace[@]}" sysctl -qw net.ipv4.ip_unprivileged_port_start=0

# The firmware image: the devices report the version it announces once they run it.
firmware="$work_dir/firmware-2.0.0.bin"
{
  printf 'PLINVAR DEMO IMAGE\nVERSION=2.0.0\n'
  head -c 1500000 /dev/urandom
} >"$firmware"
devices="$work_dir/devices.dlst"
chmod 644 "$firmware"

fault_args=()
if [ "$faults" -eq 1 ]; then
  # Faults that show within a minute at the protocol's own waits (a device that never comes
  # back would hold the run for its full response wait, about ten minutes): a wrong password,
  # an ERROR in the data, no answer to the write request, an image never applied (unchanged)
  # and a device that runs its old firmware on for 10 s before it restarts (still upgraded).
  fault_args=(--fault 1:wrong-password --fault 2:error-mid-data --fault 3:no-answer
    --fault 4:never-applies --fault 5:late-reboot:10)
fi
credential_args=()
if [ "$snmpv3" -eq 1 ]; then
  # One profile for the fleet, its passphrases made for this demo; the list names it
  # (address:description:@fleet) and holds no secret. The file is the operator's, mode 0600.
  credentials="$work_dir/credentials.conf"
  (
    umask 077
    cat >"$credentials" <<EOF
default = fleet
[fleet]
user = demo-ops
auth = SHA-256
auth-passphrase = $(head -c 12 /dev/urandom | base64)
privacy = AES-128
privacy-passphrase = $(head -c 12 /dev/urandom | base64)
upload-password = $(head -c 9 /dev/urandom | base64 | tr '+/' '-_')
EOF
  )
  credential_args=(--credentials "$credentials")
fi
mkdir -p "$work_dir/store"
"${in_namespace[@]}" "${devsim_user[@]}" env SNMP_PERSISTENT_DIR="$work_dir/snmp-devsim" \
  "$build_dir/devsim/plinvar-devsim" --count "$count" --first 127.0.0.20 --list "$devices" \
  --store "$work_dir/store" --restart-seconds 3 "${fault_args[@]}" "${credential_args[@]}" \
  >"$work_dir/devsim.log" 2>&1 &
devsim_pid=$!
for _ in $(seq 100); do
  [ -s "$devices" ] && break
  if ! kill -0 "$devsim_pid" 2>/dev/null; then
    echo "demo: the simulated devices did not start:" >&2
    cat "$work_dir/devsim.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$devices" ] || { echo "demo: the simulated devices did not start" >&2; exit 1; }
echo "== $count simulated devices are listening on 127.0.0.20 and up (ports 69 and 161)"
sed -n 's/^ICMP echo: /== ICMP echo: /p' "$work_dir/devsim.log"

if [ "$window" -eq 1 ]; then
  cat <<EOF
== Opening the window. Pick these two files in it, then press Start:
   firmware image:  $firmware
   device list:     $devices
   (both are removed when the window closes)
EOF
  if [ -n "${credentials:-}" ]; then
    echo "   and, in Campaign settings (right click), the credentials file: $credentials"
  fi
  "${in_namespace[@]}" "${as_user[@]}" env SNMP_PERSISTENT_DIR="$work_dir/snmp-cli" \
    ${DISPLAY:+DISPLAY="$DISPLAY"} ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY="$WAYLAND_DISPLAY"} \
    ${XDG_RUNTIME_DIR:+XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"} ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    ${QT_QPA_PLATFORM:+QT_QPA_PLATFORM="$QT_QPA_PLATFORM"} \
    "$build_dir/app/plinvar"
  exit 0
fi

if [ "$fast" -eq 1 ]; then
  # Every UDP datagram on the namespace's loopback is held 1 ms on its way out: a 2 ms
  # round trip, as to a device a few hundred kilometres away.
  "${in_namespace[@]}" iptables -t mangle -A OUTPUT -o lo -p udp -j NFQUEUE --queue-num 0 \
    --queue-bypass
  "${in_namespace[@]}" "$build_dir/nfqueue_delay" --queue 0 --min-ms 1 --max-ms 1 \
    >"$work_dir/delay.log" 2>&1 &
  sleep 0.5
  fast_run() {  # fast_run VERSION OPTIONS...: upgrades every device to VERSION; prints seconds
    local version=$1 image="$work_dir/firmware-$1.bin" start
    shift
    { printf 'PLINVAR DEMO IMAGE\nVERSION=%s\n' "$version"; head -c 1500000 /dev/urandom; } >"$image"
    chmod 644 "$image"
    start=$(date +%s%3N)
    "${in_namespace[@]}" "${as_user[@]}" env SNMP_PERSISTENT_DIR="$work_dir/snmp-cli" \
      "$build_dir/cli/plinvar-cli" --firmware "$image" --devices "$devices" --plain \
      "$@" >"$work_dir/run-$version.txt" 2>&1 || true
    grep -E "^(upgraded|failed|unchanged|not verified)|outcome|Upgrade complete" \
      "$work_dir/run-$version.txt" | tail -n "$count" >&2 || true
    echo $(($(date +%s%3N) - start))
  }
  echo "== Upgrading them over a 2 ms round trip in plain TFTP (512-byte blocks, one at a time)"
  plain_ms=$(fast_run 2.0.0)
  echo "== Upgrading them again with --blksize 1428 --windowsize 16 --tsize"
  fast_ms=$(fast_run 3.0.0 --blksize 1428 --windowsize 16 --tsize)
  # The uploads alone: from each device's first "Upload firmware" line to its "Upgrade ...".
  upload_seconds() {
    awk '$4 == "Upload" && !($3 in start) { start[$3] = $1 }
         $4 == "Upgrade" && $5 == "..." && ($3 in start) { sum += $1 - start[$3] }
         END { printf "%.1f", sum }' "$1"
  }
  plain_up=$(upload_seconds "$work_dir/run-2.0.0.txt")
  fast_up=$(upload_seconds "$work_dir/run-3.0.0.txt")
  awk -v p="$plain_ms" -v f="$fast_ms" -v n="$count" -v pu="$plain_up" -v fu="$fast_up" 'BEGIN {
    printf "== Uploads of %d x 1.5 MB: plain %.1f s, with the options %.1f s (%.0fx faster); whole runs %.1f s and %.1f s.\n",
      n, pu, fu, pu / (fu > 0 ? fu : 0.1), p / 1000, f / 1000 }'
  exit 0
fi

echo "== Upgrading them: plinvar-cli --firmware $(basename "$firmware") --devices $(basename "$devices")${credentials:+ --credentials $(basename "${credentials:-}")}"
run_start_ms=$(date +%s%3N)
status=0
# The protocol's own waits: the devices go silent to echo while they restart, so the restart
# watch sees each one go away and come back.
"${in_namespace[@]}" "${as_user[@]}" env SNMP_PERSISTENT_DIR="$work_dir/snmp-cli" \
  "$build_dir/cli/plinvar-cli" --firmware "$firmware" --devices "$devices" \
  "${credential_args[@]}" || status=$?
run_end_ms=$(date +%s%3N)
if [ "$snmpv3" -eq 1 ]; then
  # Each device's engine came back with its boots counter raised: plinvar-cli was told so
  # once per device (notInTimeWindow) and learnt the engine again.
  back=$(grep -c 'SNMPv3 engine boots 2' "$work_dir/devsim.log" || true)
  told=$(grep -c 'SNMPv3 report notInTimeWindows' "$work_dir/devsim.log" || true)
  echo
  echo "== SNMPv3: $back devices came back with engine boots 2; plinvar-cli re-synchronised $told times."
fi

stored=$(find "$work_dir/store" -name '*.bin' | wc -l)
identical=0
for image in "$work_dir"/store/*.bin; do
  [ -e "$image" ] && cmp -s "$image" "$firmware" && identical=$((identical + 1))
done
echo
echo "== The devices stored $stored images, $identical of them byte for byte the firmware file."
awk -v b="$((build_end_ms - build_start_ms))" -v d="$((run_end_ms - demo_start_ms))" \
  -v r="$((run_end_ms - run_start_ms))" -v s="$status" 'BEGIN {
    printf "== Build %.1f s; devices started and upgraded in %.1f s (the run itself %.1f s); plinvar-cli exit status %d.\n", b / 1000, d / 1000, r / 1000, s }'
exit "$status"
