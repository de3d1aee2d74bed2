// Pulse: a large system that breathes with the loudness envelope and leaves
// trails.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "audio/analysis.h"
#include "gpu/color.h"
#include "scene/background.h"

namespace {

void pulse_create(Scene* scene)
{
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
    scene_warm(scene, 2);
}

// Every frame, so the trail length follows the setting.
void pulse_animate(Scene* scene, const StepInput*) { scene->persistence = settings.pulse_persistence; }

void pulse_simulation_values(Scene*, const StepInput* input, ValueList* list)
{
    const double e = input->analysis->envelope * input->motion;
    values_f(list, "uExpansion", e);
    values_f(list, "uRadius", 0.6 * (1.0 + settings.pulse_expansion * e));
    values_f(list, "uTurbulence", settings.pulse_turbulence);
}

int pulse_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY])
{
    Look& look = looks[0];
    look = scene_look(scene);
    look.aperture = 0.02;
    look.intensity = 0.28;  // the bloom adds the rest: the core keeps its colour
    look.streak = 0.015;
    return 1;
}

void pulse_emitter(Scene*, const StepInput*, Emitter* emitter)
{
    emitter->drag = 1.8;
    emitter->inherit = 0.2;
    emitter->life = 1.1;
    emitter->speed = 1.6;
    emitter->turbulence = 0.5;
}

}  // namespace

const SceneKind PULSE = {
    "Pulse", pulse_create, pulse_simulation_values, pulse_animate, pulse_appearance, pulse_emitter, nullptr,
};
