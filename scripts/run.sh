#!/usr/bin/env bash
# Installs what is missing, builds, and starts the piece. Arguments go to the
# program (for example a track to play, or --listen).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "orrelin: no display to open a window on (set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run)." >&2
  exit 1
fi
exec build/orrelin "$@"
