// Burst: a display of fireworks with a centre. One great bloom opens at the
// focal point on the loudest onsets; the other shells, smaller, burst on
// onsets around it, droop as they burn out and leave short trails. The
// focal point sits on a third of the frame and moves with the song's
// sections. The whole sky is rolled a little, so that nothing in it stands
// quite upright.
#include "scene/kinds/kinds.h"

#include "audio/analysis.h"
#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds before the great bloom can open again: the shader burns its
// shells out within this, trails and all.
constexpr double BLOOM_SPAN = 4.2;
// Quieter onsets than this never open it, so a break stays calm.
constexpr double BLOOM_FLOOR = 0.3;
// An onset at least this share of the loudest recent one is loud enough.
constexpr double BLOOM_SHARE = 0.8;
// Seconds over which the loudest onset is forgotten.
constexpr double PEAK_MEMORY = 6.0;
// Seconds the focal point takes to glide most of the way to a new place.
constexpr double FOCUS_GLIDE = 1.5;

BurstState* burst_state(Scene* scene) { return static_cast<BurstState*>(scene->state); }

void burst_create(Scene* scene, const SceneContext*) {
    auto* state = new BurstState{};
    burst_state_init(state);
    scene->state = state;

    oklch(scene->accent, 0.8, 0.13, 320);
    ramp(scene->palette, 270, 0.15);
    scene->rig = {0.0, 4.8, 0.4, {0.0, 0.1, 0.0}};
    Stage backdrop;
    stage(&backdrop, 270, 1, 0.5, 0.5, 0.5);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {131072, 1, 0, "burst", "particles/burst.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
    // A fixed roll: the framework rewrites only the scale and position.
    scene->transform.rotation = {0.0, 0.0, -0.22};
    transform_update(scene->transform);
}

// Every frame, so the trail length follows the setting.
void burst_animate(Scene* scene, const StepInput*) { scene->persistence = settings.burst_persistence; }

// The impulse stays when the beats setting is lowered: the shells still
// burst, only the beat particles and the zoom go.
// The camera faces the display and only sways, so the focal point holds its
// third: breaks watch a far sky from below the display, drops stand under
// it, close, so the great bloom opens over the edges; how close changes
// from shot to shot.
void burst_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr double LOUD[3] = {3.8, 3.0, 4.3};
    const SongForm& f = step_form(input);
    aim->yaw = 0.3 * std::sin(0.03 * f.time + 6.28 * form_pick(f, 71));
    aim->distance = form_mix(f, 6.4, LOUD[form_shot_turn(f, 0, 3)]);
    aim->pitch = form_mix(f, 0.5, 0.22);
    aim->target = {0.0, 0.1, 0.0};
}

// The focal point on a third of the view at the camera's distance: the
// shots take the four crossings of the thirds in turn, and it wanders a
// little with the track's clock; a build lifts it.
Vec3 burst_focus(const SongForm& f, double distance) {
    const int crossing = form_shot_turn(f, 1, 4);
    const double x = (crossing & 1 ? -1.0 : 1.0) * 0.19 * distance;
    const double y = (crossing & 2 ? -0.06 : 0.1) * distance + 0.25 * std::max(f.rise, 0.0);
    return {x + 0.15 * std::sin(0.07 * f.time), y + 0.08 * std::cos(0.05 * f.time), 0.0};
}

void burst_simulation_values(Scene* scene, const StepInput* input, ValueList* list) {
    const SongForm& f = step_form(input);
    BurstState* s = burst_state(scene);
    const Features* a = input->features;
    const Vec3 aim = burst_focus(f, scene->rig.distance);
    const double k = s->placed ? 1.0 - std::exp(-input->delta / FOCUS_GLIDE) : 1.0;
    s->placed = 1;
    s->focus = s->focus + (aim - s->focus) * k;
    // The great bloom answers an onset as loud as the loudest of the last
    // seconds, once the last bloom has burnt out; warm-up steps never open it.
    double bloom = 0;
    s->peak *= std::exp(-input->delta / PEAK_MEMORY);
    if (a->onsets != s->last_onsets && input->delta > 0) {
        const double strength = 0.5 * a->envelope + 0.5 * a->bass;
        if (strength >= std::max(BLOOM_SHARE * s->peak, BLOOM_FLOOR) && scene->time - s->last_bloom >= BLOOM_SPAN) {
            bloom = 1;
            s->last_bloom = scene->time;
        }
        s->peak = std::max(s->peak, strength);
    }
    s->last_onsets = a->onsets;
    values_v4(list, "uFocus", s->focus.x, s->focus.y, s->focus.z, bloom);
    values_f(list, "uImpulse", settings.burst_impulse * form_mix(f, 0.6, 1.4));
    values_f(list, "uCalm", 1.0 - f.energy);
}

int burst_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.24;
    look.streak = settings.burst_streak;
    const SongForm& f = scene->form;
    if (scene->composed) {
        // Loud passages burn in deeper colours than the pale lavender of a
        // break.
        ramp(look.colours, 270 + 50 * (f.energy - 0.5) + 30 * (form_pick(f, 72) - 0.5), 0.15 + 0.12 * f.energy);
    }
    return 1;
}

void burst_destroy(Scene* scene) {
    delete burst_state(scene);
    scene->state = nullptr;
}

void burst_emitter(Scene*, const StepInput*, Emitter* emitter) {
    // A light spray: the shells are the picture, not a grain over it.
    emitter->intensity = 0.3;
    emitter->drag = 0.6;
    emitter->inherit = 0.5;
    emitter->life = 1.4;
    emitter->speed = 1.3;
    emitter->turbulence = 0.2;
}

}  // namespace

void burst_state_init(BurstState* state) {
    *state = {};
    state->last_bloom = -BLOOM_SPAN;
}

const SceneKind BURST = {
    .name = "Burst",
    .create = burst_create,
    .simulation_values = burst_simulation_values,
    .animate = burst_animate,
    .appearance = burst_appearance,
    .emitter = burst_emitter,
    .destroy = burst_destroy,
    .compose = burst_compose,
    // On an onset, the sky shakes down as a shell opens.
    .nudge = {0.0, 0.0, 0.05, -0.07},
    .warm = 2,
    // A night sky's violet and a shell's magenta; inverted, the sparse
    // shells print dense in the same inks.
    .inks = {{0.24, 0.1, 290}, {0.58, 0.17, 348}, 0.85, 0.8},
};
