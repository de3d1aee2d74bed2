/*
 * Renders scenes of a track into PNG stills, strips or contact sheets, without a window and by a
 * simulated clock instead of real time. A session opens the GPU device, track, analyser, target
 * texture, canvas and overlay inside one CaptureRun, and capture_session_end undoes them. For each
 * frame the canvas moves the sound forward through CAPTURE_DRIVE and draws into the run's view;
 * capture_save then adds the overlay, reads the pixels back and writes them. Reduced copies
 * collect in an ImageList until contact_sheet joins them. The global gpu record points at the
 * run's texture while a session is open.
 */
#include "offline/capture.h"

#include "offline/flashes.h"
#include "base/options.h"
#include "base/settings.h"
#include "base/util.h"
#include "gpu/gpu.h"
#include "gpu/timing.h"
#include "interface/decorations.h"
#include "scene/boxes.h"
#include "scene/particle_system.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every kept frame is reduced to this size whatever its own shape, so one that isn't 16:9 is
// stretched on the sheet. A cell takes 640 x 360 x 4 = 921600 bytes.
constexpr int SHEET_CELL_WIDTH = 640;
constexpr int SHEET_CELL_HEIGHT = 360;

// These callbacks get the CaptureSource inside the run as their context, set in
// capture_session_open, and hand out pointers into it rather than copies.
const Analysis* source_analysis(void* context) { return &((CaptureSource*)context)->analysis; }
// A capture has no pause: the position moves only when capture_source_update is called.
bool source_is_playing(void*) { return true; }
const Track* source_track(void* context) { return &((CaptureSource*)context)->track; }
double source_position(void* context) { return ((CaptureSource*)context)->time; }

// An absolute path is used as given; a relative one lives under the
// development root.
void output_path(char* buffer, size_t size, const char* path) {
    if (path_is_absolute(path))
        snprintf(buffer, size, "%s", path);
    else
        repository_path(buffer, size, path);
}

// Success is judged by whether the folder is there afterwards, so one that already existed passes.
void ensure_directory(const char* path) {
    make_directories(path);
    if (!is_directory(path)) fatal("Couldn't create the output folder '%s'.", path);
}

// The flashes setting the window would start with: the visitor file's, or
// the default; nothing else of the file is taken.
double visitor_flashes() {
    // Starts from the defaults, so whatever visitor_read leaves alone still has a usable value.
    VisitorSettings file = VISITOR_DEFAULTS;
    visitor_read(&file);
    return file.flashes;
}

void write_png(const char* path, int width, int height, const uint8_t* pixels) {
    if (!gpu_write_png(path, width, height, pixels)) fatal("Couldn't write '%s'.", path);
}

