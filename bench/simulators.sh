# shellcheck shell=bash
# Sourced by the benches that upgrade simulated devices (fleet-campaign.sh, restart-watch.sh,
# fleet-10k.sh): starts plinvar-devsim in the background, waits for its device list, and
# stops every simulator it started, and removes the bench's folder, when the bench exits.
# Needs `devsim` (the program) and `work` (the bench's own folder).
: "${devsim:?the bench names plinvar-devsim first}" "${work:?the bench makes its folder first}"

sims=()
stop_simulators() {
  local pid
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  sims=()
}
cleanup() {
  stop_simulators
  rm -rf "$work"
}
trap cleanup EXIT

# start_simulator LIST ARGS...: a plinvar-devsim with ARGS that writes its device list to
# LIST (and what it says beside it, LIST with .log for .dlst).
start_simulator() {
  local list=$1
  shift
  rm -f "$list"
  "$devsim" --list "$list" "$@" >"${list%.dlst}.log" 2>&1 &
  sims+=($!)
}

# wait_for_simulator LIST [SECONDS]: returns once the simulator wrote LIST (30 s at the most);
# else shows what it said and ends the bench.
wait_for_simulator() {
  local list=$1 _
  for _ in $(seq $((${2:-30} * 10))); do
    [ -s "$list" ] && return 0
    sleep 0.1
  done
  echo "devsim did not start ($list)" >&2
  cat "${list%.dlst}.log" >&2
  exit 1
}
