#!/usr/bin/env bash
# Makes docs/screenshot.png: the window in the middle of a run, drawn on Qt's offscreen
# platform (no display needed). Builds what it needs in build/screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/screenshot
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target plinvar_screenshot

# The demo's files live where the picture shows them.
work=/tmp/plinvar-demo
runtime=$(mktemp -d)
trap 'rm -rf "$work" "$runtime"' EXIT
mkdir -p docs "$work"
chmod 700 "$runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
  "$build/tests/app/plinvar_screenshot" docs/screenshot.png "$work"
echo "wrote docs/screenshot.png"
