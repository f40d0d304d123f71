#!/usr/bin/env bash
# Makes docs/window-finished.png, the window made larger after a run with a failure and a
# warning, drawn on Qt's offscreen
# platform (no display needed); then, as root, the window test's pictures on a real X server
# (Xvfb): docs/window-x11-running.png and docs/window-x11-finished.png (three simulated devices
# two at a time), docs/window-x11-30-running.png and docs/window-x11-30-maximised.png (thirty,
# three of which fail, ten at a time), docs/window-x11-models-settings.png and
# docs/window-x11-models-finished.png (images by model: the settings and a run with a wrong
# model). Builds what it needs in build/screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/screenshot
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target plinvar_screenshot app_x11_tests

# The demo's files live where the picture shows them.
work=/tmp/plinvar-demo
runtime=$(mktemp -d)
trap 'rm -rf "$work" "$runtime"' EXIT
mkdir -p docs "$work"
chmod 700 "$runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime" \
  "$build/tests/app/plinvar_screenshot" docs/window-finished.png "$work" --finished
echo "wrote docs/window-finished.png"
if [ "$(id -u)" -eq 0 ]; then
  PLINVAR_SCREENSHOT_DIR="$PWD/docs" XDG_RUNTIME_DIR="$runtime" \
    tests/app/run-under-xvfb.sh "$build/tests/app/app_x11_tests"
  echo "wrote docs/window-x11-running.png, docs/window-x11-finished.png and the two of thirty devices"
else
  echo "not root: the pictures on a real X server are left as they are" >&2
fi
