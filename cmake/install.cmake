# The installed program and its Debian package.
#
#   cmake --install build --prefix P     P/bin/orrelin, P/lib/orrelin/ (the
#                                         WebGPU library), P/share/orrelin/
#                                         (assets), desktop entry, icons,
#                                         metainfo, manual page
#   cpack --config build/CPackConfig.cmake   orrelin_<version>_<arch>.deb
#
# The program finds its assets in ../share/orrelin from its own folder, and
# the WebGPU library through its run path, so the tree can be moved whole.

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(ORL_RSVG_CONVERT rsvg-convert)
if(NOT ORL_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin) is missing: run scripts/setup.sh first")
endif()

set(ORL_RELEASE_DATE "2026-12-16" CACHE STRING "Date of this version, for the manual page and the metainfo")
set(ORL_APP_ID "art.orrelin.orrelin")
set(ORL_PRIVATE_LIBDIR lib/orrelin)

# The icon at the theme's usual sizes, drawn from the one source image.
set(ORL_ICON_SOURCE ${CMAKE_SOURCE_DIR}/data/icons/orrelin.svg)
set(ORL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(ORL_ICONS)
foreach(size ${ORL_ICON_SIZES})
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/orrelin.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${ORL_RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${ORL_ICON_SOURCE}
    DEPENDS ${ORL_ICON_SOURCE} VERBATIM)
  list(APPEND ORL_ICONS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${ORL_ICON_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page, from the program's own --help texts.
set(ORL_MANPAGE ${CMAKE_BINARY_DIR}/orrelin.1)
add_custom_command(OUTPUT ${ORL_MANPAGE} ${ORL_MANPAGE}.gz
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/manpage.py $<TARGET_FILE:orrelin>
          ${CMAKE_SOURCE_DIR}/data/orrelin.1.in ${PROJECT_VERSION} ${ORL_RELEASE_DATE} ${ORL_MANPAGE}
  COMMAND gzip -9 -n -f -k ${ORL_MANPAGE}
  DEPENDS orrelin ${CMAKE_SOURCE_DIR}/scripts/manpage.py ${CMAKE_SOURCE_DIR}/data/orrelin.1.in
  COMMENT "Writing the manual page from the help texts" VERBATIM)

configure_file(${CMAKE_SOURCE_DIR}/data/orrelin.metainfo.xml.in ${CMAKE_BINARY_DIR}/${ORL_APP_ID}.metainfo.xml @ONLY)

add_custom_target(orrelin_install_files ALL DEPENDS ${ORL_ICONS} ${ORL_MANPAGE})

# The program, with a run path to its own library folder instead of the
# build's.
set_target_properties(orrelin PROPERTIES INSTALL_RPATH "\$ORIGIN/../${ORL_PRIVATE_LIBDIR}")
install(TARGETS orrelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ORL_DEPS}/wgpu/lib/libwgpu_native.so DESTINATION ${ORL_PRIVATE_LIBDIR})
# It comes with its symbol table; a stripping install (the package's) drops
# that like it does for the program, keeping the exported functions.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORL_PRIVATE_LIBDIR}/libwgpu_native.so\" COMMAND_ERROR_IS_FATAL ANY)
endif()")

# Assets. The shader tree goes as a whole, so new shaders need no change here.
# The fetched folders may be links to a shared copy: install what they hold.
foreach(folder src/shaders vendor/fonts public/tracks)
  file(REAL_PATH ${CMAKE_SOURCE_DIR}/${folder} real)
  string(REPLACE / _ key ${folder})
  set(ORL_ASSETS_${key} ${real})
endforeach()
install(DIRECTORY ${ORL_ASSETS_src_shaders}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orrelin/shaders
  FILES_MATCHING PATTERN "*.wgsl")
install(DIRECTORY ${ORL_ASSETS_vendor_fonts}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orrelin/fonts
  FILES_MATCHING PATTERN "*.ttf")
# The fonts' licences go with them.
install(DIRECTORY ${ORL_ASSETS_vendor_fonts}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/fonts
  FILES_MATCHING PATTERN "*-LICENSE.txt")
install(DIRECTORY ${ORL_ASSETS_public_tracks}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orrelin/tracks
  FILES_MATCHING PATTERN "*.mp3")
install(FILES ${CMAKE_SOURCE_DIR}/public/quillane.png DESTINATION ${CMAKE_INSTALL_DATADIR}/orrelin OPTIONAL)

install(FILES ${CMAKE_SOURCE_DIR}/data/orrelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/${ORL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ORL_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Run-time dependencies beyond what the linker records
# (found by dpkg-shlibdeps): the Vulkan loader, which the WebGPU library
# opens itself; Mesa's drivers serve machines without a vendor driver; ffmpeg
# decodes what miniaudio can't.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orrelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Teodor Quillane")
set(CPACK_PACKAGE_CONTACT "${ORL_EMAIL_ADDRESS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music-driven GPU particle piece")
set(CPACK_PACKAGE_DESCRIPTION "Orrelin plays a track, or listens to an input or to the computer's own sound,
analyses the music as it goes and drives one of eight particle scenes on the
graphics card with it, morphing from scene to scene on the music. It also
renders stills and strips of the scenes without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Teodor Quillane <${ORL_EMAIL_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORL_WEB_ADDRESS}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvulkan1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mesa-vulkan-drivers")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
