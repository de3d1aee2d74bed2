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

// Breaks stand back and leave the sphere closed and small, low on a third;
// a build lifts the camera over it; a drop comes in until its glow spills
// past the edges.
void pulse_compose(Scene*, const StepInput* input, Rig* aim) {
    const SongForm& f = step_form(input);
    const double quiet = 1.0 - f.energy;
    aim->yaw = 0.05 * f.time + 3.0 * form_pick(f, 21);
    aim->distance = form_mix(f, 11.5, 4.3);
    aim->pitch = form_mix(f, 0.55, -0.1) + 0.2 * f.rise;
    aim->target = {0.85 * quiet * form_side(f), 0.45 * quiet, 0.0};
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
};
