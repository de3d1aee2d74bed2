// Dust: five glowing balls orbit a drifting core above a reflecting floor.
// The orbits come from a fixed generator, so every run of the same audio
// moves them identically; onsets kick the balls outward, one orbit after the
// other, and the bass and envelope swell the core.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "base/source.h"
#include "audio/analysis.h"
#include "gpu/color.h"
#include "scene/background.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

void dust_state_init(DustState* state) {
    *state = {};
    state->center = {0.3, 0.0, 0.0};
    uint32_t generator = 304;
    for (DustOrbit& o : state->orbits) {
        const double r1 = mulberry32_next(generator);
        const double r2 = mulberry32_next(generator);
        const double r3 = mulberry32_next(generator);
        const double r4 = mulberry32_next(generator);
        const double r5 = mulberry32_next(generator);
        const double r6 = mulberry32_next(generator);
        o.radius = 0.95 + 0.55 * r1;
        o.phase = 2.0 * std::numbers::pi * r2;
        o.speed = (0.25 + 0.45 * r3) * (r4 < 0.5 ? -1.0 : 1.0);
        spring_create(o.spring, 3.5, 7.0);
        o.tilt = std::numbers::pi * r5;
        o.roll = 2.0 * std::numbers::pi * r6;
    }
}

namespace {

constexpr double FLOOR = -0.9;

DustState* dust_state(Scene* scene) { return static_cast<DustState*>(scene->state); }

void dust_animate(Scene* scene, const StepInput* input) {
    DustState* s = dust_state(scene);
    const Features* a = input->features;
    const double t = scene->time * input->motion;
    s->center = {0.3 + 0.12 * std::sin(0.31 * t), 0.08 * std::sin(0.47 * t), 0.15 * std::sin(0.23 * t)};

    if (a->onsets != s->last_onsets) {
        s->last_onsets = a->onsets;
        // The counter only grows; a negative one would still pick an orbit.
        int k = a->onsets % 5;
        if (k < 0) {
            k += 5;
        }
        s->orbits[k].spring.velocity += 5.0 * a->envelope * input->beat_drive;
    }

    // Breaks gather the balls in close about a small core; drops spread them.
    const SongForm& f = step_form(input);
    const double c = 0.34 * settings.dust_scale * (1.0 + 0.15 * a->bass + 0.1 * a->envelope) * form_mix(f, 0.8, 1.2);
    const double spread = form_mix(f, 0.8, 1.2);
    s->balls[0][0] = static_cast<float>(s->center.x);
    s->balls[0][1] = static_cast<float>(s->center.y);
    s->balls[0][2] = static_cast<float>(s->center.z);
    s->balls[0][3] = static_cast<float>(c);
    for (int i = 0; i < 5; i++) {
        DustOrbit& o = s->orbits[i];
        const double theta = o.speed * t + o.phase;
        const double kick = std::max(spring_update(o.spring, 0.0, input->delta), 0.0);
        const double r = (1.0 + 0.6 * a->mid) * o.radius * c * spread + kick;
        const double ct = std::cos(theta), st = std::sin(theta);
        const double cr = std::cos(o.roll), sr = std::sin(o.roll);
        const double ci = std::cos(o.tilt), si = std::sin(o.tilt);
        const Vec3 offset = {r * (cr * ct - sr * si * st), r * ci * st, r * (sr * ct + cr * si * st)};
        s->balls[i + 1][0] = static_cast<float>(s->center.x + offset.x);
        s->balls[i + 1][1] = static_cast<float>(s->center.y + offset.y);
        s->balls[i + 1][2] = static_cast<float>(s->center.z + offset.z);
        s->balls[i + 1][3] = static_cast<float>(0.62 * c);
    }
}

void dust_create(Scene* scene, const SceneContext* context) {
    auto* s = new DustState{};
    dust_state_init(s);
    scene->state = s;

    oklch(scene->accent, 0.96, 0.03, 250);
    ramp(scene->palette, 295, 0.17);
    scene->rig = {0.0, 4.1, -0.08, {0.3, 0.0, 0.0}};
    Stage backdrop;
    stage(&backdrop, 295, 2, 1.05, 0.35, 0.45);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {262144, 1, 1, "dust", "particles/dust.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);

    const StepInput input = {&context->features, 0.0, 1.0, 1.0, nullptr};
    dust_animate(scene, &input);
}

// Breaks look down from far off on the balls and their reflection, set on
// a third; drops come in at the floor's height among them, or look straight
// down on the orbits, or close on one flank of the core.
void dust_compose(Scene* scene, const StepInput* input, Rig* aim) {
    static constexpr View QUIET = {7.4, 0.5, 0.36, 0.3};
    static constexpr View LOUD[3] = {{2.9, -0.06, 0.0, 0.0}, {3.8, 1.05, 0.25, 0.0}, {2.3, 0.15, 0.5, 0.05}};
    const SongForm& f = step_form(input);
    aim->yaw = 0.03 * f.time + 2.5 * form_shot(f, 51);
    form_view(aim, f, QUIET, LOUD[form_shot_turn(f, 2, 3)], form_shot_side(f, 0), scene->rest.target);
}

void dust_simulation_values(Scene* scene, const StepInput*, ValueList* list) {
    values_set(list, "uBalls", &dust_state(scene)->balls[0][0], 24);
    values_f(list, "uFloor", FLOOR);
    values_f(list, "uTurbulence", settings.dust_turbulence);
}

int dust_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.aperture = settings.dust_aperture;
    look.floor = FLOOR;
    look.focus = vec3_length(scene->camera.position - dust_state(scene)->center);
    look.intensity = 0.22;
    look.mirror = 0.3;
    look.size = 0.004;
    look.sparkle = settings.dust_sparkle;
    look.streak = 0.012;
    const SongForm& f = scene->form;
    if (scene->composed) ramp(look.colours, 295 + 40 * (f.energy - 0.5) + 30 * (form_pick(f, 52) - 0.5), 0.17);
    return 1;
}

void dust_emitter(Scene* scene, const StepInput*, Emitter* emitter) {
    emitter->center = dust_state(scene)->center;
    emitter->drag = 1.6;
    emitter->inherit = 0.4;
    emitter->intensity = 0.45;
    emitter->life = 1.0;
    emitter->speed = 0.8;
}

void dust_destroy(Scene* scene) {
    delete static_cast<DustState*>(scene->state);
    scene->state = nullptr;
}

}  // namespace

const SceneKind DUST = {
    .name = "Dust",
    .create = dust_create,
    .simulation_values = dust_simulation_values,
    .animate = dust_animate,
    .appearance = dust_appearance,
    .emitter = dust_emitter,
    .destroy = dust_destroy,
    .compose = dust_compose,
    // On an onset, the camera dips towards the balls as they fly out.
    .nudge = {0.05, 0.0, 0.06, 0.0},
    .warm = 4,
    // Violet matter in both looks: its negative would be green.
    .inks = {{0.27, 0.11, 300}, {0.55, 0.15, 325}, 1, 0.8},
};
