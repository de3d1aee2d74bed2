#include "app/app.h"

#include "app/analyse.h"
#include "app/capture.h"
#include "app/options.h"
#include "app/settings.h"
#include "app/source.h"
#include "app/util.h"
#include "audio/player.h"
#include "gpu/gpu.h"
#include "gpu/timing.h"
#include "interface/interface.h"
#include "interface/overlay.h"
#include "scene/canvas.h"
#include "scene/particle_system.h"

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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Process-wide objects; other modules keep pointers into them.
Interface ui;  // not "interface": a macro of the Windows headers
Overlay overlay;
Canvas canvas;
Player player;

const Analysis* player_analysis(void* context) { return &((Player*)context)->analysis; }
bool player_playing(void* context) { return player_is_playing((Player*)context); }
void player_step(void* context, double dt) { player_update((Player*)context, dt); }
const Track* player_whole_track(void* context) {
    Player* player = (Player*)context;
    return player->has_track && !player->listening ? &player->track : nullptr;
}
double player_position(void* context) {
    Player* player = (Player*)context;
    std::lock_guard<std::mutex> hold(player->mutex);
    return player->track.rate > 0 ? (double)player->cursor / player->track.rate : 0.0;
}

void resize(SDL_Window* window, Canvas* target) {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    if (width <= 0 || height <= 0) return;
    if (width == gpu.width && height == gpu.height) return;
    gpu_resize(width, height);
    if (target) canvas_resize(target, width, height);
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
    timing_mark(encoder, "interface");
    overlay_begin(&overlay, width, height, scale);
    boxes_draw(&canvas.boxes, &overlay, width, height, scale);
    interface_draw(&ui, &overlay);
    overlay_end(&overlay, encoder, gpu.view);
    gpu_submit(encoder);
}

double display_period(SDL_Window* window) {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return 1.0 / 60.0;
    return 1.0 / mode.refresh_rate;
}

// The interactive options; the offline commands check their own.
constexpr OptionSpec INTERACTIVE_OPTIONS[] = {
    {"listen", false}, {"reduced-motion", false}, {"screenshot", true}, {"after", true},
    {"help", false},   {"version", false}, {"sprites", true},
};

// Words that start with "-psn" are process serial numbers some launchers add.
bool is_launcher_argument(const char* argument) { return strncmp(argument, "-psn", 4) == 0; }

// Whether a window can open at all: without an X or Wayland display SDL's
// video would fail or, with some drivers, run invisibly. A driver chosen
// explicitly (SDL_VIDEODRIVER) is left to SDL to judge.
bool has_display() {
#ifdef _WIN32
    return true;
#else
    const char* driver = getenv("SDL_VIDEODRIVER");
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (driver && *driver) || (x && *x) || (wayland && *wayland);
#endif
}

// A screenshot needs a folder that exists and can be written, checked before
// the window opens rather than after the wait.
bool screenshot_writable(const char* path, char* reason, size_t size) {
    const char* slash = strrchr(path, '/');
    char folder[PATH_CAPACITY];
    if (slash)
        snprintf(folder, sizeof folder, "%.*s", slash == path ? 1 : (int)(slash - path), path);
    else
        snprintf(folder, sizeof folder, ".");
    if (!*path || (slash && !slash[1])) {
        snprintf(reason, size, "not a file name");
        return false;
    }
    if (!is_directory(folder)) {
        snprintf(reason, size, "the folder '%.300s' doesn't exist", folder);
        return false;
    }
#ifndef _WIN32
    if (access(folder, W_OK) != 0) {
        snprintf(reason, size, "the folder '%.300s' can't be written", folder);
        return false;
    }
#endif
    return true;
}

// Each new message of the player (a track that can't be opened, a lost sound
// device) also goes to standard error once, so a visitor who started the
// piece from a terminal learns why.
void report_player_message(const Player* source) {
    static char shown[PLAYER_MESSAGE];
    if (strcmp(shown, source->message) == 0) return;
    snprintf(shown, sizeof shown, "%s", source->message);
    if (shown[0]) fprintf(stderr, "%s\n", shown);
}

}  // namespace

