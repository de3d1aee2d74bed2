// GPU particle systems. A system is a storage buffer of 48-byte particle
// records (three vec4f) that never leaves the GPU. Each frame it runs its
// scene's simulate shader and the shared forces shader over every particle
// and is drawn as one instanced quad per particle, optionally with a mirrored
// copy and with links between particles. The CPU only fills uniform blocks
// from ValueLists and records passes; nothing is allocated after creation.
//
// ParticleShared holds what every scene shares: the background, forces,
// sprites and links pipelines, the canvas's morph buffer and spectrum view,
// and a cache of compiled simulate shaders (one pipeline per path).
//
// Bindings, by name (group 0):
//   simulate  "particles", "tSpectrum", "uniforms", "source" (with a source)
//   forces    "particles", "uniforms"
//   sprites   "morphSource", "particles", "uniforms"   (also the reflection)
//   links     "particles", "uniforms"
// Every compute entry ("simulate", "apply") has a workgroup size of 64.
#pragma once

#include "gpu/camera.h"
#include "gpu/shader.h"
#include "scene/values.h"

#include <webgpu/webgpu.h>

#include <cstdint>

constexpr int PARTICLE_BYTES = 48;
constexpr int PARTICLE_WORKGROUP = 64;
constexpr int SIMULATE_CACHE_CAPACITY = 16;
constexpr int SIMULATE_PATH_CAPACITY = 128;  // 127 characters
constexpr int PARTICLE_NAME_CAPACITY = 64;   // 63 characters

struct SimulateEntry {
    char path[SIMULATE_PATH_CAPACITY];
    Shader* shader;
    WGPUComputePipeline pipeline;  // entry "simulate"
};

struct ParticleShared {
    Shader* background_shader;  // "background.wgsl": triangle layout, RGBA16Float, alpha blending
    WGPURenderPipeline background_pipeline;
    Shader* forces_shader;  // "particles/forces.wgsl", entry "apply"
    WGPUComputePipeline forces_pipeline;
    Shader* links_shader;  // "particles/links.wgsl": quad layout, RGBA16Float, additive
    WGPURenderPipeline links_pipeline;
    Shader* sprites_shader;  // "particles/sprites.wgsl": quad layout, RGBA16Float, additive
    WGPURenderPipeline sprites_pipeline;
    WGPUBuffer morph_buffer;         // the canvas's, not owned: "morphSource"
    WGPUTextureView spectrum_view;   // the canvas's, not owned: "tSpectrum"
    SimulateEntry cache[SIMULATE_CACHE_CAPACITY];
    int32_t cache_count;
};

// Zeroes the record, keeps the two resources and builds the four shaders and
// pipelines (background, forces, sprites, links).
void shared_init(ParticleShared* shared, WGPUBuffer morph_buffer, WGPUTextureView spectrum_view);
// Releases the four pipelines, their shaders, then every cache entry.
void shared_destroy(ParticleShared* shared);

struct ParticleConfig {
    int32_t count;        // rounded up to a multiple of 64 (at least 64)
    uint8_t links;        // also draw links between particles
    uint8_t reflection;   // also draw a mirrored copy
    const char* label;    // the system's name, at most 63 characters kept
    const char* shader;   // simulate shader path, relative to the shader directory
    WGPUBuffer source;    // or null: bound as "source" to the simulate pass
};

// One drawn copy of the particles: its bind group and uniform block.
struct ParticleMesh {
    WGPUBindGroup bind_group;
    UniformBlock uniforms;
};

struct ParticleSystem {
    WGPUBuffer buffer;  // count x 48 bytes: storage, copy destination, copy source
    int32_t count;
    uint32_t frame;  // simulate dispatches so far, warm-up included (uFrame)
    char name[PARTICLE_NAME_CAPACITY];
    ParticleShared* shared;

    Shader* simulate_shader;  // from the shared cache, not owned
    WGPUComputePipeline simulate_pipeline;
    WGPUBindGroup simulate_group;  // "%s-simulate"
    UniformBlock simulate;

    WGPUBindGroup forces_group;  // "%s-forces"
    UniformBlock forces;

    ParticleMesh sprites;     // "%s-sprites"
    ParticleMesh reflection;  // "%s-reflection", only with has_reflection
    uint8_t has_reflection;

    ParticleMesh links;  // "%s-links", only with has_links
    uint8_t has_links;
    int32_t link_count;     // nearest integer to 1.5 x count
    uint8_t links_visible;  // ink > 0.01 at the last update
};

// The record's initial float 7 for particle i draws from mulberry32 seeded
// with this: the label's first character (as a signed byte) + 7919 x its
// length + 1.
uint32_t particle_seed(const char* label);

ParticleSystem* particle_system_create(ParticleShared* shared, const ParticleConfig* config);
// Null is accepted. Cached shaders and pipelines stay with the shared record.
void particle_system_destroy(ParticleSystem* system);

// The look on the sprites (uMirror 0) and on the reflection (the look's mirror).
void particle_system_set_appearance(ParticleSystem* system, const Look* look);
// Applies the morph values to the sprites and the reflection.
void particle_system_set_morph(ParticleSystem* system, const ValueList* list);
// Per-frame values of the draw stages: uInk, uOnset, uTime on the meshes;
// whether links show (ink > 0.01), uAnchorSeed = onsets and uInk on the links.
void particle_system_update(ParticleSystem* system, double ink, double onset, int32_t onsets, double time);

// Applies the list and uFrame (then counts the dispatch), uploads, and
// records one compute pass of count / 64 workgroups.
void particle_system_simulate(ParticleSystem* system, WGPUCommandEncoder encoder, const ValueList* list);
// Applies the list to the forces block, uploads and records the forces pass.
void particle_system_apply_forces(ParticleSystem* system, WGPUCommandEncoder encoder, const ValueList* list);
// Runs round(seconds x 30) simulate steps of 1/30 s ahead of time, uTime
// counting from 0, each submitted on its own.
void particle_system_warm(ParticleSystem* system, double seconds, const ValueList* list);
// One of those steps: step `step` of the warm-up (uTime = step / 30).
void particle_system_warm_step(ParticleSystem* system, int step, const ValueList* list);
// Records the sprites, the reflection and (when visible) the links into an
// open render pass on an RGBA16Float target of width x height.
void particle_system_draw(ParticleSystem* system, WGPURenderPassEncoder pass, const Camera* camera, const Mat4& model,
                          int width, int height);
