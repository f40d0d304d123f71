#!/usr/bin/env bash
# Device hosts in network namespaces for fault tests and benchmarks. Source it:
#
#   source scripts/fault-harness.sh
#   fh_init                              # work folder, subnet, guard route, clean-up trap
#   fh_device 1 1.0.0 public secret      # namespace with tftpd-hpa and snmpd at $(fh_address 1)
#   fh_impair 1 10 5 10                  # loss % each way, duplication % each way, delay %
#   fh_restart_after_upload 1 SIZE 3 2.0.0   # when SIZE bytes are stored: down 3 s, new version
#   fh_list >LIST; plinvar-cli --devices LIST ...   # address:description:community:password
#   fh_counter 1 data_sent               # DATA packets the host sent to the device
#   FH_TFTPD=atftpd fh_device 2 ...      # the device's TFTP server is atftpd (windowsize)
#
# Each device (numbered 1 to 62) gets its own namespace and veth pair and a /30 of its own in
# a 10.201.X.0/24 that belongs to this harness alone (X is picked under a lock, so harnesses
# can run side by side). A `prohibit` route for 10.201.0.0/16 keeps anything aimed at an address that is
# not set up from leaving the machine. Loss is dropped in netdev ingress hooks only (never in
# an output hook: the sender would get EPERM, a different fault), duplicates are made in
# netdev egress hooks, and delay comes from tests/faults' nfqueue_delay helper. Everything
# goes on exit, also when a test fails.
#
# Needs root, iproute2, nftables, iptables, tftpd-hpa and snmpd; atftpd devices need it
# unpacked (scripts/unpack-atftp.sh; FH_ATFTPD names another copy).

FH_PREFIX=10.201
FH_GUARD="$FH_PREFIX.0.0/16"
FH_LOCK=/run/plinvar-fault-harness.lock
FH_OID=.1.3.6.1.4.1.32473.1.1.1.3.0
FH_ID="fh$$"
FH_DIR=""
FH_NET=""
FH_NFQUEUE="${FH_NFQUEUE:-}"  # path of the nfqueue_delay helper, for fh_impair's delay
FH_ATFTPD="${FH_ATFTPD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/peers/atftp/usr/sbin/atftpd}"
declare -a FH_DEVICES=()
declare -a FH_PIDS=()

fh_log() { echo "fault-harness: $*" >&2; }

fh_ns() { echo "${FH_ID}d$1"; }
fh_host_if() { echo "${FH_ID}h$1"; }
fh_address() { echo "$FH_NET.$((4 * $1 + 2))"; }
fh_host_address() { echo "$FH_NET.$((4 * $1 + 1))"; }
fh_dir() { echo "$FH_DIR/dev$1"; }
# Where the device's tftpd stores the upload ("admin_" and the device's password).
fh_stored() { echo "$(fh_dir "$1")/tftp/admin_$(cat "$(fh_dir "$1")/password")"; }

fh_init() {
  [ "$(id -u)" -eq 0 ] || { fh_log "needs root"; return 1; }
  for tool in ip nft /usr/sbin/in.tftpd /usr/sbin/snmpd; do
    command -v "$tool" >/dev/null || { fh_log "missing $tool"; return 1; }
  done
  FH_DIR=$(mktemp -d /tmp/plinvar-faults.XXXXXX)
  chmod 755 "$FH_DIR"
  # The scenarios' runs are no runs of the operator's: their history goes with the harness.
  export XDG_STATE_HOME="$FH_DIR/state"
  trap fh_cleanup EXIT
  trap 'exit 130' INT TERM
  fh_cleanup_stale
  # A subnet no other harness has: claimed by putting an address of it on our first link.
  exec {lockfd}>"$FH_LOCK"
  flock "$lockfd"
  local x
  for x in $(seq 1 250); do
    if ! ip -o -4 addr show | grep -q " $FH_PREFIX\.$x\."; then
      FH_NET="$FH_PREFIX.$x"
      break
    fi
  done
  if [ -z "$FH_NET" ]; then
    flock -u "$lockfd"
    fh_log "no free subnet under $FH_GUARD"
    return 1
  fi
  ip route show type prohibit | grep -q "^prohibit $FH_GUARD" ||
    ip route add prohibit "$FH_GUARD" metric 4000
  # The lock is held until the first device has its address (fh_device releases it).
  FH_LOCKFD=$lockfd
}

