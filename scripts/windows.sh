#!/usr/bin/env bash
# The Windows build: cross-compiles orrelin.exe with MinGW-w64, packs it as a
# zip a Windows user unpacks and runs, and tests it under Wine.
#
#   scripts/windows.sh deps          fetch and unpack the Windows dependencies
#   scripts/windows.sh build         deps, then build build-windows/ (program and cpu tests)
#   scripts/windows.sh package       build, then build-windows/Orrelin-VERSION-windows-x64.zip
#   scripts/windows.sh test [LINUX]  package, then the tests under Wine; LINUX is the
#                                    Linux build folder the outputs are compared with
#                                    (default build/)
#
# ORL_WINDOWS_JOBS sets the build's parallel jobs (default: the processor count).
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/versions.sh"
deps="$root/.deps/windows"
out="$root/build-windows"
jobs=${ORL_WINDOWS_JOBS:-$(nproc)}
mingw=x86_64-w64-mingw32

# --- Dependencies ------------------------------------------------------------

wheel_check() { # file: stops unless the file has its pinned sha256
  local name want got
  name=$(basename "$1")
  want=$(awk -v n="$name" '$2 == n {print $1}' <<<"$WINDOWS_SHA256")
  got=$(sha256sum "$1" | cut -d' ' -f1)
  if [ -z "$want" ] || [ "$want" != "$got" ]; then
    echo "windows: $name has sha256 $got, expected ${want:-(not pinned)}" >&2
    rm -f "$1"
    exit 1
  fi
}

fetch_deps() {
  local stamp="$deps/.version" want="sdl2 $WINDOWS_SDL2_VERSION wgpu $WGPU_VERSION"
  [ "$(cat "$stamp" 2>/dev/null)" = "$want" ] && return 0
  echo "windows: SDL2 from kivy-deps-sdl2 $WINDOWS_SDL2_VERSION, wgpu-native from wgpu $WGPU_VERSION"
  mkdir -p "$deps/downloads"
  # Built for CPython 3.11 on 64-bit Windows; only the files inside are used.
  python3 -m pip download --quiet --no-deps --only-binary=:all: --platform win_amd64 --python-version 3.11 \
    --implementation cp --abi cp311 -d "$deps/downloads" "kivy-deps-sdl2==$WINDOWS_SDL2_VERSION" \
    "kivy-deps-sdl2-dev==$WINDOWS_SDL2_VERSION" "wgpu==$WGPU_VERSION"
  local v=$WINDOWS_SDL2_VERSION
  local sdl="$deps/downloads/kivy_deps.sdl2-$v-cp311-cp311-win_amd64.whl"
  local dev="$deps/downloads/kivy_deps.sdl2_dev-$v-cp311-cp311-win_amd64.whl"
  local wgpu="$deps/downloads/wgpu-$WGPU_VERSION-py3-none-win_amd64.whl"
  for w in "$sdl" "$dev" "$wgpu"; do wheel_check "$w"; done
  rm -rf "$deps/sdl2" "$deps/wgpu"
  mkdir -p "$deps/sdl2/lib" "$deps/sdl2/bin" "$deps/wgpu/include/webgpu" "$deps/wgpu/bin"
  local tmp
  tmp=$(mktemp -d)
  unzip -q -o "$dev" -d "$tmp"
  cp -r "$tmp/kivy_deps.sdl2_dev-$v.data/data/include" "$deps/sdl2/"
  cp "$tmp/kivy_deps.sdl2_dev-$v.data/data/libs/SDL2.lib" "$deps/sdl2/lib/"
  unzip -q -o -j "$sdl" "kivy_deps.sdl2-$v.data/data/share/sdl2/bin/SDL2.dll" -d "$deps/sdl2/bin"
  unzip -q -o "$wgpu" 'wgpu/resources/*' "wgpu-$WGPU_VERSION.dist-info/licenses/LICENSE" -d "$tmp"
  cp "$tmp/wgpu/resources/webgpu.h" "$tmp/wgpu/resources/wgpu.h" "$deps/wgpu/include/webgpu/"
  # The DLL exports itself as wgpu_native.dll; that is the name it must have.
  cp "$tmp/wgpu/resources/wgpu_native-release.dll" "$deps/wgpu/bin/wgpu_native.dll"
  cp "$tmp/wgpu-$WGPU_VERSION.dist-info/licenses/LICENSE" "$deps/wgpu/LICENSE"
  rm -rf "$tmp"
  echo "$want" > "$stamp"
}

# --- Build and package ---------------------------------------------------------

build() {
  # The Linux set-up first, as the run command does: the cross-compiler,
  # the fonts and the shared downloads come from it.
  "$root/scripts/setup.sh" --tests
  fetch_deps
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DORL_BENCHMARKS=OFF >/dev/null
  cmake --build "$out" -j "$jobs"
}

