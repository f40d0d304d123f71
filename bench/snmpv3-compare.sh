#!/usr/bin/env bash
# SNMPv2c against SNMPv3 (authPriv, SHA-256 and AES-128) per query, ours against Net-SNMP's
# own USM, and CPU per query at 256 in flight, against a real snmpd on loopback. Needs root
# (port 161) and a configured build of the core: bench/snmpv3-compare.sh [BUILD_DIR] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
count=${2:-500}
address=127.0.2.201
oid=.1.3.6.1.4.1.32473.1.1.1.3.0

cmake --build "$build" --target plinvar_probes plinvar_platform >/dev/null
work=$(mktemp -d)
cleanup() {
  [ -n "${agent:-}" ] && kill "$agent" 2>/dev/null && wait "$agent" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

sanitize=()
grep -q 'fsanitize=address' "$build/CMakeCache.txt" && sanitize=(-fsanitize=address,undefined)
g++ -std=c++20 -O2 "${sanitize[@]}" -I. bench/SnmpV3Bench.cpp "$build/probes/libplinvar_probes.a" \
  "$build/platform/libplinvar_platform.a" -lnetsnmp -lcrypto -o "$work/snmpv3-bench"

cat >"$work/snmpd.conf" <<CONF
[snmp] persistentDir $work/persist
rocommunity bench 127.0.0.0/8
createUser bench SHA-256 "bench-auth-pass" AES "bench-priv-pass"
rouser bench priv
override $oid octet_str "1.0.3"
CONF
SNMP_PERSISTENT_DIR=$work/persist MIBS= /usr/sbin/snmpd -f -C -c "$work/snmpd.conf" \
  -p "$work/snmpd.pid" -Lf "$work/snmpd.log" "udp:$address:161" &
agent=$!
for _ in $(seq 100); do
  grep -q "$(printf '%02X%02X%02X%02X:00A1' 201 2 0 127)" /proc/net/udp && break
  sleep 0.05
done

# HOME points at an empty folder: Net-SNMP's client would otherwise read ~/.snmp.
HOME=$work SNMP_PERSISTENT_DIR=$work/client MIBS= "$work/snmpv3-bench" "$address" bench bench \
  bench-auth-pass bench-priv-pass "$count"
if [ -e "$work/client" ]; then
  echo "note: the client wrote to its persistent folder: $(ls -A "$work/client")"
fi
