#!/bin/bash
# Uploads an image to in.tftpd (tftpd-hpa) and to atftpd with plinvar-tftp-put, plain and with
# TFTP options, beside other clients with the same options: tftp-hpa's tftp (plain only: it
# has no blksize), curl (plain, and --tftp-blksize) and atftp (plain, and blksize with
# windowsize). On loopback with a 16,776,703-byte image, then over a 2 ms round trip (every
# datagram held 1 ms each way by the NFQUEUE delay line of the fault tests) with a
# 2,000,000-byte image. Five runs each, rounds taking the clients in turn; prints the median
# wall time and its range, throughput, the speed against plinvar with the same options
# ("vs ours": their throughput over ours; above 1 they are faster), CPU time and system
# calls per DATA packet (counted once per client with strace -c -f, on loopback).
#
# Server and clients run in a network namespace of their own, so the delay touches nothing
# else. atftpd and atftp are unpacked privately (scripts/unpack-atftp.sh).
#
#   bench/tftp-compare.sh [BUILD_DIR]      (default build/release; needs root)
#   RUNS=5 LINKS="loopback 2ms" SERVERS="tftpd-hpa atftpd" to choose
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
put=$(realpath "$build/bench/plinvar-tftp-put")
delay_line=$(realpath "$build/tests/faults/nfqueue_delay" 2>/dev/null || true)
peers=build/peers/atftp
atftpd=$(realpath "$peers/usr/sbin/atftpd" 2>/dev/null || true)
atftp=$(realpath "$peers/usr/bin/atftp" 2>/dev/null || true)
runs=${RUNS:-5}
links=${LINKS:-loopback 2ms}
servers=${SERVERS:-tftpd-hpa atftpd}
address=127.0.0.1

[ "$(id -u)" = 0 ] || { echo "needs root (namespace, port 69)" >&2; exit 1; }
for tool in /usr/sbin/in.tftpd tftp curl strace /usr/bin/time iptables "$put" "$atftpd" "$atftp"; do
  [ -n "$tool" ] && command -v "$tool" >/dev/null ||
    { echo "missing ${tool:-atftpd/atftp (scripts/unpack-atftp.sh)}" >&2; exit 1; }
done
case " $links " in *" 2ms "*) [ -x "$delay_line" ] ||
  { echo "missing $build/tests/faults/nfqueue_delay (libnetfilter-queue-dev)" >&2; exit 1; } ;; esac

