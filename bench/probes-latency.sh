#!/usr/bin/env bash
# Measures the version query against a real snmpd on loopback (and snmpget from the same
# package for comparison) and the echo round trip on loopback. Needs root (port 161, ICMP
# sockets) and a configured build of the core: bench/probes-latency.sh [BUILD_DIR] [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
count=${2:-500}
address=127.0.2.200
oid=.1.3.6.1.4.1.32473.1.1.1.3.0

cmake --build "$build" --target plinvar_probes plinvar_platform >/dev/null
work=$(mktemp -d)
cleanup() {
  [ -n "${agent:-}" ] && kill "$agent" 2>/dev/null && wait "$agent" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

g++ -std=c++20 -O2 -I. bench/ProbesLatency.cpp "$build/probes/libplinvar_probes.a" \
  "$build/platform/libplinvar_platform.a" -lnetsnmp -o "$work/probes-latency"

cat >"$work/snmpd.conf" <<CONF
[snmp] persistentDir $work/persist
rocommunity bench 127.0.0.0/8
override $oid octet_str "1.0.3"
CONF
SNMP_PERSISTENT_DIR=$work/persist MIBS= /usr/sbin/snmpd -f -C -c "$work/snmpd.conf" \
  -p "$work/snmpd.pid" -Lf "$work/snmpd.log" "udp:$address:161" &
agent=$!
for _ in $(seq 100); do
  grep -q "$(printf '%02X%02X%02X%02X:00A1' 200 2 0 127)" /proc/net/udp && break
  sleep 0.05
done

echo "Plinvar probes ($count attempts each, snmpd on $address):"
SNMP_PERSISTENT_DIR=$work/persist MIBS= "$work/probes-latency" "$address" bench "$count"

echo "snmpget for comparison (a process per query, so it includes start-up and MIB reading):"
n=50
start=$(date +%s%N)
for _ in $(seq $n); do
  SNMP_PERSISTENT_DIR=$work/persist snmpget -v2c -c bench -Oqv "$address" "$oid" >/dev/null
done
end=$(date +%s%N)
echo "snmpget                  n=$n  mean $(( (end - start) / n / 1000 )) us per query"
