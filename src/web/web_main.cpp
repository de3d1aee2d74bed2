// The browser tab's shell: the piece in a page. The page (index.html) asks
// the browser for a WebGPU adapter and device before this program starts,
// preloads the shaders, fonts and default track into the in-memory file
// system and keeps the visitor's settings in its local storage. Here the
// same player, canvas, overlay and interface as the desktop's run from the
// page's animation frames; input comes from the page's events; files the
// visitor picks or drops are decoded by the browser and handed over whole.
// Nothing here waits: the page's thread only returns to the browser.
#include "audio/player.h"
#include "audio/track.h"
#include "base/settings.h"
#include "base/source.h"
#include "base/util.h"
#include "gpu/gpu.h"
#include "interface/interface.h"
#include "interface/decorations.h"
#include "interface/overlay.h"
#include "interface/window.h"
#include "base/options.h"
#include "offline/analyse.h"
#include "offline/capture.h"
#include "scene/canvas.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The page's canvas stands in for a window; the interface needs only a token.
ShellWindow* const PAGE = reinterpret_cast<ShellWindow*>(1);

struct Web {
    // The three records a shell holds, made once for the page's life.
    Interface* ui = interface_alloc();
    Overlay overlay;
    Canvas* canvas = canvas_alloc();
    Player* player = player_alloc();
    double started, previous;
    bool presented;
    char state[8192];
    char page_title[PLAYER_MESSAGE + 32];
    CaptureRun* capture;  // the deterministic stills, made on first use
};

Web* web = nullptr;

// The canvas's drawing size: its size on the page times the device's pixels.
void page_size(int* width, int* height) {
    double w = 0, h = 0;
    emscripten_get_element_css_size("#canvas", &w, &h);
    double ratio = emscripten_get_device_pixel_ratio();
    *width = std::max(1, (int)std::lround(w * ratio));
    *height = std::max(1, (int)std::lround(h * ratio));
}

void resize() {
    int width = 0, height = 0;
    page_size(&width, &height);
    if (width == gpu.width && height == gpu.height) return;
    gpu_resize(width, height);
    canvas_resize(web->canvas, width, height);
}

void draw_interface() {
    int point_width = 0, point_height = 0;
    window_size(PAGE, &point_width, &point_height);
    double scale = point_width > 0 ? (double)gpu.width / (double)point_width : 1.0;
    double width = gpu.width / scale, height = gpu.height / scale;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    overlay_begin(&web->overlay, width, height, scale);
    decorations_draw_boxes(canvas_boxes(web->canvas), &web->overlay, width, height, scale);
    interface_draw(web->ui, &web->overlay);
    overlay_end(&web->overlay, encoder, gpu.view);
    gpu_submit(encoder);
}

// The tab names what plays, as the desktop's window does.
void name_page() {
    char title[sizeof web->page_title];
    interface_title(web->ui, title, sizeof title);
    if (strcmp(title, web->page_title) == 0) return;
    memcpy(web->page_title, title, sizeof title);
    emscripten_set_window_title(title);
}

void frame(void*) {
    double t = now();
    double elapsed = t - web->previous;
    web->previous = t;
    double dt = std::min(elapsed, 0.1);
    PlayerView shown = player_view(web->player);
    interface_update(web->ui, std::min(elapsed, 1.0), &shown);
    name_page();
    resize();
    // The one step of the audio this frame, drawn or not.
    player_update(web->player, dt);
    if (gpu_acquire()) {
        canvas_advance(web->canvas, dt, gpu.view);
        draw_interface();
        gpu_present();
        if (web->presented)
            canvas_measure(web->canvas, elapsed);
        else
            canvas_reset_resolution(web->canvas);
        web->presented = true;
    } else {
        web->presented = false;
    }
}

// --- The page's events -----------------------------------------------------

int32_t key_of(const char* code) {
    static constexpr struct {
        const char* code;
        int32_t key;
    } KEYS[] = {
        {"Space", KEY_SPACE},
        {"ArrowLeft", KEY_LEFT},
        {"ArrowRight", KEY_RIGHT},
        {"Escape", KEY_ESCAPE},
        {"KeyA", KEY_A},
        {"KeyF", KEY_F},
        {"KeyN", KEY_N},
        {"KeyP", KEY_P},
        {"MediaTrackNext", KEY_MEDIA_NEXT},
        {"MediaTrackPrevious", KEY_MEDIA_PREVIOUS},
        {"MediaPlayPause", KEY_MEDIA_PLAY},
        {"MediaStop", KEY_MEDIA_STOP},
    };
    for (const auto& entry : KEYS)
        if (strcmp(code, entry.code) == 0) return entry.key;
    if (strncmp(code, "Digit", 5) == 0 && code[5] >= '1' && code[5] <= '9' && !code[6]) return KEY_1 + (code[5] - '1');
    return KEY_OTHER;
}

