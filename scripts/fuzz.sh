#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each over its
# seed corpus in fuzz/corpus/<name>/ once. With an argument N, fuzzes each
# target for N seconds instead; new inputs go to build-fuzz/corpus/<name>/ and
# crashes to build-fuzz/artifacts/, never into the repository. Further
# arguments name the targets to run (visitor, shader, track, font, playlist,
# tags; all by default).
# FUZZ_TIMEOUT sets the seconds one input may take (10): raise it on a busy
# machine, where a niced fuzzer's slow input is not a hang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-0}
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(visitor shader track font playlist tags)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORL_FUZZ=ON -DORL_TESTS=OFF -DORL_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target "${names[@]/%/_fuzz}"

mkdir -p build-fuzz/artifacts
for name in "${names[@]}"; do
  fuzzer=build-fuzz/fuzz/${name}_fuzz
  options=(-dict=fuzz/$name.dict -artifact_prefix=build-fuzz/artifacts/$name- -max_len=8192 -timeout=${FUZZ_TIMEOUT:-10})
  if [ "$seconds" -gt 0 ]; then
    mkdir -p build-fuzz/corpus/$name
    echo "fuzz: $name for $seconds s"
    "$fuzzer" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 build-fuzz/corpus/$name fuzz/corpus/$name
  else
    echo "fuzz: $name over its seed corpus"
    "$fuzzer" "${options[@]}" -runs=0 fuzz/corpus/$name
  fi
done
