#include "scene/scene.h"

#include "gpu/timing.h"
#include "base/settings.h"
#include "base/util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Seconds the camera takes to glide most of the way to a new aim: slow
// enough to read as a camera move, quick enough to arrive with a drop.
constexpr double COMPOSE_GLIDE = 1.2;
// A new shot within a section has no drop to meet, so it moves at leisure.
constexpr double SHOT_GLIDE = 2.5;

// Aims the rig at this moment of the song and glides it there; a scene's
// first composed frame starts where it aims, so a capture that begins late
// in a track holds the pose a run through the whole track would.
void compose(Scene* scene, const StepInput* input) {
    if (!scene->kind->compose || !input->form) return;
    scene->form = *input->form;
    Rig aim = scene->rest;
    scene->kind->compose(scene, input, &aim);
    // Under reduced motion every move takes longer.
    double glide = (form_shot_index(scene->form) > 0 ? SHOT_GLIDE : COMPOSE_GLIDE) / std::max(input->motion, 0.1);
    double k = scene->composed ? 1.0 - std::exp(-input->delta / glide) : 1.0;
    scene->composed = 1;
    Rig& rig = scene->rig;
    rig.yaw += (aim.yaw - rig.yaw) * k;
    rig.pitch += (aim.pitch - rig.pitch) * k;
    rig.distance += (aim.distance - rig.distance) * k;
    rig.target.x += (aim.target.x - rig.target.x) * k;
    rig.target.y += (aim.target.y - rig.target.y) * k;
    rig.target.z += (aim.target.z - rig.target.z) * k;
}

// The nine values every scene shares, from the frame's features.
void shared_values(const Scene* scene, const StepInput* input, ValueList* list) {
    const Features* a = input->features;
    values_f(list, "uBass", a->bass);
    values_f(list, "uCentroid", a->centroid);
    values_f(list, "uDelta", std::min(input->delta, 1.0 / 30.0));
    values_f(list, "uEnvelope", a->envelope * input->motion);
    values_f(list, "uLevel", a->level);
    values_f(list, "uMid", a->mid);
    values_f(list, "uOnset", a->onset * input->beat_drive);
    values_f(list, "uTime", scene->time);
    values_f(list, "uTreble", a->treble);
}