// The code below looks the values up by these names. The limit of 64 times matches the times array
// in render_main, and "every" has to stay above zero because render_main divides by it to get a
// frame rate.
constexpr OptionRule RENDER_OPTIONS[] = {
    {.name = "t",
     .kind = OptionKind::times,
     .value = "T[,T...]",
     .fallback = "30",
     .help = "seconds into the track, at most 64 (default 30)",
     .maximum = 86400,
     .most = 64},
    {.name = "preroll",
     .kind = OptionKind::number,
     .value = "S",
     .fallback = "8",
     .help = "seconds simulated before each time (default 8)",
     .maximum = 3600},
    {.name = "every",
     .kind = OptionKind::number,
     .value = "S",
     .fallback = "0.25",
     .help = "seconds between strip frames (default 0.25)",
     .maximum = 3600,
     .above = true},
    {.name = "n",
     .kind = OptionKind::whole,
     .value = "N",
     .fallback = "12",
     .help = "frames per strip (default 12)",
     .minimum = 1,
     .maximum = 10000},
    ORL_SIZE_OPTIONS("1920", "1080", "1"),
    {.name = "out",
     .kind = OptionKind::path,
     .value = "PATH",
     .help =
         "stills: folder (default out/c/stills);\nsheet, strip: the sheet (default out/c/MODE.png), cells beside it"},
    {.name = "track",
     .kind = OptionKind::path,
     .value = "NAME",
     .fallback = "escape",
     .help = "a track in tracks/ (default escape), or an audio file's path"},
    {.name = "to",
     .kind = OptionKind::scenes,
     .value = "KEY",
     .help = "strips: switch to this scene after the first frame"},
    {.name = "swipe", .kind = OptionKind::flag},
    {.name = "hold", .kind = OptionKind::flag, .help = "strips: the pointer swipes across, pressed with --hold"},
    ORL_LOOK_OPTIONS,
    {.name = "flashes",
     .kind = OptionKind::number,
     .value = "V",
     .fallback = "1",
     .help = "the visitor's flashes setting, 0 to 1 (default 1)",
     .maximum = 1},
    {.name = "as-window",
     .kind = OptionKind::flag,
     .help = "look as the window does: the look cycle, the visitor's\nflashes setting and the boxes, unless a look or "
             "--flashes\nis given"},
    {.name = "sprites",
     .kind = OptionKind::choice,
     .value = "PATH",
     .fallback = "auto",
     .help = "quads, splat or auto (default: splat on a CPU device)",
     .choices = "quads|splat|auto"},
    {.name = "scale",
     .kind = OptionKind::number,
     .value = "S",
     .fallback = "1",
     .help = "draw at this share of the size and enlarge, as a slow\ndevice's window does (0.1 to 1, default 1)",
     .minimum = 0.1,
     .maximum = 1},
    {.name = "budget",
     .kind = OptionKind::number,
     .value = "B",
     .fallback = "1",
     .help =
         "simulate and draw this share of each scene's particles,\nlight and size compensated (0.05 to 1, default 1)",
     .minimum = 0.05,
     .maximum = 1},
};

// The key function and count tie scene names to the indices that options_scenes returns and
// canvas_capture takes.
const CommandRules RENDER_COMMAND = {
    .name = "render",
    .head =
        "Usage: orrelin render [stills|sheet|strip] [OPTIONS]\n"
        "       orrelin render video [OPTIONS]   (see orrelin render video --help)\n"
        "\n"
        "Renders scenes at fixed times of a track, without a window or sound device,\n"
        "into PNG stills, a contact sheet of stills, or strips of consecutive frames.\n",
    .options = RENDER_OPTIONS,
    .modes = "stills|sheet|strip|video",
    .words = 0,
    .tail =
        "Relative output paths are under the development tree (ORL_ROOT), or the\n"
        "working directory for an installed copy.\n",
    .key = canvas_scene_key,
    .key_count = SCENE_COUNT,
};

// --sprites: which path draws the particles; "both" (the bench's) builds
// the splat, and each scene is then timed either way.
SpritePath sprites_chosen(const Options* options) {
    // "both" is caught before sprite_path_parse, as it names no single path. Without any text the
    // answer stays SPRITES_AUTO.
    const char* text = options_text(options, "sprites");
    SpritePath path = SPRITES_AUTO;
    if (text && strcmp(text, "both") == 0) return SPRITES_SPLAT;
    if (text) sprite_path_parse(text, &path);
    return path;
}

