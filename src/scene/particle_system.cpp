/*
 * Keeps particle systems in GPU buffers, moves them with compute passes and draws them as additive
 * quads, optional mirrored copies and optional links. ParticleShared holds the pipelines and
 * buffers that systems borrow, so it is set up first and outlives them. Creation allocates for the
 * full count, and a budget then narrows the bound ranges to the live particles at the buffer's
 * start. In a frame, values go into uniform blocks, simulate and forces passes move the particles,
 * splat and link-list passes prepare the drawing, and the render pass resolves and draws. Those
 * preparing passes set flags which the draw reads and clears, so they must be recorded before it.
 */
#include "scene/particle_system.h"
#include "scene/particle_system_testing.h"

#include "gpu/timing.h"
#include "base/util.h"
#include "gpu/gpu.h"
#include "gpu/maths.h"
#include "gpu/pipeline.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The render pipelines here are built for this colour format, and WebGPU rejects a draw in a pass
// whose attachment has another one.
constexpr WGPUTextureFormat SCENE_FORMAT = WGPUTextureFormat_RGBA16Float;
// The links' brightness at full budget. Budget changes scale from this constant and not from the
// current uniform, so repeated changes do not compound: a quarter of the particles gives 1.2 x
// 0.25^-0.5 = 2.4.
constexpr double LINK_INTENSITY = 1.2;

// The bind group layout 0 of a pipeline, released after the group is made.
WGPUBindGroup compute_group(const Shader* shader, WGPUComputePipeline pipeline, const BindEntry* entries, int count,
                            const char* label) {
    // The getter returns a reference of its own, so leaving out the release below would leak a
    // layout at every rebind.
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroup group = bind_group(shader, layout, entries, count, label);
    wgpuBindGroupLayoutRelease(layout);
    return group;
}

WGPUBindGroup render_group(const Shader* shader, WGPURenderPipeline pipeline, const BindEntry* entries, int count,
                           const char* label) {
    WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroup group = bind_group(shader, layout, entries, count, label);
    wgpuBindGroupLayoutRelease(layout);
    return group;
}

// The cache entry of a simulate shader path, compiled on first use.
const SimulateEntry& simulate_entry(ParticleShared* shared, const char* path) {
    // A linear search by path text. The returned reference stays valid because entries sit in an
    // array inside the shared record and are not moved or evicted before shared_destroy.
    for (int i = 0; i < shared->cache_count; i++)
        if (strcmp(shared->cache[i].path, path) == 0) return shared->cache[i];
    // A path cut short by the copy below would not match its full text at the next lookup, so the
    // length is checked first. The terminator needs one place, hence >= and not >.
    if (strlen(path) >= SIMULATE_PATH_CAPACITY) fatal("Simulate shader path too long: '%s'", path);
    // Overrunning the cache would corrupt the shared record: stop instead.
    if (shared->cache_count >= SIMULATE_CACHE_CAPACITY)
        fatal("More than %d simulate shaders: '%s'", SIMULATE_CACHE_CAPACITY, path);
    // The cache owns the shader and pipeline. Systems with the same path copy these handles
    // without taking a reference, so a system must not release them.
    SimulateEntry& entry = shared->cache[shared->cache_count++];
    snprintf(entry.path, sizeof entry.path, "%s", path);
    entry.shader = shader_create(path);
    entry.pipeline = pipeline_compute(entry.shader, "simulate");
    return entry;
}

// Accepts a group that was not made yet and leaves null behind, which lets the bind functions
// serve both the first build and every rebuild.
void release_group(WGPUBindGroup& group) {
    if (group) wgpuBindGroupRelease(group);
    group = nullptr;
}

// The particles the passes see: the live ones at the buffer's start, so a
// shader's arrayLength is the live count.
BindEntry live_particles(const ParticleSystem* system) {
    // The last member limits the binding to live records, although the buffer holds the full
    // count. It must not come to zero, which particle_live_count ensures by keeping at least one
    // workgroup.
    return {"particles", system->buffer, nullptr, nullptr, (uint64_t)system->live * PARTICLE_BYTES};
}

