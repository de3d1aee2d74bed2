# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, which std::thread needs). Used by scripts/windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORL_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes and winpthread go into the executable, so it needs
# only the system's DLLs, SDL2.dll and wgpu_native.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