// The step's CPU work after the clock and the backdrop: values, camera,
// the kind's animation, the pulse, the looks and the beat emitter.
void update(Scene* scene, const SceneContext* context, const StepInput* input) {
    const Features* a = input->features;
    compose(scene, input);
    scene_create_values(scene, input, &scene->simulation);
    bool hit = a->onsets != scene->last_kick_onsets;
    scene->last_kick_onsets = a->onsets;
    // The onset's jolt rides on the glided rig without moving it, so the
    // composition is where it was once the spring has settled.
    if (hit) scene->nudge_spring.velocity += std::max(a->envelope, 0.5) * input->beat_drive * 14;
    double jolt = spring_update(scene->nudge_spring, 0, input->delta);
    const Nudge& nudge = scene->kind->nudge;
    Rig shown = scene->rig;
    shown.distance *= std::max(1 - nudge.dolly * jolt, 0.5);
    shown.yaw += nudge.yaw * jolt;
    shown.pitch += nudge.pitch * jolt;
    shown.target.y += nudge.lift * jolt;
    rig_update(shown, scene->camera);
    if (scene->kind->animate) scene->kind->animate(scene, input);

    // Beat pulse: a springy zoom about the rig's target.
    double gain = scene->pulse * settings.pulse_gain * input->beat_drive;
    if (hit) scene->pulse_spring.velocity += std::max(a->envelope, 0.5) * gain * 14;
    double s = spring_update(scene->pulse_spring, gain * a->envelope * 0.35, input->delta);
    double scale = std::max(s + 1, 0.5);
    scene->transform.scale = Vec3{scale, scale, scale};
    scene->transform.position = scene->rig.target * (1 - scale);
    transform_update(scene->transform);

    Look looks[SCENE_LOOK_CAPACITY];
    int n = scene->kind->appearance(scene, looks);

    double ink = context->ink;
    double onset = a->onset * input->beat_drive;
    int total = 0;
    for (int i = 0; i < scene->system_count; i++) total += scene->systems[i]->live;
    int offset = 0;
    for (int i = 0; i < scene->system_count; i++) {
        ParticleSystem* system = scene->systems[i];
        ValueList morph_values;
        values_clear(&morph_values);
        morph_sprite_values(context->morph, offset, total, &morph_values);
        particle_system_set_appearance(system, n < 2 ? &looks[0] : &looks[i]);
        particle_system_set_morph(system, &morph_values);
        particle_system_update(system, ink, onset, a->onsets, scene->time);
        offset += system->live;
    }

    int32_t previous = scene->last_fire_onsets;
    scene->last_fire_onsets = a->onsets;

    if (scene->beat_system && scene->kind->emitter) {
        Emitter e = emitter_create(0);
        scene->kind->emitter(scene, input, &e);
        // The shared beat shader takes the nine shared values, not the
        // kind's own.
        ValueList* beat = &scene->beat_values;
        values_clear(beat);
        shared_values(scene, input, beat);
        values_f(beat, "uBatch", (double)(a->onsets % 16));
        values_v4(beat, "uEmitAxis", e.axis.x, e.axis.y, e.axis.z, 0);
        values_f(beat, "uEmitBias", e.bias);
        values_v4(beat, "uEmitCenter", e.center.x, e.center.y, e.center.z, 0);
        values_f(beat, "uEmitDrag", e.drag);
        values_v4(beat, "uEmitGravity", e.gravity.x, e.gravity.y, e.gravity.z, 0);
        values_f(beat, "uEmitInherit", e.inherit);
        values_f(beat, "uEmitLife", e.life);
        values_f(beat, "uEmitSpeed", e.speed * settings.emit_speed_gain * input->beat_drive);
        values_f(beat, "uEmitSwirl", e.swirl);
        values_f(beat, "uEmitTurbulence", e.turbulence);
        values_f(beat, "uFire", a->onsets != previous ? 1 : 0);

        ValueList still;
        values_clear(&still);
        values_f(&still, "uMorph", 1);
        values_f(&still, "uMorphCount", 0);
        particle_system_set_morph(scene->beat_system, &still);

        double progress = context->morph->progress;
        double fade = morph_running(context->morph) ? progress * progress : 1;
        Look look = scene_look(scene);
        look.aperture = 0.01;
        look.floor = 0;
        look.intensity = 0.6 * e.intensity * fade * settings.beat_glow * context->beats;
        look.minimum_length = 0;
        look.mirror = 0;
        look.size = 0.0035;
        look.sparkle = 1.0;
        look.streak = 0.05;
        particle_system_set_appearance(scene->beat_system, &look);
        particle_system_update(scene->beat_system, ink, onset, a->onsets, scene->time);
    }

    // The shared force pass takes only the clock and the loudness of the
    // scene's values: a kind's own (Orb's and Pulse's uRadius among them)
    // would otherwise reach its pointer members.
    values_clear(&scene->force_values);
    for (const char* name : {"uDelta", "uEnvelope", "uTime"}) {
        const NamedValue* value = values_find(&scene->simulation, name);
        values_set(&scene->force_values, name, value->values, value->count);
    }
    values_f(&scene->force_values, "uCurl", settings.curl * input->motion);
    values_f(&scene->force_values, "uCurlScale", settings.curl_scale);
    Pointer* pointer = context->pointer;
    if (pointer_active(pointer) && settings.pointer_enabled) {
        pointer_values(pointer, &scene->camera, scene->transform.matrix, scene->rig.distance, input->delta,
                       &scene->force_values);
    } else {
        values_f(&scene->force_values, "uHold", 0);
        values_f(&scene->force_values, "uStrength", 0);
    }
}