EM_BOOL on_key(int, const EmscriptenKeyboardEvent* event, void*) {
    InputEvent input = {};
    input.kind = InputKind::key;
    input.key = key_of(event->code);
    input.modifiers = (uint8_t)((event->shiftKey ? INPUT_SHIFT : 0) | (event->ctrlKey ? INPUT_CTRL : 0) |
                                (event->altKey ? INPUT_ALT : 0) | (event->metaKey ? INPUT_GUI : 0));
    input.repeat = event->repeat;
    // A tab is not quit from inside it: Q does nothing here.
    if (input.key == KEY_OTHER) {
        player_unlock(web->player);  // any key starts a waiting track, as on the desktop
        return EM_FALSE;             // the browser's own keys stay the browser's
    }
    interface_event(web->ui, &input);
    return EM_TRUE;
}

EM_BOOL on_mouse(int type, const EmscriptenMouseEvent* event, void*) {
    InputEvent input = {};
    input.x = event->targetX;
    input.y = event->targetY;
    switch (type) {
        case EMSCRIPTEN_EVENT_MOUSEMOVE: input.kind = InputKind::motion; break;
        case EMSCRIPTEN_EVENT_MOUSEDOWN: input.kind = InputKind::press; break;
        case EMSCRIPTEN_EVENT_MOUSEUP: input.kind = InputKind::release; break;
        case EMSCRIPTEN_EVENT_MOUSELEAVE: input.kind = InputKind::leave; break;
        default: return EM_FALSE;
    }
    interface_event(web->ui, &input);
    return EM_FALSE;
}

EM_BOOL on_touch(int type, const EmscriptenTouchEvent* event, void*) {
    if (event->numTouches < 1) return EM_FALSE;
    const EmscriptenTouchPoint& touch = event->touches[0];
    InputEvent input = {};
    input.x = touch.targetX;
    input.y = touch.targetY;
    input.touch = true;
    if (type == EMSCRIPTEN_EVENT_TOUCHSTART) {
        input.kind = InputKind::motion;
        interface_event(web->ui, &input);
        input.kind = InputKind::press;
    } else if (type == EMSCRIPTEN_EVENT_TOUCHMOVE) {
        input.kind = InputKind::motion;
    } else {
        input.kind = InputKind::release;
        interface_event(web->ui, &input);
        input.kind = InputKind::finger_up;
    }
    interface_event(web->ui, &input);
    return EM_TRUE;  // no emulated mouse events after it
}

// "Choose a file": the page's own picker, whose file comes back decoded.
void choose(void*) {
    EM_ASM({
        if (Module.orrelinChoose) Module.orrelinChoose();
    });
}

}  // namespace

// --- What the page calls ---------------------------------------------------

