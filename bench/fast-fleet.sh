# shellcheck shell=bash
# Sourced by the benches of devices that fail fast (fast-failing-fleet.sh, window-fleet.sh):
# a network namespace of the bench's own whose loopback holds the fleet's addresses with
# nothing listening, so every version query and write request meets a closed port and nothing
# leaves the namespace; a work folder; both gone when the bench exits. Sets `ns` and `work`,
# and writes a 64 KiB image to $work/image.bin. $1 names them.

[ "$(id -u)" = 0 ] || { echo "needs root (a network namespace of its own)" >&2; exit 1; }

ns=plinvar-$1-$$
work=$(mktemp -d "/var/tmp/plinvar-$1.XXXXXX")
cleanup() {
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up

head -c 65536 /dev/urandom >"$work/image.bin"

# write_fleet_list COUNT PATH: COUNT devices from 127.1.0.1 onwards, 240 a /24 (.1 to .240),
# in a list only its owner reads.
write_fleet_list() {
  local count=$1 path=$2 i
  for ((i = 0; i < count; i++)); do
    echo "127.$((1 + i / 61440)).$((i / 240 % 256)).$((i % 240 + 1)):fast:public:secret"
  done >"$path"
  chmod 600 "$path"
}
