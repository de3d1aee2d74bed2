#!/usr/bin/env bash
# The piece in a browser tab.
#   scripts/web.sh build         installs what the web build needs and writes build-web/
#   scripts/web.sh serve [PORT]  serves build-web/ on 127.0.0.1:PORT (8080) until interrupted
#   scripts/web.sh test          builds, then runs the browser tests in headless Chromium
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/versions.sh
out="$root/build-web"
venv="$root/.deps/web/venv"

install() {
  "$root/scripts/setup.sh" >&2
  local missing=()
  for p in $WEB_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "web: installing ${missing[*]}" >&2
    local sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  local stamp="$venv/.version"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$PLAYWRIGHT_VERSION $GREENLET_VERSION" ]; then
    echo "web: Playwright $PLAYWRIGHT_VERSION" >&2
    rm -rf "$venv"
    python3 -m venv "$venv"
    PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv/bin/pip" install --quiet --no-deps \
      "playwright==$PLAYWRIGHT_VERSION" "greenlet==$GREENLET_VERSION"
    echo "$PLAYWRIGHT_VERSION $GREENLET_VERSION" > "$stamp"
  fi
}

build() {
  install
  # Emscripten's optimiser needs Debian's Node modules at -O2 and above.
  export NODE_PATH=/usr/share/nodejs
  emcmake cmake -S . -B "$out/obj" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/obj"
  for f in orrelin.js orrelin.wasm orrelin.data orrelin.worker.js; do
    cp "$out/obj/$f" "$out/$f"
  done
  cp src/web/index.html src/web/page.js "$out/"
  local wasm js data
  wasm=$(stat -c %s "$out/orrelin.wasm")
  js=$(( $(stat -c %s "$out/orrelin.js") + $(stat -c %s "$out/orrelin.worker.js") + $(stat -c %s "$out/page.js") + $(stat -c %s "$out/index.html") ))
  data=$(stat -c %s "$out/orrelin.data")
  awk -v w="$wasm" -v j="$js" -v d="$data" 'BEGIN {
    printf "web: build-web/ written: wasm %.1f MB, scripts and page %.0f KB, assets %.1f MB\n", w / 1048576, j / 1024, d / 1048576 }' 
}

case "${1:-}" in
  build) build ;;
  serve)
    [ -f "$out/index.html" ] || { echo "web: nothing built yet: run scripts/web.sh build first" >&2; exit 1; }
    echo "web: http://127.0.0.1:${2:-8080}/ (Ctrl+C ends it)"
    exec python3 scripts/web_serve.py "$out" "${2:-8080}" ;;
  test)
    build
    export NODE_PATH=/usr/share/nodejs
    python3 tests/web/abi_check.py
    "$venv/bin/python" tests/web/gpu_probe.py
    "$venv/bin/python" tests/web/web_test.py "$out" ;;
  *) echo "Usage: scripts/web.sh build | serve [PORT] | test" >&2; exit 2 ;;
esac
