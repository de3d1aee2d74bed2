// The morph from one scene into the next. On a scene change the outgoing
// scene's particles (its systems in order, then its beat system; at most
// MORPH_CAPACITY in all) are copied on the GPU into the canvas-wide morph
// buffer, with a snapshot of how that scene looked: its default look's
// colours, size and intensity, its depth of field as drawn, its model-view
// matrix, its background and its
// trails (the canvas hands its last picture to the incoming scene, whose
// trails then fade it out during the morph).
// For the next morph_seconds the incoming scene's sprites start each
// particle from a captured one ("morphSource") and move it home, and its
// background blends in from the snapshot.
//
// A transition is running while progress < 1 and at least one particle was
// captured. A change during a transition starts from the picture on screen:
// the outgoing particles are baked where they were drawn, half-way between
// the two scenes, before they are captured; and a change before the scene
// just entered was ever drawn keeps the capture it has. Captures are pure GPU
// copies recorded into the caller's encoder; nothing is read back and
// nothing allocated but the bake's few bind groups.
#pragma once

#include "gpu/color.h"
#include "gpu/maths.h"
#include "gpu/shader.h"
#include "scene/particle_system.h"

#include <webgpu/webgpu.h>

#include <cstdint>

struct Background;
struct ValueList;

constexpr int MORPH_CAPACITY = 524288;    // particle records
constexpr int MORPH_SOURCE_CAPACITY = 5;  // systems of a scene plus its beat system

struct Morph {
    float background[18];  // the outgoing scene's background, as background_read gives it
    WGPUBuffer buffer;     // "morph", bound as morphSource to every sprite mesh
    int32_t count;         // particles captured by the last capture
    Rgb accent;
    double intensity;
    Mat4 model_view;  // the outgoing camera's view x its scene's model matrix
    Rgb palette[4];
    double size;
    double progress;         // 1: no transition
    double persistence;      // the outgoing scene's trails, handed over with its picture
    double focus, aperture;  // its depth of field as drawn

    // The bake of a capture taken mid-transition.
    WGPUBuffer scratch;   // "morph-scratch", as large as the buffer
    Shader* bake_shader;  // "particles/morph.wgsl", entry "bake"
    WGPUComputePipeline bake_pipeline;
    UniformBlock bake[MORPH_SOURCE_CAPACITY];  // one per system, all in one encoder
    uint8_t drawn;                             // a frame was drawn since the last capture
};

// The outgoing scene as a morph takes it.
struct MorphSource {
    const ParticleSystem* systems[MORPH_SOURCE_CAPACITY];  // its systems in order, then its beat system
    int32_t count;
    Mat4 model_view;  // its camera's view x its model matrix
    Look look;        // its default look
    const Background* background;
    double persistence;  // its trails
};

// Where each listed system's particles go in the morph buffer.
struct MorphPlan {
    int32_t counts[MORPH_SOURCE_CAPACITY];   // particles copied from each
    int32_t offsets[MORPH_SOURCE_CAPACITY];  // first particle in the buffer
    int32_t total;
};

void morph_init(Morph* morph);
void morph_destroy(Morph* morph);
// Records the copies of the outgoing scene's particles and takes the
// snapshot; progress restarts at 0. The caller submits the encoder before
// the scene is deactivated.
void morph_capture(Morph* morph, WGPUCommandEncoder encoder, const MorphSource* source);
// progress = min(progress + delta / morph_seconds, 1), once per drawn frame.
double morph_update(Morph* morph, double delta);
// A transition is running: progress below 1 with at least one captured particle.
bool morph_running(const Morph* morph);
// The morph values for one system of the current scene: offset is the
// particles of its earlier systems, total those of all its systems (the
// beat system excluded). After the pairing values come uFromFocus and
// uFromAperture: captured particles leave with the depth of field they were
// drawn with.
void morph_sprite_values(const Morph* morph, int offset, int total, ValueList* list);

// The first MORPH_CAPACITY particles of the listed systems, in list order.
MorphPlan morph_plan(const int32_t* counts, int n);
// The smooth step (3 - 2p) p^2 with which the background blends in.
double morph_blend_weight(double progress);
