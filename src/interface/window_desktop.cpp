#include "interface/window.h"

#include <SDL.h>

// The desktop's Window is the SDL window itself.
static SDL_Window* sdl(ShellWindow* window) { return reinterpret_cast<SDL_Window*>(window); }

void window_size(ShellWindow* window, int* width, int* height) { SDL_GetWindowSize(sdl(window), width, height); }

bool window_fullscreen(ShellWindow* window) {
    return (SDL_GetWindowFlags(sdl(window)) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

void window_set_fullscreen(ShellWindow* window, bool on) {
    SDL_SetWindowFullscreen(sdl(window), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void window_show_cursor(ShellWindow*, bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

void window_open_url(const char* url) { SDL_OpenURL(url); }
