/*
 * Renders scenes without a window or sound device into an offscreen texture, then either saves the
 * frames as PNG files and contact sheets or times them in batches. Both commands check their
 * options first, then session_start builds a CaptureRun holding the GPU output, track, analyser,
 * canvas and overlay, and session_end takes it down. The music is a clock: the source callbacks
 * advance a position by the given step and analyse the decoded samples there, so nothing depends
 * on real time. Rendered frames pass through save, which adds the overlay, reads the texture back
 * and keeps a small cell for contact_sheet. Loops poll interrupt_signal and leave early, so the
 * teardown still runs.
 */
#include "app/capture.h"

#include "app/flashes.h"
#include "app/floor.h"
#include "app/options.h"
#include "app/settings.h"
#include "app/util.h"
#include "app/video.h"
#include "gpu/gpu.h"
#include "gpu/timing.h"
#include "scene/particle_system.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each frame is reduced to this one cell size, so the sheet is a plain grid. A frame that isn't
// 16:9 is stretched to fit rather than cropped or padded.
constexpr int SHEET_CELL_WIDTH = 640;
constexpr int SHEET_CELL_HEIGHT = 360;

// Order doesn't matter and a missing switch is simply false. The leading "--" is tested separately
// so that callers pass the bare name, as the option tables do.
bool flag(int argc, char** argv, const char* name) {
    for (int i = 0; i < argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && strcmp(argv[i] + 2, name) == 0) return true;
    return false;
}

// The first occurrence wins: "--n 4 --n 8" gives "4". The result points into argv or is the
// fallback itself, so it is not to be freed.
const char* option(int argc, char** argv, const char* name, const char* fallback) {
    // Stopping one word short keeps argv[i + 1] a real word; a name in the last place has no value
    // and yields the fallback.
    for (int i = 0; i < argc - 1; i++)
        if (strncmp(argv[i], "--", 2) == 0 && strcmp(argv[i] + 2, name) == 0) return argv[i + 1];
    return fallback;
}

// These callbacks give the canvas its view of the music. The context is the CaptureSource inside
// the run, and the pointers they return lead into it, so the run must keep its address until
// session_end.
const Analysis* source_analysis(void* context) { return &((CaptureSource*)context)->analysis; }
// The capture clock has no pause, so the canvas is told that music is playing at all times.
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

void ensure_directory(const char* path) {
    make_directories(path);
    // The folder itself is tested instead of the result of making it, so one that already exists
    // counts as success and a plain file in its place does not.
    if (!is_directory(path)) fatal("Couldn't create the output folder '%s'.", path);
}

// Expects tightly packed RGBA: four channels and a row stride of width * 4 bytes, with no padding
// between rows.
void write_png(const char* path, int width, int height, const uint8_t* pixels) {
    if (!stbi_write_png(path, width, height, 4, pixels, width * 4)) fatal("Couldn't write '%s'.", path);
}

// The render command's options; anything else on its command line is a
// mistake.
constexpr OptionSpec RENDER_OPTIONS[] = {
    {"t", true},          {"preroll", true},  {"every", true}, {"n", true},       {"width", true},
    {"height", true},     {"ratio", true},    {"scenes", true}, {"out", true},    {"track", true},
    {"to", true},         {"hold", false},    {"swipe", false}, {"ink", false},   {"flicker", false},
    {"ascii", false},     {"invert", false},  {"interface", false}, {"idle", false}, {"tuning", false},
    {"flashes", true},    {"help", false},    {"sprites", true}, {"scale", true},  {"budget", true},
};

// The defaults named here are repeated as literals where render_main and session_start read the
// options, so a changed default has to be changed in both places.
constexpr const char* RENDER_USAGE =
    "Usage: orrelin render [stills|sheet|strip] [OPTIONS]\n"
    "       orrelin render video [OPTIONS]   (see orrelin render video --help)\n"
    "\n"
    "Renders scenes at fixed times of a track, without a window or sound device,\n"
    "into PNG stills, a contact sheet of stills, or strips of consecutive frames.\n"
    "\n"
    "  --t T[,T...]       seconds into the track, at most 64 (default 30)\n"
    "  --preroll S        seconds simulated before each time (default 8)\n"
    "  --every S          seconds between strip frames (default 0.25)\n"
    "  --n N              frames per strip (default 12)\n"
    "  --width W          logical width (default 1920)\n"
    "  --height H         logical height (default 1080)\n"
    "  --ratio R          pixels per logical unit (default 1)\n"
    "  --scenes K[,K...]  scene keys, or all (default)\n"
    "  --out PATH         stills: folder (default out/c/stills);\n"
    "                     sheet, strip: the sheet (default out/c/MODE.png), cells beside it\n"
    "  --track NAME       a track in tracks/ (default escape), or an audio file's path\n"
    "  --to KEY           strips: switch to this scene after the first frame\n"
    "  --swipe, --hold    strips: the pointer swipes across, pressed with --hold\n"
    "  --ink, --flicker, --ascii, --invert    the finishing look\n"
    "  --flashes V        the visitor's flashes setting, 0 to 1 (default 1)\n"
    "  --interface [--idle] [--tuning]        draw the on-screen interface\n"
    "  --sprites PATH     quads, splat or auto (default: splat on a CPU device)\n"
    "  --scale S          draw at this share of the size and enlarge, as a slow\n"
    "                     device's window does (0.1 to 1, default 1)\n"
    "  --budget B         simulate and draw this share of each scene's particles,\n"
    "                     light and size compensated (0.05 to 1, default 1)\n"
    "\n"
    "Relative output paths are under the development tree (ORL_ROOT), or the\n"
    "working directory for an installed copy.\n";

