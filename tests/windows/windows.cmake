# The Windows build's tests. They run under Wine (scripts/windows.sh).

# Tests of Linux-only behaviour (processes, desktop files, the D-Bus dialog,
# POSIX file kinds); windows_test covers the Windows side of those modules.
set(ORL_LINUX_ONLY_TESTS command_line_test desktop_entry_test dialog_test playlist_test settings_test tags_test
  track_test util_test
  video_test)

add_executable(windows_test windows/windows_checks.cpp)
target_link_libraries(windows_test PRIVATE orrelin_test_support GTest::gtest_main)

# The stand-in for Wine's missing bcryptprimitives.dll, beside the tests only.
add_library(bcryptprimitives SHARED windows/bcryptprimitives.c windows/bcryptprimitives.def)
set_target_properties(bcryptprimitives PROPERTIES PREFIX "" OUTPUT_NAME bcryptprimitives)
target_link_libraries(bcryptprimitives PRIVATE bcrypt)

# The tests' fixtures use M_PI, which MinGW's strict C++ mode hides.
target_compile_definitions(orrelin_test_support PUBLIC _USE_MATH_DEFINES)
target_compile_options(orrelin_test_support PUBLIC -include ${CMAKE_CURRENT_SOURCE_DIR}/windows/posix_environment.h)
# GCC 12 warns falsely about std::string's appends there once inlined at -O2
# (GCC bug 105329); only this file, only here.
set_source_files_properties(gpu/shader_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-restrict)