# Namespaces whose harness process is gone (a killed test): removed with their links.
fh_cleanup_stale() {
  local ns pid
  for ns in $(ip netns list | awk '{print $1}' | grep -E '^fh[0-9]+d[0-9]+$'); do
    pid=${ns#fh}
    pid=${pid%%d*}
    if ! kill -0 "$pid" 2>/dev/null; then
      ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
      ip netns del "$ns" 2>/dev/null
    fi
  done
}

# fh_device N VERSION COMMUNITY PASSWORD: a device host with the real TFTP server and SNMP
# agent. Only "admin_PASSWORD" may be written (pre-created world-writable, no -c). The server
# is tftpd-hpa, or atftpd with FH_TFTPD=atftpd (it creates any file in a folder it may write
# to, so its folder is closed: the pre-created file is still the only one it can write).
fh_device() {
  local n=$1 version=$2 community=$3 password=$4
  local ns host dir addr
  ns=$(fh_ns "$n")
  host=$(fh_host_if "$n")
  dir=$(fh_dir "$n")
  addr=$(fh_address "$n")
  mkdir -p "$dir/tftp" "$dir/snmp"
  chmod 777 "$dir/tftp"
  : >"$dir/tftp/admin_$password"
  chmod 666 "$dir/tftp/admin_$password"
  echo "$password" >"$dir/password"
  echo "$community" >"$dir/community"
  echo "$version" >"$dir/version"
  echo "${FH_TFTPD:-tftpd-hpa}" >"$dir/server"
  if [ "${FH_TFTPD:-}" = atftpd ]; then
    [ -x "$FH_ATFTPD" ] || { fh_log "no atftpd at $FH_ATFTPD (scripts/unpack-atftp.sh)"; return 1; }
    chmod 755 "$dir/tftp"
  fi

  ip netns add "$ns" || return 1
  FH_DEVICES+=("$n")
  ip link add "$host" type veth peer name eth0 netns "$ns" || return 1
  ip addr add "$(fh_host_address "$n")/30" dev "$host"
  ip link set "$host" up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$addr/30" dev eth0
  ip -n "$ns" link set eth0 up
  # The device's power: while the host's address is in @off, nothing from it gets in. The
  # `restart` chain is where fh_restart_after_upload hooks the moment the image is in.
  ip netns exec "$ns" nft -f - <<EOF || return 1
table netdev power {
  set off { type ipv4_addr; flags dynamic; }
  chain restart {}
  chain ingress {
    type filter hook ingress device "eth0" priority -10; policy accept;
    jump restart
    ip saddr @off drop
  }
}
EOF
  if [ -n "${FH_LOCKFD:-}" ]; then
    flock -u "$FH_LOCKFD"
    eval "exec $FH_LOCKFD>&-"
    FH_LOCKFD=""
  fi
  # The answer to an echo is the kernel's; the device's own ping_group_range plays no part.

  # pass_persist reads the version file on every request, so a new version shows at once.
  cat >"$dir/version.sh" <<EOF
#!/bin/sh
while read -r command; do
  case "\$command" in
    PING) echo PONG ;;
    get) read -r oid
         if [ "\$oid" = "$FH_OID" ]; then
           echo "$FH_OID"; echo string; cat "$dir/version"
         else
           echo NONE
         fi ;;
    getnext) read -r oid; echo NONE ;;
    set) read -r oid; read -r value; echo not-writable ;;
    *) echo NONE ;;
  esac
done
EOF
  chmod 755 "$dir/version.sh"
  cat >"$dir/snmpd.conf" <<EOF
