#include "base/platform.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

bool platform_base_path(char* out, size_t size) {
    if (size) out[0] = 0;
    char* base = SDL_GetBasePath();
    if (!base) return false;
    snprintf(out, size, "%s", base);
    SDL_free(base);
    return out[0] != 0;
}

void platform_show_fatal(const char* message) {
    // Without a display the box cannot show; standard error already has it.
    // ORL_NO_DIALOG keeps unattended runs (tests, scripts) from blocking on it.
    const char* quiet = getenv("ORL_NO_DIALOG");
    bool show = !(quiet && *quiet);
#ifndef _WIN32
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    show = show && ((display && *display) || (wayland && *wayland));
#endif
    if (show) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Orrelin", message, nullptr);
}
