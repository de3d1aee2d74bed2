#!/usr/bin/env bash
# Runs the interactive piece with a track under a private X server for a
# while and samples its resident memory, to show that a long run holds
# steady. Not part of the test command (it takes minutes).
#
#   scripts/soak.sh [SECONDS] [INTERVAL] [TRACK]
#
# First the soak steps through every scene with the arrow key (xdotool),
# waiting for each to come on screen, so the drivers' first-use work for
# each scene (compiled shader variants, first targets) is done before the
# baseline; after that the piece changes scenes on its own.
#
# Prints one line per sample ("seconds resident-MB cpu-seconds scene", the
# processor time showing that the piece is busy drawing) and, at the end,
# the growth after the first minute (or after the stepping, if that took
# longer, as it does on a loaded machine); exits 1 when that is 2 MB or
# more. Resident memory swings by a few tens of MB within a frame (the
# drivers' scratch memory comes and goes), so the growth compares the floor
# of the samples: the lowest of the minute after that start against the
# lowest of the last minute. A leak lifts the floor; a swing does not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-600}
interval=${2:-10}
track=${3:-$root/public/tracks/escape.mp3}
exe=$root/build/orrelin
[ -x "$exe" ] || { echo "soak: build first (scripts/run.sh or cmake --build build)" >&2; exit 1; }
# A missing track would leave the piece idle behind its start screen, and
# an idle piece proves nothing.
[ -f "$track" ] || { echo "soak: no track at '$track'" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "soak: needs xdotool (apt install xdotool)" >&2; exit 1; }
[ "$duration" -ge 180 ] || { echo "soak: run for at least 180 seconds" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
piece=
stepper=
cleanup() {
  [ -n "$stepper" ] && kill "$stepper" 2>/dev/null || true
  [ -n "$piece" ] && kill "$piece" 2>/dev/null && wait "$piece" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private display; its number arrives on a pipe once it serves clients.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u "$fd" number
exec {fd}>&-

# ORL_STATE: the piece reports its scene there, shown beside each sample.
DISPLAY=":$number" XDG_CONFIG_HOME="$work" ORL_NO_DIALOG=1 ORL_STATE="$work/state" "$exe" "$track" >"$work/out" 2>"$work/err" &
piece=$!

# Every scene once, then back to the first; the seconds it took go to
# $work/stepped.
started=$(date +%s)
(
  scene() { sed -n 's/^scene=//p' "$work/state" 2>/dev/null || true; }
  for _ in $(seq 1 600); do
    window=$(DISPLAY=":$number" xdotool search --name '^Orrelin' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.5
  done
  for _ in 1 2 3 4 5 6 7 8; do
    before=$(scene)
    DISPLAY=":$number" xdotool key --window "$window" Right 2>/dev/null || true
    # Until the next scene is on screen (a slow frame can take seconds).
    for _ in $(seq 1 300); do
      sleep 1
      [ "$(scene)" != "$before" ] && break
    done
    sleep 4
  done
  echo $(($(date +%s) - started)) >"$work/stepped"
) &
stepper=$!

samples=()
for ((t = interval; t <= duration; t += interval)); do
  sleep "$interval"
  if ! kill -0 "$piece" 2>/dev/null; then
    echo "soak: the piece stopped early:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$piece/status")
  # utime and stime, fields 14 and 15 after the command's closing bracket.
  cpu=$(sed 's/.*) //' "/proc/$piece/stat" | awk -v hz="$(getconf CLK_TCK)" '{printf "%.0f", ($12 + $13) / hz}')
  scene=$(sed -n 's/^scene=//p' "$work/state" 2>/dev/null || true)
  echo "$t $rss $cpu ${scene:-?}"
  samples+=("$t $rss")
done
kill -TERM "$piece"
status=0
wait "$piece" || status=$?
piece=
echo "exit status on SIGTERM: $status"
stepped=$(cat "$work/stepped" 2>/dev/null || true)
[ -n "$stepped" ] || { echo "soak: the piece never showed every scene" >&2; exit 1; }
from=$((stepped > 60 ? stepped : 60))
echo "every scene shown after $stepped s"
[ $((from + 60)) -le $((duration - 60)) ] || { echo "soak: too short to judge after $from s" >&2; exit 1; }
# The floor of the minute after that and of the last minute.
read -r early late < <(printf '%s\n' "${samples[@]}" | awk -v from="$from" -v end="$duration" '
  $1 > from && $1 <= from + 60 && (early == "" || $2 < early) { early = $2 }
  $1 > end - 60 && (late == "" || $2 < late) { late = $2 }
  END { print early, late }')
growth=$((late - early))
echo "lowest in the minute after $from s: $early MB; in the last minute: $late MB"
echo "growth after the first minute: $growth MB"
[ "$growth" -lt 2 ] || exit 1
[ "$status" = 0 ]