// The box filter of the contact sheet: output pixel (x, y) averages the
// source pixels of its share of the frame, whatever the aspect ratio.
void reduce_cell(const uint8_t* image, int W, int H, uint8_t* cell) {
    // Each cell row covers source rows y0 up to but not including y1. At 1080 rows, cell row 1
    // averages rows 3 to 5, and with 1920 columns each cell pixel is the mean of 9 source pixels.
    for (int y = 0; y < SHEET_CELL_HEIGHT; y++) {
        int y0 = (int)((int64_t)y * H / SHEET_CELL_HEIGHT);
        // At least one row is taken, so a frame smaller than the cell is enlarged by repetition:
        // at 180 rows, cell rows 0 and 1 both read source row 0.
        int y1 = std::max(y0 + 1, (int)((int64_t)(y + 1) * H / SHEET_CELL_HEIGHT));
        for (int x = 0; x < SHEET_CELL_WIDTH; x++) {
            int x0 = (int)((int64_t)x * W / SHEET_CELL_WIDTH);
            int x1 = std::max(x0 + 1, (int)((int64_t)(x + 1) * W / SHEET_CELL_WIDTH));
            uint64_t r = 0, g = 0, b = 0, n = 0;
            // The bounds on H and W matter only for a side of zero: nothing is summed then, and
            // the test of n below avoids a division by zero and gives black.
            for (int sy = y0; sy < y1 && sy < H; sy++)
                for (int sx = x0; sx < x1 && sx < W; sx++) {
                    const uint8_t* p = image + ((size_t)sy * W + sx) * 4;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    n++;
                }
            uint8_t* out = cell + ((size_t)y * SHEET_CELL_WIDTH + x) * 4;
            out[0] = n ? (uint8_t)(r / n) : 0;
            out[1] = n ? (uint8_t)(g / n) : 0;
            out[2] = n ? (uint8_t)(b / n) : 0;
            // The cell is opaque whatever alpha the frame had.
            out[3] = 255;
        }
    }
}

}  // namespace

// At full quality the canvas is left as canvas_init set it up. The canvas must exist already, so
// this comes after the session is opened.
void capture_apply_quality(const CaptureQuality& quality, Canvas* canvas) {
    if (quality.scale < 1 || quality.budget < 1) canvas_set_quality(canvas, quality.scale, quality.budget);
}

// The options give the size in logical units, and the ratio turns it into pixels, rounded down:
// 1366 x 768 at 1.25 is 1707.5 x 960 and becomes 1707 x 960.
void capture_pixel_size(const Options* options, int* width, int* height, double* ratio) {
    *ratio = options_value(options, "ratio");
    double pixel_width = std::floor(options_value(options, "width") * *ratio);
    double pixel_height = std::floor(options_value(options, "height") * *ratio);
    // Checked while still floating point, since converting a value too large for an int is
    // undefined.
    if (pixel_width < 1 || pixel_height < 1 || pixel_width > 16384 || pixel_height > 16384)
        options_fail(options->command->name, "frames of %g x %g pixels can't be rendered: each side must be 1 to 16384",
                     pixel_width, pixel_height);
    *width = (int)pixel_width;
    *height = (int)pixel_height;
}

// Parses by the render command's rules but reports through a bool and the caller's message buffer,
// where render_main gets an exit status from options_read.
bool capture_options(int argc, char** argv, Options* out, char* message, size_t size) {
    return options_parse(&RENDER_COMMAND, argc, argv, 0, out, message, size);
}

void capture_quality(const Options* options, Canvas* canvas) {
    capture_apply_quality({options_value(options, "scale"), options_value(options, "budget")}, canvas);
}

// One step of the simulated clock. Time moves first, so the spectrum is read at the end of the
// step: from 30 s with dt 0.25 it is the sound at 30.25 s. The analysis then takes those decibels
// with the same dt, so the two calls can't be swapped.
void capture_source_update(void* context, double dt) {
    CaptureSource* source = (CaptureSource*)context;
    source->time += dt;
    analyser_read_at(&source->analyser, source->track.mono, source->track.frames, source->track.rate, source->time,
                     source->decibels);
    analysis_update(&source->analysis, source->decibels, ANALYSIS_BINS, dt);
}

// The analysis starts afresh, so what it gathered at an earlier time or for another scene doesn't
// leak into the next capture. Rate and size must match those capture_session_open uses; the
// analyser itself isn't touched.
void capture_source_seek(void* context, double seconds) {
    CaptureSource* source = (CaptureSource*)context;
    analysis_init(&source->analysis, source->track.rate, 4096);
    source->time = seconds;
}