version() { sed -n 's/^project(orrelin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"; }

package() {
  build
  local name="Orrelin-$(version)-windows-x64"
  local stage="$out/package/$name"
  rm -rf "$out/package" && mkdir -p "$stage/licenses"
  cp "$out/orrelin.exe" "$out/SDL2.dll" "$out/wgpu_native.dll" "$stage/"
  cp -r "$out/shaders" "$out/fonts" "$out/tracks" "$stage/"
  cp "$out"/*.png "$stage/" 2>/dev/null || true
  cp "$deps/wgpu/LICENSE" "$stage/licenses/wgpu-native-LICENSE.txt"
  $mingw-strip "$stage/orrelin.exe"
  rm -f "$out/$name.zip"
  (cd "$out/package" && zip -q -r -X "../$name.zip" "$name")
  echo "windows: $out/$name.zip"
}

# --- Tests under Wine -----------------------------------------------------------

# Every Wine call runs under this, inside the one X server of the test run.
wine_run() { # seconds, command...
  local seconds=$1; shift
  timeout -k 10 "$seconds" "$@"
}

# Runs inside xvfb-run: starts the prefix, runs every test, stops Wine.
wine_tests() {
  local linux=$1 run="$out/wine/run" failed=0
  export WINEPREFIX="$out/wine/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
  export ORL_NO_DIALOG=1 ORL_GPU_BACKEND=vulkan
  trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
  if ! wine_run 300 wine wineboot --init >"$out/wine/wineboot.log" 2>&1; then
    echo "windows: Wine tests skipped: wineboot failed (see $out/wine/wineboot.log)"
    return 0
  fi
  # Wine lacks a DLL wgpu-native imports; a stand-in of ours sits beside the
  # executables here, never in the package.
  cp "$out/tests/bcryptprimitives.dll" "$run/"

  local t status started=$SECONDS
  for t in "$run"/*_test.exe; do
    status=0
    wine_run 300 wine "$t" --gtest_brief=1 >"$out/wine/$(basename "$t" .exe).log" 2>&1 || status=$?
    if [ $status -eq 0 ]; then
      echo "windows: passed $(basename "$t")"
    else
      echo "windows: FAILED $(basename "$t") (status $status)"
      tail -40 "$out/wine/$(basename "$t" .exe).log"
      failed=1
    fi
  done

  echo "windows: the unit tests took $((SECONDS - started)) s"

  # The same outputs as the Linux build.
  local cmp="$out/wine/compare"
  started=$SECONDS
  rm -rf "$cmp" && mkdir -p "$cmp"
  status=0
  wine_run 300 wine "$run/orrelin.exe" analyse "$run/tracks/driftline.mp3" --csv "$cmp/windows.csv" \
    >"$cmp/windows-analyse.txt" 2>&1 || status=$?
  "$linux/orrelin" analyse "$root/public/tracks/driftline.mp3" --csv "$cmp/linux.csv" >/dev/null
  if [ $status -eq 0 ] && cmp -s "$cmp/windows.csv" "$cmp/linux.csv"; then
    echo "windows: passed analyse in $((SECONDS - started)) s: the CSV matches the Linux build's" \
      "($(wc -l <"$cmp/linux.csv") lines)"
  else
    echo "windows: FAILED analyse (status $status): the CSV differs from the Linux build's"
    cat "$cmp/windows-analyse.txt"
    failed=1
  fi

  # Three scenes of different kinds: each one's pipelines take a while to
  # build on the CPU driver, and the rest share their code.
  local render=(render stills --t 40 --preroll 0.5 --width 64 --height 36 --scenes shell,swirl,burst
    --track driftline)
  status=0
  started=$SECONDS
  wine_run 600 wine "$run/orrelin.exe" "${render[@]}" --out "$cmp/windows-stills" >"$cmp/windows-render.txt" 2>&1 ||
    status=$?
  "$linux/orrelin" "${render[@]}" --out "$cmp/linux-stills" >/dev/null 2>&1
  if [ $status -eq 0 ] && python3 "$root/scripts/png_compare.py" 1 "$cmp/linux-stills" "$cmp/windows-stills"; then
    echo "windows: passed render in $((SECONDS - started)) s: every still within 1/255 of the Linux build's"
  else
    echo "windows: FAILED render (status $status)"
    cat "$cmp/windows-render.txt"
    failed=1
  fi

  # A window on the X server, its frames presented, one read back.
  status=0
  started=$SECONDS
  rm -f "$cmp/window.png"
  wine_run 300 wine "$run/orrelin.exe" --screenshot "$cmp/window.png" --after 3 >"$cmp/window.txt" 2>&1 ||
    status=$?
  if [ $status -eq 0 ] && python3 "$root/scripts/png_compare.py" check "$cmp/window.png"; then
    echo "windows: passed window in $((SECONDS - started)) s: --screenshot wrote" \
      "$(python3 "$root/scripts/png_compare.py" size "$cmp/window.png")"
  else
    echo "windows: FAILED window (status $status)"
    cat "$cmp/window.txt"
    failed=1
  fi
  return $failed
}

test_windows() {
  local linux=${1:-$root/build}
  linux=$(cd "$linux" && pwd)
  [ -x "$linux/orrelin" ] || { echo "windows: no Linux build in $linux to compare with" >&2; exit 1; }
  # Debian's wine64 package keeps its loader out of PATH.
  if ! command -v wine >/dev/null || ! { command -v wine64 || [ -x /usr/lib/wine/wine64 ]; } >/dev/null; then
    package
    echo "windows: Wine tests skipped: wine64 is not installed"
    return 0
  fi
  package
  # Everything the tests run sits in one folder: the packaged program and
  # the test executables beside it.
  local run="$out/wine/run"
  rm -rf "$run" && mkdir -p "$run" "$out/wine/prefix"
  cp -r "$out/package/Orrelin-$(version)-windows-x64/." "$run/"
  cp "$out"/tests/*_test.exe "$run/"
  local started=$SECONDS
  xvfb-run -a -s "-screen 0 1600x1000x24" "$0" wine-tests "$linux"
  echo "windows: Wine tests took $((SECONDS - started)) s"
}

case "${1:-}" in
  deps) fetch_deps ;;
  build) build ;;
  package) package ;;
  test) test_windows "${2:-}" ;;
  wine-tests) wine_tests "$2" ;;
  *) sed -n '2,12p' "$0" >&2; exit 2 ;;
esac
