#!/bin/bash
# Uploads a 16,776,703-byte image to in.tftpd on loopback with plinvar-tftp-put, tftp-hpa's
# tftp and curl (plain 512-byte blocks, no options), five times each, and prints the median
# wall time, throughput relative to plinvar, CPU time per block, and system calls per block
# (counted once per client with strace -c -f).
#
#   bench/tftp-compare.sh [BUILD_DIR]      (default build/release; needs root for port 69)
set -euo pipefail

build=${1:-build/release}
put=$(realpath "$build/bench/plinvar-tftp-put")
address=127.0.7.1
size=16776703
blocks=32767
runs=5

[ "$(id -u)" = 0 ] || { echo "needs root (in.tftpd on port 69)" >&2; exit 1; }
for tool in /usr/sbin/in.tftpd tftp curl strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/up"
chmod 777 "$work/up"
head -c "$size" /dev/urandom > "$work/image.bin"
/usr/sbin/in.tftpd -L -a "$address:69" -s -c -u nobody "$work/up" &
server=$!
sleep 0.5

client_command() {  # name remote: sets cmd
  case "$1" in
    plinvar) cmd=("$put" "$address" "$work/image.bin" "$2") ;;
    tftp-hpa) cmd=(tftp -m binary "$address" -c put "$work/image.bin" "$2") ;;
    curl) cmd=(curl -s --tftp-no-options -T "$work/image.bin" "tftp://$address/$2") ;;
  esac
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

clients=(plinvar tftp-hpa curl)
declare -A wall cpu calls spread
# Rounds take the clients in turn, so that a change in the machine's load falls on all alike.
for i in $(seq $runs); do
  for client in "${clients[@]}"; do
    remote="$client-$i.bin"
    client_command "$client" "$remote"
    /usr/bin/time -f "%e %U %S" -o "$work/t" "${cmd[@]}" >/dev/null
    cmp -s "$work/image.bin" "$work/up/$remote" || { echo "$client: stored file differs" >&2; exit 1; }
    rm -f "$work/up/$remote"
    cat "$work/t" >> "$work/times-$client"
  done
done
for client in "${clients[@]}"; do
  wall[$client]=$(awk '{print $1}' "$work/times-$client" | median)
  cpu[$client]=$(awk '{print $2 + $3}' "$work/times-$client" | median)
  spread[$client]=$(awk '{print $1}' "$work/times-$client" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}')
  client_command "$client" "$client-strace.bin"
  strace -c -f -o "$work/strace" "${cmd[@]}" >/dev/null
  cmp -s "$work/image.bin" "$work/up/$client-strace.bin" || { echo "$client: stored file differs under strace" >&2; exit 1; }
  rm -f "$work/up/$client-strace.bin"
  calls[$client]=$(awk '$NF == "total" {print $(NF-2)}' "$work/strace")
done

printf '%-9s %9s %13s %8s %10s %14s %15s\n' client "wall s" "min-max s" "MB/s" "vs plinvar" \
  "CPU us/block" "syscalls/block"
for client in "${clients[@]}"; do
  awk -v c="$client" -v w="${wall[$client]}" -v range="${spread[$client]}" -v ours="${wall[plinvar]}" -v cpu="${cpu[$client]}" \
      -v n="${calls[$client]}" -v size=$size -v blocks=$blocks 'BEGIN {
    printf "%-9s %9.3f %13s %8.2f %10.2f %14.1f %15.2f\n", c, w, range, size / w / 1e6, ours / w,
           cpu * 1e6 / blocks, n / blocks }'
done
echo "(vs plinvar: that client's throughput divided by plinvar's; median of $runs runs;"
echo " syscalls counted with strace -c -f over the whole process, start-up included)"
