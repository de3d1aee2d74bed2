#!/usr/bin/env bash
# Checks the program as a user gets it, from a finished build (build/ unless
# named): installs it into a temporary prefix and runs it there with the
# source tree out of reach; validates the installed desktop entry, metainfo
# and manual page; then builds the Debian package, installs it with apt-get,
# runs it and removes it again. The package step needs root (or sudo) and is
# skipped, with a note, without them or when orrelin is already installed as
# a package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
scratch=$(mktemp -d)
installed_package=0
cleanup() {
  if [ $installed_package = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get remove -y -qq --purge orrelin >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

# Unattended: no message boxes, and a source tree that does not exist, so
# any asset still looked for there is missed.
export ORL_NO_DIALOG=1 ORL_ROOT=/nonexistent/orrelin-source
# The program lives at <prefix>/bin/orrelin. A tiny still that reads every
# kind of asset (shaders, the track, the character grid's font and the
# interface's fonts) and an analysis, run from an empty folder; the still
# must land in that folder.
run_installed() { # prefix label
  local prefix=$1 work="$scratch/run-$2"
  mkdir -p "$work"
  local trace=()
  command -v strace >/dev/null && trace=(strace -f -qq -e trace=%file -o "$work/files.log")
  (cd "$work" && "${trace[@]}" "$prefix/bin/orrelin" render stills --scenes dust --t 2 --preroll 0.5 \
    --width 96 --height 54 --ascii --interface --out stills >"$work/render.log" 2>&1) || { cat "$work/render.log"; fail "render failed ($2)"; }
  [ -s "$work/stills/dust-0002.00.png" ] || fail "render wrote no still in the working directory ($2)"
  (cd "$work" && "$prefix/bin/orrelin" analyse "$prefix/share/orrelin/tracks/escape.mp3" >"$work/analyse.log") ||
    fail "analyse failed ($2)"
  grep -q "onsets" "$work/analyse.log" || fail "analyse printed no onsets ($2)"
  # Not one file looked at in the source tree, nor where ORL_ROOT points.
  if [ ${#trace[@]} -gt 0 ]; then
    local seen
    seen=$(grep -F -e "\"$root/" -e "\"$root\"" -e "\"$ORL_ROOT" "$work/files.log" | head -5 || true)
    [ -z "$seen" ] || fail "the installed program looked into the source tree ($2): $seen"
  fi
  echo "package-test: $2: render and analyse ran from $prefix"
}

# 1. A plain install into a prefix.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/orrelin lib/orrelin/libwgpu_native.so share/orrelin/shaders/background.wgsl \
  share/orrelin/fonts/Inter-Regular.ttf share/orrelin/tracks/tidewell.mp3 \
  share/doc/orrelin/fonts/Inter-LICENSE.txt share/doc/orrelin/fonts/IBMPlexMono-LICENSE.txt \
  share/applications/orrelin.desktop share/metainfo/art.orrelin.orrelin.metainfo.xml \
  share/man/man1/orrelin.1.gz share/icons/hicolor/scalable/apps/orrelin.svg \
  share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256,512x512}/apps/orrelin.png; do
  [ -f "$prefix/$f" ] || fail "missing after install: $f"
done
[ "$(find "$prefix/share/orrelin/shaders" -name '*.wgsl' | wc -l)" = "$(find "$root/src/shaders/" -name '*.wgsl' | wc -l)" ] ||
  fail "the installed shader tree differs from src/shaders"
runpath=$(readelf -d "$prefix/bin/orrelin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib/orrelin' ] || fail "run path is '$runpath'"
# Read whole before searching: grep -q leaving early would end the loader's
# line-by-line output with SIGPIPE, and pipefail would call that a failure.
libraries=$(ldd "$prefix/bin/orrelin")
grep -q "libwgpu_native.so => $prefix/bin/../lib/orrelin/" <<<"$libraries" || fail "the WebGPU library is not the installed one"

# 2. The validators, on the installed files.
desktop-file-validate "$prefix/share/applications/orrelin.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/art.orrelin.orrelin.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$prefix/share/metainfo/art.orrelin.orrelin.metainfo.xml"; fail "metainfo"; }
warnings=$(zcat "$prefix/share/man/man1/orrelin.1.gz" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "manual page: $warnings"
echo "package-test: desktop entry, metainfo and manual page validate"

run_installed "$prefix" prefix

# 3. The Debian package.
if dpkg-query -W -f='${Status}' orrelin 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test: orrelin is installed as a package here already; not replacing it"
  exit 0
fi
if [ -n "$sudo_cmd" ] && ! sudo -n true 2>/dev/null; then
  echo "package-test: neither root nor sudo without a password; the Debian package step is skipped"
  exit 0
fi
rm -f "$build"/package/orrelin_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$build"/package/orrelin_*.deb)
dpkg-deb -f "$deb" Package Version Depends Recommends Suggests
installed_package=1
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$deb" >/dev/null
[ "$(command -v orrelin)" = /usr/bin/orrelin ] || fail "orrelin is not /usr/bin/orrelin"
version=$(orrelin --version)
[ "$version" = "orrelin $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
run_installed /usr package
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get remove -y -qq --purge orrelin >/dev/null
installed_package=0
[ ! -e /usr/bin/orrelin ] && [ ! -e /usr/share/orrelin ] && [ ! -e /usr/lib/orrelin ] || fail "files left after removal"
echo "package-test: $(basename "$deb") installed, ran and was removed"