rocommunity $community $FH_GUARD
pass_persist ${FH_OID%.0} $dir/version.sh
EOF
  if [ "${FH_TFTPD:-}" = atftpd ]; then
    ip netns exec "$ns" "$FH_ATFTPD" --daemon --no-fork --port 69 --bind-address "$addr" \
      --user nobody.nogroup --logfile /dev/null "$dir/tftp" &
  else
    ip netns exec "$ns" /usr/sbin/in.tftpd -L -a "$addr:69" -s -u nobody "$dir/tftp" &
  fi
  FH_PIDS+=($!)
  ip netns exec "$ns" env SNMP_PERSISTENT_DIR="$dir/snmp" MIBS= /usr/sbin/snmpd -f -C \
    -c "$dir/snmpd.conf" -p "$dir/snmpd.pid" -Lf "$dir/snmpd.log" "udp:$addr:161" &
  FH_PIDS+=($!)
  fh_wait_ready "$n"
}

# Waits until the device's agent answers with its version (and so its tftpd had time too).
fh_wait_ready() {
  local n=$1 i
  for i in $(seq 1 100); do
    if snmpget -v2c -c "$(cat "$(fh_dir "$n")/community")" -t 0.3 -r 0 -Oqv \
      "$(fh_address "$n")" "$FH_OID" >/dev/null 2>&1 &&
      ip netns exec "$(fh_ns "$n")" ss -Hlun "sport = :69" | grep -q .; then
      return 0
    fi
    sleep 0.1
  done
  fh_log "device $n did not come up"
  return 1
}

# Lines for plinvar-cli's --devices: address:description:community:password.
fh_list() {
  local n dir
  for n in "${FH_DEVICES[@]}"; do
    dir=$(fh_dir "$n")
    echo "$(fh_address "$n"):device $n:$(cat "$dir/community"):$(cat "$dir/password")"
  done
}

# Waits (up to 10 s) until the device's TFTP server has no transfer open: its transfer
# process writes through a buffer and closes the file only after its last wait, so the
# stored file is whole only then. It also answers no new write request from the same host
# while one is open.
fh_settle() {
  local ns i
  ns=$(fh_ns "$1")
  if [ "$(cat "$(fh_dir "$1")/server")" = atftpd ]; then
    # One process; each transfer has a socket of its own besides ports 69 and 161.
    for i in $(seq 1 200); do
      ip netns exec "$ns" ss -Huan | awk '$4 !~ /:(69|161)$/' | grep -q . || return 0
      sleep 0.05
    done
    fh_log "device $1: a transfer is still open"
    return 1
  fi
  # tftpd-hpa's child writes the file out when it ends: on a busy machine, with copies of
  # packets to answer, that can take a while.
  for i in $(seq 1 600); do
    [ "$(ip netns pids "$ns" 2>/dev/null | xargs -r ps -o comm= -p 2>/dev/null |
      grep -c in.tftpd)" -le 1 ] && return 0
    sleep 0.05
  done
  fh_log "device $1: a transfer is still open"
  return 1
}

fh_set_version() { echo "$2" >"$(fh_dir "$1")/version"; }

# The device's side of its link: echo, SNMP and TFTP stop while it is down.
fh_link() { ip -n "$(fh_ns "$1")" link set eth0 "$2"; }

# fh_restart N SECONDS VERSION: down for the seconds, back with the version. SECONDS "never"
# leaves it down.
fh_restart() {
  local n=$1 seconds=$2 version=$3 ns
  ns=$(fh_ns "$n")
  fh_link "$n" down
  [ "$seconds" = never ] && return 0
  fh_set_version "$n" "$version"
  ip netns exec "$ns" nft flush chain netdev power restart
  sleep "$seconds"
  ip netns exec "$ns" nft flush set netdev power off
  fh_link "$n" up
}

# fh_when_stored N BYTES COMMAND...: in the background, runs the command once the device has
# stored at least BYTES of its upload (polled every 10 ms).
fh_when_stored() {
  local n=$1 bytes=$2
  shift 2
  local file
  file=$(fh_stored "$n")
  (
    while [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -lt "$bytes" ]; do
      sleep 0.01
    done
    "$@"
  ) &
  FH_PIDS+=($!)
}