// The mesh's bind groups over the live particles (its uniforms and buffers
// made by mesh_init); made again when the budget changes.
void mesh_bind(ParticleMesh* mesh, ParticleSystem* system, const char* label) {
    // Groups fix the range of particles they see, so all six are dropped and rebuilt together.
    // Keeping one would let its pass run over the old live count.
    ParticleShared* shared = system->shared;
    for (WGPUBindGroup* group : {&mesh->bind_group, &mesh->splat_group, &mesh->medium_group, &mesh->listed_group,
                                 &mesh->offsets_group, &mesh->write_group})
        release_group(*group);
    const BindEntry entries[3] = {
        {"morphSource", shared->morph_buffer, nullptr, nullptr},
        live_particles(system),
        {"uniforms", mesh->uniforms.buffer, nullptr, nullptr},
    };
    // Built even when splatting is available: particle_splat_begin can turn a frame down for its
    // size, and the draw then falls back to these plain quads.
    mesh->bind_group = render_group(shared->sprites_shader, shared->sprites_pipeline, entries, 3, label);
    if (!shared->splat_built) return;
    char name[PARTICLE_NAME_CAPACITY + 32];
    // The offsets pass reads as many runs as there are live workgroups.
    const int32_t groups = (system->live + PARTICLE_WORKGROUP - 1) / PARTICLE_WORKGROUP;
    // Each workgroup has one run of 12 bytes. The buffer is sized for the full count, so the bound
    // size is cut to the live groups: 131072 live particles give 2048 groups and 24576 bytes.
    const BindEntry runs = {"runs", mesh->runs, nullptr, nullptr, (uint64_t)groups * 12};
    const BindEntry arguments = {"arguments", mesh->arguments, nullptr, nullptr};
    const BindEntry listed_entry = {"listed", mesh->listed, nullptr, nullptr};
    // The order matters here, since the medium group below picks the accumulation and the medium
    // list out of this array as entries 3 and 5.
    const BindEntry splat[7] = {
        entries[0], entries[1],
        entries[2], {"accumulation", shared->accumulation, nullptr, nullptr},
        arguments,  {"medium", mesh->medium, nullptr, nullptr},
        runs,
    };
    snprintf(name, sizeof name, "%s-splat", label);
    mesh->splat_group = compute_group(shared->splat_shader, shared->splat_pipeline, splat, 7, name);
    const BindEntry offsets[2] = {runs, arguments};
    mesh->offsets_group = compute_group(shared->splat_shader, shared->offsets_pipeline, offsets, 2, name);
    const BindEntry write[2] = {runs, listed_entry};
    mesh->write_group = compute_group(shared->splat_shader, shared->write_pipeline, write, 2, name);
    // The arguments buffer stays out of this group. The medium pass takes its workgroup count from
    // it indirectly, and WebGPU refuses a buffer that is both indirect and writable storage in one
    // dispatch.
    const BindEntry medium[5] = {entries[0], entries[1], entries[2], splat[3], splat[5]};
    snprintf(name, sizeof name, "%s-splat-medium", label);
    mesh->medium_group = compute_group(shared->splat_shader, shared->medium_pipeline, medium, 5, name);
    const BindEntry listed[4] = {entries[0], entries[1], entries[2], listed_entry};
    snprintf(name, sizeof name, "%s-quads", label);
    mesh->listed_group = render_group(shared->listed_shader, shared->listed_pipeline, listed, 4, name);
}

// Tells the two meshes apart by address, so the mesh must be a member of this very system and not
// a copy.
void mesh_label(char* label, size_t size, const ParticleSystem* system, const ParticleMesh* mesh) {
    snprintf(label, size, "%s-%s", system->name, mesh == &system->sprites ? "sprites" : "reflection");
}

// Makes the uniforms and, where splatting was built, the lists. They are sized by count and not by
// live, so a change of budget needs new bind groups but no new buffers.
void mesh_init(ParticleMesh* mesh, ParticleSystem* system) {
    ParticleShared* shared = system->shared;
    char label[PARTICLE_NAME_CAPACITY + 16];
    mesh_label(label, sizeof label, system, mesh);
    uniforms_init(&mesh->uniforms, shared->sprites_shader, label);
    if (shared->splat_built) {
        char name[PARTICLE_NAME_CAPACITY + 32];
        snprintf(name, sizeof name, "%s-listed", label);
        // Four bytes for each particle, enough for the case where every one of them ends up in the
        // list.
        mesh->listed = gpu_buffer((size_t)system->count * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, name);
        snprintf(name, sizeof name, "%s-runs", label);
        mesh->runs = gpu_buffer((size_t)(system->count + PARTICLE_WORKGROUP - 1) / PARTICLE_WORKGROUP * 12,
                                WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, name);
        snprintf(name, sizeof name, "%s-medium", label);
        mesh->medium = gpu_buffer((size_t)system->count * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, name);
        snprintf(name, sizeof name, "%s-arguments", label);
        mesh->arguments = gpu_buffer(
            32, WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc,
            name);
        // Two indirect records share this buffer. Words 0 to 3 are a draw of 6 vertices with no
        // instances yet; words 4 to 6, from byte 16, are a dispatch of 0 x 1 x 1 workgroups; word
        // 7 is the medium count.
        const uint32_t arguments[8] = {6, 0, 0, 0, 0, 1, 1, 0};
        wgpuQueueWriteBuffer(gpu.queue, mesh->arguments, 0, arguments, sizeof arguments);
    }
}

// Destroying frees the GPU memory at once, while releasing only drops the handle. The handle comes
// by value, so the caller's copy still holds the old pointer and has to be reset there.
void release_buffer(WGPUBuffer buffer) {
    if (!buffer) return;
    wgpuBufferDestroy(buffer);
    wgpuBufferRelease(buffer);
}

// Works for a mesh without splat resources too, because those handles are then null and skipped.
// The reset at the end clears the stale buffer handles.
void mesh_destroy(ParticleMesh* mesh) {
    for (WGPUBindGroup* group : {&mesh->bind_group, &mesh->splat_group, &mesh->medium_group, &mesh->listed_group,
                                 &mesh->offsets_group, &mesh->write_group})
        release_group(*group);
    release_buffer(mesh->listed);
    release_buffer(mesh->medium);
    release_buffer(mesh->arguments);
    release_buffer(mesh->runs);
    uniforms_destroy(&mesh->uniforms);
    *mesh = {};
}

