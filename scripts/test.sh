#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test and the
# brief fuzz run. Starts its own Xvfb for the tests that need a display.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVEL_BUILD_DIR:-$top/build}"
"$top/scripts/setup_deps.sh" --with-fuzz
"$top/scripts/build.sh"

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
display_num=$(( 90 + RANDOM % 100 ))
while [ -e "/tmp/.X11-unix/X$display_num" ] || [ -e "/tmp/.X$display_num-lock" ]; do
  display_num=$(( display_num + 1 ))
done
Xvfb ":$display_num" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_num"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done

cd "$build"
# Unit tests side by side; display tests one at a time, since they read back
# pixels from the one shared screen and move its pointer.
ctest --output-on-failure -j"$(nproc)" -L unit
ctest --output-on-failure -L gui
ctest --output-on-failure -L e2e

"$top/scripts/fuzz.sh" --brief
