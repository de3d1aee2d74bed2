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
// Sprites take one of two paths. Quads: every particle is an instanced quad.
// Splat: a compute pass adds each particle whose glow spans at most 64
// candidate pixel centres (32 along its streak, 6 across) into a fixed-point
// accumulation buffer, evaluating the quad's own glow at those centres. It
// lists glows of up to 256 (64 along, 16 across) as medium, for a second
// pass dispatched indirectly over them alone (on a CPU device lanes run in
// step, so large glows are best splatted beside each other), and the rest,
// which are drawn as quads indirectly, listed in the order of their indices
// so they add up alike every run; a full-screen pass adds the buffer into
// the target. On a CPU device the splat is several times faster, for
// the same picture, under ink too (its marks are added like the glows).
//
// Bindings, by name (group 0):
//   simulate  "particles", "tSpectrum", "uniforms", "source" (with a source)
//   forces    "particles", "uniforms"
//   sprites   "morphSource", "particles", "uniforms"   (also the reflection)
//   listed    as sprites, and "listed"
//   splat     as sprites, and "accumulation", "arguments", "medium", "runs"
//   quad list "runs", "arguments" (offsets); "runs", "listed" (write)
//   medium    as sprites, and "accumulation", "medium"
//   resolve   "accumulation", "uniforms"
//   links     "particles", "uniforms", "listed"
//   list      "particles", "uniforms", "counts" (count); "counts",
//             "arguments" (offsets); as count, and "listed" (write)
// Every compute entry ("simulate", "apply", "splat", "splat_medium") has a
// workgroup size of 64.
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

// The accumulation is three u32 per pixel in units of 1/SPLAT_SCALE. It
// cannot wrap where the quads would not overflow: it serves an RGBA16Float
// target, whose largest finite value is 65504, and 65504 x 65536 < 2^32, so
// any pixel sum the target can hold fits, whatever the window size or the
// scene (the bound is per pixel). A pixel past it saturates at 2^32 - 1
// (every add that wraps is followed by a max) and resolves to 65504, where
// the quads' sum would have left the half-float range.
constexpr double SPLAT_SCALE = 65536.0;
constexpr double HALF_LARGEST = 65504.0;
static_assert(HALF_LARGEST * SPLAT_SCALE < 4294967296.0, "a full half-float pixel must fit in a u32");
// Pixels the accumulation holds: the largest scene target (3,686,400
// pixels, each side rounded) with room to spare. A larger target draws
// quads.
constexpr int64_t SPLAT_PIXEL_CAPACITY = 3686400 + 16384;

enum SpritePath : int32_t { SPRITES_AUTO = 0, SPRITES_QUADS = 1, SPRITES_SPLAT = 2 };

// "quads", "splat" or "auto"; false for anything else.
bool sprite_path_parse(const char* text, SpritePath* out);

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
    Shader* links_list_shader;                   // "particles/links-list.wgsl"
    WGPUComputePipeline links_count_pipeline;    // entry "links_count"
    WGPUComputePipeline links_offsets_pipeline;  // entry "links_offsets", one lane
    WGPUComputePipeline links_write_pipeline;    // entry "links_write"
    Shader* sprites_shader;                      // "particles/sprites.wgsl": quad layout, RGBA16Float, additive
    WGPURenderPipeline sprites_pipeline;
    // The splat path: built when `splat_built` is set, in use while `splat`
    // is also set (a bench may switch it between frames).
    uint8_t splat_built;
    uint8_t splat;
    Shader* listed_shader;  // "particles/sprites-listed.wgsl": quad layout, RGBA16Float, additive
    WGPURenderPipeline listed_pipeline;
    Shader* splat_shader;  // "particles/splat.wgsl", entry "splat"
    WGPUComputePipeline splat_pipeline;
    WGPUComputePipeline medium_pipeline;   // the same shader, entry "splat_medium"
    WGPUComputePipeline offsets_pipeline;  // entry "splat_offsets"
    WGPUComputePipeline write_pipeline;    // entry "splat_write"
    Shader* resolve_shader;                // "particles/splat-resolve.wgsl": triangle layout, RGBA16Float, additive
    WGPURenderPipeline resolve_pipeline;
    WGPUBuffer accumulation;  // SPLAT_PIXEL_CAPACITY x 3 u32
    UniformBlock resolve_uniforms;
    WGPUBindGroup resolve_group;
    WGPUBuffer morph_buffer;        // the canvas's, not owned: "morphSource"
    WGPUTextureView spectrum_view;  // the canvas's, not owned: "tSpectrum"
    SimulateEntry cache[SIMULATE_CACHE_CAPACITY];
    int32_t cache_count;
};

struct ParticleSharedDesc {
    WGPUBuffer morph_buffer;
    WGPUTextureView spectrum_view;
    // How particles are drawn: auto splats on a CPU adapter and draws quads
    // elsewhere.
    SpritePath sprites = SPRITES_AUTO;
};