const char* const USAGE =
    "Usage: orrelin [AUDIO FILE] [--listen] [--reduced-motion] [--screenshot FILE [--after SECONDS]]\n"
    "               [--sprites quads|splat|auto]\n"
    "       orrelin render [stills|sheet|strip] [OPTIONS]    (see orrelin render --help)\n"
    "       orrelin bench [OPTIONS]                          (see orrelin bench --help)\n"
    "       orrelin analyse FILE [--csv OUT]                (the features of a track, per frame)\n"
    "\n"
    "Plays the default track (or AUDIO FILE, a WAV, FLAC, MP3 or anything ffmpeg\n"
    "reads) and draws particle scenes that follow the music.\n"
    "\n"
    "  --listen            listen to this computer's output (or the default input)\n"
    "  --reduced-motion    calmer motion and no flashes\n"
    "  --screenshot FILE   save the first frame drawn after --after seconds as a PNG\n"
    "                      and quit; the exit status says whether it was saved\n"
    "  --after SECONDS     delay before the screenshot (default 5)\n"
    "  --sprites PATH      draw particles as quads, splat the small ones in a\n"
    "                      compute pass, or auto: splat on a CPU device (default)\n"
    "  --help, --version   print this help or the version and quit\n"
    "\n"
    "Keys: Space play/pause, Left/Right scenes, A auto-cycle, F fullscreen, Esc quit.\n"
    "\n"
    "Environment:\n"
    "  ORL_ROOT            the source tree: where a build run away from its build\n"
    "                      folder finds its assets and where relative render output\n"
    "                      goes (an installed copy ignores it)\n"
    "  ORL_SHADERS         another shader folder\n"
    "  ORL_GPU_DEBUG       print the adapter and surface the GPU layer chose\n"
    "  ORL_GPU_BACKEND     try only this GPU backend: vulkan, dx12, gl or metal\n"
    "  ORL_NO_DIALOG       fatal errors on standard error only, never in a message box\n"
    "  XDG_CONFIG_HOME     where the settings are kept (Orrelin/visitor inside it)\n";

bool interactive_arguments(int argc, char** argv, InteractiveArguments* out, char* message, size_t size) {
    *out = InteractiveArguments{};
    out->after = 5;
    // Any number of plain words may come (paths, launcher arguments): count
    // them, skipping the values of options.
    int words = 0;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--", 2) != 0) {
            words++;
            continue;
        }
        for (const OptionSpec& known : INTERACTIVE_OPTIONS)
            if (known.has_value && strcmp(argv[i] + 2, known.name) == 0) {
                i++;
                break;
            }
    }
    if (!options_check(argc, argv, 1, INTERACTIVE_OPTIONS, words, message, size)) return false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) out->help = true;
        if (strcmp(argv[i], "--version") == 0) out->version = true;
        if (strcmp(argv[i], "--listen") == 0) out->listen = true;
        if (strcmp(argv[i], "--reduced-motion") == 0) out->reduced_motion = true;
    }
    out->screenshot = option(argc, argv, "--screenshot");
    const char* after = option(argc, argv, "--after");
    if (after && !options_number(after, 0, 86400, &out->after)) {
        snprintf(message, size, "--after must be a number of seconds from 0 to 86400, not '%s'", after);
        return false;
    }
    const char* sprites = option(argc, argv, "--sprites");
    SpritePath path = SPRITES_AUTO;
    if (sprites && !sprite_path_parse(sprites, &path)) {
        snprintf(message, size, "--sprites must be quads, splat or auto, not '%s'", sprites);
        return false;
    }
    out->sprites = path;
    out->path = path_argument(argc, argv);
    return true;
}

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
            if (strcmp(a, "--screenshot") == 0 || strcmp(a, "--after") == 0 || strcmp(a, "--sprites") == 0) i++;
            continue;
        }
        if (is_launcher_argument(a)) continue;
        path = a;
    }
    return path;
}

