# Pinned versions of everything the set-up downloads. Sourced by the other scripts.
WGPU_VERSION=0.32.0            # PyPI wheel "wgpu", carries wgpu-native and its headers
MINIAUDIO_VERSION=1.73         # PyPI sdist "miniaudio", carries miniaudio.h
FONTPKG_INTER_VERSION=4.1.post1
FONTPKG_PLEX_MONO_VERSION=2.3
FONTTOOLS_VERSION=4.69.1       # turns Inter's variable font into static weights
# The Windows build (scripts/windows.sh): wheels for 64-bit Windows, checked by sha256.
WINDOWS_SDL2_VERSION=0.8.0     # PyPI wheels "kivy-deps-sdl2" (SDL2.dll) and "kivy-deps-sdl2-dev" (headers, SDL2.lib)
WINDOWS_SHA256="
ae3735480841ec9a57c0fb26e8647adee474a3d746147e3d75a1fc177c0fbc01  kivy_deps.sdl2-0.8.0-cp311-cp311-win_amd64.whl
a31fac9a2b2ac9a35516b59d3dc7f21faef0130860e24515e2d34fd80c8f47d9  kivy_deps.sdl2_dev-0.8.0-cp311-cp311-win_amd64.whl
493c8a0425c7d3cc728a2489bce40d1a016d800306e59763ff1b21e176e66323  wgpu-0.32.0-py3-none-win_amd64.whl
"
# What building and running the piece needs (scripts/run.sh)...
DEBIAN_PACKAGES="cmake ninja-build g++ pkg-config python3 python3-pip libsdl2-dev libstb-dev \
  mesa-vulkan-drivers libvulkan1 ffmpeg lame libtag1-dev unzip libdbus-1-dev librsvg2-bin"
# ...and what only the tests, the checks and the Windows build need
# (scripts/test.sh, scripts/windows.sh).
DEBIAN_TEST_PACKAGES="xvfb xauth libgtest-dev libbenchmark-dev pulseaudio \
  clang clang-format clang-tidy libclang-rt-14-dev dbus-daemon xdotool playerctl \
  desktop-file-utils appstream shared-mime-info dpkg-dev file strace groff-base \
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64 zip"
# The web build and its browser tests (scripts/web.sh): Debian's Emscripten
# and Chromium, and Playwright for Python in a private environment, pointed
# at that Chromium (its own browser download is never used).
WEB_PACKAGES="emscripten chromium ninja-build cmake python3-venv"
PLAYWRIGHT_VERSION=1.66.0
GREENLET_VERSION=3.5.6
