// Nebula: the largest system, a cloud of glowing gas drawn into veils and
// filaments by a slow flow, with stars inside it. It needs the longest
// warm-up, for the veils to form, and has no per-frame animation.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void nebula_create(Scene* scene, const SceneContext*) {
    oklch(scene->accent, 0.72, 0.13, 15);
    ramp(scene->palette, 145, 0.15);
    scene->rig = {0.6, 4.2, 0.1, {0.0, 0.0, 0.0}};
    Stage backdrop;
    stage(&backdrop, 145, 0.6, 0.5, 0.45, 0.6);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {262144, 1, 0, "nebula", "particles/nebula.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
}

// Breaks see the whole cloud from far off and above, small on a third of
// the frame. Drops fly into it, so the veils pass close on every side, or
// hold it at arm's length, tilted, filling one side, or look up through it
// from beneath.
void nebula_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr View QUIET = {8.5, 0.6, 0.36, 0.0};
    static constexpr View LOUD[3] = {{2.6, 0.05, 0.0, 0.0}, {4.2, 0.35, 0.4, 0.1}, {3.3, -0.45, 0.1, 0.25}};
    const SongForm& f = step_form(input);
    aim->yaw = 0.6 + 0.025 * f.time + 2.5 * form_shot(f, 81);
    form_view(aim, f, QUIET, LOUD[form_shot_turn(f, 2, 3)], form_shot_side(f, 1), {});
    aim->pitch += 0.2 * f.rise;
}

void nebula_simulation_values(Scene*, const StepInput* input, ValueList* list) {
    const SongForm& f = step_form(input);
    // The speed scales the shader's clock, so it stays; the veils roughen instead.
    values_f(list, "uSpeed", settings.nebula_speed);
    values_f(list, "uTurbulence", settings.nebula_turbulence * (0.7 + 0.6 * f.energy + 0.5 * f.novelty));
}

int nebula_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.aperture = settings.nebula_aperture;
    look.intensity = 0.3;
    look.size = 0.003;
    const SongForm& f = scene->form;
    if (scene->composed) {
        ramp(look.colours, 145 + 50 * (f.energy - 0.5) + 40 * (form_pick(f, 82) - 0.5), 0.15);
    }
    return 1;
}

void nebula_emitter(Scene*, const StepInput*, Emitter* emitter) {
    emitter->drag = 1.2;
    emitter->inherit = 0.5;
    emitter->intensity = 0.5;
    emitter->life = 1.4;
    emitter->speed = 0.9;
    emitter->turbulence = 0.8;
}

}  // namespace

const SceneKind NEBULA = {
    .name = "Nebula",
    .create = nebula_create,
    .simulation_values = nebula_simulation_values,
    .appearance = nebula_appearance,
    .emitter = nebula_emitter,
    .compose = nebula_compose,
    // On an onset, the camera is thrown into the cloud.
    .nudge = {0.13, 0.025, 0.0, 0.0},
    .warm = 8,
    // Teal gas with rose filaments.
    .inks = {{0.25, 0.06, 200}, {0.58, 0.15, 5}, 0.4, 0.8},
};
