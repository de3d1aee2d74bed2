#include "interface/window.h"

#include <emscripten.h>
#include <emscripten/html5.h>

// A browser tab's window is the page's canvas, "#canvas", filling the page.

void window_size(ShellWindow*, int* width, int* height) {
    double w = 0, h = 0;
    emscripten_get_element_css_size("#canvas", &w, &h);
    *width = (int)w;
    *height = (int)h;
}

bool window_fullscreen(ShellWindow*) {
    return EM_ASM_INT({ return document.fullscreenElement ? 1 : 0; }) != 0;
}

// The page allows fullscreen only inside a gesture's handler, which is where
// the interface asks for it (a key or a click).
void window_set_fullscreen(ShellWindow*, bool on) {
    EM_ASM(
        {
            if ($0) {
                var page = document.documentElement;
                if (page.requestFullscreen) page.requestFullscreen().catch(function(){});
            } else if (document.fullscreenElement) {
                document.exitFullscreen().catch(function(){});
            }
        },
        on ? 1 : 0);
}

void window_show_cursor(ShellWindow*, bool shown) {
    EM_ASM({ Module.canvas.style.cursor = $0 ? '' : 'none'; }, shown ? 1 : 0);
}

void window_open_url(const char* url) {
    EM_ASM({ window.open(UTF8ToString($0), '_blank', 'noopener'); }, url);
}
