# Dependencies of the Windows build, as scripts/windows.sh unpacks them into
# .deps/windows: SDL2's headers, import library and DLL, and wgpu-native's
# DLL with the same headers as the Linux build. MinGW's linker takes the
# import library SDL2.lib, and links against wgpu_native.dll directly.
set(ORL_WINDOWS_DEPS ${ORL_DEPS}/windows CACHE PATH "Where scripts/windows.sh put the Windows dependencies")
foreach(file sdl2/include/SDL2/SDL.h sdl2/lib/SDL2.lib sdl2/bin/SDL2.dll wgpu/bin/wgpu_native.dll
        wgpu/include/webgpu/webgpu.h)
  if(NOT EXISTS ${ORL_WINDOWS_DEPS}/${file})
    message(FATAL_ERROR "Windows dependencies missing in ${ORL_WINDOWS_DEPS}: run scripts/windows.sh deps first")
  endif()
endforeach()
if(NOT EXISTS ${ORL_DEPS}/miniaudio/miniaudio.h)
  message(FATAL_ERROR "Dependencies missing in ${ORL_DEPS}: run scripts/setup.sh first")
endif()

# The program sets up SDL itself (SDL_MAIN_HANDLED), so SDL2main is not needed.
add_library(orl_sdl2 UNKNOWN IMPORTED)
set_target_properties(orl_sdl2 PROPERTIES
  IMPORTED_LOCATION ${ORL_WINDOWS_DEPS}/sdl2/lib/SDL2.lib
  INTERFACE_INCLUDE_DIRECTORIES ${ORL_WINDOWS_DEPS}/sdl2/include/SDL2
  INTERFACE_COMPILE_DEFINITIONS SDL_MAIN_HANDLED)

add_library(wgpu_native UNKNOWN IMPORTED)
set_target_properties(wgpu_native PROPERTIES
  IMPORTED_LOCATION ${ORL_WINDOWS_DEPS}/wgpu/bin/wgpu_native.dll
  INTERFACE_INCLUDE_DIRECTORIES ${ORL_WINDOWS_DEPS}/wgpu/include)

# comdlg32: the open-file dialog; ole32: the COM behind miniaudio's WASAPI.
set(ORL_SYSTEM_LIBRARIES orl_sdl2 comdlg32 ole32)
# Shipped beside orrelin.exe.
set(ORL_NATIVE_LIBRARIES ${ORL_WINDOWS_DEPS}/wgpu/bin/wgpu_native.dll ${ORL_WINDOWS_DEPS}/sdl2/bin/SDL2.dll)
# Windows headers define min and max as macros, and pull in less with LEAN_AND_MEAN.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
set(ORL_BENCHMARKS OFF CACHE BOOL "" FORCE)
