#include "app/app.h"
#include "app/app_testing.h"

#include "app/mpris.h"
#include "app/sdl_input.h"
#include "offline/analyse.h"
#include "offline/bench.h"
#include "offline/capture.h"
#include "offline/video.h"
#include "base/options.h"
#include "base/playlist.h"
#include "base/settings.h"
#include "base/source.h"
#include "base/util.h"
#include "audio/player.h"
#include "audio/queue.h"
#include "gpu/gpu.h"
#include "gpu/timing.h"
#include "interface/interface.h"
#include "interface/decorations.h"
#include "interface/overlay.h"
#include "scene/canvas.h"
#include "scene/particle_system.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// Seconds between saves of the queue's place while it plays.
constexpr double QUEUE_SAVE_EVERY = 5.0;

// Everything the interactive mode owns, in one record that run creates and
// ends: other modules keep pointers into it. It lives on the heap and is
// never a static, so no destructor can run over its threads at exit; the
// `*_ready` flags tell the shutdown step what holds threads and devices.
struct Interactive {
    // The three records a shell holds, made with it and freed as it ends.
    Interface* ui = interface_alloc();  // not "interface": a macro of the Windows headers
    Overlay overlay;
    Canvas* canvas = canvas_alloc();
    Player* player = player_alloc();
    Queue queue;
    SDL_Window* window;
    bool player_ready, ui_ready;
    Mpris* mpris;  // null without a session bus
    bool quit_requested;
    // What the track requests asked for so far, reported to tests beside
    // the interface's state.
    uint32_t next_requests, previous_requests;
    char report[256];
    char window_title[PLAYER_MESSAGE + 32];
};

// The next and previous track, asked for by the desktop: through the play
// queue, as the keys and the interface's controls do.
void track_next(Interactive* app) {
    app->next_requests++;
    queue_next(&app->queue, app->player);
}
void track_previous(Interactive* app) {
    app->previous_requests++;
    queue_previous(&app->queue, app->player);
}

// What the desktop's media controls are told about the track: its title and
// artist from the tags (the title line when it has none) and the decoded
// length.
void track_describe(const Interactive* app, MprisState* state) {
    const Player* player = app->player;
    bool listening = player_listening(player);
    // player_has_track counts listening in: a track is a decoded file.
    bool track = player_has_track(player) && !listening;
    const TrackTags* tags = player_tags(player);
    state->status = listening || player_is_playing(player) ? MPRIS_PLAYING : track ? MPRIS_PAUSED : MPRIS_STOPPED;
    bool tagged = track && tags->title[0];
    state->title = listening ? "Listening" : tagged ? tags->title : track ? player_title(player) : "";
    state->artist = tagged ? tags->artist : "";
    state->length = track ? tags->length : 0;
    state->position = track ? player_seconds((Player*)player) : 0;
}

// The desktop's requests act as the keys and the play indicator do: the
// first gesture on a waiting track only starts it.
void on_play(void* context) {
    Player* player = ((Interactive*)context)->player;
    if (player_locked(player))
        player_unlock(player);
    else if (player_paused(player) && player_has_track(player) && !player_listening(player))
        player_toggle(player);
}
void on_pause(void* context) {
    Player* player = ((Interactive*)context)->player;
    if (player_is_playing(player)) player_toggle(player);
}
void on_play_pause(void* context) {
    Player* player = ((Interactive*)context)->player;
    if (player_locked(player))
        player_unlock(player);
    else if (player_has_track(player) && !player_listening(player))
        player_toggle(player);
}
void on_next(void* context) { track_next((Interactive*)context); }
void on_previous(void* context) { track_previous((Interactive*)context); }
void on_raise(void* context) { SDL_RaiseWindow(((Interactive*)context)->window); }
void on_quit(void* context) { ((Interactive*)context)->quit_requested = true; }