// projectionMatrix, viewMatrix, modelMatrix and resolution.
void standard_uniforms(UniformBlock* block, const Camera* camera, const Mat4& model, int width, int height) {
    uniforms_set(block, "projectionMatrix", camera->projection.data(), 16);
    uniforms_set(block, "viewMatrix", camera->view.data(), 16);
    uniforms_set(block, "modelMatrix", model.data(), 16);
    uniforms_v2(block, "resolution", width, height);
}

// The plain path: one instance of the six-vertex quad for each particle, with a count known on the
// CPU. The splatted path draws indirectly instead.
void draw_instances(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group, int32_t instances) {
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.quad, 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(pass, 6, (uint32_t)instances, 0, 0);
}

// The count is in particles, not workgroups, and the division drops any remainder. It must
// therefore be a multiple of PARTICLE_WORKGROUP, as a system's live count is; passing
// PARTICLE_WORKGROUP itself runs a single group.
void record_compute(WGPUCommandEncoder encoder, WGPUComputePipeline pipeline, WGPUBindGroup group, int32_t count) {
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass, (uint32_t)(count / PARTICLE_WORKGROUP), 1, 1);
    wgpuComputePassEncoderEnd(pass);
    wgpuComputePassEncoderRelease(pass);
}

// The shader gets the frame number as it was before the increment, and warm-up steps advance the
// same counter, so the first visible frame continues from them.
void record_simulate(ParticleSystem* system, WGPUCommandEncoder encoder) {
    uniforms_f(&system->simulate, "uFrame", (double)system->frame);
    system->frame++;
    uniforms_upload(&system->simulate);
    record_compute(encoder, system->simulate_pipeline, system->simulate_group, system->live);
}

// Every bind group over the particles, for the live count.
void system_bind(ParticleSystem* system) {
    // Called at the end of creation and again on a new budget. It reads live, budget and has_links
    // and binds every buffer, so all of these must be in place first.
    ParticleShared* shared = system->shared;
    char label[PARTICLE_NAME_CAPACITY + 16];
    release_group(system->simulate_group);
    snprintf(label, sizeof label, "%s-simulate", system->name);
    // A source (the beats' scene system) is seen at the same budget.
    uint64_t source = 0;
    // Only the source's buffer is known here, so its particle count is worked out from the
    // buffer's size. Applying the same rounding as for a system of that count gives the range its
    // owner binds at an equal budget.
    if (system->source) {
        int32_t count = (int32_t)(wgpuBufferGetSize(system->source) / PARTICLE_BYTES);
        source = (uint64_t)particle_live_count(count, system->budget) * PARTICLE_BYTES;
    }
    const BindEntry simulate[4] = {
        live_particles(system),
        {"tSpectrum", nullptr, nullptr, shared->spectrum_view},
        {"uniforms", system->simulate.buffer, nullptr, nullptr},
        {"source", system->source, nullptr, nullptr, source},
    };
    // The source is the last entry, so passing 3 instead of 4 leaves it out for shaders that run
    // without one.
    system->simulate_group =
        compute_group(system->simulate_shader, system->simulate_pipeline, simulate, system->source ? 4 : 3, label);

    release_group(system->forces_group);
    snprintf(label, sizeof label, "%s-forces", system->name);
    const BindEntry forces[2] = {live_particles(system), {"uniforms", system->forces.buffer, nullptr, nullptr}};
    system->forces_group = compute_group(shared->forces_shader, shared->forces_pipeline, forces, 2, label);

    for (ParticleMesh* mesh : {&system->sprites, system->has_reflection ? &system->reflection : nullptr}) {
        if (!mesh) continue;
        mesh_label(label, sizeof label, system, mesh);
        mesh_bind(mesh, system, label);
    }

    if (!system->has_links) return;
    ParticleLinks& l = system->links;
    // Three links for every two particles. Unlike the particles, the links need not fill their
    // groups: 64 live particles give 96 links, which take 2 groups with 128 places.
    l.live_links = (int32_t)std::lround(1.5 * system->live);
    l.live_groups = (l.live_links + PARTICLE_WORKGROUP - 1) / PARTICLE_WORKGROUP;
    release_group(l.bind_group);
    for (WGPUBindGroup& group : l.list_groups) release_group(group);
    const BindEntry particles = live_particles(system);
    const BindEntry uniforms = {"uniforms", l.uniforms.buffer, nullptr, nullptr};
    const BindEntry listed = {"listed", l.listed, nullptr, nullptr};
    // The offsets pass reads as many counts as there are live workgroups.
    const BindEntry counts = {"counts", l.counts, nullptr, nullptr, (uint64_t)l.live_groups * 4};
    const BindEntry draw[3] = {particles, uniforms, listed};
    snprintf(label, sizeof label, "%s-links", system->name);
    l.bind_group = render_group(shared->links_shader, shared->links_pipeline, draw, 3, label);
    // Each list pass binds what its entry uses.
    const BindEntry count[3] = {particles, uniforms, counts};
    // This group holds the counts and the draw arguments but neither particles nor links: the step
    // works on the per-group numbers alone.
    const BindEntry offsets[2] = {counts, {"arguments", l.arguments, nullptr, nullptr}};
    const BindEntry write[4] = {particles, uniforms, counts, listed};
    char name[PARTICLE_NAME_CAPACITY + 32];
    snprintf(name, sizeof name, "%s-list", label);
    l.list_groups[0] = compute_group(shared->links_list_shader, shared->links_count_pipeline, count, 3, name);
    l.list_groups[1] = compute_group(shared->links_list_shader, shared->links_offsets_pipeline, offsets, 2, name);
    l.list_groups[2] = compute_group(shared->links_list_shader, shared->links_write_pipeline, write, 4, name);
    // The dispatch can cover more places than there are links, so the shader is told the exact
    // number. It changes with the budget and is therefore set at every rebind.
    uniforms_f(&l.uniforms, "uLinkCount", l.live_links);
}

}  // namespace

