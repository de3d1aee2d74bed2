#include "scene/canvas.h"

#include "app/settings.h"
#include "app/util.h"
#include "audio/analysis.h"
#include "gpu/gpu.h"
#include "scene/kinds/kinds.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Kinds that are not built yet: a name, no behaviour.
constexpr SceneKind BURST_PENDING = {"Burst", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr SceneKind NEBULA_PENDING = {"Nebula", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const Analysis* current_analysis(const Canvas* canvas) { return canvas->source.analysis(canvas->source.context); }

StepInput step_input(const Canvas* canvas, double delta) {
    double motion = canvas->motion;
    return StepInput{current_analysis(canvas), delta, settings.beats * motion, motion};
}

// The next built scene from `index` on, moving by `direction` (+1 or -1).
int available_from(int index, int direction) {
    for (int n = 0; n < SCENE_COUNT; n++) {
        int i = (index + direction * n) & (SCENE_COUNT - 1);
        if (canvas_scene_available(i)) return i;
    }
    return 0;
}

}  // namespace

const SceneKind* const SCENES[SCENE_COUNT] = {&SHELL, &PULSE, &FIBERS, &SWIRL,
                                              &DUST,  &ORB, &BURST_PENDING, &NEBULA_PENDING};

bool canvas_scene_available(int index) {
    return index >= 0 && index < SCENE_COUNT && SCENES[index]->create != nullptr;
}

const char* canvas_scene_key(int index) {
    static char keys[SCENE_COUNT][32];
    char* slot = keys[index];
    if (!slot[0]) {
        const char* name = SCENES[index]->name;
        int i = 0;
        for (; name[i] && i < 31; i++) slot[i] = (char)tolower((unsigned char)name[i]);
        slot[i] = 0;
    }
    return slot;
}

void canvas_scene_size(int width, int height, double scale, int32_t out[2]) {
    double s = std::sqrt(3686400.0 / ((double)width * (double)height));
    s = std::min(s, 1.0) * scale;
    out[0] = (int32_t)std::max(std::lround(width * s), 1L);
    out[1] = (int32_t)std::max(std::lround(height * s), 1L);
}

int canvas_capture_frames(double time, double warm, double* start) {
    double from = std::max(time - warm, 0.0);
    if (start) *start = from;
    return (int)std::max(std::lround((time - from) / (1.0 / 60.0)), 1L);
}

int canvas_continue_frames(double duration) { return (int)std::max(std::lround(duration / (1.0 / 60.0)), 1L); }

void canvas_init(Canvas* canvas, const Source* source, bool offline, double motion) {
    *canvas = Canvas{};
    canvas->offline = offline;
    canvas->source = *source;
    canvas->motion = motion;
    canvas->scene_size[0] = canvas->scene_size[1] = 2;
    canvas->mode = MODE_FLICKER;
    canvas->frames_to_output = -1;

    flicker_init(&canvas->flicker);
    canvas->flicker.calm = !offline && motion < 1;
    canvas->capture_flashes = 1;
    boxes_init(&canvas->boxes);
    pointer_init(&canvas->pointer);
    resolution_init(&canvas->resolution);
    audio_textures_init(&canvas->audio_textures);
    composite_init(&canvas->composite);
    morph_init(&canvas->morph);
    shared_init(&canvas->shared, canvas->morph.buffer, canvas->audio_textures.spectrum_view);

    for (int i = 0; i < SCENE_COUNT; i++)
        if (canvas_scene_available(i)) canvas->scenes[i] = scene_create(canvas, SCENES[i]);
    canvas->current = available_from(0, 1);

    canvas_resize(canvas, gpu.width, gpu.height);

    // Every scene simulates and draws once before the first visible frame.
    for (int i = 0; i < SCENE_COUNT; i++) {
        Scene* scene = canvas->scenes[i];
        if (!scene) continue;
        StepInput input = step_input(canvas, 0);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        scene_activate(scene, canvas->scene_size[0], canvas->scene_size[1]);
        scene_step(scene, &input);
        scene_render(scene, encoder);
        gpu_submit(encoder);
        if (i != canvas->current) scene_deactivate(scene);
    }
}

void canvas_destroy(Canvas* canvas) {
    gpu_wait();
    for (Scene*& scene : canvas->scenes) {
        scene_destroy(scene);
        scene = nullptr;
    }
    shared_destroy(&canvas->shared);
    morph_destroy(&canvas->morph);
    composite_destroy(&canvas->composite);
    audio_textures_destroy(&canvas->audio_textures);
}

void canvas_resize(Canvas* canvas, int width, int height) {
    canvas_scene_size(width, height, canvas->resolution.scale, canvas->scene_size);
    for (Scene* scene : canvas->scenes)
        if (scene) scene_resize(scene, canvas->scene_size[0], canvas->scene_size[1]);
    composite_resize(&canvas->composite, canvas->scene_size[0], canvas->scene_size[1]);
}

void canvas_measure(Canvas* canvas, double elapsed) {
    if (resolution_update(&canvas->resolution, elapsed)) canvas_resize(canvas, gpu.width, gpu.height);
}

void canvas_advance(Canvas* canvas, double delta, WGPUTextureView output) {
    canvas->time += delta;
    canvas->source.step(canvas->source.context, delta);
    const Analysis* a = current_analysis(canvas);
    audio_textures_update(&canvas->audio_textures, a->spectrum_bytes);
    int32_t previous = canvas->last_onsets;
    canvas->last_onsets = a->onsets;
    if (canvas->source.is_playing(canvas->source.context)) canvas->cycle_clock += delta;

    if (settings.auto_cycle && a->onsets != previous && !morph_running(&canvas->morph) &&
        canvas->cycle_clock > settings.cycle_seconds)
        canvas_select(canvas, available_from(canvas->current + 1, 1));

    flicker_update(&canvas->flicker, a->envelope, a->onsets, delta, canvas->mode);
    if (canvas->flicker.style_changes != canvas->last_style_changes) {
        canvas->last_style_changes = canvas->flicker.style_changes;
        boxes_shuffle(&canvas->boxes, 0.35, canvas->flicker.style);
    }
    values_clear(&canvas->box_values);
    BoxAudio boxAudio = {a->envelope, a->level, a->onsets, a->spectrum};
    boxes_update(&canvas->boxes, delta, &boxAudio, canvas->flicker.style, &canvas->box_values);
    morph_update(&canvas->morph, delta);
    pointer_update(&canvas->pointer, delta, canvas->motion);

    StepInput input = step_input(canvas, delta);
    Scene* scene = canvas->scenes[canvas->current];
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    if (scene) {
        scene_step(scene, &input);
        scene_render(scene, encoder);
        if (output && scene->has_target) {
            CompositeInput composite = {};
            composite.offline = canvas->offline;
            composite.extras = &canvas->box_values;
            composite.ascii = canvas->flicker.ascii;
            double p = canvas->morph.progress;
            if (canvas->mode != MODE_PLAIN && morph_running(&canvas->morph) && p > 0.12 && p < 0.5) composite.ascii = 1;
            composite.beat = a->onsets;
            composite.delta = delta;
            composite.envelope = a->envelope;
            composite.ink = canvas->flicker.ink;
            composite.invert = canvas->flicker.invert;
            composite.motion = canvas->motion;
            composite.onset = a->onset;
            composite.scene = &scene->target;
            composite.time = canvas->time;
            composite_render(&canvas->composite, encoder, output, gpu.width, gpu.height, &composite);
        }
    }
    gpu_submit(encoder);
}

void canvas_select(Canvas* canvas, int index) {
    int i = index & (SCENE_COUNT - 1);
    if (i == canvas->current || !canvas->scenes[i]) return;
    Scene* outgoing = canvas->scenes[canvas->current];
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    if (outgoing) morph_capture(&canvas->morph, encoder, outgoing);
    boxes_shuffle(&canvas->boxes, 0.7, canvas->flicker.style);
    gpu_submit(encoder);
    if (outgoing) scene_deactivate(outgoing);
    canvas->current = i;
    canvas->cycle_clock = 0;
    resolution_reset(&canvas->resolution);
    scene_activate(canvas->scenes[i], canvas->scene_size[0], canvas->scene_size[1]);
}

void canvas_step(Canvas* canvas, int offset) {
    int direction = offset < 0 ? -1 : 1;
    canvas_select(canvas, available_from(canvas->current + offset, direction));
}

void canvas_set_auto_cycle(Canvas*, bool on) { settings.auto_cycle = on ? 1 : 0; }

void canvas_capture(Canvas* canvas, int index, double time, double warm, void (*seek)(void* context, double seconds),
                    WGPUTextureView output) {
    if (!canvas_scene_available(index)) return;
    // A capture depends on its own arguments only: the audio is rewound and
    // its analysis reset (and the spectrum texture refreshed from it) before
    // the scene is recreated, because creation warms the scene on whatever
    // the analysis holds; the canvas's clock, onset count and pointer start
    // afresh too.
    double start = 0;
    int n = canvas_capture_frames(time, warm, &start);
    seek(canvas->source.context, start);
    const Analysis* a = current_analysis(canvas);
    audio_textures_update(&canvas->audio_textures, a->spectrum_bytes);
    canvas->last_onsets = a->onsets;
    canvas->time = start;
    pointer_init(&canvas->pointer);
    scene_destroy(canvas->scenes[index]);
    canvas->scenes[index] = scene_create(canvas, SCENES[index]);

    settings.sensitivity = 1;
    settings.beats = 1;
    settings.flashes = canvas->capture_flashes;
    settings.auto_cycle = 0;
    settings.boxes_enabled = canvas->mode == MODE_FLICKER;

    flicker_reset(&canvas->flicker, canvas->mode, canvas->invert);
    boxes_clear(&canvas->boxes);
    canvas->last_style_changes = 0;

    if (canvas->current != index && canvas->scenes[canvas->current]) scene_deactivate(canvas->scenes[canvas->current]);
    canvas->current = index;
    canvas->cycle_clock = 0;
    canvas->morph.progress = 1;
    scene_activate(canvas->scenes[index], canvas->scene_size[0], canvas->scene_size[1]);

    for (int i = 1; i <= n && !interrupt_signal(); i++) {
        canvas->frames_to_output = n - i;
        canvas_advance(canvas, 1.0 / 60.0, i == n ? output : nullptr);
        if (i % 30 == 0) gpu_wait();
    }
    canvas->frames_to_output = -1;
    gpu_wait();
}

void canvas_continue(Canvas* canvas, double duration, const PointerPath* path, WGPUTextureView output) {
    int n = canvas_continue_frames(duration);
    for (int i = 0; i < n; i++) {
        if (path) {
            double u = (double)(i + 1) / n;
            canvas->pointer.pressed = path->pressed;
            pointer_move_to(&canvas->pointer, path->from[0] + (path->to[0] - path->from[0]) * u,
                            path->from[1] + (path->to[1] - path->from[1]) * u);
        }
        canvas->frames_to_output = n - 1 - i;
        canvas_advance(canvas, 1.0 / 60.0, i == n - 1 ? output : nullptr);
    }
    canvas->frames_to_output = -1;
    gpu_wait();
}
