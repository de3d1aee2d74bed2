#include "app/app.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifdef _WIN32
#include <SDL.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

// The command line as UTF-8: the narrow argv Windows hands main is in the
// ANSI code page, which can't hold every file name.
static char** utf8_arguments(int* argc) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return nullptr;
    char** arguments = (char**)calloc((size_t)count + 1, sizeof(char*));
    for (int i = 0; arguments && i < count; i++) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        arguments[i] = bytes > 0 ? (char*)malloc((size_t)bytes) : nullptr;
        if (!arguments[i] || !WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arguments[i], bytes, nullptr, nullptr)) {
            arguments = nullptr;  // kept for the life of the process either way
            break;
        }
    }
    LocalFree(wide);
    if (arguments) *argc = count;
    return arguments;
}
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Large blocks (a CPU driver's textures of several megabytes, made and
    // freed as scenes change) always get their own mapping, returned to the
    // system when freed. Left to itself glibc raises this threshold after the
    // first such free and serves later ones from the heap, where they stay
    // resident after a scene change.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
#ifdef _WIN32
    // main is ours, not SDL2main's.
    SDL_SetMainReady();
    int count = argc;
    if (char** arguments = utf8_arguments(&count)) {
        argc = count;
        argv = arguments;
    }
#endif
    return app_main(argc, argv);
}