// The trails in force: the scene's own, or while a morph runs the outgoing
// scene's, handed over with its last picture and fading out with the morph.
double trails(const Scene* scene, const Morph& morph) {
    if (!morph_running(&morph)) return scene->persistence;
    return std::max(scene->persistence, morph.persistence * (1 - morph_blend_weight(morph.progress)));
}

// Whether a frame `ahead` advances before the kept picture can still show in
// it: only through the trails, which keep persistence^frames of its light.
bool frame_shows(const Scene* scene, const SceneContext* context) {
    int ahead = context->frames_to_output;
    if (ahead <= 0) return true;
    double persistence = trails(scene, *context->morph);
    if (persistence <= 0) return false;
    return ahead * std::log2(persistence) > -11;  // more than 1/2048 left
}

// Prepares the kind's warm-up with the values of the context it was created
// in, the envelope and onset held at 0 so that it settles into the scene's
// resting form; scene_warm_continue runs it.
void prepare_warm(Scene* scene, const SceneContext* context) {
    const StepInput input = {&context->features, 0, 1, 1, context->form};
    scene->warm_values = new ValueList{};
    scene_create_values(scene, &input, scene->warm_values);
    values_f(scene->warm_values, "uEnvelope", 0);
    values_f(scene->warm_values, "uOnset", 0);
    scene->warm_done = 0;
    scene->warm_steps = (int32_t)std::lround(scene->kind->warm * 30.0);
}

void make_target(Scene* scene, int width, int height) {
    char label[64];
    snprintf(label, sizeof label, "scene-%s", scene->kind->name);
    target_create(&scene->target, width, height, WGPUTextureFormat_RGBA16Float, label);
    scene->has_target = 1;
    scene->dirty = 1;
}

}  // namespace

Emitter emitter_create(double speed) {
    Emitter e = {};
    e.axis = Vec3{0, 1, 0};
    e.bias = 0;
    e.center = Vec3{0, 0, 0};
    e.drag = 1.5;
    e.gravity = Vec3{0, 0, 0};
    e.inherit = 0.3;
    e.intensity = 1.0;
    e.life = 1.4;
    e.speed = speed;
    e.swirl = 0;
    e.turbulence = 0.6;
    return e;
}

Scene* scene_create(const SceneContext* context, const SceneKind* kind) {
    Scene* scene = new Scene{};
    scene->kind = kind;
    scene->shared = context->shared;
    scene->budget = context->budget;
    scene->camera = camera_create(35, 0.05, 100);
    scene->dirty = 1;
    scene->transform = transform_create();
    scene->accent = Rgb{1, 1, 1};
    scene->pulse = 0.2;
    spring_create(scene->pulse_spring, 13, 160);
    // Under-damped: the jolt overshoots once and settles within half a second.
    spring_create(scene->nudge_spring, 9, 90);
    scene->rig.distance = 5.0;
    kind->create(scene, context);
    scene->rest = scene->rig;
    prepare_warm(scene, context);
    return scene;
}

void scene_destroy(Scene* scene) {
    if (!scene) return;
    if (scene->has_target) target_destroy(&scene->target);
    for (int i = 0; i < scene->system_count; i++) particle_system_destroy(scene->systems[i]);
    particle_system_destroy(scene->beat_system);
    background_destroy(&scene->background);
    if (scene->kind->destroy) scene->kind->destroy(scene);
    delete scene->warm_values;
    delete scene;
}

void scene_activate(Scene* scene, int width, int height) {
    if (!scene->has_target) make_target(scene, width, height);
    scene->dirty = 1;
    scene_resize(scene, width, height);
}

void scene_deactivate(Scene* scene) {
    if (!scene->has_target) return;
    target_destroy(&scene->target);
    scene->has_target = 0;
}

