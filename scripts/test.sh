#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# normal build, the installed program and its Debian package, then the non-GPU
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer; beside
# those, the Windows build and its tests under Wine (scripts/windows.sh); then
# the browser's build and its tests in headless Chromium (scripts/web.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh --tests
jobs=$(nproc)

# The layers: no include runs upward, no circle between modules.
python3 scripts/layers.py
# One style: every source as the formatter writes it (.clang-format).
find src tests bench fuzz scripts \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORL_TESTS=ON -DORL_BENCHMARKS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The checks of .clang-tidy over the program's sources, and its naming check
# over the tests', benchmarks' and fuzzers': no finding allowed.
scripts/tidy.sh build

# The Windows build and its tests under Wine run beside the rest (never
# beside the window and GPU tests above); ORL_WINDOWS=0 leaves them out.
windows=""
if [ "${ORL_WINDOWS:-1}" != 0 ]; then
  scripts/windows.sh test build >build/windows.log 2>&1 &
  windows=$!
fi

# The installed program and the Debian package: installs into a temporary
# prefix, then installs, runs and removes the package (needs root or sudo).
scripts/package-test.sh build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORL_SANITIZE=ON -DORL_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L cpu

# The parsers of outside input (the visitor file, shader sources) under
# libFuzzer, over their seed corpora.
scripts/fuzz.sh

# The browser's build and its tests in headless Chromium; ORL_WEB=0 leaves
# them out.
if [ "${ORL_WEB:-1}" != 0 ]; then
  scripts/web.sh test
fi

if [ -n "$windows" ]; then
  status=0
  wait "$windows" || status=$?
  cat build/windows.log
  [ $status -eq 0 ] || { echo "test: the Windows build or its tests failed" >&2; exit 1; }
fi
