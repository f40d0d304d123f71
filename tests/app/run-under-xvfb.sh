#!/usr/bin/env bash
# Runs a program on an X server of its own (Xvfb), as an operator's desktop would show it.
#   run-under-xvfb.sh PROGRAM [ARGS...]
# The server takes the first free display number from 90 and listens on no TCP port; it goes
# when the program ends, whatever way it ends.
set -uo pipefail

display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done

Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT

for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run-under-xvfb: Xvfb did not start on :$display" >&2
    exit 1
  fi
  sleep 0.1
done

DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
