// Burst: shells of sparks that burst open on onsets all over a tilted sky,
// droop as they burn out and leave short trails. The whole sky is rolled a
// little, so that nothing in it stands quite upright.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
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
void burst_simulation_values(Scene*, const StepInput*, ValueList* list)
{
    values_f(list, "uImpulse", settings.burst_impulse);
}

int burst_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY])
{
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.24;
    look.streak = settings.burst_streak;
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
    "Burst", burst_create, burst_simulation_values, burst_animate, burst_appearance, burst_emitter, nullptr,
};