// Zeroes the record, keeps the two resources and builds the four shaders and
// pipelines (background, forces, sprites, links), and with the splat path
// the listed, splat and resolve ones and the accumulation.
void shared_init(ParticleShared* shared, const ParticleSharedDesc& desc);
// Releases the four pipelines, their shaders, then every cache entry.
void shared_destroy(ParticleShared* shared);

struct ParticleConfig {
    int32_t count;       // rounded up to a multiple of 64 (at least 64)
    uint8_t links;       // also draw links between particles
    uint8_t reflection;  // also draw a mirrored copy
    const char* label;   // the system's name, at most 63 characters kept
    const char* shader;  // simulate shader path, relative to the shader directory
    WGPUBuffer source;   // or null: bound as "source" to the simulate pass
};

// One drawn copy of the particles: its bind group and uniform block, and on
// the splat path the list of particles left to quads, the list of medium
// glows, the indirect arguments (the quads' draw: 6 vertices, the listed
// count; the medium pass's dispatch: workgroups, 1, 1, then the medium
// count), and the three passes' bind groups.
struct ParticleMesh {
    WGPUBindGroup bind_group;
    UniformBlock uniforms;
    WGPUBuffer listed;     // count x u32
    WGPUBuffer medium;     // count x u32: particle index + 1, 0 past the last
    WGPUBuffer arguments;  // 8 x u32: storage and indirect
    WGPUBuffer runs;       // 3 x u32 for each workgroup of 64 particles: quad mask, offset
    WGPUBindGroup splat_group;
    WGPUBindGroup medium_group;
    WGPUBindGroup listed_group;
    WGPUBindGroup offsets_group;
    WGPUBindGroup write_group;
};

// The links between particles: the links that show, listed each frame in
// the order of their indices (see particle_system_list_links), drawn
// indirectly.
struct ParticleLinks {
    WGPUBindGroup bind_group;      // the draw: "particles", "uniforms", "listed"
    WGPUBindGroup list_groups[3];  // the list passes': count, offsets, write
    UniformBlock uniforms;
    WGPUBuffer listed;     // link_count x u32
    WGPUBuffer counts;     // a u32 for each workgroup of 64 links
    WGPUBuffer arguments;  // the draw: 6 vertices, the listed count, 0, 0
    int32_t groups;        // workgroups of 64 links
    int32_t live_links;    // the links between live particles: 1.5 x the live count
    int32_t live_groups;   // their workgroups
};

struct ParticleSystem {
    WGPUBuffer buffer;  // count x 48 bytes: storage, copy destination, copy source
    int32_t count;
    // The particle budget: the share of the particles simulated and drawn,
    // and the live count it gives, the buffer's first `live` particles. Every
    // pass binds only those, so a kind that spreads its form over its count
    // spreads it over the live ones and the form stays whole.
    double budget;
    int32_t live;
    WGPUBuffer source;  // the config's, not owned
    uint32_t frame;     // simulate dispatches so far, warm-up included (uFrame)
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

    ParticleLinks links;  // "%s-links", only with has_links
    uint8_t has_links;
    int32_t link_count;     // nearest integer to 1.5 x count
    uint8_t links_visible;  // ink > 0.01 at the last update
    uint8_t splatted;       // particle_system_splat ran since the last draw
    uint8_t links_listed;   // particle_system_list_links ran since the last draw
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
// Simulates and draws a share of the particles from now on (1: all of them),
// with light and size compensated so the system gives the same light.
void particle_system_set_budget(ParticleSystem* system, double budget);
// The live count for a budget: a whole number of groups of 256 (of 64 in
// small systems), at least one workgroup, at most the count.
int32_t particle_live_count(int32_t count, double budget);
// The intensity and size that give a share `budget` of the particles the
// light of them all.
void particle_budget_compensate(double budget, double* intensity, double* size);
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
// One of those steps: step `step` of the warm-up (uTime = step / 30).
void particle_system_warm_step(ParticleSystem* system, int step, const ValueList* list);
// Splat path, before the render pass: true when the splat serves this
// target (the path is on and the target fits); then clears the
// accumulation.
bool particle_splat_begin(ParticleShared* shared, WGPUCommandEncoder encoder, int width, int height);
// Records the splat passes of the sprites and the reflection into the
// accumulation, listing the particles left to quads.
void particle_system_splat(ParticleSystem* system, WGPUCommandEncoder encoder, const Camera* camera, const Mat4& model,
                           int width, int height);
// Adds the accumulation into an open render pass on the same target.
void particle_splat_resolve(ParticleShared* shared, WGPURenderPassEncoder pass, int width, int height);

// Before the render pass, when the links are visible: records the passes
// that list the links that show, for particle_system_draw.
void particle_system_list_links(ParticleSystem* system, WGPUCommandEncoder encoder, const Camera* camera,
                                const Mat4& model, int width, int height);
// Records the sprites, the reflection and (when visible and listed) the
// links into an open render pass on an RGBA16Float target of width x
// height; after particle_system_splat, only the listed sprites.
void particle_system_draw(ParticleSystem* system, WGPURenderPassEncoder pass, const Camera* camera, const Mat4& model,
                          int width, int height);