// The bench command's options.
constexpr OptionSpec BENCH_OPTIONS[] = {
    {"t", true},      {"frames", true},  {"runs", true},      {"ratio", true}, {"width", true},
    {"height", true}, {"scenes", true},  {"track", true},     {"csv", true},   {"ink", false},
    {"flicker", false}, {"ascii", false}, {"invert", false},  {"interface", false}, {"idle", false},
    {"tuning", false}, {"help", false}, {"sprites", true}, {"scale", true}, {"budget", true},
};

// As with the render text, the defaults are literals again in bench_main. The value "both" for
// --sprites is handled there before sprites_option, which knows only the three paths.
constexpr const char* BENCH_USAGE =
    "Usage: orrelin bench [OPTIONS]\n"
    "\n"
    "Times the scenes headless at a fixed point of a track: batches of frames with\n"
    "and without the post-processing chain, the best batch of several. Prints one\n"
    "row per scene, in milliseconds per frame:\n"
    "  total  a full frame: simulate, draw, post-process, composite\n"
    "  scene  the scene alone, drawn into its target\n"
    "  post   total - scene, the post-processing chain (may be slightly negative)\n"
    "  cpu    the main thread's recording and submitting of a full frame\n"
    "Then the floor: for each scene's particle count, at the scene target size,\n"
    "one trivial compute pass and flat instanced quads, timed the same way, and\n"
    "the scene's total as a ratio to it.\n"
    "\n"
    "  --t T              seconds into the track (default 35)\n"
    "  --frames N         frames per timed batch (default 60)\n"
    "  --runs N           batches per measurement, the best counts (default 25)\n"
    "  --width W          logical width (default 1512)\n"
    "  --height H         logical height (default 945)\n"
    "  --ratio R          pixels per logical unit (default 2)\n"
    "  --scenes K[,K...]  scene keys, or all (default)\n"
    "  --track NAME       a track in tracks/ (default driftline)\n"
    "  --csv FILE         also write the rows as comma-separated values\n"
    "  --ink, --flicker, --ascii, --invert    the finishing look\n"
    "  --interface [--idle] [--tuning]        as for render\n"
    "  --sprites PATH     quads, splat or auto, as for render; both: each scene\n"
    "                     with quads, then splatted (rows KEY/quads, KEY/splat)\n"
    "  --scale S, --budget B                  as for render\n";

// --sprites: which path draws the particles, chosen before the GPU starts.
void sprites_option(const char* command, int argc, char** argv) {
    const char* text = option(argc, argv, "sprites", "auto");
    SpritePath path = SPRITES_AUTO;
    if (!sprite_path_parse(text, &path)) options_fail(command, "--sprites must be quads, splat or auto, not '%s'", text);
    sprite_path_choose(path);
}

// The fallback is text and takes the same path as a typed value, so a default outside the range
// would be refused too. Callers use the result unchecked and rely on options_fail not returning.
double number_option(const char* command, int argc, char** argv, const char* name, const char* fallback,
                     double minimum, double maximum) {
    const char* text = option(argc, argv, name, fallback);
    double value = 0;
    if (!options_number(text, minimum, maximum, &value))
        options_fail(command, "--%s must be a number from %g to %g, not '%s'", name, minimum, maximum, text);
    return value;
}

// --scale and --budget: the reduced quality a slow device's window settles
// at, applied to every frame of the run.
struct Quality {
    // Shares of full quality, where 1 means no reduction; quality_options holds scale to 0.1 to 1
    // and budget to 0.05 to 1.
    double scale, budget;
};

Quality quality_options(const char* command, int argc, char** argv) {
    return {number_option(command, argc, argv, "scale", "1", 0.1, 1),
            number_option(command, argc, argv, "budget", "1", 0.05, 1)};
}

void quality_apply(const Quality& quality, Canvas* canvas) {
    // At full quality the canvas stays exactly as canvas_init left it. The canvas must exist by
    // now, so this comes after session_start.
    if (quality.scale < 1 || quality.budget < 1) canvas_set_quality(canvas, quality.scale, quality.budget);
}

double positive_option(const char* command, int argc, char** argv, const char* name, const char* fallback,
                       double maximum) {
    double value = number_option(command, argc, argv, name, fallback, 0, maximum);
    // The range check lets 0 through, as its lower bound is 0, so it is refused here. Callers need
    // that: a zero width has no pixels, and render_main divides by the strip interval.
    if (!(value > 0))
        options_fail(command, "--%s must be above 0, not '%s'", name, option(argc, argv, name, fallback));
    return value;
}

// A whole number from 1 to maximum.
int count_option(const char* command, int argc, char** argv, const char* name, const char* fallback, int maximum) {
    const char* text = option(argc, argv, name, fallback);
    double value = 0;
    // Parsing without bounds lets a single message cover every mistake: 2.5 fails the floor test,
    // 0 the lower bound and infinity the upper one. The range is settled before the cast to int,
    // which would be undefined for a value too large.
    if (!options_number(text, -INFINITY, INFINITY, &value) || value != std::floor(value) || value < 1 ||
        value > maximum)
        options_fail(command, "--%s must be a whole number from 1 to %d, not '%s'", name, maximum, text);
    return (int)value;
}

// Pixel sizes of a logical size at a ratio, each side 1 to 16384.
void pixel_size(const char* command, int argc, char** argv, const char* width_default, const char* height_default,
                const char* ratio_default, int* width, int* height, double* ratio) {
    // The limits on the single values don't bound the product: 16384 at a ratio of 16 would be
    // 262144 pixels, hence the second check after multiplying.
    double logicalWidth = positive_option(command, argc, argv, "width", width_default, 16384);
    double logicalHeight = positive_option(command, argc, argv, "height", height_default, 16384);
    *ratio = positive_option(command, argc, argv, "ratio", ratio_default, 16);
    // Fractions of a pixel are dropped before the check, so 100.5 at a ratio of 1.5 is 150 pixels,
    // and 0.5 at a ratio of 1 becomes 0 and is refused. The bench defaults, 1512 x 945 at 2, give
    // 3024 x 1890.
    double pixelWidth = std::floor(logicalWidth * *ratio), pixelHeight = std::floor(logicalHeight * *ratio);
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > 16384 || pixelHeight > 16384)
        options_fail(command, "frames of %g x %g pixels can't be rendered: each side must be 1 to 16384", pixelWidth,
                     pixelHeight);
    *width = (int)pixelWidth;
    *height = (int)pixelHeight;
}

