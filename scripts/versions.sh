# Pinned versions of everything the set-up downloads. Sourced by the other scripts.
WGPU_VERSION=0.32.0            # PyPI wheel "wgpu", carries wgpu-native and its headers
MINIAUDIO_VERSION=1.73         # PyPI sdist "miniaudio", carries miniaudio.h
FONTPKG_INTER_VERSION=4.1.post1
FONTPKG_PLEX_MONO_VERSION=2.3
FONTTOOLS_VERSION=4.69.1       # turns Inter's variable font into static weights
DEBIAN_PACKAGES="cmake ninja-build g++ pkg-config python3 python3-pip libsdl2-dev libstb-dev \
  mesa-vulkan-drivers libvulkan1 xvfb xauth libgtest-dev libbenchmark-dev ffmpeg lame pulseaudio \
  clang libclang-rt-14-dev unzip libdbus-1-dev dbus-daemon xdotool \
  librsvg2-bin desktop-file-utils appstream shared-mime-info dpkg-dev file strace groff-base"
