// Shell: one system whose shader makes the shape; the scene only feeds the
// curl and a beat impulse that follows the beats setting.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void shell_create(Scene* scene)
{
    oklch(scene->accent, 0.75, 0.14, 25);
    ramp(scene->palette, 85, 0.13);
    scene->rig = {0.0, 6.5, 0.15, {0.0, 0.0, 0.0}};
    Stage backdrop;
    stage_default(&backdrop, 85);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {131072, 1, 0, "shell", "particles/shell.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
    scene_warm(scene, 1);
}

void shell_simulation_values(Scene*, const StepInput* input, ValueList* list)
{
    values_f(list, "uCurl", settings.shell_curl);
    values_f(list, "uImpulse", input->beat_drive * settings.shell_impulse);
}

int shell_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY])
{
    Look& look = looks[0];
    look = scene_look(scene);
    look.aperture = 0.015;
    look.intensity = 0.3 * settings.shell_intensity;
    look.size = 0.004;
    return 1;
}

void shell_emitter(Scene*, const StepInput*, Emitter* emitter)
{
    emitter->drag = 1.4;
    emitter->life = 1.3;
    emitter->speed = 1.4;
    emitter->turbulence = 0.8;
}

}  // namespace

const SceneKind SHELL = {
    "Shell", shell_create, shell_simulation_values, nullptr, shell_appearance, shell_emitter, nullptr,
};