# fh_restart_after_upload N SIZE SECONDS VERSION: the device restarts as soon as the transfer
# is over, as a device starts flashing at once: it takes the client's end packet (a DATA
# packet without data) and acknowledges it, and from then on nothing from the client gets
# in, so the client's first echo goes unanswered; once the whole image of SIZE bytes is
# stored and the end packet was seen, its link goes down for the seconds and comes back with
# the version.
fh_restart_after_upload() {
  local n=$1 ns
  ns=$(fh_ns "$n")
  ip netns exec "$ns" nft add rule netdev power restart \
    udp length 12 @th,64,16 3 add @off '{ ip saddr }' accept || return 1
  fh_when_stored "$n" "$2" fh_restart_when_ended "$n" "$3" "$4"
}

# The rest of fh_restart_after_upload, once the image is stored: waits for the end packet,
# and a moment for its acknowledgement to leave, then restarts.
fh_restart_when_ended() {
  local ns
  ns=$(fh_ns "$1")
  until ip netns exec "$ns" nft list set netdev power off | grep -q elements; do
    sleep 0.01
  done
  sleep 0.05
  fh_restart "$@"
}

# fh_impair N LOSS DUP DELAY [DELAY_MIN_MS DELAY_MAX_MS]: every UDP datagram on the device's
# link, each way, is dropped with LOSS %, duplicated with DUP % and held back for a random
# time (default 20-120 ms, so later ones overtake it) with DELAY %. Counters: data_sent (TFTP
# DATA the host sent), lost_in/lost_out, dup_in/dup_out, delayed_in/delayed_out ("in": on
# the way to the host). The kernel here has no nftables `queue`; the delay rules are
# iptables NFQUEUE rules inside the device's namespace (prerouting and postrouting: the
# helper never drops, and fails open when its queue is full).
fh_impair() {
  local n=$1 loss=$2 dup=$3 delay=$4 dmin=${5:-20} dmax=${6:-120}
  local ns host probability i spare=""
  ns=$(fh_ns "$n")
  host=$(fh_host_if "$n")
  # FH_SPARE_REQUEST=1: the write request and its acknowledgement (block 0) are never lost,
  # for scenarios about the data phase (a client sends its request once).
  if [ -n "${FH_SPARE_REQUEST:-}" ]; then
    spare='ip protocol udp udp dport 69 accept; ip protocol udp @th,64,32 0x00040000 accept'
  fi
  nft -f - <<EOF || return 1
table netdev ${FH_ID}_h$n {
  counter lost_in {}
  counter dup_out {}
  chain ingress {
    type filter hook ingress device "$host" priority 0; policy accept;
    $spare
    ip protocol udp numgen random mod 100 < $loss counter name "lost_in" drop
  }
  chain egress {
    type filter hook egress device "$host" priority 0; policy accept;
    ip protocol udp numgen random mod 100 < $dup counter name "dup_out" dup to "$host"
  }
}
table inet ${FH_ID}_o$n {
  counter data_sent {}
  chain output {
    type filter hook output priority 0; policy accept;
    oifname "$host" udp dport != 69 @th,64,16 3 counter name "data_sent"
  }
}
EOF
  ip netns exec "$ns" nft -f - <<EOF || return 1
table netdev dev {
  counter lost_out {}
  counter dup_in {}
  chain ingress {
    type filter hook ingress device "eth0" priority 0; policy accept;
    $spare
    ip protocol udp numgen random mod 100 < $loss counter name "lost_out" drop
  }
  chain egress {
    type filter hook egress device "eth0" priority 0; policy accept;
    ip protocol udp numgen random mod 100 < $dup counter name "dup_in" dup to "eth0"
  }
}
EOF
  [ "$delay" -gt 0 ] || return 0
  if [ -z "$FH_NFQUEUE" ] || [ ! -x "$FH_NFQUEUE" ]; then
    fh_log "no nfqueue_delay helper (set FH_NFQUEUE): no delays"
    return 0
  fi
  probability=$(awk -v p="$delay" 'BEGIN { printf "%.4f", p / 100 }')
  ip netns exec "$ns" iptables -t mangle -A PREROUTING -i eth0 -p udp -m statistic \
    --mode random --probability "$probability" -j NFQUEUE --queue-num 0 --queue-bypass || return 1
  ip netns exec "$ns" iptables -t mangle -A POSTROUTING -o eth0 -p udp -m statistic \
    --mode random --probability "$probability" -j NFQUEUE --queue-num 0 --queue-bypass || return 1
  ip netns exec "$ns" "$FH_NFQUEUE" --queue 0 --min-ms "$dmin" --max-ms "$dmax" \
    >"$(fh_dir "$n")/nfqueue.log" 2>&1 &
  FH_PIDS+=($!)
  for i in $(seq 1 50); do
    grep -q "^nfqueue_delay: queue" "$(fh_dir "$n")/nfqueue.log" 2>/dev/null && return 0
    sleep 0.05
  done
  fh_log "nfqueue_delay did not start: $(cat "$(fh_dir "$n")/nfqueue.log")"
  return 1
}

