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

# shellcheck source=bench/fast-fleet.sh
source "$(dirname "$0")/fast-fleet.sh" window
for count in "${fleets[@]}"; do
  write_fleet_list "$count" "$work/fleet.dlst"
  XDG_RUNTIME_DIR="$work" ip netns exec "$ns" "$bench" "$work/fleet.dlst" "$work/image.bin" \
    "${RUN_SECONDS:-30}" "${PARALLEL:-64}"
done
