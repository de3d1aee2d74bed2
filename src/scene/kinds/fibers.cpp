// Fibers: the smallest system, seen from close up, with trails and a beat
// spray that rises.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void fibers_create(Scene* scene, const SceneContext*) {
    oklch(scene->accent, 0.85, 0.13, 80);
    ramp(scene->palette, 235, 0.14);
    scene->rig = {0.0, 3.2, 0.0, {0.0, 0.9, 0.0}};
    Stage backdrop;
    stage(&backdrop, 235, 1, 0.5, 0.9, 0.6);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {65536, 1, 0, "fibers", "particles/fibers.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
}

// Every frame, so the trail length follows the setting.
void fibers_animate(Scene* scene, const StepInput*) { scene->persistence = settings.fibers_persistence; }

// Breaks step back and see the strands as a low band across the bottom of
// the frame, thin against the dark. Drops push in among them, eye level,
// filling the frame; or look down into the field from above; or crouch
// under the tips so they wave against the sky.
void fibers_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr View QUIET = {4.7, -0.1, 0.15, -0.4};
    static constexpr View LOUD[3] = {{2.2, 0.1, 0.0, 0.0}, {3.0, 0.9, 0.0, 0.0}, {2.5, -0.3, 0.0, 0.35}};
    const SongForm& f = step_form(input);
    aim->yaw = 0.04 * f.time + 6.28 * form_shot(f, 31);
    form_view(aim, f, QUIET, LOUD[form_shot_turn(f, 0, 3)], form_shot_side(f, 0), {0.0, form_mix(f, 0.35, 0.9), 0.0});
}

void fibers_simulation_values(Scene*, const StepInput* input, ValueList* list) {
    const SongForm& f = step_form(input);
    // Changes and loud passages tangle the strands. (The speed stays: the
    // shader multiplies its clock by it, so changing it would jump the
    // strands along.)
    values_f(list, "uCurl", settings.fibers_curl * (0.85 + 0.3 * f.energy + 0.5 * f.novelty));
    values_f(list, "uSpeed", settings.fibers_speed);
}

int fibers_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.2;
    look.streak = 0.02;
    const SongForm& f = scene->form;
    if (scene->composed) {
        ramp(look.colours, 235 + 40 * (f.energy - 0.5) + 25 * (form_pick(f, 32) - 0.5), 0.14);
    }
    return 1;
}

void fibers_emitter(Scene*, const StepInput*, Emitter* emitter) {
    emitter->drag = 1.1;
    emitter->gravity = {0.0, 0.6, 0.0};
    emitter->inherit = 0.6;
    emitter->intensity = 0.6;
    emitter->life = 1.4;
    emitter->speed = 1.2;
    emitter->turbulence = 0.5;
}

}  // namespace

const SceneKind FIBERS = {
    .name = "Fibers",
    .create = fibers_create,
    .simulation_values = fibers_simulation_values,
    .animate = fibers_animate,
    .appearance = fibers_appearance,
    .emitter = fibers_emitter,
    .compose = fibers_compose,
    // On an onset, the view jumps up the strands.
    .nudge = {0.04, 0.03, 0.0, 0.09},
    .warm = 3,
    // Indigo strands; inverted, a sparse field, so it prints denser.
    .inks = {{0.24, 0.07, 255}, {0.5, 0.13, 240}, 0.5, 0.7},
};
