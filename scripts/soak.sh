#!/usr/bin/env bash
# Runs the interactive piece with a track under a private X server for a
# while and samples its resident memory, to show that a long run holds
# steady. Not part of the test command (it takes minutes).
#
#   scripts/soak.sh [SECONDS] [INTERVAL] [TRACK]
#
# The soak turns the automatic cycle off (the A key, through xdotool) and
# steps through the scenes round after round with the arrow key, each
# scene staying a few seconds once it is on screen, so every stretch of the
# run holds every scene. The drivers keep working memory sized by the
# heaviest frame they have drawn (binning and scratch space that differ
# from scene to scene), so resident memory is only comparable between
# stretches that show the same scenes; the first round also holds each
# scene's first-use work (compiled shader variants, first targets).
#
# Prints one line per sample ("seconds resident-MB cpu-seconds scene", the
# processor time showing that the piece is busy drawing) and, at the end,
# the highest and lowest resident memory of two stretches: the first after
# the first round (at least a minute, and at least as long as that round)
# and the last of the same length. Exits 1 when the highest grew by 2 MB or
# more: a leak lifts it round after round, a swing within a frame does not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-600}
interval=${2:-2}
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

# Auto-cycle off, then round after round of the scenes; the seconds the
# first round took go to $work/stepped.
dwell=5
started=$(date +%s)
(
  scene() { sed -n 's/^scene=//p' "$work/state" 2>/dev/null || true; }
  for _ in $(seq 1 600); do
    window=$(DISPLAY=":$number" xdotool search --pid "$piece" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.5
  done
  DISPLAY=":$number" xdotool key --window "$window" a 2>/dev/null || true
  for step in $(seq 1 100000); do
    before=$(scene)
    DISPLAY=":$number" xdotool key --window "$window" Right 2>/dev/null || true
    # Until the next scene is on screen (a slow frame can take seconds).
    for _ in $(seq 1 300); do
      sleep 0.5
      [ "$(scene)" != "$before" ] && break
    done
    sleep "$dwell"
    [ "$step" = 8 ] && echo $(($(date +%s) - started)) >"$work/stepped"
  done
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
span=$from
echo "every scene shown after $stepped s"
[ $((from + span)) -le $((duration - span)) ] || { echo "soak: too short to judge after $from s" >&2; exit 1; }
# The highest and lowest of the stretch after the first round and of the
# last stretch of the same length.
read -r early_low early_high late_low late_high < <(printf '%s\n' "${samples[@]}" | awk -v from="$from" -v span="$span" -v end="$duration" '
  function low(a, b) { return a == "" || b < a ? b : a }
  function high(a, b) { return a == "" || b > a ? b : a }
  $1 > from && $1 <= from + span { el = low(el, $2); eh = high(eh, $2) }
  $1 > end - span { ll = low(ll, $2); lh = high(lh, $2) }
  END { print el, eh, ll, lh }')
growth=$((late_high - early_high))
echo "from $from s to $((from + span)) s: $early_low to $early_high MB; the last $span s: $late_low to $late_high MB"
echo "growth of the highest: $growth MB"
[ "$growth" -lt 2 ] || exit 1
[ "$status" = 0 ]
