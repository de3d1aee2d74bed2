# The browser build, configured by scripts/web.sh through Emscripten's CMake
# wrapper: the same sources as the desktop's, without the desktop shell
# (SDL, the session bus, child processes), with the per-platform files made
# for the web and the shell in src/web/. Writes orrelin.js, orrelin.wasm and
# orrelin.data (the shaders, fonts and default track, mounted at /orrelin).

set(ORL_DEPS ${CMAKE_SOURCE_DIR}/.deps CACHE PATH "Where the set-up put the downloaded dependencies")
if(NOT EXISTS ${ORL_DEPS}/wgpu/include/webgpu/webgpu.h OR NOT EXISTS ${ORL_DEPS}/miniaudio/miniaudio.h)
  message(FATAL_ERROR "Dependencies missing in ${ORL_DEPS}: run scripts/setup.sh first")
endif()

set(ORL_WEB_FLAGS -pthread)
add_compile_options(-Wall -Wextra ${ORL_WEB_FLAGS})

file(GLOB_RECURSE ORL_WEB_SOURCES CONFIGURE_DEPENDS src/*.cpp)
list(FILTER ORL_WEB_SOURCES EXCLUDE REGEX
  "/src/app/|_desktop\\.cpp$|/interface/dialog\\.cpp$|/audio/audio_device\\.cpp$|/offline/video\\.cpp$|/audio/miniaudio\\.cpp$|/base/stb\\.cpp$")

# miniaudio decodes here; the devices are the page's (audio_device_web.cpp).
add_library(orrelin_web_third_party STATIC src/audio/miniaudio.cpp src/base/stb.cpp)
target_include_directories(orrelin_web_third_party SYSTEM PUBLIC ${ORL_DEPS}/miniaudio /usr/include/stb)
target_compile_definitions(orrelin_web_third_party PRIVATE MA_NO_DEVICE_IO)
target_compile_options(orrelin_web_third_party PRIVATE -w)

add_executable(orrelin ${ORL_WEB_SOURCES})
set_source_files_properties(src/audio/analyser.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
target_include_directories(orrelin PRIVATE src ${ORL_DEPS}/wgpu/include)
set(ORL_WEB_ADDRESS "https://orrelin.art" CACHE STRING "Web address the logo opens")
set(ORL_EMAIL_ADDRESS "studio@orrelin.art" CACHE STRING "E-mail address shown at the top right")
target_compile_definitions(orrelin PRIVATE ORL_SOURCE_DIR="/orrelin" ORL_VERSION="${PROJECT_VERSION}"
  ORL_WEB_ADDRESS="${ORL_WEB_ADDRESS}" ORL_EMAIL_ADDRESS="${ORL_EMAIL_ADDRESS}")
target_link_libraries(orrelin PRIVATE orrelin_web_third_party)

# What the page loads: the assets beside the program, packed into one file.
set(ORL_WEB_ASSETS ${CMAKE_BINARY_DIR}/assets)
add_custom_target(orrelin_web_assets
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORL_WEB_ASSETS}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/src/shaders ${ORL_WEB_ASSETS}/shaders
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/vendor/fonts ${ORL_WEB_ASSETS}/fonts
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/public/tracks/tidewell.mp3 ${ORL_WEB_ASSETS}/tracks/tidewell.mp3
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/public -DDST=${ORL_WEB_ASSETS} -P ${CMAKE_SOURCE_DIR}/scripts/copy_logo.cmake
  COMMENT "Gathering the page's assets")
add_dependencies(orrelin orrelin_web_assets)

target_link_options(orrelin PRIVATE ${ORL_WEB_FLAGS}
  "SHELL:--js-library ${CMAKE_SOURCE_DIR}/src/web/webgpu.js"
  "SHELL:--js-library ${CMAKE_SOURCE_DIR}/src/web/audio.js"
  "SHELL:--preload-file ${ORL_WEB_ASSETS}@/orrelin"
  -sENVIRONMENT=web,worker
  -sPTHREAD_POOL_SIZE=6
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sINITIAL_MEMORY=256MB
  -sTOTAL_STACK=2MB
  -sEXIT_RUNTIME=0
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString,stringToUTF8,lengthBytesUTF8,addRunDependency,removeRunDependency)
# The package is made by the link: it runs again when an asset changes.
file(GLOB_RECURSE ORL_WEB_ASSET_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shaders/*.wgsl
  ${CMAKE_SOURCE_DIR}/vendor/fonts/*)
set_property(TARGET orrelin APPEND PROPERTY LINK_DEPENDS ${ORL_WEB_ASSET_FILES}
  ${CMAKE_SOURCE_DIR}/public/tracks/tidewell.mp3 ${CMAKE_SOURCE_DIR}/src/web/webgpu.js
  ${CMAKE_SOURCE_DIR}/src/web/audio.js)