// Both functions cast their context to CaptureSource, so this drive suits only a canvas whose
// source was built as in capture_session_open.
const SourceDrive CAPTURE_DRIVE = {capture_source_seek, capture_source_update};

// "out/c/sheet.png" makes "out/c". A bare file name belongs to the working directory and "/x.png"
// to the root, so neither needs a folder made.
void capture_make_parent(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path) return;
    char directory[PATH_CAPACITY];
    snprintf(directory, sizeof directory, "%.*s", (int)(slash - path), path);
    ensure_directory(directory);
}

// The device has to be up before timing_init and before anything in capture_session_open creates
// GPU objects. The empty NativeWindow stands for having no window.
void capture_session_start(CaptureRun* run, const Options* options, int width, int height, double ratio) {
    NativeWindow none = {};
    if (!gpu_init(&none, timing_wanted())) fatal("No WebGPU device.");
    timing_init();
    capture_session_open(run, options, width, height, ratio);
}

// Needs a working device, and run->as_window already set, as it decides the look and the flashes.
// The canvas is given a pointer into the run, so the run must not move or be freed before
// capture_session_end.
void capture_session_open(CaptureRun* run, const Options* options, int width, int height, double ratio) {
    // The run arrives freshly constructed.
    const char* name = options_text(options, "track");
    char path[PATH_CAPACITY], title[256], message[512] = "";
    capture_track(name, path, sizeof path, title, sizeof title);
    if (!track_load(&run->source.track, path, 48000, true, message, sizeof message))
        fatal("Couldn't load track '%s': %s", name, message);
    // The rate is the one the track was just loaded at, and both calls take the same size, which
    // capture_source_seek repeats.
    analyser_init(&run->source.analyser, 4096);
    analysis_init(&run->source.analysis, 48000, 4096);

    run->width = width;
    run->height = height;
    run->ratio = ratio;
    gpu_resize(width, height);

    // The run owns the texture and its view; gpu only borrows the pointers, which is why
    // capture_session_end clears them there before releasing the objects here.
    run->texture = gpu_output_texture(width, height, "capture");
    run->view = wgpuTextureCreateView(run->texture, nullptr);
    gpu.texture = run->texture;
    gpu.view = run->view;

    // The order is fixed: the context first, then the callbacks for analysis, playing, track and
    // position.
    Source source = {&run->source, source_analysis, source_is_playing, source_track, source_position};
    run->canvas = canvas_alloc();
    canvas_init(run->canvas, &source, true, 1.0, sprites_chosen(options));
    // As the window, a capture cycles through the looks unless one is asked
    // for; otherwise it keeps to the plain one.
    bool window = run->as_window;
    // The first flag found wins, so --ink with --plain gives ink. Asking for --invert counts as
    // choosing a look: with --as-window it gives the plain look inverted instead of the cycle.
    int mode = options_flag(options, "ink")                 ? MODE_INK
               : options_flag(options, "flicker")           ? MODE_FLICKER
               : options_flag(options, "ascii")             ? MODE_ASCII
               : options_flag(options, "plain")             ? MODE_PLAIN
               : window && !options_flag(options, "invert") ? MODE_FLICKER
                                                            : MODE_PLAIN;
    canvas_set_look(run->canvas, mode, options_flag(options, "invert"));
    // A visitor's flashes setting (0 to 1) instead of the reproducible 1:
    // as asked, or as the window, the one in the visitor's file.
    bool visitors = window && !options_given(options, "flashes");
    canvas_set_capture_flashes(run->canvas, visitors ? visitor_flashes() : options_value(options, "flashes"));
    overlay_init(&run->overlay, gpu.format);

    // Comes last because the interface is initialised with the finished canvas.
    if (options_flag(options, "interface"))
        capture_interface_start(run, title, options_flag(options, "idle"), options_flag(options, "tuning"));
}