# fh_counter N NAME: packets counted so far (0 when the counter does not exist).
fh_counter() {
  local n=$1 name=$2 ns out
  ns=$(fh_ns "$n")
  case "$name" in
    data_sent) out=$(nft list counter inet "${FH_ID}_o$n" "$name" 2>/dev/null) ;;
    lost_in | dup_out) out=$(nft list counter netdev "${FH_ID}_h$n" "$name" 2>/dev/null) ;;
    lost_out | dup_in) out=$(ip netns exec "$ns" nft list counter netdev dev "$name" 2>/dev/null) ;;
    delayed_out | delayed_in)
      local chain=PREROUTING
      [ "$name" = delayed_in ] && chain=POSTROUTING
      ip netns exec "$ns" iptables -t mangle -L "$chain" -v -x -n 2>/dev/null |
        awk '/NFQUEUE/ { print $1; found = 1 } END { if (!found) print 0 }'
      return
      ;;
  esac
  echo "$out" | sed -n 's/.*packets \([0-9]*\).*/\1/p' | head -1 | grep . || echo 0
}

fh_reset_counters() {
  nft reset counters table inet "${FH_ID}_o$1" >/dev/null 2>&1
  nft reset counters table netdev "${FH_ID}_h$1" >/dev/null 2>&1
  ip netns exec "$(fh_ns "$1")" nft reset counters table netdev dev >/dev/null 2>&1
  ip netns exec "$(fh_ns "$1")" iptables -t mangle -Z >/dev/null 2>&1
}

fh_cleanup() {
  local pid n
  for pid in "${FH_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
  done
  [ "${#FH_PIDS[@]}" -gt 0 ] && sleep 0.2
  for n in "${FH_DEVICES[@]}"; do
    nft delete table netdev "${FH_ID}_h$n" 2>/dev/null
    nft delete table inet "${FH_ID}_o$n" 2>/dev/null
    # The daemons were started inside the namespace; whatever is left there goes with it.
    ip netns pids "$(fh_ns "$n")" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip link del "$(fh_host_if "$n")" 2>/dev/null
    ip netns del "$(fh_ns "$n")" 2>/dev/null
  done
  for pid in "${FH_PIDS[@]}"; do
    wait "$pid" 2>/dev/null
  done
  FH_PIDS=()
  FH_DEVICES=()
  # The guard route stays while another harness still has devices.
  if ! ip netns list | grep -qE '^fh[0-9]+d[0-9]+'; then
    ip route del prohibit "$FH_GUARD" metric 4000 2>/dev/null
  fi
  [ -n "$FH_DIR" ] && [ -z "${FH_KEEP:-}" ] && rm -rf "$FH_DIR"
  return 0
}
