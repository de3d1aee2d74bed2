#include "base/platform.h"

#include <emscripten.h>

#include <cstdio>

// The page preloads the assets under this folder of the in-memory file system.
bool platform_base_path(char* out, size_t size) {
    snprintf(out, size, "/orrelin/");
    return true;
}

void platform_show_fatal(const char* message) {
    // The page's own handler puts it over the canvas; it runs on the page's
    // thread whichever thread failed.
    MAIN_THREAD_EM_ASM(
        {
            if (Module.orrelinFatal) Module.orrelinFatal(UTF8ToString($0));
        },
        message);
}