// The morph buffer and spectrum view are borrowed: shared_destroy forgets them without releasing
// them. The whole record is zeroed first, so whatever is not built stays null.
void shared_init(ParticleShared* shared, const ParticleSharedDesc& desc) {
    *shared = {};
    shared->morph_buffer = desc.morph_buffer;
    shared->spectrum_view = desc.spectrum_view;
    shared->background_shader = shader_create("background.wgsl");
    shared->background_pipeline =
        pipeline_render(shared->background_shader, LAYOUT_TRIANGLE, SCENE_FORMAT, BLEND_ALPHA);
    shared->forces_shader = shader_create("particles/forces.wgsl");
    shared->forces_pipeline = pipeline_compute(shared->forces_shader, "apply");
    shared->sprites_shader = shader_create("particles/sprites.wgsl");
    shared->sprites_pipeline = pipeline_render(shared->sprites_shader, LAYOUT_QUAD, SCENE_FORMAT, BLEND_ADD);
    shared->links_shader = shader_create("particles/links.wgsl");
    shared->links_pipeline = pipeline_render(shared->links_shader, LAYOUT_QUAD, SCENE_FORMAT, BLEND_ADD);
    shared->links_list_shader = shader_create("particles/links-list.wgsl");
    shared->links_count_pipeline = pipeline_compute(shared->links_list_shader, "links_count");
    shared->links_offsets_pipeline = pipeline_compute(shared->links_list_shader, "links_offsets");
    shared->links_write_pipeline = pipeline_compute(shared->links_list_shader, "links_write");

    // An explicit choice wins. Automatic choice takes splatting on an adapter that runs on the CPU
    // and quads on any other.
    shared->splat = desc.sprites == SPRITES_SPLAT || (desc.sprites == SPRITES_AUTO && gpu_adapter_is_cpu());
    shared->splat_built = shared->splat;
    // Without splatting the remaining handles stay null. Meshes check splat_built before they
    // touch them, and it must not change once systems exist, since mesh_init allocates by it.
    if (!shared->splat_built) return;
    shared->listed_shader = shader_create("particles/sprites-listed.wgsl");
    shared->listed_pipeline = pipeline_render(shared->listed_shader, LAYOUT_QUAD, SCENE_FORMAT, BLEND_ADD);
    shared->splat_shader = shader_create("particles/splat.wgsl");
    shared->splat_pipeline = pipeline_compute(shared->splat_shader, "splat");
    shared->medium_pipeline = pipeline_compute(shared->splat_shader, "splat_medium");
    shared->offsets_pipeline = pipeline_compute(shared->splat_shader, "splat_offsets");
    shared->write_pipeline = pipeline_compute(shared->splat_shader, "splat_write");
    shared->resolve_shader = shader_create("particles/splat-resolve.wgsl");
    shared->resolve_pipeline = pipeline_render(shared->resolve_shader, LAYOUT_TRIANGLE, SCENE_FORMAT, BLEND_ADD);
    // Holds 12 bytes a pixel for the largest canvas splatting accepts, so a resize needs no new
    // buffer or bind group. Larger canvases are turned down in particle_splat_begin.
    shared->accumulation =
        gpu_buffer((size_t)SPLAT_PIXEL_CAPACITY * 12,
                   WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc, "splat-accumulation");
    uniforms_init(&shared->resolve_uniforms, shared->resolve_shader, "splat-resolve");
    const BindEntry resolve[2] = {
        {"accumulation", shared->accumulation, nullptr, nullptr},
        {"uniforms", shared->resolve_uniforms.buffer, nullptr, nullptr},
    };
    shared->resolve_group = render_group(shared->resolve_shader, shared->resolve_pipeline, resolve, 2, "splat-resolve");
}

