#include "interface/window.h"

#include <SDL.h>

#include <cstdint>

// The desktop's Window is the SDL window itself.
static SDL_Window* sdl(ShellWindow* window) { return reinterpret_cast<SDL_Window*>(window); }

void window_size(ShellWindow* window, int* width, int* height) { SDL_GetWindowSize(sdl(window), width, height); }

bool window_fullscreen(ShellWindow* window) {
    return (SDL_GetWindowFlags(sdl(window)) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

namespace {
// The windowed size, kept across fullscreen in the window's own data.
constexpr const char* WINDOWED_WIDTH = "orrelin-windowed-width";
constexpr const char* WINDOWED_HEIGHT = "orrelin-windowed-height";
}  // namespace

void window_set_fullscreen(ShellWindow* window, bool on) {
    SDL_Window* w = sdl(window);
    if (on) {
        int width = 0, height = 0;
        SDL_GetWindowSize(w, &width, &height);
        SDL_SetWindowData(w, WINDOWED_WIDTH, reinterpret_cast<void*>((intptr_t)width));
        SDL_SetWindowData(w, WINDOWED_HEIGHT, reinterpret_cast<void*>((intptr_t)height));
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_SetWindowFullscreen(w, 0);
    // Without a window manager nothing answers the restore, and SDL keeps the
    // screen's size as the window's until a real resize: ask for the old size
    // again (with a manager this is the size it restores to anyway).
    auto width = (int)reinterpret_cast<intptr_t>(SDL_GetWindowData(w, WINDOWED_WIDTH));
    auto height = (int)reinterpret_cast<intptr_t>(SDL_GetWindowData(w, WINDOWED_HEIGHT));
    if (width > 0 && height > 0) SDL_SetWindowSize(w, width, height);
}

void window_show_cursor(ShellWindow*, bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

void window_open_url(const char* url) { SDL_OpenURL(url); }
