#!/usr/bin/env bash
# Installs what is missing, builds, and starts the piece. Arguments go to the
# program (for example a track to play, or --listen).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
# Only the program: the tests and benchmarks are configured where their
# packages are installed (scripts/test.sh installs them), never built here.
checks=OFF
dpkg-query -W -f='${Status}\n' libgtest-dev libbenchmark-dev 2>/dev/null | grep -c 'install ok installed' |
  grep -qx 2 && checks=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_TESTS=$checks -DORL_BENCHMARKS=$checks >/dev/null
cmake --build build -j "$(nproc)" --target orrelin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "orrelin: no display to open a window on (set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run)." >&2
  exit 1
fi
exec build/orrelin "$@"