// Systems keep a pointer to this record and use its pipelines without references of their own, so
// nothing may be simulated or drawn with them after this.
void shared_destroy(ParticleShared* shared) {
    if (shared->background_pipeline) wgpuRenderPipelineRelease(shared->background_pipeline);
    if (shared->forces_pipeline) wgpuComputePipelineRelease(shared->forces_pipeline);
    if (shared->links_pipeline) wgpuRenderPipelineRelease(shared->links_pipeline);
    for (WGPUComputePipeline pipeline :
         {shared->links_count_pipeline, shared->links_offsets_pipeline, shared->links_write_pipeline})
        if (pipeline) wgpuComputePipelineRelease(pipeline);
    if (shared->sprites_pipeline) wgpuRenderPipelineRelease(shared->sprites_pipeline);
    if (shared->resolve_group) wgpuBindGroupRelease(shared->resolve_group);
    uniforms_destroy(&shared->resolve_uniforms);
    release_buffer(shared->accumulation);
    if (shared->listed_pipeline) wgpuRenderPipelineRelease(shared->listed_pipeline);
    for (WGPUComputePipeline pipeline :
         {shared->splat_pipeline, shared->medium_pipeline, shared->offsets_pipeline, shared->write_pipeline})
        if (pipeline) wgpuComputePipelineRelease(pipeline);
    if (shared->resolve_pipeline) wgpuRenderPipelineRelease(shared->resolve_pipeline);
    shader_destroy(shared->listed_shader);
    shader_destroy(shared->splat_shader);
    shader_destroy(shared->resolve_shader);
    shader_destroy(shared->background_shader);
    shader_destroy(shared->forces_shader);
    shader_destroy(shared->links_shader);
    shader_destroy(shared->links_list_shader);
    shader_destroy(shared->sprites_shader);
    // Entries past cache_count were never filled, so the loop stops there.
    for (int i = 0; i < shared->cache_count; i++) {
        if (shared->cache[i].pipeline) wgpuComputePipelineRelease(shared->cache[i].pipeline);
        shader_destroy(shared->cache[i].shader);
    }
    *shared = {};
}

// The match is exact, including case. For null or unknown text it returns false and leaves the
// output as it was, so a caller can put its default there beforehand.
bool sprite_path_parse(const char* text, SpritePath* out) {
    constexpr struct {
        const char* name;
        SpritePath path;
    } NAMES[] = {{"auto", SPRITES_AUTO}, {"quads", SPRITES_QUADS}, {"splat", SPRITES_SPLAT}};
    for (const auto& entry : NAMES)
        if (text && strcmp(text, entry.name) == 0) {
            *out = entry.path;
            return true;
        }
    return false;
}

// The seed depends on the first character and the length alone: "shell" gives 115 + 7919 x 5 + 1 =
// 39711, and "swirl" gives the same. Going through signed char keeps the result equal on platforms
// where plain char is unsigned.
uint32_t particle_seed(const char* label) {
    uint32_t first = (uint32_t)(int32_t)(signed char)label[0];
    return first + 7919u * (uint32_t)strlen(label) + 1u;
}

// The caller owns the result and ends it with particle_system_destroy. The label is copied, but a
// source buffer is only borrowed and has to live as long as this system uses it.
ParticleSystem* particle_system_create(ParticleShared* shared, const ParticleConfig* config) {
    ParticleSystem* system = new ParticleSystem{};
    system->shared = shared;
    // A multiple of the workgroup size so count / 64 workgroups cover every
    // particle; at least one workgroup, since an empty storage buffer cannot
    // be bound.
    int32_t wanted = config->count < 1 ? 1 : (config->count > INT32_MAX - 63 ? INT32_MAX - 63 : config->count);
    // Rounds up to whole workgroups: 1000 becomes 1063 / 64 = 16 groups, so 1024 particles. The
    // upper clamp above keeps the added 63 from overflowing.
    system->count = (wanted + PARTICLE_WORKGROUP - 1) / PARTICLE_WORKGROUP * PARTICLE_WORKGROUP;
    snprintf(system->name, sizeof system->name, "%s", config->label);

    // Every float starts at 0 but float 7, one mulberry32 draw per particle.
    size_t bytes = (size_t)system->count * PARTICLE_BYTES;
    {
        // The inner block frees this CPU copy as soon as the upload call returns, since the queue
        // takes its own copy of the data during the call.
        std::vector<float> initial((size_t)system->count * (PARTICLE_BYTES / 4), 0.0f);
        uint32_t state = particle_seed(config->label);
        // Draws are taken in particle order from a seed made of the label, so a system starts the
        // same way on every run, and a larger count only appends further values.
        for (size_t i = 0; i < (size_t)system->count; i++) initial[i * 12 + 7] = (float)mulberry32_next(state);
        system->buffer = gpu_buffer(bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc,
                                    system->name);
        wgpuQueueWriteBuffer(gpu.queue, system->buffer, 0, initial.data(), bytes);
    }

    char label[PARTICLE_NAME_CAPACITY + 16];

    const SimulateEntry& entry = simulate_entry(shared, config->shader);
    system->simulate_shader = entry.shader;
    system->simulate_pipeline = entry.pipeline;
    system->source = config->source;
    system->budget = 1;
    // A new system starts at full budget. The bind groups made at the end of this function take
    // their ranges from this value.
    system->live = system->count;
    snprintf(label, sizeof label, "%s-simulate", system->name);
    uniforms_init(&system->simulate, entry.shader, label);
    snprintf(label, sizeof label, "%s-forces", system->name);
    uniforms_init(&system->forces, shared->forces_shader, label);

    system->has_reflection = config->reflection ? 1 : 0;
    if (config->links) {
        snprintf(label, sizeof label, "%s-links", system->name);
        ParticleLinks& l = system->links;
        uniforms_init(&l.uniforms, shared->links_shader, label);
        // Sized for the full count, while system_bind works out the live links separately.
        system->link_count = (int32_t)std::lround(1.5 * system->count);
        l.groups = (system->link_count + PARTICLE_WORKGROUP - 1) / PARTICLE_WORKGROUP;
        char name[PARTICLE_NAME_CAPACITY + 32];
        snprintf(name, sizeof name, "%s-listed", label);
        l.listed = gpu_buffer((size_t)system->link_count * 4,
                              WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc, name);
        snprintf(name, sizeof name, "%s-counts", label);
        l.counts = gpu_buffer((size_t)l.groups * 4, WGPUBufferUsage_Storage, name);
        snprintf(name, sizeof name, "%s-arguments", label);
        l.arguments = gpu_buffer(
            16, WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc,
            name);
        // An indirect draw of 6 vertices with no instances, so nothing would be drawn before the
        // list passes have supplied a count.
        const uint32_t arguments[4] = {6, 0, 0, 0};
        wgpuQueueWriteBuffer(gpu.queue, l.arguments, 0, arguments, sizeof arguments);
        uniforms_f(&l.uniforms, "uAnchors", 160);
        uniforms_f(&l.uniforms, "uIntensity", LINK_INTENSITY);
        uniforms_f(&l.uniforms, "uReach", 0.6);
        system->has_links = 1;
    }
    // The meshes' uniforms and lists must exist before system_bind, which puts them into groups.
    mesh_init(&system->sprites, system);
    if (system->has_reflection) mesh_init(&system->reflection, system);
    system_bind(system);
    return system;
}

