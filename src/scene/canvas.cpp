#include "scene/canvas.h"

#include "base/settings.h"
#include "base/util.h"
#include "audio/analysis.h"
#include "audio/track.h"
#include "gpu/gpu.h"
#include "scene/canvas_parts.h"
#include "scene/canvas_testing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

const Analysis* current_analysis(const Canvas* canvas) { return canvas->source.analysis(canvas->source.context); }

// What the scenes see of the canvas, with the features of `analysis`.
SceneContext scene_context(Canvas* canvas, const Analysis* analysis) {
    SceneContext context = {};
    context.features = analysis_features(analysis);
    context.form = &canvas->form;
    context.beat_drive = canvas->chosen->beats * canvas->motion;
    context.beats = canvas->chosen->beats;
    context.motion = canvas->motion;
    context.ink = canvas->flicker.ink;
    context.morph = &canvas->morph;
    context.pointer = &canvas->pointer;
    context.shared = &canvas->shared;
    context.budget = canvas->budget;
    context.frames_to_output = canvas->frames_to_output;
    return context;
}

// The start-up frame: simulated and drawn once, with no time passing; the
// target is kept only by the current scene.
void first_frame(Canvas* canvas, int index) {
    Scene* scene = canvas->scenes[index];
    const SceneContext context = scene_context(canvas, current_analysis(canvas));
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    scene_activate(scene, canvas->scene_size[0], canvas->scene_size[1]);
    scene_step(scene, &context, 0);
    scene_render(scene, &context, encoder);
    gpu_submit(encoder);
    if (index != canvas->current) scene_deactivate(scene);
    canvas->unshown[index] = 0;
}

// An unshown scene about to be seen finishes its warm-up and start-up frame
// at once.
void catch_up(Canvas* canvas, int index) {
    if (!canvas->unshown[index]) return;
    scene_warm_continue(canvas->scenes[index], -1);
    first_frame(canvas, index);
}

// After an interactive frame: the next unshown scene in cycling order runs
// a share of its warm-up, or its start-up frame once warm.
void warm_next(Canvas* canvas) {
    for (int n = 1; n < canvas->scene_count; n++) {
        int i = (canvas->current + n) % canvas->scene_count;
        if (!canvas->unshown[i]) continue;
        // At a particle budget the scenes are smaller, and so is a share.
        int64_t share = (int64_t)(CANVAS_WARM_BUDGET * canvas->budget);
        if (scene_warm_continue(canvas->scenes[i], share)) first_frame(canvas, i);
        return;
    }
}

// Copies the outgoing scene's picture into the incoming scene's target and
// keeps it from being cleared at its first render.
void hand_over_picture(WGPUCommandEncoder encoder, const Scene* outgoing, Scene* incoming) {
    const Target& from = outgoing->target;
    const Target& to = incoming->target;
    if (!outgoing->has_target || !incoming->has_target || from.width != to.width || from.height != to.height) return;
    WGPUTexelCopyTextureInfo source{};
    source.texture = from.texture;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = to.texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUExtent3D extent = {(uint32_t)from.width, (uint32_t)from.height, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &extent);
    incoming->dirty = 0;
}

}  // namespace

