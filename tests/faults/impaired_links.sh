#!/usr/bin/env bash
# Upgrades over bad links: 10% of datagrams lost each way, 5% duplicated each way, 10%
# held back 20-120 ms (and so reordered). Every device must either be upgraded with the
# image stored byte for byte or fail with a text. Then counts the DATA packets sent per
# block, ours against tftp-hpa's client over the same kind of link, and over a link that
# duplicates a fifth of all datagrams and loses none.
#
#   impaired_links.sh REPO PLINVAR_CLI NFQUEUE_DELAY [DEVICES] [IMAGE_BYTES]
set -u
REPO=$1
export PLINVAR_CLI=$2
export FH_NFQUEUE=$3
DEVICES=${4:-3}
IMAGE_BYTES=${5:-49252}
# tftp-hpa over the lossy link is slow (1 s resend wait): only when asked (the soak does).
PLAIN_BYTES=${PLAIN_BYTES:-0}
DRAIN_DUP=${DRAIN_DUP:-20}
LOSS=${LOSS:-10}
DUP=${DUP:-5}
DELAY=${DELAY:-10}
[ "$(id -u)" -eq 0 ] || { echo "needs root: namespaces, nftables, ports 69 and 161"; exit 77; }
source "$REPO/scripts/fault-harness.sh"
source "$REPO/tests/faults/fault-common.sh"

started=$(date +%s)
fh_init || exit 1
image="$FH_DIR/firmware.bin"
make_image "$image" "$IMAGE_BYTES"
blocks=$((IMAGE_BYTES / 512 + 1))

# The loss hits the write request and its answer too: the client sends it again.
# SPARE_REQUEST=1 keeps them from harm, for looking at the data phase alone.
[ "${SPARE_REQUEST:-0}" = 1 ] && export FH_SPARE_REQUEST=1
for n in $(seq 1 "$DEVICES"); do
  fh_device "$n" 1.0.0 lab "pw$n" || exit 1
  fh_impair "$n" "$LOSS" "$DUP" "$DELAY" || exit 1
  # Each device restarts when the image is in and comes back with the new version.
  fh_restart_after_upload "$n" "$IMAGE_BYTES" 1 2.0.0
done
fh_list >"$FH_DIR/devices.dlst"

"$PLINVAR_CLI" --json --firmware "$image" --devices "$FH_DIR/devices.dlst" "${LAB_WAITS[@]}" \
  >"$FH_DIR/cli.out" 2>"$FH_DIR/cli.err"
status=$?

cli_seconds=$(($(date +%s) - started))

upgraded=0
verified=0
faults=0
data=0
data_blocks=0
for n in $(seq 1 "$DEVICES"); do
  fh_settle "$n"
  outcome=$(check_device "$FH_DIR/cli.out" "$(fh_address "$n")" "$(fh_stored "$n")" "$image")
  [ "$outcome" = upgraded ] && upgraded=$((upgraded + 1))
  sent=$(fh_counter "$n" data_sent)
  if cmp -s "$(fh_stored "$n")" "$image"; then
    verified=$((verified + 1))
    data=$((data + sent))
    data_blocks=$((data_blocks + blocks))
  fi
  lost="$(fh_counter "$n" lost_in)/$(fh_counter "$n" lost_out)"
  duplicated="$(fh_counter "$n" dup_in)/$(fh_counter "$n" dup_out)"
  delayed="$(fh_counter "$n" delayed_in)/$(fh_counter "$n" delayed_out)"
  injected=$(echo "$lost/$duplicated/$delayed" | tr / '\n' | awk '{ s += $1 } END { print s }')
  faults=$((faults + injected))
  echo "device $n: $outcome, $sent DATA for $blocks blocks, $injected faults injected" \
    "(lost $lost, duplicated $duplicated, delayed $delayed; to the host/to the device)"
done
# One device may still fail (all seven sends of one block lost, each way 10 %: about one
# upload in a thousand), never more.
least=$((DEVICES - 1))
[ "$verified" -ge "$least" ] ||
  fail "only $verified of $DEVICES images went through (exit status $status)"
if [ "$upgraded" -eq "$DEVICES" ] && [ "$status" -ne 0 ]; then
  fail "every device upgraded but exit status $status"
