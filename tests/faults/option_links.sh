#!/usr/bin/env bash
# Uploads with TFTP options over bad links: 10% of datagrams lost each way, 5% duplicated
# each way, 10% held back 20-120 ms (and so reordered), to an atftpd device (which takes
# blksize, windowsize and tsize) and a tftpd-hpa device (blksize and tsize; the window stays
# one block) in one run with --blksize 1428 --windowsize 16 --tsize. Every device must either
# be upgraded with the image stored byte for byte or fail with a text, and both images must
# go through (seven sends of one window lost in a row: about one upload in a thousand). Then
# one atftpd device
# over a link that duplicates a fifth of all datagrams and loses none: the acknowledgements
# that duplicates draw must not multiply the windows sent.
#
#   option_links.sh REPO PLINVAR_CLI NFQUEUE_DELAY [IMAGE_BYTES]
set -u
REPO=$1
export PLINVAR_CLI=$2
export FH_NFQUEUE=$3
IMAGE_BYTES=${4:-100000}
OPTIONS=(--blksize 1428 --windowsize 16 --tsize)
[ "$(id -u)" -eq 0 ] || { echo "needs root: namespaces, nftables, ports 69 and 161"; exit 77; }
source "$REPO/scripts/fault-harness.sh"
source "$REPO/tests/faults/fault-common.sh"
[ -x "$FH_ATFTPD" ] || { echo "atftpd is not unpacked: run scripts/unpack-atftp.sh"; exit 1; }

started=$(date +%s)
fh_init || exit 1
image="$FH_DIR/firmware.bin"
make_image "$image" "$IMAGE_BYTES"
blocks=$((IMAGE_BYTES / 1428 + 1))
servers=(atftpd tftpd-hpa)

for n in 1 2; do
  FH_TFTPD=${servers[$((n - 1))]} fh_device "$n" 1.0.0 lab "pw$n" || exit 1
  fh_impair "$n" 10 5 10 || exit 1
  fh_restart_after_upload "$n" "$IMAGE_BYTES" 1 2.0.0
done
fh_list >"$FH_DIR/devices.dlst"

"$PLINVAR_CLI" --json --firmware "$image" --devices "$FH_DIR/devices.dlst" "${LAB_WAITS[@]}" \
  "${OPTIONS[@]}" >"$FH_DIR/cli.out" 2>"$FH_DIR/cli.err"
status=$?

verified=0
for n in 1 2; do
  fh_settle "$n"
  outcome=$(check_device "$FH_DIR/cli.out" "$(fh_address "$n")" "$(fh_stored "$n")" "$image")
  cmp -s "$(fh_stored "$n")" "$image" && verified=$((verified + 1))
  sent=$(fh_counter "$n" data_sent)
  echo "device $n (${servers[$((n - 1))]}): $outcome, $sent DATA for $blocks blocks of 1428" \
    "(lost $(fh_counter "$n" lost_in)/$(fh_counter "$n" lost_out)," \
    "duplicated $(fh_counter "$n" dup_in)/$(fh_counter "$n" dup_out);" \
    "to the host/to the device)"
done
[ "$verified" -eq 2 ] || fail "only $verified of 2 images went through (exit status $status)"

# Duplicates alone, to atftpd with a window of 16.
FH_TFTPD=atftpd fh_device 3 1.0.0 lab pw3 || exit 1
fh_impair 3 0 20 0 || exit 1
fh_list | tail -1 >"$FH_DIR/drain.dlst"
"$PLINVAR_CLI" --json --firmware "$image" --devices "$FH_DIR/drain.dlst" "${LAB_WAITS[@]}" \
  "${OPTIONS[@]}" --lab-echo-attempts 1 --lab-response-queries 1 >"$FH_DIR/drain.out" 2>&1
fh_settle 3
drain_sent=$(fh_counter 3 data_sent)
cmp -s "$(fh_stored 3)" "$image" ||
  fail "with 20% duplication and no loss the image did not go through: $(done_line "$FH_DIR/drain.out" "$(fh_address 3)")"
# A duplicated block draws an ACK of where the device stands, which looks like the ACK of a
# gap and sends at most one window again (about 2 DATA per block here); answering the copies
# that window draws too would multiply it (6 and more).
[ "$drain_sent" -le $((blocks * 3)) ] ||
  fail "$drain_sent DATA packets for $blocks blocks with duplication alone"

echo "figures: options ${OPTIONS[*]}, images verified $verified of 2, exit status $status," \
  "duplication alone: $drain_sent DATA for $blocks blocks, all $(($(date +%s) - started)) s"
if [ "$FAILURES" -gt 0 ]; then
  echo "--- plinvar-cli output"
  grep -v '"event":"upload"' "$FH_DIR/cli.out"
  cat "$FH_DIR/cli.err" "$FH_DIR/drain.out"
  exit 1
fi
exit 0
