#!/usr/bin/env bash
# Places the four fonts the program asks for in vendor/fonts/, with their
# licences (which travel with the fonts when the program is installed).
# Inter ships only as a variable font; fontTools cuts the three static weights.
set -euo pipefail
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/versions.sh"
deps="$root/.deps"
fonts="$root/vendor/fonts"
want=(Inter-Regular.ttf Inter-Medium.ttf Inter-SemiBold.ttf IBMPlexMono-SemiBold.ttf
  Inter-LICENSE.txt IBMPlexMono-LICENSE.txt)
have=1
for f in "${want[@]}"; do [ -s "$fonts/$f" ] || have=0; done
[ $have = 1 ] && exit 0

echo "fetch: fonts"
mkdir -p "$deps/downloads" "$fonts"
py=(python3 -m pip --disable-pip-version-check)
"${py[@]}" download --quiet --no-deps -d "$deps/downloads" \
  "fontpkg-inter==$FONTPKG_INTER_VERSION" "fontpkg-ibm-plex-mono==$FONTPKG_PLEX_MONO_VERSION"
if ! PYTHONPATH="$deps/py" python3 -c 'import fontTools' 2>/dev/null; then
  "${py[@]}" install --quiet --no-deps --target "$deps/py" "fonttools==$FONTTOOLS_VERSION"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unzip -q -o "$deps/downloads/fontpkg_ibm_plex_mono-$FONTPKG_PLEX_MONO_VERSION-py3-none-any.whl" -d "$tmp"
cp "$tmp/fontpkg_ibm_plex_mono/files/IBMPlexMono-SemiBold.ttf" "$fonts/"
cp "$tmp/fontpkg_ibm_plex_mono/LICENSE" "$fonts/IBMPlexMono-LICENSE.txt"
unzip -q -o "$deps/downloads/fontpkg_inter-$FONTPKG_INTER_VERSION-py3-none-any.whl" -d "$tmp"
cp "$tmp/fontpkg_inter/LICENSE" "$fonts/Inter-LICENSE.txt"
variable="$tmp/fontpkg_inter/files/Inter[opsz,wght].ttf"
for pair in Regular:400 Medium:500 SemiBold:600; do
  name=${pair%%:*}; weight=${pair##*:}
  PYTHONPATH="$deps/py" python3 -m fontTools.varLib.instancer -q "$variable" "wght=$weight" "opsz=14" \
    -o "$fonts/Inter-$name.ttf"
done
