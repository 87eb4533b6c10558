#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup_deps.sh"
"$top/scripts/build.sh"
exec "${KORVEL_BUILD_DIR:-$top/build}/main/korvel_viewer"
