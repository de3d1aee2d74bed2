// Swirl: a sheet of particles facing the camera, carried round a handful of
// drifting vortices and wrapped at the edges of the view, with trails and a
// beat spray that spins about the view axis.
#include "scene/kinds/kinds.h"

#include "app/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

#include <cmath>
#include <numbers>

namespace {

// The distance at which the sheet lies, equal to the rig's.
constexpr double SHEET_DISTANCE = 4.0;

void swirl_create(Scene* scene)
{
    oklch(scene->accent, 0.82, 0.14, 85);
    ramp(scene->palette, 265, 0.18);
    scene->rig = {0.0, SHEET_DISTANCE, 0.0, {0.0, 0.0, 0.0}};
    Stage backdrop;
    stage(&backdrop, 265, 1, 0.3, 0.25, 0.75);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {131072, 1, 0, "swirl", "particles/swirl.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
    scene_warm(scene, 2);
}

// Every frame, so the trail length follows the setting.
void swirl_animate(Scene* scene, const StepInput*) { scene->persistence = settings.swirl_persistence; }

// The sheet stays facing the camera, so the camera only leans a little:
// breaks stand back with the sheet tipped away and the eddies gathered to
// one side; drops come close and square on, the eddies filling the frame.
void swirl_compose(Scene*, const StepInput* input, Rig* aim)
{
    const SongForm& f = step_form(input);
    const double quiet = 1.0 - f.energy;
    aim->yaw = 0.3 * quiet * form_side(f) + 0.08 * std::sin(0.05 * f.time);
    aim->pitch = 0.28 * std::sin(0.031 * f.time + 6.28 * form_pick(f, 41)) * (0.4 + 0.6 * quiet);
    aim->distance = form_mix(f, 5.0, 3.0);
    aim->target = {0.7 * quiet * form_side(f), 0.3 * (form_pick(f, 42) - 0.5), 0.0};
}

void swirl_simulation_values(Scene* scene, const StepInput* input, ValueList* list)
{
    const SongForm& f = step_form(input);
    // Half the view at the camera's distance, with a fifth more so that the
    // particles wrap out of sight.
    const double e = scene->rig.distance * 1.2 * std::tan(scene->camera.fov * std::numbers::pi / 360.0);
    const float extent[2] = {static_cast<float>(scene->camera.aspect * e), static_cast<float>(e)};
    values_set(list, "uExtent", extent, 2);
    values_f(list, "uGold", settings.swirl_gold * (0.75 + 0.5 * f.energy + 0.6 * f.novelty));
    // The speed scales the vortices' clock and stays as set.
    values_f(list, "uSpeed", settings.swirl_speed);
}

int swirl_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY])
{
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.3;
    look.streak = 0.04;
    const SongForm& f = scene->form;
    if (scene->composed) ramp(look.colours, 265 + 45 * (f.energy - 0.5) + 30 * (form_pick(f, 43) - 0.5), 0.18);
    return 1;
}

void swirl_emitter(Scene*, const StepInput*, Emitter* emitter)
{
    emitter->axis = {0.0, 0.0, 1.0};
    emitter->drag = 1.2;
    emitter->inherit = 0.9;
    emitter->life = 1.8;
    emitter->speed = 0.6;
    emitter->swirl = 0.8;
}

}  // namespace

const SceneKind SWIRL = {
    "Swirl", swirl_create, swirl_simulation_values, swirl_animate, swirl_appearance, swirl_emitter, nullptr, swirl_compose,
};
