// Orb: a glowing sphere. A small inner system makes the body, a large corona
// of loops and streamers surrounds it; the envelope swells both, and a
// backdrop glow painted every frame follows the orb on screen. Orb has no
// beat system: its own corona answers the onsets.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "audio/analysis.h"
#include "gpu/color.h"
#include "scene/background.h"

#include <cmath>

namespace {

OrbState* orb_state(Scene* scene) { return static_cast<OrbState*>(scene->state); }

void orb_create(Scene* scene, const SceneContext*) {
    auto* s = new OrbState{};
    s->radius = 1.0;
    scene->state = s;

    oklch(scene->accent, 0.97, 0.02, 230);
    scene->pulse = 0.12;
    ramp(scene->palette, 230, 0.07);
    scene->rig = {0.0, 5.0, 0.0, {0.0, 0.0, 0.0}};
    // No glow of its own: animate paints it where the orb is.
    Stage backdrop;
    stage(&backdrop, 230, 0, 0.5, 0.5, 0.06);
    scene_create_background(scene, &backdrop);
    // Look 0 is the inner system's, look 1 the corona's.
    const ParticleConfig inner = {32768, 1, 0, "orb-inner", "particles/orb-inner.wgsl", nullptr};
    scene_create_system(scene, &inner);
    const ParticleConfig corona = {131072, 1, 0, "orb-corona", "particles/orb-corona.wgsl", nullptr};
    scene_create_system(scene, &corona);
}

// After the framework has written the stage into the backdrop: the glow
// written here holds for this frame only.
void orb_animate(Scene* scene, const StepInput* input) {
    OrbState* s = orb_state(scene);
    const double e = input->features->envelope;
    s->radius = 1.0 + 0.12 * e * input->motion;
    scene->persistence = settings.orb_persistence;

    Rgb glow;
    oklch(glow, 0.75, 0.04, 230);
    glow = glow * (1.5 * e + 0.5);
    Vec3 screen;
    mat4_transform_point(screen, scene->camera.view_projection, {0.0, 0.0, 0.0});
    const float colour[4] = {static_cast<float>(glow.r), static_cast<float>(glow.g), static_cast<float>(glow.b), 1.0f};
    const float position[4] = {static_cast<float>(0.5 + 0.5 * screen.x), static_cast<float>(0.5 - 0.5 * screen.y), 0.0f,
                               0.0f};
    uniforms_set(&scene->background.uniforms, "uGlow", colour, 4);
    uniforms_set(&scene->background.uniforms, "uGlowPosition", position, 4);
}

// The orb keeps the middle of the frame: breaks leave it small and low,
// rising under a wide dark sky, its corona drawn in. Drops come close, the
// corona flung wide: filling the frame, nearer still and a little aside, or
// over its pole, where the petals open like a dial. The camera circles it
// with the track's clock.
void orb_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr View QUIET = {5.6, 0.0, 0.0, -0.3};
    static constexpr View LOUD[3] = {{3.4, 0.0, 0.0, 0.0}, {2.6, 0.0, 0.3, 0.05}, {3.8, 1.15, 0.0, 0.0}};
    const SongForm& f = step_form(input);
    const int shot = form_shot_turn(f, 1, 3);
    aim->yaw = 0.045 * f.time + 6.28 * form_shot(f, 61);
    form_view(aim, f, QUIET, LOUD[shot], form_shot_side(f, 1), {});
    // Off the pole the camera bobs slowly above and below the equator.
    if (shot != 2) aim->pitch += 0.4 * std::sin(0.027 * f.time + 4.0 * form_pick(f, 62));
}

// The same list reaches both systems.
void orb_simulation_values(Scene* scene, const StepInput* input, ValueList* list) {
    const SongForm& f = step_form(input);
    values_f(list, "uCorona", settings.orb_corona * form_mix(f, 0.55, 1.45));
    values_f(list, "uRadius", orb_state(scene)->radius);
    // The swirl scales the shader's clock and stays as set.
    values_f(list, "uSwirl", settings.orb_swirl);
}

int orb_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    // Focus on the orb's near side.
    const double focus = scene->rig.distance - 0.5 * orb_state(scene)->radius;
    Look& inner = looks[0];
    inner = scene_look(scene);
    inner.focus = focus;
    inner.intensity = 0.3;
    inner.size = 0.003;
    inner.streak = 0.04;
    Look& corona = looks[1];
    corona = scene_look(scene);
    corona.aperture = 0.04;
    corona.focus = focus;
    corona.intensity = 0.22;
    corona.size = 0.003;
    corona.streak = 0.03;
    const SongForm& f = scene->form;
    if (scene->composed) {
        const double hue = 230 + 50 * (f.energy - 0.5) + 40 * (form_pick(f, 63) - 0.5);
        ramp(inner.colours, hue, 0.07 * (0.8 + 0.4 * f.energy));
        ramp(corona.colours, hue, 0.07 * (0.8 + 0.4 * f.energy));
    }
    return 2;
}

void orb_destroy(Scene* scene) {
    delete orb_state(scene);
    scene->state = nullptr;
}

}  // namespace

const SceneKind ORB = {
    .name = "Orb",
    .create = orb_create,
    .simulation_values = orb_simulation_values,
    .animate = orb_animate,
    .appearance = orb_appearance,
    .destroy = orb_destroy,
    .compose = orb_compose,
    // On an onset, the camera lunges at the orb.
    .nudge = {0.11, 0.0, 0.0, 0.0},
    .warm = 3,
    // Steel-blue lines on a black core; inverted, the negative's etching
    // stays.
    .inks = {{0.2, 0.025, 250}, {0.5, 0.09, 230}, 0.15, 0.85},
};