// "10,30" into times; each a number of seconds from 0 to a day, at most 64.
int time_list(const char* text, double times[64]) {
    int count = 0;
    for (const char* t = text;;) {
        const char* comma = strchr(t, ',');
        // Each time is copied out so that the number parser sees a terminated string instead of
        // the rest of the list. Words of 64 characters or more don't fit and are refused by the
        // same message.
        char token[64];
        size_t length = comma ? (size_t)(comma - t) : strlen(t);
        // Tested before the parser writes to times[count], so a 65th entry ends the command
        // instead of writing past the array.
        if (count == 64) options_fail("render", "--t takes at most 64 times");
        if (length >= sizeof token || (snprintf(token, sizeof token, "%.*s", (int)length, t),
                                       !options_number(token, 0, 86400, &times[count])))
            options_fail("render", "--t must be seconds from 0 to 86400, not '%.*s'", (int)length, t);
        count++;
        if (!comma) break;
        t = comma + 1;
    }
    return count;
}

// The box filter of the contact sheet: output pixel (x, y) averages the
// source pixels of its share of the frame, whatever the aspect ratio.
void reduce_cell(const uint8_t* image, int W, int H, uint8_t* cell) {
    for (int y = 0; y < SHEET_CELL_HEIGHT; y++) {
        // Bounds are computed from the cell coordinate each time, so rounding never accumulates.
        // With H = 1080, cell row 1 covers source rows 3 to 5; with W = 1920 each cell pixel
        // averages a 3 x 3 block.
        int y0 = (int)((int64_t)y * H / SHEET_CELL_HEIGHT);
        // A frame smaller than the cell would give empty ranges, so at least one row is taken.
        // With H = 180, cell rows 0 and 1 both read source row 0, which enlarges by repetition.
        int y1 = std::max(y0 + 1, (int)((int64_t)(y + 1) * H / SHEET_CELL_HEIGHT));
        for (int x = 0; x < SHEET_CELL_WIDTH; x++) {
            int x0 = (int)((int64_t)x * W / SHEET_CELL_WIDTH);
            int x1 = std::max(x0 + 1, (int)((int64_t)(x + 1) * W / SHEET_CELL_WIDTH));
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1 && sy < H; sy++)
                for (int sx = x0; sx < x1 && sx < W; sx++) {
                    // The cast to size_t comes before the multiplication, so the offset into a
                    // large frame is not computed in int.
                    const uint8_t* p = image + ((size_t)sy * W + sx) * 4;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    n++;
                }
            uint8_t* out = cell + ((size_t)y * SHEET_CELL_WIDTH + x) * 4;
            // The guard avoids a division by zero if no source pixel was in range. For a frame
            // with positive sides each cell pixel has at least one.
            out[0] = n ? (uint8_t)(r / n) : 0;
            out[1] = n ? (uint8_t)(g / n) : 0;
            out[2] = n ? (uint8_t)(b / n) : 0;
            // The frame's own alpha is ignored and the cell made opaque.
            out[3] = 255;
        }
    }
}

}  // namespace

void source_update(void* context, double dt) {
    CaptureSource* source = (CaptureSource*)context;
    // The clock moves first, so the spectrum read below belongs to the end of the step. After a
    // seek to 30 and a step of 1/60 the samples are read at 30 + 1/60 seconds.
    source->time += dt;
    analyser_read_at(&source->analyser, source->track.mono, source->track.frames, source->track.rate, source->time,
                     source->decibels);
    analysis_update(&source->analysis, source->decibels, ANALYSIS_BINS, dt);
}

void source_seek(void* context, double seconds) {
    CaptureSource* source = (CaptureSource*)context;
    // The analysis is started afresh, so nothing it gathered at the old position colours the new
    // one. The 4096 must agree with the size given to analyser_init in session_start.
    analysis_init(&source->analysis, source->track.rate, 4096);
    source->time = seconds;
}

// Fills out with scene indices and returns how many. Typed keys keep their order and repeats, so a
// scene named twice is rendered twice; "all" gives every scene in index order and needs
// SCENE_COUNT to be at most 32.
int scene_list(const char* text, int out[32]) {
    if (strcmp(text, "all") == 0) {
        int count = 0;
        for (int i = 0; i < SCENE_COUNT; i++) out[count++] = i;
        return count;
    }
    int count = 0;
    const char* token = text;
    while (count < 32) {
        const char* comma = strchr(token, ',');
        size_t length = comma ? (size_t)(comma - token) : strlen(token);
        int found = -1;
        for (int i = 0; i < SCENE_COUNT; i++) {
            const char* key = canvas_scene_key(i);
            // Comparing lengths first makes the match exact: strncmp alone would accept a token
            // that is only the beginning of a longer key.
            if (strlen(key) == length && strncmp(key, token, length) == 0) found = i;
        }
        // An unknown key lists the valid ones and ends the process, so an index of -1 never
        // reaches the caller.
        if (found < 0) {
            fprintf(stderr, "No scene '%.*s'. Scenes:", (int)length, token);
            for (int i = 0; i < SCENE_COUNT; i++) fprintf(stderr, " %s", canvas_scene_key(i));
            fatal(".");
        }
        out[count++] = found;
        if (!comma) break;
        token = comma + 1;
    }
    return count;
}

