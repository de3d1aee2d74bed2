// What every scene shares: the descriptor through which a kind plugs in its
// behaviour, the scene record, the narrow context a scene sees of its host,
// the per-frame values from the audio features, the beat pulse, the beat
// particles and their emitter, warm-up, activation and the order in which a
// scene simulates and draws.
//
// A scene knows its host only through the SceneContext handed to its
// creation, step and render: the features, the song's form, the ink level,
// the morph (read only), the pointer, the shared GPU resources and the
// particle budget. It keeps nothing of it but the shared resources its
// systems were made with, so a kind runs with any host that fills one in.
#pragma once

#include "audio/analysis.h"
#include "audio/form.h"
#include "gpu/camera.h"
#include "gpu/color.h"
#include "gpu/pipeline.h"
#include "gpu/spring.h"
#include "scene/background.h"
#include "scene/morph.h"
#include "scene/particle_system.h"
#include "scene/pointer.h"
#include "scene/values.h"

#include <cstdint>

struct Scene;

constexpr int SCENE_SYSTEM_CAPACITY = 4;
constexpr int SCENE_LOOK_CAPACITY = 4;

// What a scene sees of its host, filled in afresh for each call.
struct SceneContext {
    Features features;       // as the pictures see them (the flashes setting applied)
    const SongForm* form;    // the song's form at this moment; null reads as a still, quiet song
    double beat_drive;       // the beats setting times motion
    double beats;            // the beats setting
    double motion;           // 1, or 0.35 under reduced motion
    double ink;              // how far the ink look has come in, 0..1
    const Morph* morph;      // the transition into the scene; null: none
    Pointer* pointer;        // null: none; a step measures its drag in the scene's view
    ParticleShared* shared;  // what every particle system draws with
    double budget;           // the share of particles drawn, 0..1
    // Offline: advances before the one whose picture is kept (0 on that
    // frame), or -1 when every frame is seen; frames that cannot show in the
    // kept picture are not drawn.
    int32_t frames_to_output;
};

// What one scene step hands its kind.
struct StepInput {
    const Features* features;
    double delta;          // seconds since the previous frame; 0 for warm-up and start-up
    double beat_drive;     // the beats setting times motion; 1 during warm-up
    double motion;         // 1, or 0.35 under reduced motion
    const SongForm* form;  // the song's form at this moment; null reads as a still, quiet song
};

// The step's form, or a neutral one (half energy, no change, the start).
const SongForm& step_form(const StepInput* input);

// A section longer than a phrase moves on to a new shot every SHOT_SECONDS,
// so a loud minute is not held in one pose; a section change starts a shot.
constexpr double SHOT_SECONDS = 16.0;
// Which shot of its section this moment is in (0 the first).
inline int32_t form_shot_index(const SongForm& form) { return (int32_t)(form.since / SHOT_SECONDS); }

// How the beat system emits this frame.
struct Emitter {
    Vec3 axis;
    double bias;
    Vec3 center;
    double drag;
    Vec3 gravity;
    double inherit;
    double intensity;  // factor of the beat particles' intensity
    double life;
    double speed;
    double swirl;
    double turbulence;
};

// How an onset jolts a scene's camera, at full strength and in the rig's
// own terms; a spring shared by every kind sets how it settles.
struct Nudge {
    double dolly;       // share of the distance the camera lunges in (< 0: recoils)
    double yaw, pitch;  // radians
    double lift;        // model units the view jumps up
};

// How a scene is printed by the looks that lay it on paper (ink, and the
// inverted picture), as OKLCH triples (lightness, chroma, hue in degrees):
// each scene keeps its own colour there instead of one ink for all.
struct Inks {
    double deep[3];   // the densest marks
    double light[3];  // thin and faint marks
    // 0..1: how far the inverted picture prints in these inks rather than
    // in the negative of its own colours.
    double own;
    // The inverted picture's density is lightness^lift: below 1 a sparse
    // haze prints darker, so the subject does not wash out on the paper.
    double lift;
};

// The inks as the final pass reads them: linear deep rgb and `own`, then
// linear light rgb and `lift`.
constexpr int INK_FLOATS = 8;

