#!/usr/bin/env bash
# Installs every Debian package Plinvar needs to build, test and demo. Idempotent.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang clang-format pkg-config git
  # the Debian package: dependencies from the shared libraries, its manual page
  dpkg-dev file man-db
  # libFuzzer and the sanitizer runtimes for scripts/fuzz.sh
  libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # SNMP client library; libcrypto for the image's SHA-256 (libsnmp-dev pulls it in too)
  libsnmp-dev libssl-dev
  # plinvar-devsim: restarting devices go silent to ICMP echo (an nftables table of its own)
  libnftables-dev
  # reports and JSON events
  nlohmann-json3-dev
  # campaign files (images by model)
  libtomlplusplus-dev
  # window, and a real X server for its tests and pictures
  qt6-base-dev libgl-dev qt6-qpa-plugins xvfb fonts-dejavu-core
  # real peers and tools for end-to-end tests and benchmarks
  tftpd-hpa tftp-hpa snmpd snmp iproute2 strace procps curl
  # (atftpd and atftp: see unpack-atftp.sh below)
  # the plinvar.fleet collection's tests: ansible-playbook, ansible-doc
  ansible-core
  # impaired links for the fault scenarios (netdev hooks, NFQUEUE)
  nftables iptables libnetfilter-queue-dev
)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian starts the packaged daemons as system services where it can; the tests run private
# instances on loopback addresses, which a system daemon bound to the wildcard address blocks.
if command -v service >/dev/null 2>&1; then
  for svc in tftpd-hpa snmpd; do
    if service "$svc" status >/dev/null 2>&1; then
      $sudo service "$svc" stop || true
    fi
  done
fi

# atftpd (windowsize) and its client conflict with tftpd-hpa as packages: unpacked privately
# into build/peers/atftp instead of installed.
bash "$(dirname "$0")/unpack-atftp.sh"