// Accepts null. The simulate pipeline and the source buffer are left alone, because the shared
// cache and another owner hold them.
void particle_system_destroy(ParticleSystem* system) {
    if (!system) return;
    mesh_destroy(&system->sprites);
    if (system->has_reflection) mesh_destroy(&system->reflection);
    if (system->has_links) {
        ParticleLinks& l = system->links;
        release_group(l.bind_group);
        for (WGPUBindGroup& group : l.list_groups) release_group(group);
        release_buffer(l.listed);
        release_buffer(l.counts);
        release_buffer(l.arguments);
        uniforms_destroy(&l.uniforms);
        l = {};
    }
    release_group(system->simulate_group);
    uniforms_destroy(&system->simulate);
    release_group(system->forces_group);
    uniforms_destroy(&system->forces);
    if (system->buffer) {
        wgpuBufferDestroy(system->buffer);
        wgpuBufferRelease(system->buffer);
    }
    delete system;
}

// Compensates a copy, so the caller's look stays unscaled and can be passed again. The sprites
// take a new budget's brightness and size at the next call here, not in particle_system_set_budget
// itself.
void particle_system_set_appearance(ParticleSystem* system, const Look* look) {
    Look drawn = *look;
    particle_budget_compensate(system->budget, &drawn.intensity, &drawn.size);
    look_apply(&drawn, &system->sprites.uniforms, 0.0);
    if (system->has_reflection) look_apply(&drawn, &system->reflection.uniforms, look->mirror);
}

int32_t particle_live_count(int32_t count, double budget) {
    // Written as a negation so that a NaN budget also yields the full count.
    if (!(budget < 1)) return count;
    // Whole groups of 256 where the system has them: the kinds build strands,
    // rays and loops of 256, and each stays whole.
    int32_t unit = count >= 4 * 256 ? 256 : PARTICLE_WORKGROUP;
    // Rounds the share up to whole units: 512 particles at 0.3 make 153.6, which is 2.4 units of
    // 64 and becomes 192. With 131072 particles the unit is 256, and 0.001 of them makes 131.1,
    // which becomes 256.
    int64_t wanted = (int64_t)std::ceil(std::max(budget, 0.0) * count / unit) * unit;
    // Rounding up in units of 256 can pass a count that is only a multiple of 64: 1088 at 0.99
    // would give 1280 and is cut back to 1088. The lower bound keeps one workgroup alive at budget
    // 0, and yields to the count where that is smaller.
    return (int32_t)std::clamp<int64_t>(wanted, std::min<int32_t>(count, PARTICLE_WORKGROUP), count);
}

void particle_budget_compensate(double budget, double* intensity, double* size) {
    // Zero is left out because its negative powers are infinite, and from 1 upwards nothing is
    // missing. At 0.25 the intensity grows by about 2.17 and the size by 1.41, so the light comes
    // to 0.25 x 2.17 x 2, about 1.09 of the full system's.
    if (!(budget > 0 && budget < 1)) return;
    // The light a system gives is its count x intensity x size^2: half of it
    // back through brighter particles, half through larger ones, and a little
    // more through the intensity, since light gathered in fewer particles
    // meets the tone curve's shoulder sooner and looks dimmer (a sixteenth of
    // the particles at a quarter of the size: 8-21 % darker without it).
    *intensity *= std::pow(budget, -0.56);
    *size *= std::pow(budget, -0.25);
}

void particle_system_set_budget(ParticleSystem* system, double budget) {
    budget = std::clamp(budget, 0.0, 1.0);
    int32_t live = particle_live_count(system->count, budget);
    // Both values are compared: a small change of budget can round to the same live count yet
    // alter the range of a source or the links' light. Calls that change neither return before any
    // group is rebuilt.
    if (live == system->live && budget == system->budget) return;
    system->budget = budget;
    system->live = live;
    system_bind(system);
    if (system->has_links) {
        double light = budget < 1 ? LINK_INTENSITY * std::pow(budget, -0.5) : LINK_INTENSITY;
        uniforms_f(&system->links.uniforms, "uIntensity", light);
    }
}