// A scene kind: constant callbacks; optional members are null.
struct SceneKind {
    const char* name;  // "Shell", "Pulse", ...
    // Sets up the scene's look, rig, backdrop and systems; the context is
    // the host's at creation.
    void (*create)(Scene* scene, const SceneContext* context);
    void (*simulation_values)(Scene* scene, const StepInput* input, ValueList* list);
    void (*animate)(Scene* scene, const StepInput* input) = nullptr;
    int (*appearance)(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]);
    void (*emitter)(Scene* scene, const StepInput* input, Emitter* emitter) = nullptr;
    void (*destroy)(Scene* scene) = nullptr;
    // Optional: where the camera should be at this moment of the song,
    // starting from the rig the kind created; the scene glides there.
    void (*compose)(Scene* scene, const StepInput* input, Rig* aim) = nullptr;
    // How an onset moves the camera, so that a hit shows as motion rather
    // than only as light; all zero, it stays still.
    Nudge nudge = {};
    // Seconds of simulation run before the scene is first seen, so that it
    // opens on its form rather than on the particles' starting places.
    double warm = 0;
    Inks inks = {{0.25, 0.03, 260}, {0.45, 0.05, 260}, 0, 1};
};

struct Scene {
    const SceneKind* kind;
    ParticleShared* shared;  // from the context the scene was created in
    double budget;
    Camera camera;
    uint8_t dirty;       // clear the target at the next render
    double persistence;  // 0: clear every frame; above 0 the old image fades into trails
    Transform transform;
    Target target;
    uint8_t has_target;
    double time;  // advances only while the scene is stepped
    Background background;
    Rgb accent;
    Rgb palette[4];
    double pulse;  // gain of the beat-pulse zoom
    ParticleSystem* beat_system;
    ParticleSystem* systems[SCENE_SYSTEM_CAPACITY];
    int32_t system_count;
    Rig rig;
    ValueList simulation;
    int32_t last_fire_onsets;
    Spring pulse_spring;
    Spring nudge_spring;  // the onsets' camera jolt, 0 at rest
    int32_t last_kick_onsets;
    ValueList beat_values;
    ValueList force_values;
    void* state;  // the kind's private data
    // Warm-up still to run (see scene_warm_continue): the values it runs
    // with, null once it is over, and its steps of 1/30 s, run and wanted.
    ValueList* warm_values;
    int32_t warm_done;
    int32_t warm_steps;
    Rig rest;          // the rig as the kind created it
    SongForm form;     // the song's form as this frame's step saw it
    uint8_t composed;  // the rig has been aimed once (it glides from then on)
};

// Creates a scene of `kind` and prepares its warm-up, which runs only
// through scene_warm_continue.
Scene* scene_create(const SceneContext* context, const SceneKind* kind);
void scene_destroy(Scene* scene);
void scene_activate(Scene* scene, int width, int height);
void scene_deactivate(Scene* scene);
void scene_resize(Scene* scene, int width, int height);
// The particle budget of every system of the scene, the beats' included.
void scene_set_budget(Scene* scene, double budget);
// The CPU side of one frame, `delta` seconds on.
void scene_step(Scene* scene, const SceneContext* context, double delta);
// Records the frame's compute and render passes.
void scene_render(Scene* scene, const SceneContext* context, WGPUCommandEncoder encoder);
Look scene_look(const Scene* scene);
// The kind's inks as the final pass reads them (INK_FLOATS values).
void scene_inks(const SceneKind* kind, float out[INK_FLOATS]);
// The scene as a morph away from it takes it.
MorphSource scene_morph_source(const Scene* scene);
void scene_create_background(Scene* scene, const Stage* stage);
ParticleSystem* scene_create_system(Scene* scene, const ParticleConfig* config);
void scene_create_beats(Scene* scene);
// Runs the prepared warm-up of the kind's `warm` seconds, in steps of
// 1/30 s: all of it when `particles` is negative, else whole steps until at
// least that many particle updates have run; true when it is over.
bool scene_warm_continue(Scene* scene, int64_t particles);
Emitter emitter_create(double speed);

// The per-frame simulation values: the nine shared ones, then the kind's.
void scene_create_values(Scene* scene, const StepInput* input, ValueList* list);