const char* canvas_scene_key(int index) {
    if (index < 0 || index >= SCENE_COUNT) return "";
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

Canvas* canvas_alloc() { return new Canvas{}; }

void canvas_free(Canvas* canvas) { delete canvas; }

void canvas_init(Canvas* canvas, const Source* source, bool offline, double motion, SpritePath sprites) {
    canvas_init_with_kinds(canvas, source, offline, motion, sprites, SCENES, SCENE_COUNT);
}

void canvas_init_with_kinds(Canvas* canvas, const Source* source, bool offline, double motion, SpritePath sprites,
                            const SceneKind* const* kinds, int count) {
    *canvas = Canvas{};
    canvas->kinds = kinds;
    canvas->scene_count = std::clamp(count, 1, SCENE_CAPACITY);
    canvas->offline = offline;
    canvas->source = *source;
    canvas->motion = motion;
    canvas->scene_size[0] = canvas->scene_size[1] = 2;
    canvas->mode = MODE_FLICKER;
    canvas->frames_to_output = -1;
    canvas->budget = 1;

    form_map_init(&canvas->form_map);
    form_follower_init(&canvas->form_follower);
    canvas_update_form(canvas, 0);
    flicker_init(&canvas->flicker);
    onset_guard_reset(&canvas->guard, current_analysis(canvas));
    canvas->flicker.calm = !offline && motion < 1;
    canvas->capture_flashes = 1;
    canvas->auto_cycle = true;
    canvas->cycle_seconds = settings.cycle_seconds;
    canvas->chosen = &visitor;
    boxes_init(&canvas->boxes);
    pointer_init(&canvas->pointer);
    resolution_init(&canvas->resolution);
    // A CPU device can't meet the frame rate the rules aim at: it measures.
    if (!offline && gpu_adapter_is_cpu()) {
        resolution_measure(&canvas->resolution, true);
        canvas->reduce_output = 1;
        // The scenes are made at the starting budget, so their warm-up and
        // first frames cost that share too.
        canvas->budget = canvas->resolution.budget;
    }
    audio_textures_init(&canvas->audio_textures);
    composite_init(&canvas->composite);
    morph_init(&canvas->morph);
    shared_init(&canvas->shared, {canvas->morph.buffer, canvas->audio_textures.spectrum_view, sprites});

    // Only the first scene is warmed before the first frame: the others
    // warm during the first interactive frames, or when a capture run first
    // needs them (a capture makes its scene afresh anyway).
    const SceneContext context = scene_context(canvas, current_analysis(canvas));
    for (int i = 0; i < canvas->scene_count; i++) {
        canvas->scenes[i] = scene_create(&context, kinds[i]);
        if (i == 0) scene_warm_continue(canvas->scenes[i], -1);
        canvas->unshown[i] = 1;
    }
    canvas->current = 0;

    canvas_resize(canvas, gpu.width, gpu.height);

    // Every scene simulates and draws once before it is first seen.
    first_frame(canvas, 0);
}

void canvas_settle(Canvas* canvas, double amount) { canvas->settle = amount; }

void canvas_follow_box_field(Canvas* canvas, double top, double height, double dt) {
    boxes_follow_field(&canvas->boxes, top, height, dt);
}

void canvas_pointer_move(Canvas* canvas, double x, double y, double aspect, bool sweep) {
    Pointer* pointer = &canvas->pointer;
    double travel = pointer->travel;
    pointer->aspect = aspect;
    pointer_move_to(pointer, x, y);
    if (!sweep && !pointer->pressed) pointer->travel = travel;
}

void canvas_pointer_press(Canvas* canvas, bool pressed) { canvas->pointer.pressed = pressed ? 1 : 0; }
void canvas_pointer_leave(Canvas* canvas) { pointer_leave(&canvas->pointer); }

void canvas_set_look(Canvas* canvas, int mode, bool invert) {
    canvas->mode = mode;
    canvas->invert = invert ? 1 : 0;
}

void canvas_set_capture_flashes(Canvas* canvas, double flashes) { canvas->capture_flashes = flashes; }
void canvas_defer_upscale(Canvas* canvas, bool defer) { canvas->defer_upscale = defer ? 1 : 0; }
void canvas_set_frames_to_output(Canvas* canvas, int frames) { canvas->frames_to_output = frames; }
void canvas_set_splat(Canvas* canvas, bool splat) { canvas->shared.splat = splat ? 1 : 0; }
void canvas_reset_resolution(Canvas* canvas) { resolution_reset(&canvas->resolution); }

int canvas_current(const Canvas* canvas) { return canvas->current; }
int canvas_scene_count(const Canvas* canvas) { return canvas->scene_count; }
const SceneKind* canvas_kind(const Canvas* canvas, int index) { return canvas->kinds[index]; }
const Scene* canvas_scene(const Canvas* canvas, int index) { return canvas->scenes[index]; }
double canvas_motion(const Canvas* canvas) { return canvas->motion; }
const Boxes* canvas_boxes(const Canvas* canvas) { return &canvas->boxes; }
bool canvas_defers_upscale(const Canvas* canvas) { return canvas->defer_upscale != 0; }
bool canvas_splat(const Canvas* canvas) { return canvas->shared.splat != 0; }
double canvas_scale(const Canvas* canvas) { return canvas->resolution.scale; }
double canvas_budget(const Canvas* canvas) { return canvas->budget; }
double canvas_frame_time(const Canvas* canvas) { return canvas->frame_time; }

void canvas_target_size(const Canvas* canvas, int32_t out[2]) {
    out[0] = canvas->scene_size[0];
    out[1] = canvas->scene_size[1];
}

double canvas_paper(const Canvas* canvas) {
    double ink = std::clamp(canvas->flicker.ink, 0.0, 1.0), invert = std::clamp(canvas->flicker.invert, 0.0, 1.0);
    return ink * (1 - invert) + invert * (1 - ink);
}

bool canvas_warming(const Canvas* canvas) {
    for (uint8_t unshown : canvas->unshown)
        if (unshown) return true;
    return false;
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
    form_map_destroy(&canvas->form_map);
}

void canvas_update_form(Canvas* canvas, double delta) {
    const Source& source = canvas->source;
    const Track* track = source.track ? source.track(source.context) : nullptr;
    if (track && track->frames > 0 && source.position) {
        // Mapped once per track, then only read. Offline the map is made
        // whole at once; in the window a few milliseconds of it a frame (a
        // three-hour track takes seconds), the live follower speaking
        // until it is whole.
        if (form_map_step(&canvas->form_map, track, canvas->offline ? INFINITY : CANVAS_FORM_STEP)) {
            canvas->form = form_map_read(&canvas->form_map, source.position(source.context));
            return;
        }
    }
    const Analysis* a = current_analysis(canvas);
    // The bins' width from the first band's upper edge (30 Hz times one
    // band step, in bins).
    double hz = a->edges[0][0] > 0 ? 30.0 * std::pow(16000.0 / 30.0, 1.0 / 256.0) / a->edges[0][0] : 48000.0 / 4096.0;
    canvas->form = form_live(&canvas->form_follower, a->normalised, a->bin_count, hz, delta);
}

void canvas_resize(Canvas* canvas, int width, int height) {
    canvas_scene_size(width, height, canvas->resolution.scale, canvas->scene_size);
    for (int i = 0; i < canvas->scene_count; i++)
        scene_resize(canvas->scenes[i], canvas->scene_size[0], canvas->scene_size[1]);
    composite_resize(&canvas->composite, canvas->scene_size[0], canvas->scene_size[1]);
}

namespace {

void apply_budget(Canvas* canvas, double budget) {
    canvas->budget = budget;
    for (Scene* scene : canvas->scenes)
        if (scene) scene_set_budget(scene, budget);
}

}  // namespace

void canvas_measure(Canvas* canvas, double elapsed) {
    double& smoothed = canvas->frame_time;
    smoothed = smoothed > 0 ? smoothed + (elapsed - smoothed) * 0.1 : elapsed;
    Resolution* r = &canvas->resolution;
    if (canvas_warming(canvas) && !r->measured) {
        resolution_reset(r);
        return;
    }
    bool measured = r->measured;
    if (!resolution_update(r, elapsed)) return;
    // The mode may start on a device whose frames are all stalls.
    if (r->measured && !measured) canvas->reduce_output = 1;
    int32_t size[2];
    canvas_scene_size(gpu.width, gpu.height, r->scale, size);
    if (size[0] != canvas->scene_size[0] || size[1] != canvas->scene_size[1])
        canvas_resize(canvas, gpu.width, gpu.height);
    if (r->budget != canvas->budget) apply_budget(canvas, r->budget);
}

void canvas_set_quality(Canvas* canvas, double scale, double budget) {
    canvas->resolution.scale = std::clamp(scale, 0.01, 1.0);
    canvas->reduce_output = scale < 1;
    canvas_resize(canvas, gpu.width, gpu.height);
    apply_budget(canvas, std::clamp(budget, 0.0, 1.0));
}

void canvas_advance(Canvas* canvas, double delta, WGPUTextureView output) {
    canvas->time += delta;
    canvas_update_form(canvas, delta);
    onset_guard_update(&canvas->guard, current_analysis(canvas), delta, flicker_flashes(&canvas->flicker),
                       &canvas->shown);
    const Analysis* a = &canvas->shown;
    audio_textures_update(&canvas->audio_textures, a->spectrum_bytes);
    int32_t previous = canvas->last_onsets;
    canvas->last_onsets = a->onsets;
    if (canvas->source.is_playing(canvas->source.context)) canvas->cycle_clock += delta;

    if (canvas->auto_cycle && a->onsets != previous && !morph_running(&canvas->morph) &&
        canvas->cycle_clock > canvas->cycle_seconds)
        canvas_select(canvas, canvas->current + 1);

    flicker_update(&canvas->flicker, a->envelope, a->onsets, delta, canvas->mode);
    if (canvas->flicker.style_changes != canvas->last_style_changes) {
        canvas->last_style_changes = canvas->flicker.style_changes;
        boxes_shuffle(&canvas->boxes, 0.35, canvas->flicker.style);
    }
    // A paused piece settles: its scenes and boxes slow down together.
    double settle = std::clamp(canvas->settle, 0.0, 1.0);
    double paced = delta * (1 - (1 - CANVAS_SETTLED_PACE) * settle);
    values_clear(&canvas->box_values);
    BoxAudio box_audio = {a->envelope, a->level, a->onsets, a->spectrum};
    boxes_update(&canvas->boxes, paced, &box_audio, canvas->flicker.style, &canvas->box_values);
    morph_update(&canvas->morph, delta);
    pointer_update(&canvas->pointer, delta, canvas->motion);

    const SceneContext context = scene_context(canvas, a);
    Scene* scene = canvas->scenes[canvas->current];
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    scene_step(scene, &context, paced);
    scene_render(scene, &context, encoder);
    if (output && scene->has_target) {
        CompositeInput composite = {};
        composite.offline = canvas->offline;
        composite.extras = &canvas->box_values;
        // A morph stays in the look it starts in: the particles carry it.
        composite.ascii = canvas->flicker.ascii;
        composite.beat = a->onsets;
        composite.beats = canvas->chosen->beats;
        composite.delta = delta;
        composite.envelope = a->envelope;
        composite.ink = canvas->flicker.ink;
        composite.invert = canvas->flicker.invert;
        composite.motion = canvas->motion;
        composite.onset = a->onset;
        canvas_inks(canvas, composite.inks);
        composite.scene = &scene->target;
        composite.time = canvas->time;
        if (canvas->reduce_output) {
            composite.reduced[0] = scene->target.width;
            composite.reduced[1] = scene->target.height;
            composite.defer_upscale = canvas->defer_upscale;
        }
        composite_render(&canvas->composite, encoder, output, gpu.width, gpu.height, &composite);
    }
    gpu_submit(encoder);
    if (!canvas->offline && canvas_warming(canvas)) warm_next(canvas);
}

void canvas_upscale(void* canvas, WGPURenderPassEncoder pass) {
    composite_upscale(&((Canvas*)canvas)->composite, pass);
}

void canvas_select(Canvas* canvas, int index) {
    int n = canvas->scene_count;
    int i = (index % n + n) % n;
    // A canvas without scenes (the interface's tests) selects nothing.
    if (i == canvas->current || !canvas->scenes[i]) return;
    catch_up(canvas, i);
    Scene* outgoing = canvas->scenes[canvas->current];
    Scene* incoming = canvas->scenes[i];
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    const MorphSource from = scene_morph_source(outgoing);
    morph_capture(&canvas->morph, encoder, &from);
    boxes_shuffle(&canvas->boxes, 0.7, canvas->flicker.style);
    canvas_inks(canvas, canvas->inks_from);
    // The incoming scene starts from the outgoing scene's last picture, so
    // its trails are not cut off; the morph fades them out.
    scene_activate(incoming, canvas->scene_size[0], canvas->scene_size[1]);
    if (outgoing) hand_over_picture(encoder, outgoing, incoming);
    gpu_submit(encoder);
    scene_deactivate(outgoing);
    if (resolution_switch(&canvas->resolution, &canvas->remembered[canvas->current], &canvas->remembered[i]))
        apply_budget(canvas, canvas->resolution.budget);
    canvas->current = i;
    canvas->cycle_clock = 0;
    resolution_reset(&canvas->resolution);
}

void canvas_inks(const Canvas* canvas, float out[INK_FLOATS]) {
    const Scene* scene = canvas->scenes[canvas->current];
    scene_inks(scene ? scene->kind : canvas->kinds[canvas->current], out);
    if (!morph_running(&canvas->morph)) return;
    double w = morph_blend_weight(canvas->morph.progress);
    for (int i = 0; i < INK_FLOATS; i++) out[i] = (float)(canvas->inks_from[i] + (out[i] - canvas->inks_from[i]) * w);
}

void canvas_step(Canvas* canvas, int offset) { canvas_select(canvas, canvas->current + offset); }

void canvas_set_auto_cycle(Canvas* canvas, bool on) { canvas->auto_cycle = on; }
bool canvas_auto_cycle(const Canvas* canvas) { return canvas->auto_cycle; }
void canvas_set_cycle_seconds(Canvas* canvas, double seconds) { canvas->cycle_seconds = seconds; }
const VisitorSettings* canvas_chosen(const Canvas* canvas) { return canvas->chosen; }

void canvas_capture(Canvas* canvas, int index, double time, double warm, const SourceDrive* drive,
                    WGPUTextureView output) {
    // A capture depends on its own arguments only: the audio is rewound and
    // its analysis reset (and the spectrum texture refreshed from it) before
    // the scene is recreated, because creation warms the scene on whatever
    // the analysis holds; the canvas's clock, onset count and pointer start
    // afresh too.
    double start = 0;
    int n = canvas_capture_frames(time, warm, &start);
    drive->seek(canvas->source.context, start);
    const Analysis* a = current_analysis(canvas);
    audio_textures_update(&canvas->audio_textures, a->spectrum_bytes);
    onset_guard_reset(&canvas->guard, a);
    canvas->last_onsets = a->onsets;
    canvas->time = start;
    form_follower_init(&canvas->form_follower);
    canvas_update_form(canvas, 0);
    pointer_init(&canvas->pointer);
    scene_destroy(canvas->scenes[index]);
    // The scene's own clock starts afresh, as its warm-up left it (Burst's
    // shells count their waits on it); what follows the track's clock is
    // read from the song's form.
    const SceneContext context = scene_context(canvas, a);
    canvas->scenes[index] = scene_create(&context, canvas->kinds[index]);
    scene_warm_continue(canvas->scenes[index], -1);
    canvas->unshown[index] = 0;

    // Reproducible frames: full beats, the capture's flashes and boxes with
    // the flicker, whatever the visitor chose (the capture's analysis keeps
    // its sensitivity of 1).
    canvas->fixed = visitor;
    canvas->fixed.beats = 1;
    canvas->fixed.flashes = canvas->capture_flashes;
    canvas->fixed.boxes_enabled = canvas->mode == MODE_FLICKER;
    canvas->chosen = canvas->boxes.chosen = canvas->flicker.chosen = &canvas->fixed;
    canvas->auto_cycle = false;

    flicker_reset(&canvas->flicker, canvas->mode, canvas->invert);
    boxes_clear(&canvas->boxes);
    canvas->last_style_changes = 0;

    if (canvas->current != index) scene_deactivate(canvas->scenes[canvas->current]);
    canvas->current = index;
    canvas->cycle_clock = 0;
    canvas->morph.progress = 1;
    scene_activate(canvas->scenes[index], canvas->scene_size[0], canvas->scene_size[1]);

    for (int i = 1; i <= n && !interrupt_signal(); i++) {
        canvas->frames_to_output = n - i;
        drive->step(canvas->source.context, 1.0 / 60.0);
        canvas_advance(canvas, 1.0 / 60.0, i == n ? output : nullptr);
        if (i % 30 == 0) gpu_wait();
    }
    canvas->frames_to_output = -1;
    gpu_wait();
}

void canvas_continue(Canvas* canvas, double duration, const PointerPath* path, const SourceDrive* drive,
                     WGPUTextureView output) {
    int n = canvas_continue_frames(duration);
    for (int i = 0; i < n; i++) {
        if (path) {
            double u = (double)(i + 1) / n;
            canvas->pointer.pressed = path->pressed;
            pointer_move_to(&canvas->pointer, path->from[0] + (path->to[0] - path->from[0]) * u,
                            path->from[1] + (path->to[1] - path->from[1]) * u);
        }
        canvas->frames_to_output = n - 1 - i;
        drive->step(canvas->source.context, 1.0 / 60.0);
        canvas_advance(canvas, 1.0 / 60.0, i == n - 1 ? output : nullptr);
    }
    canvas->frames_to_output = -1;
    gpu_wait();
}