void scene_resize(Scene* scene, int width, int height) {
    if (scene->has_target && (scene->target.width != width || scene->target.height != height)) {
        target_destroy(&scene->target);
        make_target(scene, width, height);
    }
    scene->camera.aspect = (double)width / (double)height;
    camera_update_projection(scene->camera);
}

const SongForm& step_form(const StepInput* input) {
    static const SongForm NEUTRAL = {0, 0, 0.5, 0, 0, 0, 0};
    return input && input->form ? *input->form : NEUTRAL;
}

void scene_create_values(Scene* scene, const StepInput* input, ValueList* list) {
    values_clear(list);
    shared_values(scene, input, list);
    scene->kind->simulation_values(scene, input, list);
}

void scene_step(Scene* scene, const SceneContext* context, double delta) {
    const StepInput input = {&context->features, delta, context->beat_drive, context->motion, context->form};
    const Morph* morph = context->morph;
    scene->time += delta;
    double fade = 1;
    double persistence = trails(scene, *morph);
    if (persistence > 0 && !scene->dirty) fade = 1 - std::pow(persistence, 60 * delta);
    background_update(&scene->background, fade, scene->time);
    update(scene, context, &input);
    if (morph_running(morph))
        background_blend(&scene->background, morph->background, morph_blend_weight(morph->progress));
}

void scene_render(Scene* scene, const SceneContext* context, WGPUCommandEncoder encoder) {
    timing_mark(encoder, "simulate");
    for (int i = 0; i < scene->system_count; i++)
        particle_system_simulate(scene->systems[i], encoder, &scene->simulation);
    if (scene->beat_system) particle_system_simulate(scene->beat_system, encoder, &scene->beat_values);
    for (int i = 0; i < scene->system_count; i++)
        particle_system_apply_forces(scene->systems[i], encoder, &scene->force_values);
    if (scene->beat_system) particle_system_apply_forces(scene->beat_system, encoder, &scene->force_values);
    if (!scene->has_target || !frame_shows(scene, context)) return;

    const Target& target = scene->target;
    uniforms_v2(&scene->background.uniforms, "resolution", target.width, target.height);
    uniforms_upload(&scene->background.uniforms);
    ParticleShared* shared = scene->shared;
    // The scene's systems, then its beat spray, in the order they are drawn.
    ParticleSystem* drawn[SCENE_SYSTEM_CAPACITY + 1];
    int count = 0;
    for (int i = 0; i < scene->system_count; i++) drawn[count++] = scene->systems[i];
    if (scene->beat_system) drawn[count++] = scene->beat_system;
    const Mat4& model = scene->transform.matrix;
    timing_mark(encoder, "splat");
    bool splat = particle_splat_begin(shared, encoder, target.width, target.height);
    for (int i = 0; i < count; i++) {
        timing_mark(encoder, "splat");
        if (splat) particle_system_splat(drawn[i], encoder, &scene->camera, model, target.width, target.height);
        timing_mark(encoder, "link list");
        particle_system_list_links(drawn[i], encoder, &scene->camera, model, target.width, target.height);
    }
    WGPURenderPassEncoder pass = pass_begin(encoder, target.view, trails(scene, *context->morph) <= 0 || scene->dirty);
    timing_mark_pass(pass, "backdrop");
    pass_fullscreen(pass, shared->background_pipeline, scene->background.bind_group);
    // The splatted sprites add like the quads, so after the backdrop.
    timing_mark_pass(pass, "resolve");
    if (splat) particle_splat_resolve(shared, pass, target.width, target.height);
    for (int i = 0; i < count; i++) {
        timing_mark_pass(pass, "quads");
        particle_system_draw(drawn[i], pass, &scene->camera, model, target.width, target.height);
    }
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    scene->dirty = 0;
}

