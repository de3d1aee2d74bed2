#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy against a build's compile
# commands; any finding fails. The program's sources get them all: the
# bug-prone and performance families, the analyser's core, C++ and Unix
# checks, slicing, and snake_case names (functions, parameters, locals,
# globals and statics, members, constants and enumerators, with CAPITALS
# allowed for named constants). The tests', benchmarks' and fuzzers' sources
# get the naming check alone.
# Usage: scripts/tidy.sh [BUILD FOLDER]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json (configure first)" >&2; exit 2; }
quiet() { grep -v ' warnings\? generated\.$' >&2; }
# The third parties' implementation units are theirs to check; the browser's
# files are not in the desktop build's commands.
find src -name '*.cpp' ! -name miniaudio.cpp ! -name stb.cpp ! -name '*_web.cpp' ! -path 'src/web/*' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2> >(quiet)

# The tests read the test framework through GCC's precompiled header, which
# clang cannot load: a copy of the commands hands the header to clang's front
# end directly, where no precompiled file is looked for. The fuzzers are not
# in a GCC build's commands; clang-tidy borrows a neighbour's. The browser's
# and Windows' test programs are not in the desktop build either.
grep -q '"file": "[^"]*/tests/' "$build/compile_commands.json" ||
  { echo "tidy: $build has no tests' commands (configure with -DORL_TESTS=ON)" >&2; exit 2; }
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
sed -E 's#-include ([^ ]*/cmake_pch\.hxx)#-Xclang -include -Xclang \1#g' "$build/compile_commands.json" >"$commands/compile_commands.json"
find tests bench fuzz -name '*.cpp' ! -path 'tests/web/*' ! -path 'tests/windows/*' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$commands" --quiet --checks='-*,readability-identifier-naming' \
    --header-filter="^$root/(tests|bench|fuzz)/" 2> >(quiet)
echo "tidy: no findings"
