#!/usr/bin/env bash
# Devices that go away: one loses its link halfway through the data phase (and comes back
# later), one restarts after the upload and comes back slowly with the new version, one
# restarts and never comes back. One run over all three through plinvar-cli.
#
#   device_outages.sh REPO PLINVAR_CLI NFQUEUE_DELAY
set -u
REPO=$1
export PLINVAR_CLI=$2
export FH_NFQUEUE=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "needs root: namespaces, nftables, ports 69 and 161"; exit 77; }
source "$REPO/scripts/fault-harness.sh"
source "$REPO/tests/faults/fault-common.sh"

started=$(date +%s)
fh_init || exit 1
IMAGE_BYTES=102400
image="$FH_DIR/firmware.bin"
make_image "$image" "$IMAGE_BYTES"

fh_device 1 1.0.0 lab pw1 || exit 1  # down in the middle of the data phase
fh_device 2 1.0.0 lab pw2 || exit 1  # comes back slowly
fh_device 3 1.0.0 lab pw3 || exit 1  # never comes back
# Every datagram to and from device 1 is held 5-10 ms, so its upload takes a few seconds and
# the link can go down halfway (without the helper it may already be through).
fh_impair 1 0 0 100 5 10 || exit 1
fh_when_stored 1 $((IMAGE_BYTES / 2)) fh_restart 1 6 1.0.0
fh_restart_after_upload 2 "$IMAGE_BYTES" 4 2.0.0
fh_restart_after_upload 3 "$IMAGE_BYTES" never 2.0.0
fh_list >"$FH_DIR/devices.dlst"

# The echo wait (6 attempts of up to 1 s, 200 ms apart) outlasts the slow restart of 4 s;
# the never-returning device runs it out, then the response wait (8 queries).
"$PLINVAR_CLI" --json --firmware "$image" --devices "$FH_DIR/devices.dlst" "${LAB_WAITS[@]}" \
  --lab-echo-attempts 6 --lab-response-queries 8 >"$FH_DIR/cli.out" 2>"$FH_DIR/cli.err"
status=$?
out="$FH_DIR/cli.out"
for n in 1 2 3; do fh_settle "$n"; done

# 1: the transfer stalls at half; the client gives up with a text, and the device holds
# half an image.
outcome=$(check_device "$out" "$(fh_address 1)" "$(fh_stored 1)" "$image")
[ "$outcome" = failed ] || fail "device 1 (down mid-transfer): '$outcome', not failed"
reason=$(json_field "$(done_line "$out" "$(fh_address 1)")" reason)
[ "$reason" = "Upload timed out" ] || fail "device 1: reason '$reason'"
size=$(stat -c %s "$(fh_stored 1)")
[ "$size" -lt "$IMAGE_BYTES" ] || fail "device 1 stored all $size bytes though its link went down"

# 2: upgraded, the new version read after it came back.
line=$(done_line "$out" "$(fh_address 2)")
outcome=$(check_device "$out" "$(fh_address 2)" "$(fh_stored 2)" "$image")
[ "$outcome" = upgraded ] || fail "device 2 (slow restart): '$outcome', not upgraded"
[ "$(json_field "$line" new)" = 2.0.0 ] || fail "device 2: new version '$(json_field "$line" new)'"
grep "\"address\":\"$(fh_address 2)\"" "$out" | grep -q '"stage":"complete"' ||
  fail "device 2: no \"Upgrade complete\""

# 3: the image went through, but the device never answered again: a failure of its own,
# for a person to check.
line=$(done_line "$out" "$(fh_address 3)")
outcome=$(check_device "$out" "$(fh_address 3)" "$(fh_stored 3)" "$image")
[ "$outcome" = failed ] || fail "device 3 (never back): '$outcome'"
[ "$(json_field "$line" failure)" = not_back ] ||
  fail "device 3: failure '$(json_field "$line" failure)'"
[ "$(json_field "$line" reason)" = "Device not back after the upload: check it" ] ||
  fail "device 3: reason '$(json_field "$line" reason)'"
grep "\"address\":\"$(fh_address 3)\"" "$out" | grep -q '"stage":"complete"' &&
  fail "device 3: \"Upgrade complete\" for a device that never came back"

[ "$status" -eq 1 ] || fail "exit status $status, not 1 (some devices failed)"
verified=0
for n in 1 2 3; do cmp -s "$(fh_stored "$n")" "$image" && verified=$((verified + 1)); done
echo "figures: 3 outages injected, images verified $verified (device 1 stored $size of" \
  "$IMAGE_BYTES bytes), exit status $status, $(($(date +%s) - started)) s"
if [ "$FAILURES" -gt 0 ]; then
  echo "--- plinvar-cli output"
  cat "$out" "$FH_DIR/cli.err"
  exit 1
fi
exit 0