// The window names what plays: "Artist - Title — Orrelin".
void name_window(Interactive* app) {
    char title[sizeof app->window_title];
    interface_title(app->ui, title, sizeof title);
    if (strcmp(title, app->window_title) == 0) return;
    memcpy(app->window_title, title, sizeof title);
    SDL_SetWindowTitle(app->window, title);
}

// The lines the interface's state file gets from here.
void report_requests(Interactive* app) {
    snprintf(app->report, sizeof app->report, "mpris=%s\nnext_requests=%u\nprevious_requests=%u\n",
             mpris_bus_name(app->mpris), app->next_requests, app->previous_requests);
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
constexpr double GSETTINGS_WAIT = 2.0;

bool desktop_animations_off() {
#ifdef _WIN32
    BOOL enabled = TRUE;
    SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0);
    return enabled == FALSE;
#else
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    const char* arguments[] = {"gsettings", "get", "org.gnome.desktop.interface", "enable-animations", nullptr};
    pid_t pid = 0;
    char program[PATH_CAPACITY];
    int spawned = find_program("gsettings", getenv("PATH"), program, sizeof program)
                      ? posix_spawn(&pid, program, &actions, nullptr, (char* const*)arguments, environ)
                      : -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fd[1]);
    char answer[32] = "";
    if (spawned == 0) {
        // A settings service that hangs must not hold up the start: the
        // answer is waited for GSETTINGS_WAIT seconds at most, then the
        // helper is killed (and reaped) and full motion it is.
        double deadline = now() + GSETTINGS_WAIT;
        size_t length = 0;
        for (;;) {
            int left = (int)std::ceil((deadline - now()) * 1000);
            if (left <= 0) break;
            pollfd readable = {pipe_fd[0], POLLIN, 0};
            int ready = poll(&readable, 1, left);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t n = read(pipe_fd[0], answer + length, sizeof answer - 1 - length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            length += (size_t)n;
            if (length == sizeof answer - 1) break;
        }
        answer[length] = 0;
        // Reaped by the same deadline; one still there then is killed.
        for (;;) {
            pid_t waited = waitpid(pid, nullptr, WNOHANG);
            if (waited == pid || (waited < 0 && errno != EINTR)) break;
            if (now() >= deadline) {
                kill(pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
                break;
            }
            usleep(5000);
        }
    }
    close(pipe_fd[0]);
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
        default: break;
    }
}

// The overlay pass: boxes' frames and the interface, drawn over the frame the
// canvas has just composited into the surface view.
void draw_interface(Interactive* app) {
    SDL_Window* window = app->window;
    Overlay& overlay = app->overlay;
    int point_width = 0, point_height = 0;
    SDL_GetWindowSize(window, &point_width, &point_height);
    double scale = point_width > 0 ? (double)gpu.width / (double)point_width : 1.0;
    double width = gpu.width / scale, height = gpu.height / scale;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    // With the upscale folded into this pass, the pass marks it and the
    // overlay's draws after it; recording this encoder stays the interface's.
    timing_mark(encoder, "interface");
    overlay_begin(&overlay, width, height, scale);
    decorations_draw_boxes(canvas_boxes(app->canvas), &overlay, width, height, scale);
    interface_draw(app->ui, &overlay);
    if (canvas_defers_upscale(app->canvas))
        overlay_end_over(&overlay, encoder, gpu.view, canvas_upscale, app->canvas);
    else
        overlay_end(&overlay, encoder, gpu.view);
    gpu_submit(encoder);
}

double display_period(SDL_Window* window) {
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return 1.0 / 60.0;
    return 1.0 / mode.refresh_rate;
}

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
    if (strcmp(shown, player_message(source)) == 0) return;
    snprintf(shown, sizeof shown, "%s", player_message(source));
    // A name in it may hold a terminal's escape sequences.
    char clean[PLAYER_MESSAGE];
    text_clean(shown, clean, sizeof clean);
    if (clean[0]) fprintf(stderr, "%s\n", clean);
}

