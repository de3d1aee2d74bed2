#!/usr/bin/env bash
# Runs the interactive piece with a track under a private X server for a
# while and samples its resident memory, to show that a long run holds
# steady. Not part of the test command (it takes minutes).
#
#   scripts/soak.sh [SECONDS] [INTERVAL] [TRACK]
#
# Prints one line per sample ("seconds resident-MB cpu-seconds", the last
# showing that the piece is busy drawing) and, at the end, the growth after
# the first minute; exits 1 when that is 2 MB or more.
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

work=$(mktemp -d)
xvfb=
piece=
cleanup() {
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

DISPLAY=":$number" XDG_CONFIG_HOME="$work" ORL_NO_DIALOG=1 "$exe" "$track" >"$work/out" 2>"$work/err" &
piece=$!

first_minute=
last=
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
  echo "$t $rss $cpu"
  [ -z "$first_minute" ] && [ "$t" -ge 60 ] && first_minute=$rss
  last=$rss
done
kill -TERM "$piece"
status=0
wait "$piece" || status=$?
piece=
echo "exit status on SIGTERM: $status"
if [ -n "$first_minute" ]; then
  growth=$((last - first_minute))
  echo "growth after the first minute: $growth MB"
  [ "$growth" -lt 2 ] || exit 1
fi
[ "$status" = 0 ]