fi
ours="n/a"
if [ "$data_blocks" -gt 0 ]; then
  ours=$(awk -v d="$data" -v b="$data_blocks" 'BEGIN { printf "%.3f (%d for %d blocks)", d / b, d, b }')
fi

# tftp-hpa's client over the same kind of link, to device 1 (restarted and back by now).
for i in $(seq 1 100); do
  ip -n "$(fh_ns 1)" link show eth0 | grep -q 'state UP' && break
  sleep 0.1
done
plain_put() {  # plain_put N IMAGE: DATA packets per block, or why not
  local n=$1 file=$2 bytes sent
  bytes=$(stat -c %s "$file")
  fh_settle "$n"
  fh_reset_counters "$n"
  : >"$(fh_stored "$n")"
  printf 'binary\nrexmt 1\ntimeout 60\nput %s admin_pw%s\nquit\n' "$file" "$n" |
    timeout 120 tftp "$(fh_address "$n")" >>"$FH_DIR/tftp.out" 2>&1
  sent=$(fh_counter "$n" data_sent)
  fh_settle "$n"
  if cmp -s "$(fh_stored "$n")" "$file"; then
    awk -v d="$sent" -v b="$((bytes / 512 + 1))" 'BEGIN { printf "%.3f (%d for %d blocks)", d / b, d, b }'
  else
    echo "n/a (its upload did not go through: $(stat -c %s "$(fh_stored "$n")") bytes)"
  fi
}
plain_ratio="not run (PLAIN_BYTES=0)"
if [ "$PLAIN_BYTES" -gt 0 ]; then
  plain_image="$FH_DIR/plain.bin"
  make_image "$plain_image" "$PLAIN_BYTES"
  plain_ratio=$(plain_put 1 "$plain_image")
fi

# Duplicates alone, without loss: every late acknowledgement is a duplicate, so this shows
# whether the resends they cause stay bounded. Ours, then tftp-hpa's, on the same image.
drain=$((DEVICES + 1))
fh_device "$drain" 1.0.0 lab "pw$drain" || exit 1
fh_impair "$drain" 0 "$DRAIN_DUP" 0 || exit 1
fh_list | tail -1 >"$FH_DIR/drain.dlst"
"$PLINVAR_CLI" --json --firmware "$image" --devices "$FH_DIR/drain.dlst" "${LAB_WAITS[@]}" \
  --lab-echo-attempts 1 --lab-response-queries 1 >"$FH_DIR/drain.out" 2>&1
fh_settle "$drain"
drain_sent=$(fh_counter "$drain" data_sent)
drain_dups="$(fh_counter "$drain" dup_in)/$(fh_counter "$drain" dup_out)"
cmp -s "$(fh_stored "$drain")" "$image" ||
  fail "with $DRAIN_DUP% duplication and no loss the image did not go through: $(done_line "$FH_DIR/drain.out" "$(fh_address "$drain")")"
# A duplicate acknowledgement right behind the right one draws no resend: at most 1.05 DATA
# per block, where answering each one multiplies the copies.
[ "$drain_sent" -le $((blocks * 105 / 100)) ] ||
  fail "$drain_sent DATA packets for $blocks blocks with duplication alone"
drain_ours=$(awk -v d="$drain_sent" -v b="$blocks" 'BEGIN { printf "%.3f (%d for %d blocks)", d / b, d, b }')
drain_plain=$(plain_put "$drain" "$image")

echo "figures: devices $DEVICES, upgraded $upgraded, images verified $verified," \
  "faults injected $faults, exit status $status, run $cli_seconds s, all $(($(date +%s) - started)) s"
echo "figures: DATA per block with loss $LOSS%, duplication $DUP%, delay $DELAY% each way:" \
  "ours $ours, tftp-hpa $plain_ratio"
echo "figures: DATA per block with duplication $DRAIN_DUP% each way ($drain_dups duplicated)" \
  "and nothing lost: ours $drain_ours, tftp-hpa $drain_plain"
if [ "$FAILURES" -gt 0 ]; then
  echo "--- plinvar-cli output"
  grep -v '"event":"upload"' "$FH_DIR/cli.out"
  cat "$FH_DIR/cli.err" "$FH_DIR/drain.out"
  exit 1
fi
exit 0
