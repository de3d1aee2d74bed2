#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the
# normal build, the installed program and its Debian package, then the non-GPU
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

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
