// Swirl: a sheet of particles facing the camera, carried round a handful of
// drifting vortices and wrapped at the edges of the view, with trails and a
// beat spray that spins about the view axis.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "gpu/color.h"
#include "scene/background.h"

#include <cmath>
#include <numbers>

namespace {

// The distance at which the sheet lies, equal to the rig's.
constexpr double SHEET_DISTANCE = 4.0;

void swirl_create(Scene* scene, const SceneContext*) {
    oklch(scene->accent, 0.82, 0.14, 85);
    ramp(scene->palette, 265, 0.18);
    scene->rig = {0.0, SHEET_DISTANCE, 0.0, {0.0, 0.0, 0.0}};
    Stage backdrop;
    stage(&backdrop, 265, 1, 0.3, 0.25, 0.75);
    scene_create_background(scene, &backdrop);
    const ParticleConfig config = {131072, 1, 0, "swirl", "particles/swirl.wgsl", nullptr};
    scene_create_system(scene, &config);
    scene_create_beats(scene);
}

// Every frame, so the trail length follows the setting.
void swirl_animate(Scene* scene, const StepInput*) { scene->persistence = settings.swirl_persistence; }

// The sheet is seen square on, so that its wrapped edges stay out of sight
// and the composition is where the eyes are, not where the camera leans:
// breaks stand back, drops come close so the arms fill the frame, some
// shots closer than others.
void swirl_compose(Scene*, const StepInput* input, Rig* aim) {
    static constexpr double LOUD[3] = {3.1, 2.4, 3.8};
    const SongForm& f = step_form(input);
    aim->yaw = 0.05 * std::sin(0.05 * f.time);
    aim->pitch = 0.04 * std::sin(0.031 * f.time + 6.28 * form_pick(f, 41));
    aim->distance = form_mix(f, 5.2, LOUD[form_shot_turn(f, 2, 3)]);
    aim->target = {0.0, 0.0, 0.0};
}

// The two great eyes of one shot, as shares of the half-view: on the
// thirds, on one diagonal, the other, or a shallower one, in turn from
// shot to shot; drifting slowly with the track's clock and turning about
// each other as a build tightens.
void swirl_shot_eyes(const SongForm& f, double eyes[4]) {
    static constexpr double RISE[3] = {1.0, -1.0, 0.5};
    const double third = 1.0 / 3.0;
    const double rise = RISE[form_shot_turn(f, 0, 3)];
    const double turn = 0.35 * f.rise + 0.3 * (form_shot(f, 45) - 0.5);
    const double c = std::cos(turn), s = std::sin(turn);
    const double drift = 6.28 * form_shot(f, 46);
    for (int k = 0; k < 2; k++) {
        const double side = k == 0 ? -1.0 : 1.0;
        // Square in the view's shares, so the turn keeps them on the thirds' box.
        const double x = side * third, y = side * rise * third;
        const double wander = 0.07 + 0.05 * (1.0 - f.energy);
        eyes[2 * k] = c * x - s * y + wander * std::sin(0.06 * f.time + drift + 2.0 * k);
        eyes[2 * k + 1] = s * x + c * y + wander * std::cos(0.047 * f.time + drift + 3.0 * k);
    }
}

// Seconds the eyes take to travel to a new shot's places within a section,
// slow enough for the flow to carry its particles along.
constexpr double EYE_TRAVEL = 4.0;

void swirl_eyes(const SongForm& f, float eyes[4]) {
    double now[4];
    swirl_shot_eyes(f, now);
    const double into = f.since - SHOT_SECONDS * form_shot_index(f);
    double w = 1.0;
    double before[4] = {};
    if (form_shot_index(f) > 0 && into < EYE_TRAVEL) {
        SongForm last = f;
        last.since -= SHOT_SECONDS;
        swirl_shot_eyes(last, before);
        const double u = into / EYE_TRAVEL;
        w = u * u * (3.0 - 2.0 * u);
    }
    for (int i = 0; i < 4; i++) eyes[i] = (float)(before[i] + (now[i] - before[i]) * w);
}

void swirl_simulation_values(Scene* scene, const StepInput* input, ValueList* list) {
    const SongForm& f = step_form(input);
    // Half the view at the camera's distance, with a fifth more so that the
    // particles wrap out of sight.
    const double e = scene->rig.distance * 1.2 * std::tan(scene->camera.fov * std::numbers::pi / 360.0);
    const float extent[2] = {static_cast<float>(scene->camera.aspect * e), static_cast<float>(e)};
    values_set(list, "uExtent", extent, 2);
    float eyes[4];
    swirl_eyes(f, eyes);
    // The eyes were placed in the visible half-view; the extent is a fifth wider.
    for (float& v : eyes) v /= 1.2f;
    values_set(list, "uEyes", eyes, 4);
    // A break keeps one great eye and calms the rest; a drop wakes them all.
    values_f(list, "uSecond", form_mix(f, 0.3, 1.0));
    values_f(list, "uMinor", form_mix(f, 0.1, 0.8) + 0.4 * f.novelty);
    values_f(list, "uGold", settings.swirl_gold * (0.75 + 0.5 * f.energy + 0.6 * f.novelty));
    // The speed scales the vortices' clock and stays as set.
    values_f(list, "uSpeed", settings.swirl_speed);
}

int swirl_appearance(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]) {
    Look& look = looks[0];
    look = scene_look(scene);
    look.intensity = 0.3;
    look.streak = 0.04;
    const SongForm& f = scene->form;
    if (scene->composed) ramp(look.colours, 265 + 45 * (f.energy - 0.5) + 30 * (form_pick(f, 43) - 0.5), 0.18);
    return 1;
}

void swirl_emitter(Scene*, const StepInput*, Emitter* emitter) {
    emitter->axis = {0.0, 0.0, 1.0};
    emitter->drag = 1.2;
    emitter->inherit = 0.9;
    emitter->life = 1.8;
    emitter->speed = 0.6;
    emitter->swirl = 0.8;
}

}  // namespace

const SceneKind SWIRL = {
    .name = "Swirl",
    .create = swirl_create,
    .simulation_values = swirl_simulation_values,
    .animate = swirl_animate,
    .appearance = swirl_appearance,
    .emitter = swirl_emitter,
    .compose = swirl_compose,
    // On an onset, the view recoils as the eyes blow open.
    .nudge = {-0.09, 0.0, 0.0, 0.0},
    .warm = 2,
    // Graphite eyes with violet rings.
    .inks = {{0.2, 0.03, 280}, {0.48, 0.11, 295}, 0.4, 0.85},
};