// Stores the values in the blocks without uploading them. The upload comes with the splat or draw
// of the frame, so this has to be called before those.
void particle_system_set_morph(ParticleSystem* system, const ValueList* list) {
    values_apply(list, &system->sprites.uniforms);
    if (system->has_reflection) values_apply(list, &system->reflection.uniforms);
}

void particle_system_update(ParticleSystem* system, double ink, double onset, int32_t onsets, double time) {
    ParticleMesh* meshes[2] = {&system->sprites, system->has_reflection ? &system->reflection : nullptr};
    for (ParticleMesh* mesh : meshes) {
        if (!mesh) continue;
        uniforms_f(&mesh->uniforms, "uInk", ink);
        uniforms_f(&mesh->uniforms, "uOnset", onset);
        uniforms_f(&mesh->uniforms, "uTime", time);
    }
    if (system->has_links) {
        // Below this ink the links are neither listed nor drawn, which saves their three compute
        // passes as well as the draw.
        system->links_visible = ink > 0.01;
        // The seed follows the caller's onset number, so it stays the same from frame to frame
        // until that number changes.
        uniforms_f(&system->links.uniforms, "uAnchorSeed", (double)onsets);
        uniforms_f(&system->links.uniforms, "uInk", ink);
    }
}

// Values absent from the list keep what the block held from an earlier call, including the time
// and step length written by warm-up.
void particle_system_simulate(ParticleSystem* system, WGPUCommandEncoder encoder, const ValueList* list) {
    values_apply(list, &system->simulate);
    record_simulate(system, encoder);
}

// Works in place on the same live particles as the simulate pass, so the order in which the caller
// records the two decides which one sees the other's result.
void particle_system_apply_forces(ParticleSystem* system, WGPUCommandEncoder encoder, const ValueList* list) {
    values_apply(list, &system->forces);
    uniforms_upload(&system->forces);
    record_compute(encoder, system->shared->forces_pipeline, system->forces_group, system->live);
}

// Each step has an encoder and a submission of its own. The uniform upload is not part of the
// encoder, so several steps recorded together would all read the values of the last one.
void particle_system_warm_step(ParticleSystem* system, int step, const ValueList* list) {
    constexpr double STEP = 1.0 / 30.0;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    values_apply(list, &system->simulate);
    // Set after the list so that the fixed step and clock override any time values in it. Step 45,
    // for example, runs at 1.5 seconds.
    uniforms_f(&system->simulate, "uDelta", STEP);
    uniforms_f(&system->simulate, "uTime", (double)step * STEP);
    record_simulate(system, encoder);
    gpu_submit(encoder);
}

// Thirty steps a second, rounded: 2 seconds run 60 steps, and zero or less runs none. The same
// list serves every step, so its inputs stay constant throughout.
void particle_system_warm(ParticleSystem* system, double seconds, const ValueList* list) {
    long steps = std::lround(seconds * 30.0);
    for (long i = 0; i < steps; i++) particle_system_warm_step(system, (int)i, list);
}

// False tells the caller to skip splatting and resolving for this frame, so that the draw uses
// plain quads. The product is taken in 64 bits, so large sizes cannot overflow before the
// comparison.
bool particle_splat_begin(ParticleShared* shared, WGPUCommandEncoder encoder, int width, int height) {
    if (!shared->splat || !shared->splat_built || width < 1 || height < 1 ||
        (int64_t)width * height > SPLAT_PIXEL_CAPACITY)
        return false;
    // Clears just the part this size uses, 24883200 bytes at 1920 x 1080. It must happen once,
    // before the first system, since a later clear would erase what others have added.
    wgpuCommandEncoderClearBuffer(encoder, shared->accumulation, 0, (uint64_t)width * (uint64_t)height * 12);
    return true;
}