int run(int argc, char** argv) {
    InteractiveArguments arguments;
    char reason[512];
    if (!interactive_arguments(argc, argv, &arguments, reason, sizeof reason)) options_fail("", "%s", reason);
    if (arguments.help) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (arguments.version) {
        printf("orrelin %s\n", ORL_VERSION);
        return 0;
    }
    const char* screenshot = arguments.screenshot;
    double after = arguments.after;
    const char* path = arguments.path;
    if (screenshot && !screenshot_writable(screenshot, reason, sizeof reason))
        fatal("Can't save a screenshot to '%s': %s.", screenshot, reason);
    if (!has_display())
        fatal("No display to open a window on: set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run.");

    interrupt_install();

    visitor_load();

    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "1");
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fatal("Couldn't start SDL: %s", SDL_GetError());
    // When no display answers, SDL quietly falls back to drivers that draw
    // nowhere; unless one was asked for, that is no window at all.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* chosen = getenv("SDL_VIDEODRIVER");
    if (driver && (!chosen || !*chosen) && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0))
        fatal("Couldn't open a window: no display answered (SDL fell back to its '%s' video driver).", driver);
    SDL_Window* window = SDL_CreateWindow("Orrelin - Teodor Quillane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          1512, 945, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) fatal("Couldn't open a window: %s", SDL_GetError());
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    NativeWindow native;
    native_window(window, &native);
    if (!gpu_init(&native) || !gpu.surface) fatal("This piece needs a GPU with WebGPU support.");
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
    if (arguments.listen) player_listen(&player);

    double motion = arguments.reduced_motion || desktop_animations_off() ? 0.35 : 1.0;
    Source source = {&player, player_analysis, player_playing, player_step, player_whole_track, player_position};
    sprite_path_choose((SpritePath)arguments.sprites);
    canvas_init(&canvas, &source, false, motion);
    overlay_init(&overlay, gpu.format);
    interface_init(&ui, &canvas, &player, window);

    double start = now();
    SDL_RaiseWindow(window);
    double previous = start, retryAt = 0, timingPrinted = start;
    bool presented = false;
    bool running = !interrupt_signal();
    // The exit status: 1 when a screenshot was asked for and not saved.
    int status = screenshot ? 1 : 0;

    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                                  event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED))
                resize(window, &canvas);
            if (!interface_event(&ui, &event)) running = false;
        }
        double t = now();
        double elapsed = t - previous;
        double dt = elapsed < 0.1 ? elapsed : 0.1;
        interface_update(&ui, dt);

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
                        if (gpu_save_canvas(screenshot))
                            status = 0;
                        else
                            fprintf(stderr, "Couldn't save the screenshot '%s'.\n", screenshot);
                        running = false;
                    }
                    timing_frame_end();
                    double presenting = now();
                    gpu_present();
                    timing_add("present", now() - presenting);
                    if (timing.on && t - timingPrinted > 5) {
                        timingPrinted = t;
                        fprintf(stderr, "phases at %.0f s, scale %.2f, budget %.3f:\n", t - start,
                                canvas.resolution.scale, canvas.budget);
                        timing_print(stderr, "    ", timing_take());
                    }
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
        report_player_message(&player);
        if (interrupt_signal()) {
            // An interrupted run ends as the visitor asked: cleanly.
            status = 0;
            break;
        }
        previous = t;
    }

    interface_destroy(&ui);
    overlay_destroy(&overlay);
    canvas_destroy(&canvas);
    player_destroy(&player);
    gpu_destroy();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

int app_main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "render") == 0) return render_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "bench") == 0) return bench_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "analyse") == 0) return analyse_main(argc - 2, argv + 2);
    return run(argc, argv);
}
