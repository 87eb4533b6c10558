#!/usr/bin/env bash
# Configures and builds the project into build/ (or $KORVEL_BUILD_DIR): the
# targets given as arguments with what they need, or everything (the program,
# tests and benchmarks) when none is given.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVEL_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" -j"$(nproc)"