work=$(mktemp -d)
chmod 755 "$work"
ns="plinvar-bench-$$"
server=""
delay=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  server=""
}
cleanup() {
  stop_server
  [ -n "$delay" ] && kill "$delay" 2>/dev/null && wait "$delay" 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
in_ns=(ip netns exec "$ns")
"${in_ns[@]}" ip link set lo up
# in.tftpd resolves its address with AI_ADDRCONFIG, which counts no loopback address: a
# veth pair inside the namespace gives it one (nothing is sent there).
"${in_ns[@]}" ip link add bench0 type veth peer name bench1
"${in_ns[@]}" ip addr add 192.0.2.1/30 dev bench0
"${in_ns[@]}" ip link set bench0 up
mkdir "$work/up"

start_server() {  # start_server NAME
  stop_server
  rm -f "$work"/up/*
  chmod 777 "$work/up"
  case "$1" in
    tftpd-hpa) "${in_ns[@]}" /usr/sbin/in.tftpd -L -a "$address:69" -s -c -u nobody "$work/up" & ;;
    atftpd) "${in_ns[@]}" "$atftpd" --daemon --no-fork --port 69 --bind-address "$address" \
              --user nobody.nogroup --logfile /dev/null "$work/up" & ;;
  esac
  server=$!
  sleep 0.5
}

clients_for() {  # the client configurations for a server
  case "$1" in
    tftpd-hpa) echo "ours ours:1428 tftp-hpa curl curl:1428" ;;
    atftpd) echo "ours ours:1428,16 atftp atftp:1428,16" ;;
  esac
}

client_command() {  # client_command CONFIG LOCAL REMOTE: sets cmd
  local name=${1%%:*} opts="" blk win
  [[ "$1" == *:* ]] && opts=${1#*:}
  blk=${opts%%,*}
  win=""
  [[ "$opts" == *,* ]] && win=${opts#*,}
  case "$name" in
    ours)
      cmd=("$put")
      [ -n "$blk" ] && cmd+=(--blksize "$blk")
      [ -n "$win" ] && cmd+=(--windowsize "$win")
      cmd+=("$address" "$2" "$3")
      ;;
    tftp-hpa) cmd=(tftp -m binary "$address" -c put "$2" "$3") ;;
    curl)
      cmd=(curl -s -T "$2" "tftp://$address/$3")
      if [ -n "$blk" ]; then cmd+=(--tftp-blksize "$blk"); else cmd+=(--tftp-no-options); fi
      ;;
    atftp)
      cmd=("$atftp")
      [ -n "$blk" ] && cmd+=(--option "blksize $blk")
      [ -n "$win" ] && cmd+=(--option "windowsize $win")
      cmd+=(-p -l "$2" -r "$3" "$address")
      ;;
  esac
}

# Waits (up to 3 s: atftpd writes through a buffer) until the stored file equals the image.
stored_ok() {
  local i
  for i in $(seq 1 60); do
    cmp -s "$1" "$2" && return 0
    sleep 0.05
  done
  return 1
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for link in $links; do
  case "$link" in
    loopback) size=16776703 ;;
    2ms) size=2000000 ;;
  esac
  head -c "$size" /dev/urandom >"$work/image.bin"
  chmod 644 "$work/image.bin"
  if [ "$link" = 2ms ]; then
    "${in_ns[@]}" iptables -t mangle -A OUTPUT -o lo -p udp -j NFQUEUE --queue-num 0 --queue-bypass
    "${in_ns[@]}" "$delay_line" --queue 0 --min-ms 1 --max-ms 1 >"$work/delay.log" 2>&1 &
    delay=$!
    sleep 0.3
  fi
  for srv in $servers; do
    start_server "$srv"
    read -r -a configs <<<"$(clients_for "$srv")"
    declare -A wall=() cpu=() calls=() spread=() packets=()
    rm -f "$work"/times-*
    for i in $(seq "$runs"); do
      for c in "${configs[@]}"; do
        remote="r$i-${c//[:,]/_}.bin"
        client_command "$c" "$work/image.bin" "$remote"
        "${in_ns[@]}" /usr/bin/time -f "%e %U %S" -o "$work/t" "${cmd[@]}" >/dev/null 2>"$work/err" ||
          { echo "$srv $link $c: failed: $(cat "$work/err")" >&2; exit 1; }
        stored_ok "$work/image.bin" "$work/up/$remote" ||
          { echo "$srv $link $c: stored file differs" >&2; exit 1; }
        rm -f "$work/up/$remote"
        cat "$work/t" >>"$work/times-$c"
      done
    done
    for c in "${configs[@]}"; do
      wall[$c]=$(awk '{print $1}' "$work/times-$c" | median)
      cpu[$c]=$(awk '{print $2 + $3}' "$work/times-$c" | median)
      spread[$c]=$(awk '{print $1}' "$work/times-$c" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}')
      blk=${c#*:}
      blk=${blk%%,*}
      [[ "$c" == *:* ]] || blk=512
      packets[$c]=$((size / blk + 1))
      calls[$c]=""
      if [ "$link" = loopback ]; then
        client_command "$c" "$work/image.bin" "strace.bin"
        "${in_ns[@]}" strace -c -f -o "$work/strace" "${cmd[@]}" >/dev/null 2>&1
        stored_ok "$work/image.bin" "$work/up/strace.bin" ||
          { echo "$srv $c: stored file differs under strace" >&2; exit 1; }
        rm -f "$work/up/strace.bin"
        calls[$c]=$(awk '$NF == "total" {print $(NF-2)}' "$work/strace")
      fi
    done
    echo
    echo "== $srv, $link, $size bytes, median of $runs"
    printf '%-15s %8s %13s %8s %8s %10s %10s %13s\n' client "wall s" "min-max s" "MB/s" \
      "vs plain" "vs ours" "CPU us/pkt" "syscalls/pkt"
    for c in "${configs[@]}"; do
      # Ours with the same options: the speed a peer client is held against.
      same="ours"
      [[ "$c" == *:* ]] && same="ours:${c#*:}"
      [ -n "${wall[$same]:-}" ] || same="ours:${c#*:}"
      [ -n "${wall[$same]:-}" ] || same=""
      awk -v c="$c" -v w="${wall[$c]}" -v range="${spread[$c]}" -v plain="${wall[ours]}" \
        -v ours="${same:+${wall[$same]}}" -v cpu="${cpu[$c]}" -v n="${calls[$c]}" \
        -v size="$size" -v p="${packets[$c]}" 'BEGIN {
        printf "%-15s %8.3f %13s %8.2f %8.2f %10s %10.1f %13s\n", c, w, range, size / w / 1e6,
               plain / w, ours == "" ? "-" : sprintf("%.2f", ours / w), cpu * 1e6 / p,
               n == "" ? "-" : sprintf("%.2f", n / p) }'
    done
    unset wall cpu calls spread packets
  done
  stop_server
  if [ "$link" = 2ms ]; then
    kill "$delay" 2>/dev/null && wait "$delay" 2>/dev/null
    delay=""
    "${in_ns[@]}" iptables -t mangle -F OUTPUT
  fi
done
echo
echo "(client: name:blksize,windowsize; vs plain: plinvar plain's wall time over this one's;"
echo " vs ours: plinvar's wall time with the same options over this client's, above 1 it is"
echo " faster than ours; per DATA packet of the transfer; syscalls for the whole process,"
echo " start-up included, counted on loopback)"