void parent_directory(const char* path) {
    const char* slash = strrchr(path, '/');
    // A bare file name lives in the working directory and "/name" in the root, so neither needs a
    // folder made. For "out/c/strip.png" the folder is "out/c".
    if (!slash || slash == path) return;
    char directory[PATH_CAPACITY];
    snprintf(directory, sizeof directory, "%.*s", (int)(slash - path), path);
    ensure_directory(directory);
}

void session_start(CaptureRun* run, int argc, char** argv, const char* default_track, int width, int height,
                   double ratio) {
    // The run arrives freshly constructed.
    const char* name = option(argc, argv, "track", default_track);
    // An empty window handle asks for a device that draws into textures only.
    NativeWindow none = {};
    if (!gpu_init(&none)) fatal("No WebGPU device.");

    char path[PATH_CAPACITY], title[256], message[512] = "";
    capture_track(name, path, sizeof path, title, sizeof title);
    // The track is decoded at 48000, the same rate the analysis is set up with two lines below;
    // the three values have to change together.
    if (!track_load(&run->source.track, path, 48000, true, message, sizeof message))
        fatal("Couldn't load track '%s': %s", name, message);
    analyser_init(&run->source.analyser, 4096);
    analysis_init(&run->source.analysis, 48000, 4096);

    run->width = width;
    run->height = height;
    run->ratio = ratio;
    gpu_resize(width, height);

    // The run owns this texture and its view. The global gpu only borrows them, as the place where
    // a window's current frame would be, and session_end clears those pointers before releasing
    // the objects.
    run->texture = gpu_output_texture(width, height, "capture");
    run->view = wgpuTextureCreateView(run->texture, nullptr);
    gpu.texture = run->texture;
    gpu.view = run->view;

    // The source carries a pointer into the run, so the callers allocate the run on the heap and
    // delete it only after session_end.
    Source source = {&run->source, source_analysis, source_is_playing, source_update, source_track, source_position};
    canvas_init(&run->canvas, &source, true, 1.0);
    // One finishing look applies at a time. If several are given, ink wins over flicker and
    // flicker over ascii, whatever their order on the command line.
    run->canvas.mode = flag(argc, argv, "ink")       ? MODE_INK
                       : flag(argc, argv, "flicker") ? MODE_FLICKER
                       : flag(argc, argv, "ascii")   ? MODE_ASCII
                                                     : MODE_PLAIN;
    run->canvas.invert = flag(argc, argv, "invert");
    // A visitor's flashes setting (0 to 1) instead of the reproducible 1.
    const char* flashes = option(argc, argv, "flashes", "1");
    char* end = nullptr;
    double value = strtod(flashes, &end);
    // Refuses an empty value, trailing text such as "0.5x", and NaN, which the negated comparison
    // catches because it fails both bounds.
    if (end == flashes || *end || !(value >= 0 && value <= 1))
        fatal("--flashes must be a number from 0 to 1, not '%s'.", flashes);
    run->canvas.capture_flashes = value;
    overlay_init(&run->overlay, gpu.format);

    // The player here plays nothing; it only holds the track's title and state for the interface
    // to show. Without the option the interface is never initialised, and capture_overlay checks
    // show_interface before touching it.
    if (flag(argc, argv, "interface")) {
        run->show_interface = true;
        run->player.has_track = true;
        snprintf(run->player.title, sizeof run->player.title, "%s", title);
        interface_init(&run->interface, &run->canvas, &run->player, nullptr);
        // As if it had been running a while: faded in, and with --idle
        // untouched long enough to have faded out again.
        bool idle = flag(argc, argv, "idle");
        run->interface.age = run->interface.clock = 10;
        run->interface.idle = idle ? 10 : 0;
        run->interface.visibility = idle ? 0 : 1;
        run->interface.tuning = flag(argc, argv, "tuning");
    }
}

// Takes the session down with its users first: overlay and canvas go before the output texture,
// and the device goes last because the rest was created on it. The run's memory stays with the
// caller.
void session_end(CaptureRun* run) {
    overlay_destroy(&run->overlay);
    canvas_destroy(&run->canvas);
    gpu.view = nullptr;
    gpu.texture = nullptr;
    wgpuTextureViewRelease(run->view);
    wgpuTextureDestroy(run->texture);
    wgpuTextureRelease(run->texture);
    analyser_destroy(&run->source.analyser);
    track_destroy(&run->source.track);
    gpu_destroy();
}

// Turns the --track value into a path to load and a title to show.
void capture_track(const char* name, char* path, size_t size, char* title, size_t title_size) {
    // A name with a folder or an audio extension is a file; anything else is
    // one of the shipped tracks.
    bool file = strchr(name, '/') || track_is_audio(name);
#ifdef _WIN32
    file = file || strchr(name, '\\');
#endif
    if (file) {
        snprintf(path, size, "%s", name);
        const char* base = strrchr(name, '/');
#ifdef _WIN32
        // Either kind of slash may separate folders here, so the later of the two marks where the
        // file name begins.
        if (const char* back = strrchr(name, '\\'); back && (!base || back > base)) base = back;
#endif
        base = base ? base + 1 : name;
        const char* dot = strrchr(base, '.');
        // Only the last extension is cut: "music/a.b.mp3" becomes "a.b". A name whose only dot is
        // its first character is kept whole, as cutting there would leave an empty title.
        snprintf(title, title_size, "%.*s", dot && dot != base ? (int)(dot - base) : (int)strlen(base), base);
        return;
    }
    char relative[512];
    // A bare name such as "escape" becomes "tracks/escape.mp3" under the program's resources, and
    // the name itself serves as the title.
    snprintf(relative, sizeof relative, "tracks/%s.mp3", name);
    resource_path(path, size, relative);
    snprintf(title, title_size, "%s", name);
}