// What a fatal error must do before the process ends: the file dialog and
// the decodes are asked to stop and waited for a bounded time (then left),
// the sound devices are closed (or left, shut off from the player, when
// they don't close in time). The GPU and the window are left to the
// system: the error may be the device's own.
void interactive_shutdown(void* context) {
    Interactive* app = (Interactive*)context;
    if (app->ui_ready) interface_destroy(app->ui);
    if (app->player_ready) player_destroy(app->player);
}

}  // namespace

AppFrameHook app_test_first_frame_hook() {
    const char* asked = getenv("ORL_TEST_FATAL_WITH_CHOOSER");
    if (!asked || !*asked) return nullptr;
    return [](void* app) {
        interface_choose(((Interactive*)app)->ui);
        SDL_Delay(200);  // the dialog's thread is waiting on its helper
        fatal("A fatal error with the file chooser open.");
    };
}

// The piece's command line; the commands have tables of their own.
constexpr OptionRule INTERACTIVE_OPTIONS[] = {
    {.name = "listen", .kind = OptionKind::flag, .help = "listen to this computer's output (or the default input)"},
    {.name = "reduced-motion", .kind = OptionKind::flag, .help = "calmer motion and no flashes"},
    {.name = "resume",
     .kind = OptionKind::flag,
     .help = "play the last run's queue from where it stopped (kept in\n$XDG_STATE_HOME/Orrelin/resume)"},
    {.name = "screenshot",
     .kind = OptionKind::path,
     .value = "FILE",
     .help = "save the first frame drawn after --after seconds as a PNG\nand quit; the exit status says whether it was "
             "saved"},
    {.name = "after",
     .kind = OptionKind::times,
     .value = "SECONDS",
     .fallback = "5",
     .help = "delay before the screenshot (default 5)",
     .maximum = 86400},
    {.name = "sprites",
     .kind = OptionKind::choice,
     .value = "PATH",
     .fallback = "auto",
     .help =
         "draw particles as quads, splat the small ones in a\ncompute pass, or auto: splat on a CPU device (default)",
     .choices = "quads|splat|auto"},
    {.name = "help", .kind = OptionKind::flag},
    {.name = "version", .kind = OptionKind::flag, .help = "print this help or the version and quit"},
};

