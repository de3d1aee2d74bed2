#include "app/capture.h"

#include "app/flashes.h"
#include "app/settings.h"
#include "app/util.h"
#include "gpu/gpu.h"

#include <stb_image_write.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int SHEET_CELL_WIDTH = 640;
constexpr int SHEET_CELL_HEIGHT = 360;

bool flag(int argc, char** argv, const char* name) {
    for (int i = 0; i < argc; i++)
        if (strncmp(argv[i], "--", 2) == 0 && strcmp(argv[i] + 2, name) == 0) return true;
    return false;
}

const char* option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 0; i < argc - 1; i++)
        if (strncmp(argv[i], "--", 2) == 0 && strcmp(argv[i] + 2, name) == 0) return argv[i + 1];
    return fallback;
}

const Analysis* source_analysis(void* context) { return &((CaptureSource*)context)->analysis; }
bool source_is_playing(void*) { return true; }

// An absolute path is used as given; a relative one lives under the
// development root.
void output_path(char* buffer, size_t size, const char* path) {
    if (path[0] == '/')
        snprintf(buffer, size, "%s", path);
    else
        repository_path(buffer, size, path);
}

bool is_directory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void ensure_directory(const char* path) {
    make_directories(path);
    if (!is_directory(path)) fatal("Couldn't create the output folder '%s'.", path);
}

void write_png(const char* path, int width, int height, const uint8_t* pixels) {
    if (!stbi_write_png(path, width, height, 4, pixels, width * 4)) fatal("Couldn't write '%s'.", path);
}

double positive_number(int argc, char** argv, const char* name, const char* fallback) {
    const char* text = option(argc, argv, name, fallback);
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end == text || !(value > 0) || !std::isfinite(value))
        fatal("--%s must be a positive number, not '%s'.", name, text);
    return value;
}

}  // namespace

void source_update(void* context, double dt) {
    CaptureSource* source = (CaptureSource*)context;
    source->time += dt;
    analyser_read_at(&source->analyser, source->track.mono, source->track.frames, source->track.rate, source->time,
                     source->decibels);
    analysis_update(&source->analysis, source->decibels, ANALYSIS_BINS, dt);
}

void source_seek(void* context, double seconds) {
    CaptureSource* source = (CaptureSource*)context;
    analysis_init(&source->analysis, source->track.rate, 4096);
    source->time = seconds;
}