void capture_overlay(CaptureRun* run, double delta) {
    // With neither interface nor boxes to show, no encoder is made and the frame stays as the
    // canvas drew it.
    if (run->show_interface || (settings.boxes_enabled && run->canvas.boxes.count > 0)) {
        // The overlay is laid out in logical units: 3024 pixels at a ratio of 2 are 1512 units
        // wide.
        double width = run->width / run->ratio, height = run->height / run->ratio;
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        overlay_begin(&run->overlay, width, height, run->ratio);
        boxes_draw(&run->canvas.boxes, &run->overlay, width, height, run->ratio);
        if (run->show_interface) {
            run->player.paused = false;
            // The interface advances by the caller's step and not by real time, so its animation
            // is the same on a slow machine. It is updated before it is drawn, so the frame shows
            // the new state.
            interface_update(&run->interface, delta);
            interface_draw(&run->interface, &run->overlay);
        }
        overlay_end(&run->overlay, encoder, run->view);
        gpu_submit(encoder);
    }
}

// Finishes the frame in the run's texture and writes it out. The overlay must be drawn before the
// read-back, or it would be absent from the file, the cell and the flash count alike.
void save(CaptureRun* run, ImageList* list, const char* path, bool keep, FlashTracker* flashes) {
    capture_overlay(run, 1.0);
    uint8_t* pixels = gpu_read_texture(run->texture, run->width, run->height);
    if (!pixels) fatal("Couldn't read the frame back.");
    // Converted in place from the GPU's channel order, before any of the readers below: the flash
    // tracker, the PNG writer and the cell reduction share this one buffer.
    gpu_pixels_to_rgba(pixels, (size_t)run->width * (size_t)run->height, gpu.format);
    if (flashes) flashes_add(flashes, pixels);
    parent_directory(path);
    write_png(path, run->width, run->height, pixels);
    // A sheet needs only each frame's cell, so only the cell is kept.
    if (keep && list->count < IMAGE_LIST_CAPACITY) {
        // A cell takes 640 * 360 * 4 = 921600 bytes, against 8294400 for a 1920 x 1080 frame. The
        // list owns it from here on, and render_main frees it at the end.
        uint8_t* cell = (uint8_t*)malloc((size_t)SHEET_CELL_WIDTH * SHEET_CELL_HEIGHT * 4);
        if (!cell) fatal("Out of memory for the contact sheet.");
        reduce_cell(pixels, run->width, run->height, cell);
        list->images[list->count++] = cell;
    }
    free(pixels);
}

// Lays the cells out row by row in the order they were saved and returns a buffer the caller
// frees. The column count must be at least 1.
uint8_t* contact_sheet(const ImageList* list, int columns, int* width, int* height) {
    int cells = list->count;
    // Fewer cells than columns make a narrower sheet instead of an empty right-hand side.
    int used = cells < columns ? cells : columns;
    // Rounds up: 12 cells in 4 columns need 15 / 4 = 3 rows, and 5 cells need 8 / 4 = 2.
    int rows = (cells + columns - 1) / columns;
    *width = used * SHEET_CELL_WIDTH;
    *height = rows * SHEET_CELL_HEIGHT;
    // Zeroed memory leaves the unfilled places of the last row transparent black. The 4 spare
    // bytes keep the size above zero for an empty list, where a null result could otherwise pass
    // for a failure.
    uint8_t* sheet = (uint8_t*)calloc((size_t)*width * (size_t)*height * 4 + 4, 1);
    if (!sheet) fatal("Out of memory for the contact sheet.");
    size_t row = (size_t)SHEET_CELL_WIDTH * 4;
    for (int k = 0; k < cells; k++) {
        // In 4 columns, cell 5 falls in column 1 of row 1, so its top left corner is at pixel
        // (640, 360).
        int ox = (k % columns) * SHEET_CELL_WIDTH, oy = (k / columns) * SHEET_CELL_HEIGHT;
        for (int y = 0; y < SHEET_CELL_HEIGHT; y++)
            memcpy(sheet + ((size_t)(oy + y) * *width + ox) * 4, list->images[k] + row * (size_t)y, row);
    }
    return sheet;
}

// Makes the file's internal reduction available to other callers. The cell buffer must hold
// SHEET_CELL_WIDTH * SHEET_CELL_HEIGHT * 4 bytes.
void contact_cell(const uint8_t* image, int width, int height, uint8_t* cell) { reduce_cell(image, width, height, cell); }

