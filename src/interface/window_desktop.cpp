#include "interface/window.h"

#include <SDL.h>

// The desktop's Window is the SDL window itself.
static SDL_Window* sdl(ShellWindow* window) { return reinterpret_cast<SDL_Window*>(window); }

void window_size(ShellWindow* window, int* width, int* height) { SDL_GetWindowSize(sdl(window), width, height); }

bool window_fullscreen(ShellWindow* window) {
    return (SDL_GetWindowFlags(sdl(window)) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

namespace {
// The windowed size, kept across fullscreen (the piece has one window).
int windowed_width = 0, windowed_height = 0;
}  // namespace

void window_set_fullscreen(ShellWindow* window, bool on) {
    SDL_Window* w = sdl(window);
    if (on) {
        SDL_GetWindowSize(w, &windowed_width, &windowed_height);
        SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_SetWindowFullscreen(w, 0);
    // Without a window manager nothing answers the restore, and SDL keeps the
    // screen's size as the window's until a real resize: ask for the old size
    // again (with a manager this is the size it restores to anyway).
    if (windowed_width > 0 && windowed_height > 0) SDL_SetWindowSize(w, windowed_width, windowed_height);
}

void window_show_cursor(ShellWindow*, bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

void window_open_url(const char* url) { SDL_OpenURL(url); }
