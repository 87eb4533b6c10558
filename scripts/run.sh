#!/usr/bin/env bash
# Installs what is missing, builds the viewer (with its decoder and icon, not
# the tests and benchmarks), and starts it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup_deps.sh"
"$top/scripts/build.sh" korvel_viewer
exec "${KORVEL_BUILD_DIR:-$top/build}/main/korvel_viewer"