const CommandRules INTERACTIVE_COMMAND = {
    .name = "",
    .head =
        "Usage: orrelin [AUDIO FILE|FOLDER|PLAYLIST]... [--resume] [--listen] [--reduced-motion]\n"
        "               [--screenshot FILE [--after SECONDS]] [--sprites quads|splat|auto]\n"
        "       orrelin render [stills|sheet|strip] [OPTIONS]    (see orrelin render --help)\n"
        "       orrelin render video [OPTIONS]                   (see orrelin render video --help)\n"
        "       orrelin bench [OPTIONS]                          (see orrelin bench --help)\n"
        "       orrelin analyse FILE [--csv OUT]                (the features of a track, per frame)\n"
        "\n"
        "Plays the default track (or a queue of the audio files named, a WAV, FLAC, MP3\n"
        "or anything ffmpeg reads, the audio files of FOLDERs and the entries of M3U or\n"
        "PLS PLAYLISTs, in turn) and draws particle scenes that follow the music.\n",
    .options = INTERACTIVE_OPTIONS,
    .modes = nullptr,
    .words = -1,
    .tail =
        "Keys:\n"
        "  Space               play or pause\n"
        "  N, P                the next or previous track of the queue (media keys too)\n"
        "  Left, Right         the previous or next scene\n"
        "  1-8                 a scene: 1 Shell, 2 Pulse, 3 Fibers, 4 Swirl, 5 Dust,\n"
        "                      6 Orb, 7 Burst, 8 Nebula\n"
        "  A                   automatic cycling through the scenes on or off\n"
        "  F                   fullscreen on or off\n"
        "  Esc                 leave fullscreen, or close the tuning panel\n"
        "  Q, Ctrl+Q           quit\n"
        "A track waiting for the visitor starts at the first key (Esc too), click or\n"
        "touch. The desktop's media controls see the piece as the player \"orrelin\"\n"
        "(MPRIS on the session bus).\n"
        "\n"
        "Tuning panel:\n"
        "  Flashes             how often the picture may flash on an onset (0% never in\n"
        "                      the flicker look, and the scenes' pulses come no closer\n"
        "                      than three a second; 5% by default)\n"
        "  Beats               how strongly the particles, glow and boxes jump on a beat\n"
        "  Sensitivity         how readily an onset is heard: lower takes only the\n"
        "                      strongest hits of the music\n"
        "  Full Resolution     On: every frame at the window's full size with every\n"
        "                      particle, however slow; Off (default): size and particles\n"
        "                      adapt to keep the frames coming\n"
        "  Boxes               the beat boxes framing parts of the picture, on or off\n"
        "The cog at the bottom right opens the panel; its settings are kept between runs.\n"
        "\n"
        "Environment:\n"
        "  ORL_ROOT            the source tree: where a build run away from its build\n"
        "                      folder finds its assets and where relative render output\n"
        "                      goes (an installed copy ignores it)\n"
        "  ORL_SHADERS         another shader folder\n"
        "  ORL_GPU_DEBUG       print the adapter and surface the GPU layer chose, and\n"
        "                      each uniform value set that its shader does not declare\n"
        "  ORL_GPU_BACKEND     try only this GPU backend: vulkan, dx12, gl or metal\n"
        "  ORL_NO_DIALOG       fatal errors on standard error only, never in a message box\n"
        "  XDG_CONFIG_HOME     where the settings are kept (Orrelin/visitor inside it)\n",
};

bool interactive_arguments(int argc, char** argv, InteractiveArguments* out, char* message, size_t size) {
    *out = InteractiveArguments{};
    Options options;
    if (!options_parse(&INTERACTIVE_COMMAND, argc, argv, 1, &options, message, size)) return false;
    out->help = options.help;
    out->version = options.version;
    out->listen = options_flag(&options, "listen");
    out->reduced_motion = options_flag(&options, "reduced-motion");
    out->resume = options_flag(&options, "resume");
    out->screenshot = options_text(&options, "screenshot");
    out->after = options_value(&options, "after");
    SpritePath path = SPRITES_AUTO;
    sprite_path_parse(options_text(&options, "sprites"), &path);
    out->sprites = path;
    // The plain words are the queue; launchers add words of their own.
    for (int i = 0; i < options.word_count; i++)
        if (!is_launcher_argument(options.words[i])) out->paths[out->path_count++] = options.words[i];
    out->paths_left = options.words_left;
    return true;
}

void window_fit(int usable_width, int usable_height, int* width, int* height) {
    *width = WINDOW_WIDTH;
    *height = WINDOW_HEIGHT;
    // Room for the window's frame and title bar, which the area includes.
    double room_width = usable_width - WINDOW_FRAME, room_height = usable_height - WINDOW_TITLE - WINDOW_FRAME;
    if (room_width < 16 || room_height < 10) return;  // no sensible area reported
    double scale = std::min({1.0, room_width / WINDOW_WIDTH, room_height / WINDOW_HEIGHT});
    *width = (int)std::floor(WINDOW_WIDTH * scale);
    *height = (int)std::floor(WINDOW_HEIGHT * scale);
}

namespace {

// The interactive mode's steps, in the order run takes them.

// SDL and the desktop's character set, before anything opens.
void start_sdl() {
    // The desktop's character set, so a title beyond ASCII reaches the
    // window's name whole (X11 converts it through the locale). Only the
    // character type: numbers are still read and written the C way.
    setlocale(LC_CTYPE, "");
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "1");
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) fatal("Couldn't start SDL: %s", SDL_GetError());
}