// Poses the interface over a made-up playing state, since no player stands behind a capture. Needs
// the run's canvas to be initialised.
void capture_interface_start(CaptureRun* run, const char* title, bool idle, bool tuning) {
    run->show_interface = true;
    run->playing = {};
    run->playing.has_track = true;
    run->playing.playing = true;
    snprintf(run->playing.title, sizeof run->playing.title, "%s", title);
    // A repeated call reuses the allocation but initialises it again.
    if (!run->interface) run->interface = interface_alloc();
    interface_init(run->interface, run->canvas, nullptr, nullptr);
    // As if it had been running a while: faded in, and with --idle
    // untouched long enough to have faded out again.
    interface_pose(run->interface, idle, tuning);
}

// Takes the session apart from its users down to what they use: the interface refers to the
// canvas, so it goes first, and the device goes last because the texture, view and timing need it.
// The run itself stays the caller's to delete.
void capture_session_end(CaptureRun* run) {
    overlay_destroy(&run->overlay);
    // Null unless the interface was started.
    if (run->interface) {
        interface_destroy(run->interface);
        interface_free(run->interface);
        run->interface = nullptr;
    }
    canvas_destroy(run->canvas);
    canvas_free(run->canvas);
    run->canvas = nullptr;
    gpu.view = nullptr;
    gpu.texture = nullptr;
    wgpuTextureViewRelease(run->view);
    wgpuTextureDestroy(run->texture);
    wgpuTextureRelease(run->texture);
    analyser_destroy(&run->source.analyser);
    track_destroy(&run->source.track);
    timing_destroy();
    gpu_destroy();
}

// "escape" becomes the resource "tracks/escape.mp3" with the title "escape", while
// "music/song.flac" is used as it stands and titled "song". File paths aren't moved under the
// development root as output paths are.
void capture_track(const char* name, char* path, size_t size, char* title, size_t title_size) {
    // A name with a folder or an audio extension is a file; anything else is
    // one of the shipped tracks.
    bool file = strchr(name, '/') || path_is_audio(name);
#ifdef _WIN32
    // Backslashes separate folders only on Windows; elsewhere they can be part of a name.
    file = file || strchr(name, '\\');
#endif
    if (file) {
        snprintf(path, size, "%s", name);
        char base[PATH_CAPACITY];
        path_file_name(base, sizeof base, name);
        // Only the last extension is cut, so "a.b.mp3" is titled "a.b". A name whose only dot
        // comes first is kept whole, or the title would be empty.
        const char* dot = strrchr(base, '.');
        snprintf(title, title_size, "%.*s", dot && dot != base ? (int)(dot - base) : (int)strlen(base), base);
        return;
    }
    char relative[512];
    snprintf(relative, sizeof relative, "tracks/%s.mp3", name);
    resource_path(path, size, relative);
    snprintf(title, title_size, "%s", name);
}

// Draws on top of the frame already in the run's view, so it belongs after the canvas has drawn
// and before the read-back. With no interface and no boxes to show, nothing is submitted.
void capture_overlay(CaptureRun* run, double delta) {
    const Boxes* boxes = canvas_boxes(run->canvas);
    if (run->show_interface || (canvas_chosen(run->canvas)->boxes_enabled && boxes->count > 0)) {
        // The overlay is laid out in logical units: a frame 3840 pixels wide at ratio 2 is 1920
        // units wide.
        double width = run->width / run->ratio, height = run->height / run->ratio;
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        overlay_begin(&run->overlay, width, height, run->ratio);
        decorations_draw_boxes(boxes, &run->overlay, width, height, run->ratio);
        // Boxes come first so that the interface lies over them, and it is updated before it is
        // drawn so that it shows this frame's state.
        if (run->show_interface) {
            interface_update(run->interface, delta, &run->playing);
            interface_draw(run->interface, &run->overlay);
        }
        overlay_end(&run->overlay, encoder, run->view);
        gpu_submit(encoder);
    }
}

