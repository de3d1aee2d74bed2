// Pulse: a large system that breathes with the loudness envelope and leaves
// trails.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "audio/analysis.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void pulse_create(Scene* scene, const SceneContext*) {
    oklch(scene->accent, 0.92, 0.08, 60);
    scene->pulse = 0.06;
    oklch(scene->palette[0], 0.3, 0.13, 290);
    oklch(scene->palette[1], 0.5, 0.18, 330);
    oklch(scene->palette[2], 0.68, 0.19, 25);
    oklch(scene->palette[3], 0.86, 0.13, 60);
    scene->rig = {0.0, 6.5, 0.0, {0.0, 0.0, 0.0}};
    Stage backdrop;
    stage(&backdrop, 330, 0.5, 0.5, 0.5, 0.5);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {262144, 1, 0, "pulse", "particles/pulse.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
}

// Every frame, so the trail length follows the setting.
void pulse_animate(Scene* scene, const StepInput*) { scene->persistence = settings.pulse_persistence; }

// Breaks stand far back and leave the star small and closed, high on a
// third, with the dark around it; a build lifts the camera over it. Drops
// come in until its glow spills past the edges: full face, its heart low in
// a corner so the filaments stream across the frame, or a middle distance
// with the halo whole on a third.
void pulse_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr View QUIET = {10.5, 0.55, 0.38, 0.36};
    static constexpr View LOUD[3] = {{4.3, -0.1, 0.0, 0.0}, {3.4, 0.1, 0.6, -0.42}, {6.2, 0.3, 0.34, 0.05}};
    const SongForm& f = step_form(input);
    aim->yaw = 0.05 * f.time + 3.0 * form_shot(f, 21);
    form_view(aim, f, QUIET, LOUD[form_shot_turn(f, 2, 3)], form_shot_side(f, 1), {});
    aim->pitch += 0.2 * f.rise;
}

void pulse_simulation_values(Scene*, const StepInput* input, ValueList* list) {
    const SongForm& f = step_form(input);
    const double e = input->features->envelope * input->motion;
    values_f(list, "uExpansion", e);
    // How open the sphere is follows the passage; the envelope breathes on top.
    values_f(list, "uRadius", 0.6 * (1.0 + settings.pulse_expansion * e) * form_mix(f, 0.7, 1.3));
    values_f(list, "uTurbulence", settings.pulse_turbulence * (0.55 + 0.9 * f.energy + 0.6 * f.novelty));
}

int pulse_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.aperture = 0.02;
    look.intensity = 0.28;  // the bloom adds the rest: the core keeps its colour
    look.streak = 0.015;
    // The four colours turn together: towards violet in a break, towards
    // amber in a drop.
    const SongForm& f = scene->form;
    if (scene->composed) {
        const double turn = 35 * (f.energy - 0.5) + 20 * (form_pick(f, 22) - 0.5);
        oklch(look.colours[0], 0.3, 0.13, 290 + turn);
        oklch(look.colours[1], 0.5, 0.18, 330 + turn);
        oklch(look.colours[2], 0.68, 0.19, 25 + turn);
        oklch(look.colours[3], 0.86, 0.13, 60 + turn);
    }
    return 1;
}

void pulse_emitter(Scene*, const StepInput*, Emitter* emitter) {
    emitter->drag = 1.8;
    emitter->inherit = 0.2;
    emitter->life = 1.1;
    emitter->speed = 1.6;
    emitter->turbulence = 0.5;
}

}  // namespace

const SceneKind PULSE = {
    .name = "Pulse",
    .create = pulse_create,
    .simulation_values = pulse_simulation_values,
    .animate = pulse_animate,
    .appearance = pulse_appearance,
    .emitter = pulse_emitter,
    .compose = pulse_compose,
    // On an onset, a twist on top of the zoom the pulse already gives.
    .nudge = {0.0, 0.06, 0.0, 0.04},
    .warm = 2,
    // Vermilion filaments around an aubergine heart; inverted, the
    // negative's cyanotype blue stands as it is.
    .inks = {{0.22, 0.08, 320}, {0.55, 0.17, 32}, 0, 0.9},
};
