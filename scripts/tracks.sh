#!/usr/bin/env bash
# Composes the three tracks into public/tracks/ (git-ignored): builds
# scripts/compose.cpp into .deps/ and encodes its WAV output with lame.
# Does nothing when the three files exist and are newer than the composer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_file="$root/scripts/compose.cpp"
out="$root/public/tracks"
names=(tidewell escape driftline)

fresh=1
for name in "${names[@]}"; do
  [ -s "$out/$name.mp3" ] && [ "$out/$name.mp3" -nt "$source_file" ] || fresh=0
done
[ $fresh = 1 ] && exit 0

mkdir -p "$root/.deps" "$out"
composer="$root/.deps/compose"
if [ ! -x "$composer" ] || [ "$source_file" -nt "$composer" ]; then
  g++ -O2 -std=c++20 -o "$composer.tmp" "$source_file"
  mv "$composer.tmp" "$composer"
fi

echo "tracks: composing ${names[*]}"
start=$SECONDS
pids=()
for name in "${names[@]}"; do
  (
    set -o pipefail
    "$composer" "$name" | lame --silent -q 7 -b 192 --tt "$name" - "$out/$name.mp3.tmp"
    mv "$out/$name.mp3.tmp" "$out/$name.mp3"
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
if [ $status != 0 ]; then
  rm -f "$out"/*.mp3.tmp
  echo "tracks: composing failed" >&2
  exit 1
fi
echo "tracks: done in $((SECONDS - start)) s"
