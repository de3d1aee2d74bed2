// What every scene shares: the descriptor through which a kind plugs in its
// behaviour, the scene record, the per-frame values from the audio features,
// the beat pulse, the beat particles and their emitter, warm-up, activation
// and the order in which a scene simulates and draws.
#pragma once

#include "gpu/camera.h"
#include "gpu/color.h"
#include "gpu/pipeline.h"
#include "gpu/spring.h"
#include "scene/background.h"
#include "scene/particle_system.h"
#include "scene/values.h"
#include "audio/form.h"

#include <cstdint>

struct Analysis;
struct Canvas;
struct Scene;

constexpr int SCENE_SYSTEM_CAPACITY = 4;
constexpr int SCENE_LOOK_CAPACITY = 4;
constexpr int SCENE_COUNT = 8;

// What one scene step receives.
struct StepInput {
    const Analysis* analysis;
    double delta;       // seconds since the previous frame; 0 for warm-up and start-up
    double beat_drive;  // the beats setting times motion; 1 during warm-up
    double motion;      // 1, or 0.35 under reduced motion
    const SongForm* form;  // the song's form at this moment; null reads as a still, quiet song
};

// The step's form, or a neutral one (half energy, no change, the start).
const SongForm& step_form(const StepInput* input);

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
    double dolly;  // share of the distance the camera lunges in (< 0: recoils)
    double yaw, pitch;  // radians
    double lift;        // model units the view jumps up
};

// A scene kind: constant callbacks; optional members are null.
struct SceneKind {
    const char* name;  // "Shell", "Pulse", ...
    void (*create)(Scene* scene);
    void (*simulation_values)(Scene* scene, const StepInput* input, ValueList* list);
    void (*animate)(Scene* scene, const StepInput* input);
    int (*appearance)(Scene* scene, Look looks[SCENE_LOOK_CAPACITY]);
    void (*emitter)(Scene* scene, const StepInput* input, Emitter* emitter);
    void (*destroy)(Scene* scene);
    // Optional: where the camera should be at this moment of the song,
    // starting from the rig the kind created; the scene glides there.
    void (*compose)(Scene* scene, const StepInput* input, Rig* aim);
    // How an onset moves the camera, so that a hit shows as motion rather
    // than only as light; all zero, it stays still.
    Nudge nudge;
};

struct Scene {
    const SceneKind* kind;
    Canvas* canvas;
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
    // Warm-up still to run (see scene_warm): the values it runs with, null
    // once it is over, and its steps of 1/30 s, run and wanted.
    ValueList* warm_values;
    int32_t warm_done;
    int32_t warm_steps;
    Rig rest;          // the rig as the kind created it
    SongForm form;     // the song's form as this frame's step saw it
    uint8_t composed;  // the rig has been aimed once (it glides from then on)
};

Scene* scene_create(Canvas* canvas, const SceneKind* kind);
void scene_destroy(Scene* scene);
void scene_activate(Scene* scene, int width, int height);
void scene_deactivate(Scene* scene);
void scene_resize(Scene* scene, int width, int height);
// The particle budget of every system of the scene, the beats' included.
void scene_set_budget(Scene* scene, double budget);
// The CPU side of one frame.
void scene_step(Scene* scene, const StepInput* input);
// Records the frame's compute and render passes.
void scene_render(Scene* scene, WGPUCommandEncoder encoder);
Look scene_look(const Scene* scene);
void scene_create_background(Scene* scene, const Stage* stage);
ParticleSystem* scene_create_system(Scene* scene, const ParticleConfig* config);
void scene_create_beats(Scene* scene);
// Runs the simulate pass of every system for `seconds` ahead of time, in
// steps of 1/30 s; while the canvas's `warm_later` is set, only prepares
// them for scene_warm_continue.
void scene_warm(Scene* scene, double seconds);
// Runs prepared warm-up steps, all of them when `particles` is negative,
// else whole steps until at least that many particle updates have run; true
// when the warm-up is over.
bool scene_warm_continue(Scene* scene, int64_t particles);
Emitter emitter_create(double speed);

// The per-frame simulation values: the nine shared ones, then the kind's.
void create_values(Scene* scene, const StepInput* input, ValueList* list);
