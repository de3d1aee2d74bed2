#!/usr/bin/env bash
# Runs clang-tidy over the program's sources with the checks of .clang-tidy
# (the bug-prone and performance families, the analyser's core, C++ and Unix
# checks, slicing, lower_case names for functions, parameters and local
# variables) against a build's compile commands; any finding fails.
# Usage: scripts/tidy.sh [BUILD FOLDER]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json (configure first)" >&2; exit 2; }
# The third parties' implementation units are theirs to check; the browser's
# files are not in the desktop build's commands.
find src -name '*.cpp' ! -name miniaudio.cpp ! -name stb.cpp ! -name '*_web.cpp' ! -path 'src/web/*' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v ' warnings\? generated\.$' >&2)
echo "tidy: no findings"