// The window and the GPU on it, its surface at the window's size.
SDL_Window* open_window(Interactive* app) {
    // When no display answers, SDL quietly falls back to drivers that draw
    // nowhere; unless one was asked for, that is no window at all.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* chosen = getenv("SDL_VIDEODRIVER");
    if (driver && (!chosen || !*chosen) && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0))
        fatal("Couldn't open a window: no display answered (SDL fell back to its '%s' video driver).", driver);
    // The first size fits the display's usable area (without panels and
    // docks), keeping the piece's aspect.
    int window_width = WINDOW_WIDTH, window_height = WINDOW_HEIGHT;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) window_fit(usable.w, usable.h, &window_width, &window_height);
    SDL_Window* window = SDL_CreateWindow("Orrelin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window_width,
                                          window_height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) fatal("Couldn't open a window: %s", SDL_GetError());
    app->window = window;
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    NativeWindow native;
    native_window(window, &native);
    if (!gpu_init(&native, timing_wanted()) || !gpu.surface) fatal("This piece needs a GPU with WebGPU support.");
    timing_init();
    resize(window, nullptr);
    return window;
}

// The player with the default track, and the queue of the files named (or
// the last run's); listening when asked.
void start_audio(Interactive* app, const InteractiveArguments& arguments) {
    player_init(app->player);
    app->player_ready = true;
    char track[PATH_CAPACITY];
    resource_path(track, sizeof track, "tracks/tidewell.mp3");
    if (file_exists(track)) player_load_default(app->player, track, "Calder Reef - Tidewell");
    queue_init(&app->queue);
    // Files named make the queue; without any, --resume plays the last
    // run's, and otherwise it is offered on the start screen.
    if (arguments.path_count > 0) {
        Playlist* incoming = queue_incoming(&app->queue);
        for (int i = 0; i < arguments.path_count; i++) playlist_expand(incoming, arguments.paths[i], false);
        playlist_leave_out(incoming, (uint32_t)arguments.paths_left);
        queue_take(&app->queue, app->player);
    } else if (queue_read_saved(&app->queue, playlist_resume_path()) && arguments.resume) {
        queue_resume(&app->queue, app->player);
    } else if (arguments.resume) {
        fprintf(stderr, "Nothing to resume: the default track plays.\n");
    }
    if (arguments.listen) player_listen(app->player, true);
}

// The canvas on the player, the overlay, the interface and the desktop's
// media controls.
void start_picture(Interactive* app, const InteractiveArguments& arguments, SDL_Window* window) {
    double motion = arguments.reduced_motion || desktop_animations_off() ? 0.35 : 1.0;
    Source source = player_source(app->player);
    canvas_init(app->canvas, &source, false, motion, (SpritePath)arguments.sprites);
    // A CPU device brings its reduced frames up to the window in the
    // interface's pass; a GPU keeps the composite's own upscale pass.
    canvas_defer_upscale(app->canvas, gpu_adapter_is_cpu());
    overlay_init(&app->overlay, gpu.format);
    interface_init(app->ui, app->canvas, app->player, reinterpret_cast<ShellWindow*>(window));
    interface_set_queue(app->ui, &app->queue);
    app->ui_ready = true;
    MprisHandlers handlers = {app, on_play, on_pause, on_play_pause, on_pause, on_next, on_previous, on_raise, on_quit};
    app->mpris = mpris_init(&handlers);
    report_requests(app);
    interface_set_report(app->ui, app->report);
}

// The frame loop's own state.
struct FrameLoop {
    SDL_Window* window;
    const char* screenshot;          // --screenshot, or null
    double after;                    // --after
    AppFrameHook after_first_frame;  // run once after a frame is first drawn, or null
    double start, previous, retry_at, timing_printed, saved_at;
    bool presented;
    bool running;
    // The exit status: 1 when a screenshot was asked for and not saved.
    int status;
};

