#!/usr/bin/env bash
# Uploads over impaired links to real tftpd-hpa in network namespaces, through plinvar-cli:
# 20 devices with 150 KB images behind 10 % loss and 5 % duplication each way (and 10 %
# delayed), then tftp-hpa's client over the same kind of link, then both over a link that
# duplicates 20 % and loses nothing. Prints the fault test's figures: images that went
# through byte for byte, devices reported upgraded, and DATA packets sent per block.
#
#   bench/impaired-links.sh [BUILD_DIR]      (default build/dev; needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
[ "$(id -u)" = 0 ] || { echo "needs root (namespaces, nftables, ports 69 and 161)" >&2; exit 1; }
DELAY=${DELAY:-10} PLAIN_BYTES=153600 \
  bash tests/faults/impaired_links.sh "$PWD" "$build/cli/plinvar-cli" \
  "$build/tests/faults/nfqueue_delay" "${DEVICES:-20}" 153600
