#include "app/app.h"

#include "app/analyse.h"
#include "app/capture.h"
#include "app/settings.h"
#include "app/source.h"
#include "app/util.h"
#include "audio/player.h"
#include "gpu/gpu.h"
#include "interface/interface.h"
#include "interface/overlay.h"
#include "scene/canvas.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Process-wide objects; other modules keep pointers into them.
Interface interface;
Overlay overlay;
Canvas canvas;
Player player;
volatile sig_atomic_t isInterrupted = 0;

void on_signal(int) { isInterrupted = 1; }

const Analysis* player_analysis(void* context) { return &((Player*)context)->analysis; }
bool player_playing(void* context) { return player_is_playing((Player*)context); }
void player_step(void* context, double dt) { player_update((Player*)context, dt); }

void resize(SDL_Window* window, Canvas* target) {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    if (width <= 0 || height <= 0) return;
    if (width == gpu.width && height == gpu.height) return;
    gpu_resize(width, height);
    if (target) canvas_resize(target, width, height);
}

bool has_argument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], name) == 0) return true;
    return false;
}

// The desktop's own "reduce animations" choice. On Windows the client-area
// animation setting; on Linux GNOME's enable-animations key when gsettings is
// there. Anything that fails means full motion.
bool desktop_animations_off() {
#ifdef _WIN32
    BOOL enabled = TRUE;
    SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0);
    return enabled == FALSE;
#else
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    const char* arguments[] = {"gsettings", "get", "org.gnome.desktop.interface", "enable-animations", nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "gsettings", &actions, nullptr, (char* const*)arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFd[1]);
    char answer[32] = "";
    if (spawned == 0) {
        ssize_t n = read(pipeFd[0], answer, sizeof answer - 1);
        answer[n > 0 ? n : 0] = 0;
        waitpid(pid, nullptr, 0);
    }
    close(pipeFd[0]);
    return strncmp(answer, "false", 5) == 0;
#endif
}

void native_window(SDL_Window* window, NativeWindow* native) {
    *native = NativeWindow{};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return;
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
        case SDL_SYSWM_WINDOWS:
            native->hwnd = info.info.win.window;
            native->hinstance = info.info.win.hinstance;
            break;
#endif
#if defined(SDL_VIDEO_DRIVER_X11)
        case SDL_SYSWM_X11:
            native->xlib_display = info.info.x11.display;
            native->xlib_window = (uint64_t)info.info.x11.window;
            break;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
        case SDL_SYSWM_WAYLAND:
            native->wayland_display = info.info.wl.display;
            native->wayland_surface = info.info.wl.surface;
            break;
#endif
        default:
            break;
    }
}

// The overlay pass: boxes' frames and the interface, drawn over the frame the
// canvas has just composited into the surface view.
void draw_interface(SDL_Window* window) {
    int pointWidth = 0, pointHeight = 0;
    SDL_GetWindowSize(window, &pointWidth, &pointHeight);
    double scale = pointWidth > 0 ? (double)gpu.width / (double)pointWidth : 1.0;
    double width = gpu.width / scale, height = gpu.height / scale;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    overlay_begin(&overlay, width, height, scale);
    boxes_draw(&canvas.boxes, &overlay, width, height, scale);
    interface_draw(&interface, &overlay);
    overlay_end(&overlay, encoder, gpu.view);
    gpu_submit(encoder);
}

double display_period(SDL_Window* window) {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return 1.0 / 60.0;
    return 1.0 / mode.refresh_rate;
}

}  // namespace

const char* option(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc - 1; i++)
        if (strcmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

const char* path_argument(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strncmp(a, "--", 2) == 0) {
            if (strcmp(a, "--screenshot") == 0 || strcmp(a, "--after") == 0) i++;
            continue;
        }
        if (strncmp(a, "-psn", 4) == 0) continue;
        path = a;
    }
    return path;
}

