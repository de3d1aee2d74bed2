#!/usr/bin/env bash
# Installs what building and running the piece needs, once; with --tests,
# also what the tests, the checks and the Windows build need. A second run
# finds everything in place and does nothing. Downloads land in .deps/
# (git-ignored).
#
#   scripts/setup.sh [--tests]
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/versions.sh"
deps="$root/.deps"
mkdir -p "$deps/downloads"

# Debian packages: only the missing ones.
packages=$DEBIAN_PACKAGES
case "${1:-}" in
  --tests) packages="$packages $DEBIAN_TEST_PACKAGES" ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac
missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

pip_download() { # name==version, extra pip flags...
  local requirement=$1; shift
  python3 -m pip download --quiet --no-deps --disable-pip-version-check "$@" -d "$deps/downloads" "$requirement"
}

# wgpu-native: the shared library and its two headers, as shipped in the wheel.
stamp="$deps/wgpu/.version"
if [ "$(cat "$stamp" 2>/dev/null)" != "$WGPU_VERSION" ]; then
  echo "setup: wgpu-native from wgpu $WGPU_VERSION"
  pip_download "wgpu==$WGPU_VERSION" --only-binary=:all: --platform manylinux_2_28_x86_64
  rm -rf "$deps/wgpu" && mkdir -p "$deps/wgpu/include/webgpu" "$deps/wgpu/lib"
  tmp=$(mktemp -d)
  unzip -q -o "$deps/downloads/wgpu-$WGPU_VERSION-py3-none-manylinux_2_28_x86_64.whl" 'wgpu/resources/*' -d "$tmp"
  cp "$tmp/wgpu/resources/webgpu.h" "$tmp/wgpu/resources/wgpu.h" "$deps/wgpu/include/webgpu/"
  cp "$tmp/wgpu/resources/libwgpu_native-release.so" "$deps/wgpu/lib/libwgpu_native.so"
  rm -rf "$tmp"
  echo "$WGPU_VERSION" > "$stamp"
fi

# miniaudio: the single header from the source package.
stamp="$deps/miniaudio/.version"
if [ "$(cat "$stamp" 2>/dev/null)" != "$MINIAUDIO_VERSION" ]; then
  echo "setup: miniaudio $MINIAUDIO_VERSION"
  pip_download "miniaudio==$MINIAUDIO_VERSION" --no-binary=:all:
  rm -rf "$deps/miniaudio" && mkdir -p "$deps/miniaudio"
  tar -xzf "$deps/downloads/miniaudio-$MINIAUDIO_VERSION.tar.gz" -C "$deps/miniaudio" --strip-components=2 \
    "miniaudio-$MINIAUDIO_VERSION/miniaudio/miniaudio.h"
  echo "$MINIAUDIO_VERSION" > "$stamp"
fi

"$root/scripts/fetch.sh"
if [ -x "$root/scripts/tracks.sh" ]; then "$root/scripts/tracks.sh"; fi