extern "C" {

// A file the browser decoded (planar channels at the player's rate): it plays
// at once, titled by its name. The page frees the channels after the call.
EMSCRIPTEN_KEEPALIVE void web_give_track(const float* left, const float* right, double frames, const char* title) {
    Track track = {};
    uint64_t count = (uint64_t)frames;
    track.samples = count > 0 ? (int16_t*)malloc((size_t)count * 2 * sizeof(int16_t)) : nullptr;
    if (!track.samples) {
        player_say(web->player, PlayerNote::said, "Couldn't decode '%s'.", title);
        return;
    }
    for (uint64_t i = 0; i < count; i++) {
        float l = std::clamp(left[i], -1.0f, 1.0f), r = std::clamp(right ? right[i] : left[i], -1.0f, 1.0f);
        track.samples[2 * i] = (int16_t)std::lrint(l * 32767.0f);
        track.samples[2 * i + 1] = (int16_t)std::lrint(r * 32767.0f);
    }
    track.frames = count;
    track.rate = player_sample_rate(web->player);
    player_unlock(web->player);
    player_give(web->player, &track, title, true);
}

// A file the browser could not decode: said where the player's messages show.
EMSCRIPTEN_KEEPALIVE void web_track_failed(const char* name) {
    player_say(web->player, PlayerNote::said, "Couldn't decode '%s'.", name);
}

EMSCRIPTEN_KEEPALIVE double web_sample_rate() { return web ? player_sample_rate(web->player) : 0; }

// The frequency of the loudest bin of the last analysed window, in hertz:
// what a test hears through the microphone.
EMSCRIPTEN_KEEPALIVE double web_loudest_hz() {
    const float* decibels = player_decibels(web->player);
    int loudest = 1;
    for (int i = 1; i < PLAYER_WINDOW / 2; i++)
        if (decibels[i] > decibels[loudest]) loudest = i;
    return loudest * player_sample_rate(web->player) / PLAYER_WINDOW;
}

// The state a test reads, as the desktop writes it to ORL_STATE.
EMSCRIPTEN_KEEPALIVE const char* web_state() {
    if (!web) return "ready=0\n";
    interface_state(web->ui, web->state, sizeof web->state);
    return web->state;
}

// A deterministic still, as `orrelin render stills` makes it with the same
// words (say "--scenes pulse --t 30 --width 320 --height 180 --preroll 2"),
// drawn into the page's canvas in this same task so the page can read it
// before the browser moves on. The window's own frames resume afterwards.
// Returns false, with the reason on the console, for words it can't use.
EMSCRIPTEN_KEEPALIVE int web_capture(const char* words) {
    char text[1024];
    snprintf(text, sizeof text, "%s", words);
    char* argv[64];
    int argc = 0;
    for (char* at = strtok(text, " "); at && argc < 64; at = strtok(nullptr, " ")) argv[argc++] = at;
    Options options;
    char message[512];
    if (!capture_options(argc, argv, &options, message, sizeof message)) {
        fprintf(stderr, "capture: %s\n", message);
        return 0;
    }
    int width = (int)options_value(&options, "width"), height = (int)options_value(&options, "height");
    int scenes[SCENE_COUNT];
    int count = options_scenes(&options, "scenes", scenes, SCENE_COUNT);
    double times[1];
    options_times(&options, "t", times, 1);
    if (count < 1) return 0;
    if (!web->capture || web->capture->width != width || web->capture->height != height) {
        if (web->capture) {
            fprintf(stderr, "capture: one size a page\n");
            return 0;
        }
        WGPUTexture texture = gpu.texture;
        WGPUTextureView view = gpu.view;
        web->capture = new CaptureRun{};
        capture_session_open(web->capture, &options, width, height, 1);
        capture_quality(&options, web->capture->canvas);
        gpu.texture = texture;
        gpu.view = view;
    }
    CaptureRun* run = web->capture;
    // The surface takes the still's size for this task; resize() gives it
    // back to the page on the next frame.
    gpu_resize(width, height);
    if (!gpu_acquire()) return 0;
    canvas_capture(run->canvas, scenes[0], times[0], options_value(&options, "preroll"), &CAPTURE_DRIVE, gpu.view);
    gpu_present();
    return 1;
}

// `orrelin analyse FILE --csv OUT` on a file in the page's file system.
EMSCRIPTEN_KEEPALIVE int web_analyse(const char* path, const char* csv) {
    char input[1024], output[1024];
    snprintf(input, sizeof input, "%s", path);
    snprintf(output, sizeof output, "%s", csv);
    char flag[] = "--csv";
    char* argv[] = {input, flag, output};
    return analyse_main(3, argv);
}
}

int main() {
    visitor_load();
    web = new Web{};
    NativeWindow native = {};
    native.canvas = "#canvas";
    if (!gpu_init(&native, false) || !gpu.surface) fatal("This piece needs a GPU with WebGPU support.");
    int width = 0, height = 0;
    page_size(&width, &height);
    gpu_resize(width, height);

    player_init(web->player);
    char track[PATH_CAPACITY];
    resource_path(track, sizeof track, "tracks/tidewell.mp3");
    if (file_exists(track)) player_load_default(web->player, track, "Calder Reef - Tidewell");

    Source source = player_source(web->player);
    bool reduced = EM_ASM_INT({ return window.matchMedia('(prefers-reduced-motion: reduce)').matches ? 1 : 0; });
    canvas_init(web->canvas, &source, false, reduced ? 0.35 : 1.0);
    overlay_init(&web->overlay, gpu.format);
    interface_init(web->ui, web->canvas, web->player, PAGE);
    interface_set_chooser(web->ui, choose, nullptr);
    // The page's picker offers the kinds of file the player takes.
    char accept[256] = "audio/*";
    for (const char* extension : AUDIO_EXTENSIONS) {
        strncat(accept, ",.", sizeof accept - strlen(accept) - 1);
        strncat(accept, extension, sizeof accept - strlen(accept) - 1);
    }
    EM_ASM({ document.getElementById('picker').accept = UTF8ToString($0); }, accept);

    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, true, on_key);
    emscripten_set_mousedown_callback("#canvas", nullptr, true, on_mouse);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, true, on_mouse);
    emscripten_set_mousemove_callback("#canvas", nullptr, true, on_mouse);
    emscripten_set_mouseleave_callback("#canvas", nullptr, true, on_mouse);
    emscripten_set_touchstart_callback("#canvas", nullptr, true, on_touch);
    emscripten_set_touchmove_callback("#canvas", nullptr, true, on_touch);
    emscripten_set_touchend_callback("#canvas", nullptr, true, on_touch);
    emscripten_set_touchcancel_callback("#canvas", nullptr, true, on_touch);

    web->started = web->previous = now();
    EM_ASM({
        if (Module.orrelinStarted) Module.orrelinStarted();
    });
    emscripten_set_main_loop_arg(frame, nullptr, 0, false);
    return 0;
}
