// What the base layer needs from the platform it runs on: where the program
// lives and how a fatal message reaches the visitor beyond standard error.
// The desktop answers through SDL (platform_desktop.cpp), a browser tab
// through its page (platform_web.cpp).
#pragma once

#include <cstddef>

// The folder the program was started from, ending in a separator; false (and
// "") when it is not known.
bool platform_base_path(char* out, size_t size);
// Shows a fatal message where the visitor looks: a message box on the
// desktop (unless there is no display or ORL_NO_DIALOG is set), the page in a
// browser. Returns once it has been dismissed or shown.
void platform_show_fatal(const char* message);
