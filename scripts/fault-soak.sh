#!/usr/bin/env bash
# The longer fault runs, not part of CI: more and larger images over impaired links (also
# with the write request exposed to loss, and tftp-hpa's client for comparison), the
# outage scenario again, and Stop at random moments with several seeds. Needs root and a
# build (default build/dev).
#
#   scripts/fault-soak.sh [BUILD_DIR] [ROUNDS]
set -u
cd "$(dirname "$0")/.."
BUILD=${1:-build/dev}
ROUNDS=${2:-3}
CLI="$BUILD/cli/plinvar-cli"
HELPER="$BUILD/tests/faults/nfqueue_delay"
STOP_TEST="$BUILD/tests/faults/faults_stop_any_moment_tests"
for program in "$CLI" "$HELPER" "$STOP_TEST"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 2; }
done

failed=0
started=$(date +%s)
run() {  # run NAME COMMAND...: runs it, keeps its figures
  local name=$1 status
  shift
  echo "=== $name"
  "$@" >"/tmp/fault-soak.$$.log" 2>&1
  status=$?
  grep -E '^(figures|device [0-9]|FAIL|seed )' "/tmp/fault-soak.$$.log"
  if [ "$status" -ne 0 ]; then
    echo "--- $name failed (status $status)"
    tail -40 "/tmp/fault-soak.$$.log"
    failed=$((failed + 1))
  fi
}

for round in $(seq 1 "$ROUNDS"); do
  run "impaired links, round $round: 6 devices, 256 KB, tftp-hpa compared" \
    env PLAIN_BYTES=65636 DRAIN_DUP=20 \
    bash tests/faults/impaired_links.sh "$PWD" "$CLI" "$HELPER" 6 262244
  run "impaired links, round $round: write request exposed to loss" \
    env SPARE_REQUEST=0 bash tests/faults/impaired_links.sh "$PWD" "$CLI" "$HELPER" 6 65636
  run "device outages, round $round" bash tests/faults/device_outages.sh "$PWD" "$CLI" "$HELPER"
  run "stop at random moments, round $round" "$STOP_TEST"
done
rm -f "/tmp/fault-soak.$$.log"
echo "soak: $ROUNDS rounds, $failed failed runs, $(($(date +%s) - started)) s"
[ "$failed" -eq 0 ]