// Every waiting event to the interface, then the desktop's requests; a quit
// request clears `running`.
void take_events(Interactive* app, FrameLoop* loop) {
    SDL_Window* window = loop->window;
    bool& running = loop->running;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                              event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED))
            resize(window, app->canvas);
        InputEvent input;
        if (sdl_input(event, &input) && !interface_event(app->ui, &input)) running = false;
        if (event.type == SDL_DROPFILE) SDL_free(event.drop.file);
    }
    MprisState described;
    track_describe(app, &described);
    mpris_update(app->mpris, &described);
    if (app->quit_requested) running = false;
    report_requests(app);
    name_window(app);
}

// One frame drawn and presented on the acquired surface (and saved when the
// screenshot is due), then paced to the display.
void present_frame(Interactive* app, FrameLoop* loop, double t, double elapsed, double dt) {
    SDL_Window* window = loop->window;
    const char* screenshot = loop->screenshot;
    double after = loop->after, start = loop->start;
    double& timing_printed = loop->timing_printed;
    bool& presented = loop->presented;
    bool& running = loop->running;
    int& status = loop->status;
    canvas_advance(app->canvas, dt, gpu.view);
    draw_interface(app);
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
    if (timing.on && t - timing_printed > 5) {
        timing_printed = t;
        fprintf(stderr, "phases at %.0f s, scale %.2f, budget %.3f:\n", t - start, canvas_scale(app->canvas),
                canvas_budget(app->canvas));
        timing_print(stderr, "    ", timing_take());
    }
    wgpuDevicePoll(gpu.device, false, nullptr);
    if (presented)
        canvas_measure(app->canvas, elapsed);
    else
        canvas_reset_resolution(app->canvas);
    presented = true;
    double spare = display_period(window) - (now() - t);
    if (spare - 0.001 > 0.002) SDL_Delay((Uint32)((spare - 0.001) * 1000));
}

// One turn of the loop: events, the interface, the audio's one step, a
// frame when the window shows and the surface is there, the queue's upkeep.
// False when the loop ends here.
bool run_frame(Interactive* app, FrameLoop* loop) {
    SDL_Window* window = loop->window;
    const char* screenshot = loop->screenshot;
    double after = loop->after, start = loop->start;
    double& previous = loop->previous;
    double& retry_at = loop->retry_at;
    double& saved_at = loop->saved_at;
    bool& presented = loop->presented;
    int& status = loop->status;
    take_events(app, loop);
    double t = now();
    double elapsed = t - previous;
    double dt = elapsed < 0.1 ? elapsed : 0.1;
    // The interface's fades are in the visitor's seconds, however slow
    // the first frames of a CPU device are; the picture's steps stay capped.
    PlayerView shown = player_view(app->player);
    interface_update(app->ui, std::min(elapsed, 1.0), &shown);
    // The one step of the audio this frame, drawn or not.
    player_update(app->player, dt);

    bool drew = false;
    uint32_t flags = SDL_GetWindowFlags(window);
    if (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) {
        SDL_WaitEventTimeout(nullptr, 100);
        presented = false;
    } else {
        resize(window, app->canvas);
        if (t >= retry_at) {
            double before = now();
            if (gpu_acquire()) {
                present_frame(app, loop, t, elapsed, dt);
                drew = true;
            } else if (now() - before > 0.1) {
                retry_at = now() + 0.5;
            }
        }
        if (!drew) {
            if (screenshot && t - start > after + 10) {
                fprintf(stderr, "The window never came on screen: no screenshot.\n");
                SDL_WaitEventTimeout(nullptr, 33);
                return false;
            }
            SDL_WaitEventTimeout(nullptr, 33);
            presented = false;
        }
    }
    queue_update(&app->queue, app->player);
    // The place in the queue, kept for --resume now and then while it
    // plays; a screenshot run is a capture, never the visitor's queue.
    if (!screenshot && t - saved_at > QUEUE_SAVE_EVERY && player_is_playing(app->player)) {
        saved_at = t;
        queue_save(&app->queue, app->player, playlist_resume_path(), false);
    }
    report_player_message(app->player);
    if (loop->after_first_frame && drew) {
        AppFrameHook hook = loop->after_first_frame;
        loop->after_first_frame = nullptr;
        hook(app);
    }
    if (interrupt_signal()) {
        // An interrupted run ends as the visitor asked: cleanly, though a
        // screenshot asked for and not taken still fails the run.
        if (status != 0) fprintf(stderr, "Interrupted before the screenshot '%s' was saved.\n", screenshot);
        return false;
    }
    previous = t;
    return loop->running;
}

