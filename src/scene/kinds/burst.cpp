// Burst: shells of sparks that burst open on onsets all over a tilted sky,
// droop as they burn out and leave short trails. The whole sky is rolled a
// little, so that nothing in it stands quite upright.
#include "scene/kinds/kinds.h"

#include "app/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void burst_create(Scene* scene)
{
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
    scene_warm(scene, 2);
}

// Every frame, so the trail length follows the setting.
void burst_animate(Scene* scene, const StepInput*) { scene->persistence = settings.burst_persistence; }

// The impulse stays when the beats setting is lowered: the shells still
// burst, only the beat particles and the zoom go.
// Breaks watch a far sky from high up, the bursts small and low in the
// frame; drops stand under them, close, so the shells open over the edges.
void burst_compose(Scene*, const StepInput* input, Rig* aim)
{
    const SongForm& f = step_form(input);
    const double quiet = 1.0 - f.energy;
    aim->yaw = 0.06 * f.time + 3.0 * form_pick(f, 71);
    aim->distance = form_mix(f, 6.2, 3.6);
    aim->pitch = form_mix(f, 0.55, 0.2);
    aim->target = {0.45 * quiet * form_side(f), 0.1 + 0.15 * quiet, 0.0};
}

void burst_simulation_values(Scene*, const StepInput* input, ValueList* list)
{
    values_f(list, "uImpulse", settings.burst_impulse * form_mix(step_form(input), 0.6, 1.4));
}

int burst_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY])
{
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.24;
    look.streak = settings.burst_streak;
    const SongForm& f = scene->form;
    if (scene->composed) {
        ramp(look.colours, 270 + 50 * (f.energy - 0.5) + 30 * (form_pick(f, 72) - 0.5), 0.15);
    }
    return 1;
}

void burst_emitter(Scene*, const StepInput*, Emitter* emitter)
{
    emitter->drag = 0.6;
    emitter->inherit = 0.5;
    emitter->life = 1.4;
    emitter->speed = 2.2;
    emitter->turbulence = 0.2;
}

}  // namespace

const SceneKind BURST = {
    "Burst", burst_create, burst_simulation_values, burst_animate, burst_appearance, burst_emitter, nullptr, burst_compose,
};
