#!/bin/bash
# The window with a fleet of devices that fail fast: the time to load the list, for Start to
# return (the history's record written first), for Stop to end the run, and the memory.
#
#   bench/window-fleet.sh [BUILD_DIR] [DEVICES...]
#       default build/release, 10,000 devices (needs root: it makes a network namespace)
#
# The devices are addresses on the loopback of a network namespace of its own, where nothing
# listens, with the least waits (1 ms, no resend), as in fast-failing-fleet.sh: each device
# fails within milliseconds, the window's worst case. Offscreen Qt; PARALLEL devices at once
# (default 64); Stop once half the fleet ended or after RUN_SECONDS (default 30). Nothing
# leaves the namespace.
set -euo pipefail

build=${1:-build/release}
shift || true
fleets=("$@")
[ ${#fleets[@]} -gt 0 ] || fleets=(10000)
bench=$(realpath "$build/bench/window_fleet_bench")

[ "$(id -u)" = 0 ] || { echo "needs root (a network namespace of its own)" >&2; exit 1; }

ns=plinvar-window-$$
work=$(mktemp -d /var/tmp/plinvar-window.XXXXXX)
cleanup() {
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up

head -c 65536 /dev/urandom >"$work/image.bin"
for count in "${fleets[@]}"; do
  for ((i = 0; i < count; i++)); do
    echo "127.$((1 + i / 61440)).$((i / 240 % 256)).$((i % 240 + 1)):fast:public:secret"
  done >"$work/fleet.dlst"
  chmod 600 "$work/fleet.dlst"
  XDG_RUNTIME_DIR="$work" ip netns exec "$ns" "$bench" "$work/fleet.dlst" "$work/image.bin" \
    "${RUN_SECONDS:-30}" "${PARALLEL:-64}"
done