// Finishes the frame in the run's texture and writes it out. Call it once per drawn frame, as each
// call draws the overlay onto the texture again. The flash count sees what the file shows: the
// full-size frame, overlay included.
void capture_save(CaptureRun* run, ImageList* list, const char* path, bool keep, FlashTracker* flashes) {
    capture_overlay(run, 1.0);
    uint8_t* pixels = gpu_read_texture(run->texture, run->width, run->height);
    if (!pixels) fatal("Couldn't read the frame back.");
    // Puts the device's channel order into RGBA, which the flash tracker, the PNG writer and the
    // cell all receive.
    gpu_pixels_to_rgba(pixels, (size_t)run->width * (size_t)run->height, gpu.format);
    if (flashes) flashes_add(flashes, pixels);
    capture_make_parent(path);
    write_png(path, run->width, run->height, pixels);
    // A sheet needs only each frame's cell, so only the cell is kept.
    if (keep && list->count < IMAGE_LIST_CAPACITY) {
        // The list takes ownership of the cell, and render_main frees it at the end.
        uint8_t* cell = (uint8_t*)malloc((size_t)SHEET_CELL_WIDTH * SHEET_CELL_HEIGHT * 4);
        if (!cell) fatal("Out of memory for the contact sheet.");
        reduce_cell(pixels, run->width, run->height, cell);
        list->images[list->count++] = cell;
    }
    free(pixels);
}

// Lays the cells out row by row in list order; the caller frees the result. Columns must be at
// least 1. Five cells in 4 columns give (5 + 3) / 4 = 2 rows, the unused places staying zero, and
// two cells give a sheet only 1280 pixels wide.
uint8_t* contact_sheet(const ImageList* list, int columns, int* width, int* height) {
    int cells = list->count;
    int used = cells < columns ? cells : columns;
    int rows = (cells + columns - 1) / columns;
    *width = used * SHEET_CELL_WIDTH;
    *height = rows * SHEET_CELL_HEIGHT;
    // The extra 4 bytes keep the request above zero for an empty list, when calloc could otherwise
    // return null and look like a failure.
    uint8_t* sheet = (uint8_t*)calloc((size_t)*width * (size_t)*height * 4 + 4, 1);
    if (!sheet) fatal("Out of memory for the contact sheet.");
    size_t row = (size_t)SHEET_CELL_WIDTH * 4;
    for (int k = 0; k < cells; k++) {
        // With 4 columns, cell 5 lands at x 640, y 360.
        int ox = (k % columns) * SHEET_CELL_WIDTH, oy = (k / columns) * SHEET_CELL_HEIGHT;
        for (int y = 0; y < SHEET_CELL_HEIGHT; y++)
            memcpy(sheet + ((size_t)(oy + y) * *width + ox) * 4, list->images[k] + row * (size_t)y, row);
    }
    return sheet;
}

