// Shell: one system whose shader makes the shape; the scene only feeds the
// curl and a beat impulse that follows the beats setting.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void shell_create(Scene* scene, const SceneContext*) {
    oklch(scene->accent, 0.75, 0.14, 25);
    ramp(scene->palette, 85, 0.13);
    scene->rig = {0.0, 6.5, 0.15, {0.0, 0.0, 0.0}};
    Stage backdrop;
    stage_default(&backdrop, 85);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {131072, 1, 0, "shell", "particles/shell.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
}

// Breaks watch the shell from far above, small and still on a third; a
// build tips the camera down towards it. Drops come close, and each shot of
// a loud passage finds its own view: the shell filling the frame, its flank
// crowding one side, or seen from beneath against the dark. The orbit turns
// with the track's clock, and every shot starts it from a side of its own.
void shell_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr View QUIET = {7.5, 0.8, 0.36, -0.2};
    static constexpr View LOUD[3] = {{4.4, 0.05, 0.08, 0.0}, {3.2, 0.22, 0.55, 0.08}, {5.4, -0.5, 0.05, 0.3}};
    const SongForm& f = step_form(input);
    aim->yaw = 0.035 * f.time + 2.4 * form_shot(f, 11);
    form_view(aim, f, QUIET, LOUD[form_shot_turn(f, 1, 3)], form_shot_side(f, 0), {});
    aim->pitch -= 0.25 * f.rise;
}

void shell_simulation_values(Scene*, const StepInput* input, ValueList* list) {
    // The curl stays as set whatever the passage: more of it closes the
    // opening a held pointer parts in the skin.
    values_f(list, "uCurl", settings.shell_curl);
    values_f(list, "uImpulse", input->beat_drive * settings.shell_impulse);
}

int shell_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.aperture = 0.015;
    look.intensity = 0.3 * settings.shell_intensity;
    look.size = 0.004;
    // Cooler and paler in a break, warmer and richer in a drop.
    const SongForm& f = scene->form;
    if (scene->composed) {
        ramp(look.colours, 85 + 50 * (f.energy - 0.5) + 30 * (form_pick(f, 12) - 0.5), 0.13 * (0.75 + 0.5 * f.energy));
    }
    return 1;
}

void shell_emitter(Scene*, const StepInput*, Emitter* emitter) {
    emitter->drag = 1.4;
    emitter->life = 1.3;
    emitter->speed = 1.4;
    emitter->turbulence = 0.8;
}

}  // namespace

const SceneKind SHELL = {
    .name = "Shell",
    .create = shell_create,
    .simulation_values = shell_simulation_values,
    .appearance = shell_appearance,
    .emitter = shell_emitter,
    .compose = shell_compose,
    // On an onset, the camera lunges at the skin.
    .nudge = {0.1, 0.0, -0.05, 0.0},
    .warm = 1,
    // Printed in sepia with a sienna for the fine skin; inverted, the
    // negative's blue is kept, warmed a little by the inks.
    .inks = {{0.24, 0.05, 45}, {0.52, 0.13, 40}, 0.3, 0.85},
};
