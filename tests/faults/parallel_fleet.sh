#!/usr/bin/env bash
# A fleet in parallel against the real peers: eight device hosts (tftpd-hpa and snmpd in
# namespaces of their own), upgraded by one plinvar-cli run with --parallel 8. Seven restart
# and come back with the new version; one never comes back and runs into its time limit
# while the others go on. The report must name every device.
#
#   parallel_fleet.sh REPO PLINVAR_CLI NFQUEUE_DELAY
set -u
REPO=$1
export PLINVAR_CLI=$2
export FH_NFQUEUE=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "needs root: namespaces, nftables, ports 69 and 161"; exit 77; }
source "$REPO/scripts/fault-harness.sh"
source "$REPO/tests/faults/fault-common.sh"

started=$(date +%s)
fh_init || exit 1
IMAGE_BYTES=65536
image="$FH_DIR/firmware.bin"
make_image "$image" "$IMAGE_BYTES"
DEVICES=8
LOST=8  # the device that never comes back

for n in $(seq $DEVICES); do
  fh_device "$n" 1.0.0 lab "pw$n" || exit 1
done
for n in $(seq $DEVICES); do
  if [ "$n" -eq "$LOST" ]; then
    fh_restart_after_upload "$n" "$IMAGE_BYTES" never 2.0.0
  else
    fh_restart_after_upload "$n" "$IMAGE_BYTES" 2 2.0.0
  fi
done
fh_list >"$FH_DIR/devices.dlst"

# The restart watch (up to 40 attempts 200 ms apart) outlasts the 2 s restarts by far, so the
# lost device is still in its watch when its 12 s limit ends it.
"$PLINVAR_CLI" --json --parallel $DEVICES --device-timeout 12s --expect-version 2.0.0 \
  --firmware "$image" --devices "$FH_DIR/devices.dlst" --report "$FH_DIR/report.csv" \
  "${LAB_WAITS[@]}" --lab-echo-attempts 40 >"$FH_DIR/cli.out" 2>"$FH_DIR/cli.err"
status=$?
out="$FH_DIR/cli.out"
for n in $(seq $DEVICES); do fh_settle "$n"; done

for n in $(seq $DEVICES); do
  address=$(fh_address "$n")
  line=$(done_line "$out" "$address")
  outcome=$(check_device "$out" "$address" "$(fh_stored "$n")" "$image")
  if [ "$n" -eq "$LOST" ]; then
    [ "$outcome" = failed ] || fail "device $n (never back): '$outcome', not failed"
    [ "$(json_field "$line" failure)" = device_timed_out ] ||
      fail "device $n: failure '$(json_field "$line" failure)', not device_timed_out"
  else
    [ "$outcome" = upgraded ] || fail "device $n: '$outcome', not upgraded"
    [ "$(json_field "$line" new)" = 2.0.0 ] || fail "device $n: new version '$(json_field "$line" new)'"
  fi
  # The report has the device's row, without its password.
  grep -q "^$address," "$FH_DIR/report.csv" || fail "device $n: not in the report"
done
grep -q "pw[0-9]" "$FH_DIR/report.csv" && fail "a password in the report"

# Devices in flight at once, from the order of the events.
most=$(grep -o '"event":"\(device\|done\)"' "$out" |
  awk '/device/ { n++; if (n > m) m = n } /done/ { n-- } END { print m + 0 }')
[ "$most" -gt 1 ] || fail "at most $most device in flight: the run was not parallel"

[ "$status" -eq 1 ] || fail "exit status $status, not 1 (one device failed)"
echo "figures: $DEVICES devices, at most $most in flight, exit status $status," \
  "$(($(date +%s) - started)) s"
if [ "$FAILURES" -gt 0 ]; then
  echo "--- plinvar-cli output"
  cat "$out" "$FH_DIR/cli.err"
  exit 1
fi
exit 0
