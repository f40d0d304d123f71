#!/usr/bin/env bash
# Unpacks Debian's atftpd (a TFTP server that speaks windowsize, RFC 7440) and atftp (its
# client) into a private folder, without installing them: the atftpd package conflicts with
# tftpd-hpa, which the tests also need. Their libraries are already on a machine with
# tftpd-hpa. The tests and benchmarks look for them in build/peers/atftp. Idempotent.
#
#   scripts/unpack-atftp.sh [DIR]     (default build/peers/atftp)
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build/peers/atftp}

if [ -x "$dest/usr/sbin/atftpd" ] && [ -x "$dest/usr/bin/atftp" ]; then
  exit 0
fi
mkdir -p "$dest"
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
chmod 777 "$download"  # apt's download user writes here
(cd "$download" && apt-get download atftpd atftp >/dev/null 2>&1) ||
  (apt-get update >/dev/null && cd "$download" && apt-get download atftpd atftp >/dev/null)
for deb in "$download"/*.deb; do
  dpkg -x "$deb" "$dest"
done
"$dest/usr/sbin/atftpd" --help >/dev/null 2>&1 || true
[ -x "$dest/usr/sbin/atftpd" ] && [ -x "$dest/usr/bin/atftp" ]