int render_main(int argc, char** argv) {
    Options options;
    // A status of zero or more means the command ends here with that exit code; a negative one
    // means carry on.
    if (int status = options_read(&RENDER_COMMAND, argc, argv, 1, &options); status >= 0) return status;
    const char* mode = options.mode ? options.mode : "stills";
    bool stills = strcmp(mode, "stills") == 0, sheet = strcmp(mode, "sheet") == 0, strip = strcmp(mode, "strip") == 0;

    double times[64];
    int time_count = options_times(&options, "t", times, 64);
    double preroll = options_value(&options, "preroll");
    CaptureQuality quality = {options_value(&options, "scale"), options_value(&options, "budget")};
    double every = options_value(&options, "every");
    int frames = (int)options_value(&options, "n");
    int width = 0, height = 0;
    double ratio = 1;
    capture_pixel_size(&options, &width, &height, &ratio);
    int scenes[32];
    int scene_count = options_scenes(&options, "scenes", scenes, 32);
    // Stays -1 when no switch is asked for, which the strip loop tests.
    int to_scene = -1;
    if (options_given(&options, "to")) options_scenes(&options, "to", &to_scene, 1);
    // A sheet or strip keeps each frame's cell in memory: more than it holds
    // is refused before any work, rather than a sheet cut short.
    long long cells = (long long)scene_count * (strip ? frames : time_count);
    if (!stills && cells > IMAGE_LIST_CAPACITY)
        options_fail(options.command->name,
                     "a %s holds at most %d cells, and %lld are asked for (%d scenes x %d %s): render stills, or "
                     "fewer",
                     mode, IMAGE_LIST_CAPACITY, cells, scene_count, strip ? frames : time_count,
                     strip ? "frames" : "times");

    // The mode names the default sheet, such as "out/c/strip.png".
    char out_default[64];
    snprintf(out_default, sizeof out_default, stills ? "out/c/stills" : "out/c/%s.png", mode);
    const char* out = options_given(&options, "out") ? options_text(&options, "out") : out_default;
    // Stills go into the folder named; the cells of a sheet or strip go into
    // "sheet-cells" beside the sheet.
    char sheet_path[PATH_CAPACITY];
    output_path(sheet_path, sizeof sheet_path, out);
    char directory[PATH_CAPACITY + 16];
    // The folder as the user typed it, for the printed lines; files are written through the
    // resolved one.
    char directory_text[PATH_CAPACITY + 16];
    if (stills) {
        snprintf(directory, sizeof directory, "%s", sheet_path);
        snprintf(directory_text, sizeof directory_text, "%s", out);
    } else {
        // "out/c/sheet.png" puts the cells in "out/c/sheet-cells"; without a slash they go to
        // "./sheet-cells".
        const char* slash = strrchr(sheet_path, '/');
        const char* typed = strrchr(out, '/');
        snprintf(directory, sizeof directory, "%.*s/sheet-cells", slash ? (int)(slash - sheet_path) : 1,
                 slash ? sheet_path : ".");
        snprintf(directory_text, sizeof directory_text, "%.*s%ssheet-cells", typed ? (int)(typed - out) : 0, out,
                 typed ? "/" : "");
    }
    ensure_directory(directory);
    interrupt_install();

    CaptureRun* run = new CaptureRun{};
    // Must come before the session starts, since opening it reads this flag.
    run->as_window = options_flag(&options, "as-window");
    capture_session_start(run, &options, width, height, ratio);
    // A time past the track's end would render silence: refused, as the
    // video mode refuses such a range.
    double duration = (double)run->source.track.frames / run->source.track.rate;
    // With the defaults a strip ends at 30 + 0.25 x 11 = 32.75 s. The small tolerance keeps
    // rounding from refusing a time exactly at the end. The track's length is known only once it
    // is loaded, so a refusal has to close the session too.
    for (int k = 0; k < (strip ? 1 : time_count); k++) {  // a strip starts at the first time only
        double last = times[k] + (strip ? every * (frames - 1) : 0);
        if (last > duration + 1e-6) {
            fprintf(stderr, "%g seconds is past the end of the track '%s', which lasts %.2f seconds.\n", last,
                    options_text(&options, "track"), duration);
            capture_session_end(run);
            delete run;
            return 1;
        }
    }
    capture_apply_quality(quality, run->canvas);
    ImageList* list = new ImageList{};
    char path[PATH_CAPACITY + 128];

    // SIGINT and SIGTERM end the run between frames: every file written so
    // far is whole, and the run is torn down as usual.
    for (int s = 0; s < scene_count && !interrupt_signal(); s++) {
        int index = scenes[s];
        const char* key = canvas_scene_key(index);
        if (!strip) {
            for (int k = 0; k < time_count && !interrupt_signal(); k++) {
                double started = now();
                canvas_capture(run->canvas, index, times[k], preroll, &CAPTURE_DRIVE, run->view);
                // A signal during the capture may have cut it short, so this frame isn't saved.
                if (interrupt_signal()) break;
                char file[64];
                // Padded with zeros so that names sort by time: 30 s gives "0030.00".
                snprintf(file, sizeof file, "%s-%07.2f.png", key, times[k]);
                snprintf(path, sizeof path, "%s/%s", directory, file);
                capture_save(run, list, path, !stills);
                printf("%s @ %gs → %s/%s (%d ms)\n", key, times[k], directory_text, file,
                       (int)((now() - started) * 1000));
                fflush(stdout);
            }
            continue;
        }
        // Draws the strip's first frame, so the loop saves frame 0 as it is and steps by "every"
        // only from frame 1.
        canvas_capture(run->canvas, index, times[0], preroll, &CAPTURE_DRIVE, run->view);
        FlashTracker flashes;
        // A new tracker for each scene, told the strip's own frame rate: 0.25 s between frames is
        // 4 a second.
        flashes_init(&flashes, width, height, 1 / every);
        bool swipe = options_flag(&options, "swipe"), hold = options_flag(&options, "hold");
        for (int j = 0; j < frames && !interrupt_signal(); j++) {
            if (j >= 1) {
                // Switching on the step to frame 1 leaves frame 0 showing the scene before the
                // change.
                if (j == 1 && to_scene >= 0) canvas_select(run->canvas, to_scene);
                PointerPath swipe_path = {};
                // The pointer crosses from -0.8 to 0.8 over the steps, each starting where the
                // last ended. With 12 frames there are 11 steps of about 0.145.
                double span = frames > 1 ? 1.6 / (frames - 1) : 0;
                swipe_path.from[0] = -0.8 + (j - 1) * span;
                swipe_path.to[0] = -0.8 + j * span;
                swipe_path.from[1] = swipe_path.to[1] = 0.1;
                swipe_path.pressed = hold;
                // Without --swipe no pointer is passed, so --hold alone changes nothing.
                canvas_continue(run->canvas, every, swipe ? &swipe_path : nullptr, &CAPTURE_DRIVE, run->view);
                if (interrupt_signal()) break;
            }
            snprintf(path, sizeof path, "%s/%s-strip-%03d.png", directory, key, j);
            capture_save(run, list, path, true, &flashes);
        }
        // Skipped after an interruption, when the frame count printed here would be untrue.
        if (!interrupt_signal()) {
            printf("%s: %d frames from %gs, every %gs\n", key, frames, times[0], every);
            printf("%s: at most %d flashes in any one second (%d general, %d red; limit %d)\n", key,
                   flashes.highest.most(), flashes.highest.general, flashes.highest.red, FLASH_LIMIT);
        }
        flashes_destroy(&flashes);
        fflush(stdout);
    }

    if (!stills && !interrupt_signal()) {
        // Frames were kept scene by scene, so a sheet with one column per time has one row per
        // scene. A strip wraps every 4 frames without a break between scenes: with 10 frames each,
        // the second scene starts in the third column of the third row.
        int columns = sheet ? time_count : 4;
        int sheet_width = 0, sheet_height = 0;
        uint8_t* pixels = contact_sheet(list, columns, &sheet_width, &sheet_height);
        capture_make_parent(sheet_path);
        if (sheet_width > 0 && sheet_height > 0) write_png(sheet_path, sheet_width, sheet_height, pixels);
        free(pixels);
        printf("%s → %s\n", mode, out);
    }
    // Reached after an interruption too, so the kept cells and the session are released either
    // way.
    for (int i = 0; i < list->count; i++) free(list->images[i]);
    delete list;
    capture_session_end(run);
    delete run;
    if (int signal = interrupt_signal()) {
        fprintf(stderr, "Interrupted: the render stopped early.\n");
        // The shell's convention for a run ended by a signal: SIGINT, 2, gives 130.
        return 128 + signal;
    }
    return 0;
}