int render_main(int argc, char** argv) {
    const char* mode = "stills";
    // The mode is optional: a first word starting with "--" is already an option, and stills are
    // rendered. The option check below starts after the mode word accordingly.
    bool modeGiven = argc > 1 && strncmp(argv[1], "--", 2) != 0;
    if (modeGiven) mode = argv[1];
    // The video mode reads its own options (its --to is a time).
    if (modeGiven && strcmp(mode, "video") == 0) return video_main(argc, argv);
    char reason[512];
    if (!options_check(argc, argv, modeGiven ? 2 : 1, RENDER_OPTIONS, 0, reason, sizeof reason))
        options_fail("render", "%s", reason);
    if (flag(argc, argv, "help")) {
        fputs(RENDER_USAGE, stdout);
        return 0;
    }
    bool stills = strcmp(mode, "stills") == 0, sheet = strcmp(mode, "sheet") == 0, strip = strcmp(mode, "strip") == 0;
    if (!stills && !sheet && !strip) fatal("Unknown mode '%s': stills, sheet, strip or video.", mode);

    double times[64];
    int timeCount = time_list(option(argc, argv, "t", "30"), times);
    double preroll = number_option("render", argc, argv, "preroll", "8", 0, 3600);
    number_option("render", argc, argv, "flashes", "1", 0, 1);  // read by the session; checked here, before the GPU
    sprites_option("render", argc, argv);
    Quality quality = quality_options("render", argc, argv);
    double every = positive_option("render", argc, argv, "every", "0.25", 3600);
    double frameCount = number_option("render", argc, argv, "n", "12", 1, 10000);
    // The range was checked above, so only fractions remain to be refused before the cast to int.
    if (frameCount != std::floor(frameCount)) options_fail("render", "--n must be a whole number of frames");
    int frames = (int)frameCount;
    int width = 0, height = 0;
    double ratio = 1;
    pixel_size("render", argc, argv, "1920", "1080", "1", &width, &height, &ratio);
    int scenes[32];
    int sceneCount = scene_list(option(argc, argv, "scenes", "all"), scenes);
    // -1 means no switch of scene; real indices start at 0.
    int toScene = -1;
    if (const char* to = option(argc, argv, "to", nullptr)) {
        int chosen[32];
        if (scene_list(to, chosen) != 1) options_fail("render", "--to takes one scene key");
        toScene = chosen[0];
    }

    char outDefault[64];
    // The stills default has no placeholder, so the mode argument is ignored there; for a strip
    // the result is "out/c/strip.png".
    snprintf(outDefault, sizeof outDefault, stills ? "out/c/stills" : "out/c/%s.png", mode);
    const char* out = option(argc, argv, "out", outDefault);
    // Stills go into the folder named; the cells of a sheet or strip go into
    // "sheet-cells" beside the sheet.
    char sheetPath[PATH_CAPACITY];
    output_path(sheetPath, sizeof sheetPath, out);
    char directory[PATH_CAPACITY + 16];
    char directoryText[PATH_CAPACITY + 16];
    if (stills) {
        snprintf(directory, sizeof directory, "%s", sheetPath);
        snprintf(directoryText, sizeof directoryText, "%s", out);
    } else {
        // Two versions of the folder are built: one from the resolved path for writing files, and
        // one from the path as typed for the printed lines.
        const char* slash = strrchr(sheetPath, '/');
        const char* typed = strrchr(out, '/');
        // Without a slash the precision of 1 prints the ".", giving "./sheet-cells"; "/a.png" has
        // a slash at offset 0 and gives "/sheet-cells".
        snprintf(directory, sizeof directory, "%.*s/sheet-cells", slash ? (int)(slash - sheetPath) : 1,
                 slash ? sheetPath : ".");
        snprintf(directoryText, sizeof directoryText, "%.*s%ssheet-cells", typed ? (int)(typed - out) : 0, out,
                 typed ? "/" : "");
    }
    // Made before the GPU starts and the track loads, so an unusable output path fails at once.
    ensure_directory(directory);
    interrupt_install();

    CaptureRun* run = new CaptureRun{};
    session_start(run, argc, argv, "escape", width, height, ratio);
    quality_apply(quality, &run->canvas);
    ImageList* list = new ImageList{};
    char path[PATH_CAPACITY + 128];

    // SIGINT and SIGTERM end the run between frames: every file written so
    // far is whole, and the run is torn down as usual.
    for (int s = 0; s < sceneCount && !interrupt_signal(); s++) {
        int index = scenes[s];
        const char* key = canvas_scene_key(index);
        if (!strip) {
            for (int k = 0; k < timeCount && !interrupt_signal(); k++) {
                double started = now();
                canvas_capture(&run->canvas, index, times[k], preroll, source_seek, run->view);
                // A signal may have come while the frame was being simulated, so that frame is
                // dropped rather than saved.
                if (interrupt_signal()) break;
                char file[64];
                // Zero padding to seven characters makes names sort by time: 30 seconds becomes
                // "0030.00", which sorts before "0120.00".
                snprintf(file, sizeof file, "%s-%07.2f.png", key, times[k]);
                snprintf(path, sizeof path, "%s/%s", directory, file);
                save(run, list, path, !stills);
                printf("%s @ %gs → %s/%s (%d ms)\n", key, times[k], directoryText, file,
                       (int)((now() - started) * 1000));
                fflush(stdout);
            }
            continue;
        }
        // A strip starts at the first time of --t only; the later frames continue from this one
        // instead of starting over.
        canvas_capture(&run->canvas, index, times[0], preroll, source_seek, run->view);
        FlashTracker flashes;
        // The tracker is told the rate of the strip's frames, which is 4 per second at the default
        // interval of 0.25. It is made anew for each scene, so the counts don't run from one into
        // the next.
        flashes_init(&flashes, width, height, 1 / every);
        bool swipe = flag(argc, argv, "swipe"), hold = flag(argc, argv, "hold");
        for (int j = 0; j < frames && !interrupt_signal(); j++) {
            // Frame 0 is the one canvas_capture has just drawn; only the following frames advance
            // the simulation.
            if (j >= 1) {
                // Switching once, at frame 1, leaves the first frame showing the old scene, so the
                // strip contains the whole transition.
                if (j == 1 && toScene >= 0) canvas_select(&run->canvas, toScene);
                PointerPath swipePath = {};
                // The frames after the first share a sweep from -0.8 to 0.8. With 12 frames each
                // covers 1.6 / 11, about 0.145, and begins where the previous one ended, so the
                // pointer moves without jumps.
                double span = frames > 1 ? 1.6 / (frames - 1) : 0;
                swipePath.from[0] = -0.8 + (j - 1) * span;
                swipePath.to[0] = -0.8 + j * span;
                swipePath.from[1] = swipePath.to[1] = 0.1;
                swipePath.pressed = hold;
                canvas_continue(&run->canvas, every, swipe ? &swipePath : nullptr, run->view);
                if (interrupt_signal()) break;
            }
            snprintf(path, sizeof path, "%s/%s-strip-%03d.png", directory, key, j);
            save(run, list, path, true, &flashes);
        }
        if (!interrupt_signal()) {
            printf("%s: %d frames from %gs, every %gs\n", key, frames, times[0], every);
            printf("%s: at most %d flashes in any one second (%d general, %d red; limit %d)\n", key,
                   flashes.highest.most(), flashes.highest.general, flashes.highest.red, FLASH_LIMIT);
        }
        flashes_destroy(&flashes);
        fflush(stdout);
    }

    // After an interruption no sheet is written, because its grid would lack cells; the single
    // files already saved remain.
    if (!stills && !interrupt_signal()) {
        // A sheet has one column per time and so one row per scene. Strips run on in rows of 4:
        // the default 12 frames fill three rows for each scene.
        int columns = sheet ? timeCount : 4;
        int sheetWidth = 0, sheetHeight = 0;
        uint8_t* pixels = contact_sheet(list, columns, &sheetWidth, &sheetHeight);
        parent_directory(sheetPath);
        if (sheetWidth > 0 && sheetHeight > 0) write_png(sheetPath, sheetWidth, sheetHeight, pixels);
        free(pixels);
        printf("%s → %s\n", mode, out);
    }
    // The list holds plain malloc pointers, so its cells are freed one by one before the list
    // itself goes.
    for (int i = 0; i < list->count; i++) free(list->images[i]);
    delete list;
    session_end(run);
    delete run;
    if (int signal = interrupt_signal()) {
        fprintf(stderr, "Interrupted: the render stopped early.\n");
        // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
        return 128 + signal;
    }
    return 0;
}

