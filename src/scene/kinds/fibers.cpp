// Fibers: the smallest system, seen from close up, with trails and a beat
// spray that rises.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void fibers_create(Scene* scene)
{
    oklch(scene->accent, 0.85, 0.13, 80);
    ramp(scene->palette, 235, 0.14);
    scene->rig = {0.0, 3.2, 0.0, {0.0, 0.9, 0.0}};
    Stage backdrop;
    stage(&backdrop, 235, 1, 0.5, 0.9, 0.6);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {65536, 1, 0, "fibers", "particles/fibers.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
    scene_warm(scene, 3);
}

// Every frame, so the trail length follows the setting.
void fibers_animate(Scene* scene, const StepInput*) { scene->persistence = settings.fibers_persistence; }

void fibers_simulation_values(Scene*, const StepInput*, ValueList* list)
{
    values_f(list, "uCurl", settings.fibers_curl);
    values_f(list, "uSpeed", settings.fibers_speed);
}

int fibers_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY])
{
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.2;
    look.streak = 0.02;
    return 1;
}

void fibers_emitter(Scene*, const StepInput*, Emitter* emitter)
{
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
    "Fibers", fibers_create, fibers_simulation_values, fibers_animate, fibers_appearance, fibers_emitter, nullptr,
};