// Everything closed in order; returns the exit status.
int shut_down(Interactive* app, SDL_Window* window, const char* screenshot, int status) {
    fatal_shutdown(nullptr, nullptr);
    if (!screenshot) queue_save(&app->queue, app->player, playlist_resume_path(), true);
    mpris_destroy(app->mpris);
    app->mpris = nullptr;
    interface_destroy(app->ui);
    overlay_destroy(&app->overlay);
    canvas_destroy(app->canvas);
    player_destroy(app->player);
    queue_destroy(&app->queue);
    timing_destroy();
    gpu_destroy();
    SDL_DestroyWindow(window);
    SDL_Quit();
    // A dialog thread that would not end still points into the record: it
    // stays, and the process ends here without running exit's teardown
    // under that thread.
    if (interface_abandoned(app->ui)) {
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    interface_free(app->ui);
    canvas_free(app->canvas);
    player_free(app->player);
    delete app;
    return status;
}

}  // namespace

int run(int argc, char** argv) {
    InteractiveArguments arguments;
    char reason[512];
    if (!interactive_arguments(argc, argv, &arguments, reason, sizeof reason)) options_fail("", "%s", reason);
    if (arguments.help) {
        options_help(&INTERACTIVE_COMMAND, stdout);
        return 0;
    }
    if (arguments.version) {
        printf("orrelin %s\n", ORL_VERSION);
        return 0;
    }
    const char* screenshot = arguments.screenshot;
    double after = arguments.after;
    if (screenshot && !screenshot_writable(screenshot, reason, sizeof reason))
        fatal("Can't save a screenshot to '%s': %s.", screenshot, reason);
    if (!has_display()) fatal("No display to open a window on: set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run.");

    interrupt_install();
    // Before SDL, whose start connects to the session bus and waits on it
    // without end.
    mpris_check_bus(1000);

    visitor_load();

    start_sdl();
    Interactive* app = new Interactive{};
    fatal_shutdown(interactive_shutdown, app);
    SDL_Window* window = open_window(app);
    start_audio(app, arguments);
    start_picture(app, arguments, window);
    AppFrameHook after_first_frame = app_test_first_frame_hook();

    double start = now();
    SDL_RaiseWindow(window);
    FrameLoop loop = {};
    loop.window = window;
    loop.screenshot = screenshot;
    loop.after = after;
    loop.after_first_frame = after_first_frame;
    loop.start = loop.previous = loop.timing_printed = loop.saved_at = start;
    loop.retry_at = 0;
    loop.presented = false;
    loop.running = !interrupt_signal();
    loop.status = screenshot ? 1 : 0;
    while (loop.running && run_frame(app, &loop)) {}
    return shut_down(app, window, screenshot, loop.status);
}

int app_main(int argc, char** argv) {
    // The video mode has a table of its own (its --to is a time).
    if (argc > 2 && strcmp(argv[1], "render") == 0 && strcmp(argv[2], "video") == 0)
        return video_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "render") == 0) return render_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "bench") == 0) return bench_main(argc - 1, argv + 1);
    if (argc > 1 && strcmp(argv[1], "analyse") == 0) return analyse_main(argc - 2, argv + 2);
    return run(argc, argv);
}