// Records compute passes, so it must run outside a render pass, after the frame's simulation and
// before particle_splat_resolve. For each mesh the first pass sorts out the particles, the next
// two build the quads' list and the last handles the medium ones.
void particle_system_splat(ParticleSystem* system, WGPUCommandEncoder encoder, const Camera* camera, const Mat4& model,
                           int width, int height) {
    const ParticleShared* shared = system->shared;
    ParticleMesh* meshes[2] = {&system->sprites, system->has_reflection ? &system->reflection : nullptr};
    for (ParticleMesh* mesh : meshes) {
        if (!mesh) continue;
        standard_uniforms(&mesh->uniforms, camera, model, width, height);
        uniforms_upload(&mesh->uniforms);
        // The medium workgroups and count, the medium list, which ends at its
        // first 0, and the quad masks (the offsets pass writes the quads'
        // count itself).
        wgpuCommandEncoderClearBuffer(encoder, mesh->arguments, 16, 4);
        // The clears touch words 4 and 7 alone. Words 5 and 6 between them hold the dispatch's y
        // and z of 1, written once in mesh_init; zeroing them would leave the medium pass with no
        // workgroups.
        wgpuCommandEncoderClearBuffer(encoder, mesh->arguments, 28, 4);
        wgpuCommandEncoderClearBuffer(encoder, mesh->medium, 0, WGPU_WHOLE_SIZE);
        wgpuCommandEncoderClearBuffer(encoder, mesh->runs, 0, WGPU_WHOLE_SIZE);
        record_compute(encoder, shared->splat_pipeline, mesh->splat_group, system->live);
        // The quads' list, in the order of their indices (see splat.wgsl).
        record_compute(encoder, shared->offsets_pipeline, mesh->offsets_group, PARTICLE_WORKGROUP);
        record_compute(encoder, shared->write_pipeline, mesh->write_group, system->live);
        // The number of medium workgroups is known only on the GPU, so this pass cannot go through
        // record_compute. It reads its size from byte 16 of the arguments.
        WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
        wgpuComputePassEncoderSetPipeline(pass, shared->medium_pipeline);
        wgpuComputePassEncoderSetBindGroup(pass, 0, mesh->medium_group, 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass, mesh->arguments, 16);
        wgpuComputePassEncoderEnd(pass);
        wgpuComputePassEncoderRelease(pass);
    }
    // Makes the next draw take the listed quads instead of all live particles, which would
    // otherwise add the splatted ones a second time.
    system->splatted = 1;
}

// Adds the accumulated light to the scene with one full-screen draw, once for all systems. The
// size must be the one given to particle_splat_begin, because only that part of the buffer was
// cleared.
void particle_splat_resolve(ParticleShared* shared, WGPURenderPassEncoder pass, int width, int height) {
    uniforms_v2(&shared->resolve_uniforms, "resolution", width, height);
    uniforms_upload(&shared->resolve_uniforms);
    pass_fullscreen(pass, shared->resolve_pipeline, shared->resolve_group);
}

void particle_system_list_links(ParticleSystem* system, WGPUCommandEncoder encoder, const Camera* camera,
                                const Mat4& model, int width, int height) {
    // Returning here leaves links_listed unset, so the draw skips the links as well.
    if (!system->has_links || !system->links_visible) return;
    const ParticleShared* shared = system->shared;
    ParticleLinks& l = system->links;
    standard_uniforms(&l.uniforms, camera, model, width, height);
    uniforms_upload(&l.uniforms);
    // The order is fixed: the offsets step needs the counts of all groups, and the write step
    // needs the offsets. The middle step runs as one group because it goes through the counts as a
    // whole.
    struct Step {
        WGPUComputePipeline pipeline;
        WGPUBindGroup group;
        uint32_t groups;
    } steps[3] = {{shared->links_count_pipeline, l.list_groups[0], (uint32_t)l.live_groups},
                  {shared->links_offsets_pipeline, l.list_groups[1], 1},
                  {shared->links_write_pipeline, l.list_groups[2], (uint32_t)l.live_groups}};
    for (const Step& step : steps) {
        WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
        wgpuComputePassEncoderSetPipeline(pass, step.pipeline);
        wgpuComputePassEncoderSetBindGroup(pass, 0, step.group, 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass, step.groups, 1, 1);
        wgpuComputePassEncoderEnd(pass);
        wgpuComputePassEncoderRelease(pass);
    }
    system->links_listed = 1;
}

void particle_system_draw(ParticleSystem* system, WGPURenderPassEncoder pass, const Camera* camera, const Mat4& model,
                          int width, int height) {
    const ParticleShared* shared = system->shared;
    ParticleMesh* meshes[2] = {&system->sprites, system->has_reflection ? &system->reflection : nullptr};
    for (ParticleMesh* mesh : meshes) {
        if (!mesh) continue;
        // Splatting writes this same block earlier in the frame, and both uploads come before the
        // submission. The two calls must therefore get the same camera, model and size.
        standard_uniforms(&mesh->uniforms, camera, model, width, height);
        uniforms_upload(&mesh->uniforms);
        if (system->splatted) {
            wgpuRenderPassEncoderSetPipeline(pass, shared->listed_pipeline);
            wgpuRenderPassEncoderSetBindGroup(pass, 0, mesh->listed_group, 0, nullptr);
            wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.quad, 0, WGPU_WHOLE_SIZE);
            // The instance count comes from the arguments the offsets pass wrote, so the CPU never
            // learns how many quads are drawn.
            wgpuRenderPassEncoderDrawIndirect(pass, mesh->arguments, 0);
        } else {
            draw_instances(pass, shared->sprites_pipeline, mesh->bind_group, system->live);
        }
    }
    // Cleared after every draw, so a frame in which splatting was turned down does not reuse the
    // list of an earlier one.
    system->splatted = 0;
    // Visibility alone is not enough: without a listing in this frame, the indirect arguments
    // would still describe the links of an earlier one.
    if (system->has_links && system->links_visible && system->links_listed) {
        timing_mark_pass(pass, "links");
        wgpuRenderPassEncoderSetPipeline(pass, shared->links_pipeline);
        wgpuRenderPassEncoderSetBindGroup(pass, 0, system->links.bind_group, 0, nullptr);
        wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.quad, 0, WGPU_WHOLE_SIZE);
        wgpuRenderPassEncoderDrawIndirect(pass, system->links.arguments, 0);
    }
    system->links_listed = 0;
}