void run(int argc, char** argv) {
    const char* screenshot = option(argc, argv, "--screenshot");
    const char* afterText = option(argc, argv, "--after");
    double after = afterText ? atof(afterText) : 5.0;
    const char* path = path_argument(argc, argv);

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);

    visitor_load();

    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "1");
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fatal("Couldn't start SDL: %s", SDL_GetError());
    SDL_Window* window = SDL_CreateWindow("Orrelin - Teodor Quillane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          1512, 945, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) fatal("Couldn't open a window: %s", SDL_GetError());
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    NativeWindow native;
    native_window(window, &native);
    if (!gpu_init(&native)) fatal("This piece needs a GPU with WebGPU support.");
    resize(window, nullptr);

#ifdef _WIN32
    player_init(&player);
#else
    // PulseAudio (also PipeWire's) first, then ALSA, then a silent device
    // that still plays in real time, so the scenes follow the track even on
    // a machine without sound. JACK is left out: probing it for a server
    // that is almost never there only prints noise.
    static const ma_backend backends[] = {ma_backend_pulseaudio, ma_backend_alsa, ma_backend_null};
    player_init(&player, backends, 3);
#endif
    char track[PATH_CAPACITY];
    resource_path(track, sizeof track, "tracks/tidewell.mp3");
    if (file_exists(track)) player_load_default(&player, track, "Calder Reef - Tidewell");
    if (path) player_load(&player, path);
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--listen") == 0) player_listen(&player);

    double motion = has_argument(argc, argv, "--reduced-motion") || desktop_animations_off() ? 0.35 : 1.0;
    Source source = {&player, player_analysis, player_playing, player_step};
    canvas_init(&canvas, &source, false, motion);
    overlay_init(&overlay, gpu.format);
    interface_init(&interface, &canvas, &player, window);

    double start = now();
    SDL_RaiseWindow(window);
    double previous = start, retryAt = 0;
    bool presented = false;
    bool running = !isInterrupted;

    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                                  event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED))
                resize(window, &canvas);
            if (!interface_event(&interface, &event)) running = false;
        }
        double t = now();
        double elapsed = t - previous;
        double dt = elapsed < 0.1 ? elapsed : 0.1;
        interface_update(&interface, dt);

        bool drew = false;
        uint32_t flags = SDL_GetWindowFlags(window);
        if (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) {
            player_update(&player, dt);
            SDL_WaitEventTimeout(nullptr, 100);
            presented = false;
        } else {
            resize(window, &canvas);
            if (t >= retryAt) {
                double before = now();
                if (gpu_acquire()) {
                    canvas_advance(&canvas, dt, gpu.view);
                    draw_interface(window);
                    if (screenshot && t - start > after) {
                        if (!gpu_save_canvas(screenshot)) fprintf(stderr, "Couldn't save the screenshot '%s'.\n", screenshot);
                        running = false;
                    }
                    gpu_present();
                    wgpuDevicePoll(gpu.device, false, nullptr);
                    if (presented)
                        canvas_measure(&canvas, elapsed);
                    else
                        resolution_reset(&canvas.resolution);
                    presented = true;
                    drew = true;
                    double spare = display_period(window) - (now() - t);
                    if (spare - 0.001 > 0.002) SDL_Delay((Uint32)((spare - 0.001) * 1000));
                } else if (now() - before > 0.1) {
                    retryAt = now() + 0.5;
                }
            }
            if (!drew) {
                player_update(&player, dt);
                if (screenshot && t - start > after + 10) {
                    fprintf(stderr, "The window never came on screen: no screenshot.\n");
                    SDL_WaitEventTimeout(nullptr, 33);
                    break;
                }
                SDL_WaitEventTimeout(nullptr, 33);
                presented = false;
            }
        }
        if (isInterrupted) break;
        previous = t;
    }

    interface_destroy(&interface);
    overlay_destroy(&overlay);
    canvas_destroy(&canvas);
    player_destroy(&player);
    gpu_destroy();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

int app_main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "render") == 0) return render_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "bench") == 0) return bench_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "analyse") == 0) return analyse_main(argc - 2, argv + 2);
    run(argc, argv);
    return 0;
}