namespace {

// Particles a scene simulates and draws each frame.
int scene_particles(const Scene* scene) {
    // The beat system is optional and may be null, but its particles belong to the scene's load
    // and are counted with the rest.
    int count = scene->beat_system ? scene->beat_system->count : 0;
    for (int i = 0; i < scene->system_count; i++) count += scene->systems[i]->count;
    return count;
}

// Best time per batch of the floor for a particle count at a size, in seconds.
double floor_best(int count, int width, int height, int frames, int runs) {
    Floor floor;
    floor_init(&floor, count, width, height);
    floor_frame(&floor);  // compiles the pipelines outside the timing
    // Waiting here keeps the warm-up frame's GPU work from running into the first timed batch.
    gpu_wait();
    // Stays infinite if an interruption prevents the first batch, so callers must check
    // interrupt_signal before using the result.
    double best = INFINITY;
    for (int r = 0; r < runs && !interrupt_signal(); r++) {
        double t0 = now();
        for (int f = 0; f < frames; f++) floor_frame(&floor);
        // The frames are only submitted in the loop above; the wait includes the GPU's work in the
        // measured time.
        gpu_wait();
        best = std::min(best, now() - t0);
    }
    floor_destroy(&floor);
    return best;
}

}  // namespace

void bench_first_line(char* buffer, size_t size, int width, int height, const int32_t scene_size[2], int frames,
                      int runs) {
    snprintf(buffer, size, "%d×%d canvas, scene targets %d×%d, %d frames, best of %d\n", width, height, scene_size[0],
             scene_size[1], frames, runs);
}