Look scene_look(const Scene* scene) {
    Look look = {};
    look.accent = scene->accent;
    look.aperture = 0.03;
    for (int i = 0; i < 4; i++) look.colours[i] = scene->palette[i];
    look.floor = 0;
    look.focus = scene->rig.distance;
    look.intensity = 0.3;
    look.minimum_length = 0;
    look.mirror = 0;
    look.size = 0.0035;
    look.sparkle = 1.0;
    look.streak = 0.02;
    return look;
}

void scene_inks(const SceneKind* kind, float out[INK_FLOATS]) {
    const Inks& inks = kind->inks;
    Rgb deep, light;
    oklch(deep, inks.deep[0], inks.deep[1], inks.deep[2]);
    oklch(light, inks.light[0], inks.light[1], inks.light[2]);
    const float values[INK_FLOATS] = {(float)deep.r,  (float)deep.g,  (float)deep.b,  (float)inks.own,
                                      (float)light.r, (float)light.g, (float)light.b, (float)inks.lift};
    for (int i = 0; i < INK_FLOATS; i++) out[i] = values[i];
}

MorphSource scene_morph_source(const Scene* scene) {
    MorphSource source = {};
    for (int i = 0; i < scene->system_count && source.count < MORPH_SOURCE_CAPACITY; i++)
        source.systems[source.count++] = scene->systems[i];
    if (scene->beat_system && source.count < MORPH_SOURCE_CAPACITY) source.systems[source.count++] = scene->beat_system;
    mat4_multiply(source.model_view, scene->camera.view, scene->transform.matrix);
    source.look = scene_look(scene);
    source.background = &scene->background;
    source.persistence = scene->persistence;
    return source;
}

void scene_create_background(Scene* scene, const Stage* stage) {
    const ParticleShared* shared = scene->shared;
    background_init(&scene->background, shared->background_shader, shared->background_pipeline, stage);
}

ParticleSystem* scene_create_system(Scene* scene, const ParticleConfig* config) {
    // A system the scene can't hold would run unseen and never be freed.
    if (scene->system_count >= SCENE_SYSTEM_CAPACITY)
        fatal("Scene '%s' asks for more than %d particle systems.", scene->kind->name, SCENE_SYSTEM_CAPACITY);
    ParticleSystem* system = particle_system_create(scene->shared, config);
    particle_system_set_budget(system, scene->budget);
    scene->systems[scene->system_count++] = system;
    return system;
}

void scene_set_budget(Scene* scene, double budget) {
    scene->budget = budget;
    for (int i = 0; i < scene->system_count; i++) particle_system_set_budget(scene->systems[i], budget);
    if (scene->beat_system) particle_system_set_budget(scene->beat_system, budget);
}

void scene_create_beats(Scene* scene) {
    char label[64];
    snprintf(label, sizeof label, "%s-beats", scene->kind->name);
    for (char* c = label; *c; c++)
        if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
    ParticleConfig config = {};
    config.count = 65536;
    config.links = 0;
    config.reflection = 0;
    config.label = label;
    config.shader = "particles/beats.wgsl";
    config.source = scene->systems[0]->buffer;
    scene->beat_system = particle_system_create(scene->shared, &config);
    particle_system_set_budget(scene->beat_system, scene->budget);
}

bool scene_warm_continue(Scene* scene, int64_t particles) {
    if (!scene->warm_values) return true;
    // Step by step across the systems: each system's steps still run in
    // order with the same values, so the result is the one of warming each
    // system whole.
    int64_t done = 0;
    while (scene->warm_done < scene->warm_steps && (particles < 0 || done < particles)) {
        for (int i = 0; i < scene->system_count; i++) {
            particle_system_warm_step(scene->systems[i], scene->warm_done, scene->warm_values);
            done += scene->systems[i]->live;
        }
        scene->warm_done++;
    }
    if (scene->warm_done < scene->warm_steps) return false;
    delete scene->warm_values;
    scene->warm_values = nullptr;
    return true;
}