int scene_list(const char* text, int out[32]) {
    if (strcmp(text, "all") == 0) {
        int count = 0;
        for (int i = 0; i < SCENE_COUNT; i++)
            if (canvas_scene_available(i)) out[count++] = i;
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
            if (strlen(key) == length && strncmp(key, token, length) == 0) found = i;
        }
        if (found < 0 || !canvas_scene_available(found)) {
            fprintf(stderr, "No scene '%.*s'. Scenes:", (int)length, token);
            for (int i = 0; i < SCENE_COUNT; i++)
                if (canvas_scene_available(i)) fprintf(stderr, " %s", canvas_scene_key(i));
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
    if (!slash || slash == path) return;
    char directory[PATH_CAPACITY];
    snprintf(directory, sizeof directory, "%.*s", (int)(slash - path), path);
    ensure_directory(directory);
}

void session_start(CaptureRun* run, int argc, char** argv, const char* default_track, int width, int height,
                   double ratio) {
    // The run arrives zero-filled (it holds a player with its own locks, so it
    // is allocated with calloc rather than assigned).
    const char* name = option(argc, argv, "track", default_track);
    NativeWindow none = {};
    if (!gpu_init(&none)) fatal("No WebGPU device.");

    char relative[512], path[PATH_CAPACITY], message[512] = "";
    snprintf(relative, sizeof relative, "tracks/%s.mp3", name);
    resource_path(path, sizeof path, relative);
    if (!track_load(&run->source.track, path, 48000, true, message, sizeof message))
        fatal("Couldn't load track '%s': %s", name, message);
    analyser_init(&run->source.analyser, 4096);
    analysis_init(&run->source.analysis, 48000, 4096);

    run->width = width;
    run->height = height;
    run->ratio = ratio;
    gpu_resize(width, height);

    WGPUTextureDescriptor descriptor = {};
    descriptor.label = gpu_string("capture");
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {(uint32_t)width, (uint32_t)height, 1};
    descriptor.format = gpu.format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    run->texture = wgpuDeviceCreateTexture(gpu.device, &descriptor);
    run->view = wgpuTextureCreateView(run->texture, nullptr);
    gpu.texture = run->texture;
    gpu.view = run->view;

    Source source = {&run->source, source_analysis, source_is_playing, source_update};
    canvas_init(&run->canvas, &source, true, 1.0);
    run->canvas.mode = flag(argc, argv, "ink")       ? MODE_INK
                       : flag(argc, argv, "flicker") ? MODE_FLICKER
                       : flag(argc, argv, "ascii")   ? MODE_ASCII
                                                     : MODE_PLAIN;
    run->canvas.invert = flag(argc, argv, "invert");
    // A visitor's flashes setting (0 to 1) instead of the reproducible 1.
    const char* flashes = option(argc, argv, "flashes", "1");
    char* end = nullptr;
    double value = strtod(flashes, &end);
    if (end == flashes || *end || !(value >= 0 && value <= 1))
        fatal("--flashes must be a number from 0 to 1, not '%s'.", flashes);
    run->canvas.capture_flashes = value;
    overlay_init(&run->overlay, gpu.format);

    if (flag(argc, argv, "interface")) {
        run->show_interface = true;
        run->player.has_track = true;
        snprintf(run->player.title, sizeof run->player.title, "%s", name);
        interface_init(&run->interface, &run->canvas, &run->player, nullptr);
    }
}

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

void save(CaptureRun* run, ImageList* list, const char* path, bool keep, FlashTracker* flashes) {
    if (run->show_interface || (settings.boxes_enabled && run->canvas.boxes.count > 0)) {
        double width = run->width / run->ratio, height = run->height / run->ratio;
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        overlay_begin(&run->overlay, width, height, run->ratio);
        boxes_draw(&run->canvas.boxes, &run->overlay, width, height, run->ratio);
        if (run->show_interface) {
            run->player.paused = false;
            interface_update(&run->interface, 1.0);
            interface_draw(&run->interface, &run->overlay);
        }
        overlay_end(&run->overlay, encoder, run->view);
        gpu_submit(encoder);
    }
    uint8_t* pixels = gpu_read_texture(run->texture, run->width, run->height);
    if (!pixels) fatal("Couldn't read the frame back.");
    gpu_pixels_to_rgba(pixels, (size_t)run->width * (size_t)run->height, gpu.format);
    if (flashes) flashes_add(flashes, pixels);
    parent_directory(path);
    write_png(path, run->width, run->height, pixels);
    if (keep && list->count < IMAGE_LIST_CAPACITY)
        list->images[list->count++] = pixels;
    else
        free(pixels);
}

uint8_t* contact_sheet(const ImageList* list, int columns, int cell_width, int cell_height, int* width, int* height) {
    int cells = list->count;
    int used = cells < columns ? cells : columns;
    int rows = (cells + columns - 1) / columns;
    *width = used * SHEET_CELL_WIDTH;
    *height = rows * SHEET_CELL_HEIGHT;
    uint8_t* sheet = (uint8_t*)calloc((size_t)*width * (size_t)*height * 4 + 4, 1);
    const int W = cell_width, H = cell_height;
    for (int k = 0; k < cells; k++) {
        const uint8_t* image = list->images[k];
        int ox = (k % columns) * SHEET_CELL_WIDTH, oy = (k / columns) * SHEET_CELL_HEIGHT;
        for (int y = 0; y < SHEET_CELL_HEIGHT; y++) {
            int y0 = (int)((int64_t)y * H / SHEET_CELL_HEIGHT);
            int y1 = std::max(y0 + 1, (int)((int64_t)(y + 1) * H / SHEET_CELL_HEIGHT));
            for (int x = 0; x < SHEET_CELL_WIDTH; x++) {
                int x0 = (int)((int64_t)x * W / SHEET_CELL_WIDTH);
                int x1 = std::max(x0 + 1, (int)((int64_t)(x + 1) * W / SHEET_CELL_WIDTH));
                uint64_t r = 0, g = 0, b = 0, n = 0;
                for (int sy = y0; sy < y1 && sy < H; sy++)
                    for (int sx = x0; sx < x1 && sx < W; sx++) {
                        const uint8_t* p = image + ((size_t)sy * W + sx) * 4;
                        r += p[0];
                        g += p[1];
                        b += p[2];
                        n++;
                    }
                uint8_t* out = sheet + ((size_t)(oy + y) * *width + ox + x) * 4;
                if (n) {
                    out[0] = (uint8_t)(r / n);
                    out[1] = (uint8_t)(g / n);
                    out[2] = (uint8_t)(b / n);
                }
                out[3] = 255;
            }
        }
    }
    return sheet;
}

int render_main(int argc, char** argv) {
    const char* mode = "stills";
    if (argc > 1 && strncmp(argv[1], "--", 2) != 0) mode = argv[1];
    bool stills = strcmp(mode, "stills") == 0, sheet = strcmp(mode, "sheet") == 0, strip = strcmp(mode, "strip") == 0;
    if (!stills && !sheet && !strip) fatal("Unknown mode '%s': stills, sheet or strip.", mode);

    // Times: comma-separated, at most 64.
    double times[64];
    int timeCount = 0;
    const char* timeText = option(argc, argv, "t", "30");
    for (const char* t = timeText; t && timeCount < 64;) {
        times[timeCount++] = atof(t);
        t = strchr(t, ',');
        if (t) t++;
    }
    double preroll = atof(option(argc, argv, "preroll", "8"));
    double every = atof(option(argc, argv, "every", "0.25"));
    int frames = atoi(option(argc, argv, "n", "12"));
    if (frames <= 0) fatal("--n must be at least 1, not '%s'.", option(argc, argv, "n", "12"));
    double logicalWidth = positive_number(argc, argv, "width", "1920");
    double logicalHeight = positive_number(argc, argv, "height", "1080");
    double ratio = positive_number(argc, argv, "ratio", "1");
    int width = (int)(logicalWidth * ratio), height = (int)(logicalHeight * ratio);
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        fatal("Frames of %d x %d pixels can't be rendered: each side must be 1 to 16384.", width, height);
    int scenes[32];
    int sceneCount = scene_list(option(argc, argv, "scenes", "all"), scenes);

    char outDefault[64];
    snprintf(outDefault, sizeof outDefault, stills ? "out/c/stills" : "out/c/%s.png", mode);
    const char* out = option(argc, argv, "out", outDefault);
    char directory[PATH_CAPACITY];
    const char* directoryText = stills ? out : "out/c/sheet-cells";
    output_path(directory, sizeof directory, directoryText);
    ensure_directory(directory);

    CaptureRun* run = (CaptureRun*)calloc(1, sizeof(CaptureRun));
    session_start(run, argc, argv, "escape", width, height, ratio);
    ImageList* list = (ImageList*)calloc(1, sizeof(ImageList));
    char path[PATH_CAPACITY + 64];

    for (int s = 0; s < sceneCount; s++) {
        int index = scenes[s];
        const char* key = canvas_scene_key(index);
        if (!strip) {
            for (int k = 0; k < timeCount; k++) {
                double started = now();
                canvas_capture(&run->canvas, index, times[k], preroll, source_seek, run->view);
                char file[64];
                snprintf(file, sizeof file, "%s-%07.2f.png", key, times[k]);
                snprintf(path, sizeof path, "%s/%s", directory, file);
                save(run, list, path, !stills);
                printf("%s @ %gs → %s/%s (%d ms)\n", key, times[k], directoryText, file,
                       (int)((now() - started) * 1000));
                fflush(stdout);
            }
            continue;
        }
        canvas_capture(&run->canvas, index, times[0], preroll, source_seek, run->view);
        FlashTracker flashes;
        flashes_init(&flashes, width, height, 1 / every);
        const char* to = option(argc, argv, "to", nullptr);
        bool swipe = flag(argc, argv, "swipe"), hold = flag(argc, argv, "hold");
        for (int j = 0; j < frames; j++) {
            if (j >= 1) {
                if (j == 1 && to) {
                    int target = -1;
                    for (int i = 0; i < SCENE_COUNT; i++)
                        if (strcmp(canvas_scene_key(i), to) == 0) target = i;
                    canvas_select(&run->canvas, target);
                }
                PointerPath swipePath = {};
                double span = frames > 1 ? 1.6 / (frames - 1) : 0;
                swipePath.from[0] = -0.8 + (j - 1) * span;
                swipePath.to[0] = -0.8 + j * span;
                swipePath.from[1] = swipePath.to[1] = 0.1;
                swipePath.pressed = hold;
                canvas_continue(&run->canvas, every, swipe ? &swipePath : nullptr, run->view);
            }
            snprintf(path, sizeof path, "%s/%s-strip-%03d.png", directory, key, j);
            save(run, list, path, true, &flashes);
        }
        printf("%s: %d frames from %gs, every %gs\n", key, frames, times[0], every);
        printf("%s: at most %d flashes in any one second (%d general, %d red; limit %d)\n", key,
               flashes.highest.most(), flashes.highest.general, flashes.highest.red, FLASH_LIMIT);
        flashes_destroy(&flashes);
        fflush(stdout);
    }

    if (!stills) {
        int columns = sheet ? timeCount : 4;
        int sheetWidth = 0, sheetHeight = 0;
        uint8_t* pixels = contact_sheet(list, columns, width, height, &sheetWidth, &sheetHeight);
        char sheetPath[PATH_CAPACITY];
        output_path(sheetPath, sizeof sheetPath, out);
        parent_directory(sheetPath);
        if (sheetWidth > 0 && sheetHeight > 0) write_png(sheetPath, sheetWidth, sheetHeight, pixels);
        free(pixels);
        printf("%s → %s\n", mode, out);
    }
    for (int i = 0; i < list->count; i++) free(list->images[i]);
    free(list);
    session_end(run);
    free(run);
    return 0;
}

int bench_main(int, char**) {
    fprintf(stderr, "orrelin bench: not built into this version yet.\n");
    return 1;
}