int bench_main(int argc, char** argv) {
    char reason[512];
    if (!options_check(argc, argv, 1, BENCH_OPTIONS, 0, reason, sizeof reason)) options_fail("bench", "%s", reason);
    if (flag(argc, argv, "help")) {
        fputs(BENCH_USAGE, stdout);
        return 0;
    }
    const char* timeText = option(argc, argv, "t", "35");
    double time = 0;
    if (!options_number(timeText, 0, 86400, &time))
        options_fail("bench", "--t must be seconds from 0 to 86400, not '%s'", timeText);
    int frames = count_option("bench", argc, argv, "frames", "60", 100000);
    int runs = count_option("bench", argc, argv, "runs", "25", 100000);
    Quality quality = quality_options("bench", argc, argv);
    int width = 0, height = 0;
    double ratio = 2;
    pixel_size("bench", argc, argv, "1512", "945", "2", &width, &height, &ratio);
    int scenes[32];
    int sceneCount = scene_list(option(argc, argv, "scenes", "all"), scenes);
    // "both" builds the splat and times each scene with either path in turn.
    bool both = strcmp(option(argc, argv, "sprites", "auto"), "both") == 0;
    if (both)
        sprite_path_choose(SPRITES_SPLAT);
    else
        sprites_option("bench", argc, argv);

    // The table file is opened before the long run so a bad path fails at once.
    FILE* csv = nullptr;
    // A null path means no table was asked for, and csv then stays null throughout.
    const char* csvPath = option(argc, argv, "csv", nullptr);
    if (csvPath) {
        csv = open_file(csvPath, "w");
        if (!csv) fatal("Couldn't write '%s': %s", csvPath, strerror(errno));
        // The column order must match the fprintf in the scene loop below.
        fputs("scene,total_ms,scene_ms,post_ms,cpu_ms,particles,floor_ms,ratio,thread_cpu_ms\n", csv);
    }
    interrupt_install();

    CaptureRun* run = new CaptureRun{};
    session_start(run, argc, argv, "driftline", width, height, ratio);
    quality_apply(quality, &run->canvas);
    char line[256];
    bench_first_line(line, sizeof line, width, height, run->canvas.scene_size, frames, runs);
    printf("%s", line);
    printf("sprites: %s", both ? "both" : run->canvas.shared.splat ? "splat" : "quads");
    if (quality.scale < 1 || quality.budget < 1) printf(", scale %.2f, particle budget %.2f", quality.scale, quality.budget);
    printf("\n\n");
    printf("%-8s %8s %8s %8s %8s\n", "scene", "total", "scene", "post", "cpu");
    fflush(stdout);

    // One row for each scene and path. scene_list returns at most 32 scenes and there are at most
    // 2 paths, so 64 entries suffice. Total and floor are seconds per batch, not per frame.
    struct FloorRow {
        char key[24];
        int particles;
        double total, floor;
    } floors[64];
    int floorCount = 0;

    // Each batch continues the music and the simulation where the last one
    // stopped; the best batch filters out the rest of the machine.
    // With both paths, every run times a batch of each in turn, so a change
    // in the load on the machine falls on both alike.
    int paths = both ? 2 : 1;
    for (int s = 0; s < sceneCount && !interrupt_signal(); s++) {
        int index = scenes[s];
        canvas_capture(&run->canvas, index, time, 2, source_seek, run->view);
        struct Best {
            // Starting at infinity lets the first batch win every comparison without a special
            // case.
            double total = INFINITY, scene = INFINITY, cpu = INFINITY, thread = INFINITY;
            TimingTable phases{};  // the best batch's, with ORL_PHASES
        } best[2];
        for (int r = 0; r < runs && !interrupt_signal(); r++) {
            for (int p = 0; p < paths; p++) {
                // Path 0 is the quads and path 1 the splat, matching the row names below.
                // Switching per batch works because choosing "both" selected the splat before the
                // session started.
                if (both) run->canvas.shared.splat = (uint8_t)p;
                // The result is dropped on purpose: taking the table empties it of whatever ran
                // before this batch.
                timing_take();
                double t0 = now(), thread0 = thread_cpu_seconds();
                for (int f = 0; f < frames; f++) {
                    // The step is a fixed 1/60 second however long the frame takes, so 60 frames
                    // always advance the music by one second and slow machines do the same work.
                    canvas_advance(&run->canvas, 1.0 / 60, run->view);
                    timing_frame_end();
                }
                // Taken before the GPU wait, so the cpu figure covers recording and submitting,
                // while total also includes the wait.
                double submitted = now();
                // The main thread's own processor time: on a CPU device the
                // submission waits for the driver, so the cpu column is mostly
                // waiting there.
                best[p].thread = std::min(best[p].thread, thread_cpu_seconds() - thread0);
                gpu_wait();
                // The phases are kept before total is lowered, because the comparison needs the
                // previous best. The other way round, a new best would no longer appear to beat
                // it.
                if (now() - t0 < best[p].total) best[p].phases = timing_take();
                best[p].total = std::min(best[p].total, now() - t0);
                best[p].cpu = std::min(best[p].cpu, submitted - t0);

                t0 = now();
                // The second batch draws the scene alone, with no output view. Pausing the phase
                // timing keeps it out of the table, which describes full frames.
                timing_pause(true);
                for (int f = 0; f < frames; f++) canvas_advance(&run->canvas, 1.0 / 60, nullptr);
                timing_pause(false);
                gpu_wait();
                best[p].scene = std::min(best[p].scene, now() - t0);
            }
        }
        // A scene cut short has no complete set of measurements, so its row is left out
        // altogether.
        if (interrupt_signal()) break;
        // Converts seconds per batch into milliseconds per frame: a batch of 60 frames in 0.12 s
        // is 0.12 * 1000 / 60 = 2 ms.
        double k = 1000.0 / frames;
        // Scenes with the same particle count share one floor measurement.
        int particles = scene_particles(run->canvas.scenes[index]);
        // -1 marks a floor not yet measured. With two paths the second reuses the value the first
        // one found.
        double floorBest = -1;
        for (int p = 0; p < paths; p++) {
            char key[24];
            snprintf(key, sizeof key, "%s%s", canvas_scene_key(index), !both ? "" : p ? "/splat" : "/quads");
            const Best& b = best[p];
            printf("%-8s %8.2f %8.2f %8.2f %8.2f\n", key, b.total * k, b.scene * k, (b.total - b.scene) * k,
                   b.cpu * k);
            // With ORL_PHASES: the best batch's GPU time by phase. Each
            // frame is waited for, so the phases add up to more than the
            // pipelined total.
            timing_print(stdout, "    ", b.phases);
            fflush(stdout);

            // Size, frames and runs are the same for the whole bench, so the particle count alone
            // decides whether an earlier floor can be reused.
            for (int i = 0; i < floorCount; i++)
                if (floors[i].particles == particles) floorBest = floors[i].floor;
            if (floorBest < 0)
                floorBest = floor_best(particles, run->canvas.scene_size[0], run->canvas.scene_size[1], frames, runs);
            // An interrupted floor may still be infinite, so the loop is left before the value
            // enters the table or the file.
            if (interrupt_signal()) break;
            FloorRow& entry = floors[floorCount++];
            snprintf(entry.key, sizeof entry.key, "%s", key);
            entry.particles = particles;
            entry.total = b.total;
            entry.floor = floorBest;
            // The ratio divides two batch times of equally many frames, so it needs no conversion
            // to milliseconds.
            if (csv)
                fprintf(csv, "%s,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.3f,%.4f\n", key, b.total * k, b.scene * k,
                        (b.total - b.scene) * k, b.cpu * k, particles, floorBest * k, b.total / floorBest,
                        b.thread * k);
        }
    }
    // Nothing is recorded when the first scene was interrupted, and the heading is then left out
    // too.
    if (floorCount > 0) {
        printf("\n%-8s %9s %8s %8s\n", "scene", "particles", "floor", "ratio");
        for (int i = 0; i < floorCount; i++)
            printf("%-8s %9d %8.2f %8.2f\n", floors[i].key, floors[i].particles,
                   floors[i].floor * 1000.0 / frames, floors[i].total / floors[i].floor);
    }

    session_end(run);
    delete run;
    // Writes are buffered, so a full disk may show only when the data is flushed or the file
    // closed. The file is closed even after a failed flush, and either failure counts.
    bool written = !csv || (fflush(csv) == 0 && !ferror(csv));
    if (csv && fclose(csv) != 0) written = false;
    if (!written) {
        fprintf(stderr, "Couldn't write '%s'.\n", csvPath);
        // A table that couldn't be written is reported ahead of an interruption, so the status is
        // then 1 even if a signal also arrived.
        return 1;
    }
    if (int signal = interrupt_signal()) {
        fprintf(stderr, "Interrupted: the bench stopped early.\n");
        return 128 + signal;
    }
    return 0;
}
