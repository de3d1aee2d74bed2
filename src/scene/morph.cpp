#include "scene/morph.h"

#include "base/settings.h"
#include "gpu/gpu.h"
#include "gpu/pipeline.h"
#include "scene/background.h"
#include "scene/particle_system.h"
#include "scene/values.h"

#include <algorithm>
#include <cstdio>

namespace {

// Writes system k's particles as they were last drawn (mid-way through a
// running morph, blended) into the scratch buffer at `target`.
void record_bake(Morph* morph, WGPUCommandEncoder encoder, int k, const ParticleSystem* system, int32_t count,
                 int32_t target, const Mat4& model_view, const Mat4& to_model, const Look& snapshot) {
    UniformBlock* block = &morph->bake[k];
    const UniformBlock* sprites = &system->sprites.uniforms;
    // What the sprites drew with, straight from their block.
    static const char* const DRAWN[] = {"uFromModelView", "uSize",          "uIntensity", "uFocus",
                                        "uFromSize",      "uFromIntensity", "uFromFocus", "uMorph",
                                        "uMorphCount",    "uMorphOffset",   "uMorphScale"};
    for (const char* name : DRAWN) {
        float words[16] = {};
        const UniformField* field = shader_field(sprites->shader, name);
        // A shader folder of the visitor's may declare the member wider than
        // a matrix: never more than the array holds.
        int count = field ? (int)(field->size / 4) : 0;
        if (count > (int)(sizeof words / sizeof words[0])) count = (int)(sizeof words / sizeof words[0]);
        if (count <= 0 || !uniforms_get(sprites, name, words, count)) continue;
        uniforms_set(block, name, words, count);
    }
    uniforms_set(block, "uModelView", model_view.data(), 16);
    uniforms_set(block, "uToModel", to_model.data(), 16);
    uniforms_f(block, "uCount", count);
    uniforms_f(block, "uTarget", target);
    uniforms_f(block, "uSnapshotSize", snapshot.size);
    uniforms_f(block, "uSnapshotIntensity", snapshot.intensity);
    uniforms_f(block, "uSnapshotFocus", snapshot.focus);
    uniforms_upload(block);

    const BindEntry entries[4] = {
        {"morphSource", morph->buffer, nullptr, nullptr},
        {"particles", system->buffer, nullptr, nullptr},
        {"baked", morph->scratch, nullptr, nullptr},
        {"uniforms", block->buffer, nullptr, nullptr},
    };
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(morph->bake_pipeline, 0);
    WGPUBindGroup group = bind_group(morph->bake_shader, layout, entries, 4, "morph-bake");
    wgpuBindGroupLayoutRelease(layout);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, morph->bake_pipeline);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    uint32_t groups = (uint32_t)((count + PARTICLE_WORKGROUP - 1) / PARTICLE_WORKGROUP);
    if (groups > 0) wgpuComputePassEncoderDispatchWorkgroups(pass, groups, 1, 1);
    wgpuComputePassEncoderEnd(pass);
    wgpuComputePassEncoderRelease(pass);
    wgpuBindGroupRelease(group);
}

}  // namespace

void morph_init(Morph* morph) {
    *morph = Morph{};
    size_t bytes = (size_t)MORPH_CAPACITY * PARTICLE_BYTES;
    morph->buffer = gpu_buffer(bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "morph");
    morph->scratch = gpu_buffer(bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, "morph-scratch");
    morph->bake_shader = shader_create("particles/morph.wgsl");
    morph->bake_pipeline = pipeline_compute(morph->bake_shader, "bake");
    for (int k = 0; k < MORPH_SOURCE_CAPACITY; k++) {
        char label[32];
        snprintf(label, sizeof label, "morph-bake-%d", k);
        uniforms_init(&morph->bake[k], morph->bake_shader, label);
    }
    morph->accent = Rgb{1, 1, 1};
    morph->intensity = 0.3;
    mat4_identity(morph->model_view);
    morph->size = 0.0035;
    morph->focus = 5;
    morph->aperture = 0.03;
    morph->progress = 1;
}

void morph_destroy(Morph* morph) {
    for (UniformBlock& block : morph->bake) uniforms_destroy(&block);
    if (morph->bake_pipeline) wgpuComputePipelineRelease(morph->bake_pipeline);
    shader_destroy(morph->bake_shader);
    for (WGPUBuffer* buffer : {&morph->buffer, &morph->scratch}) {
        if (*buffer) {
            wgpuBufferDestroy(*buffer);
            wgpuBufferRelease(*buffer);
        }
        *buffer = nullptr;
    }
    morph->bake_pipeline = nullptr;
    morph->bake_shader = nullptr;
}

MorphPlan morph_plan(const int32_t* counts, int n) {
    MorphPlan plan = {};
    int32_t a = 0;
    for (int k = 0; k < n && k < MORPH_SOURCE_CAPACITY; k++) {
        int32_t taken = std::clamp(counts[k], 0, MORPH_CAPACITY - a);
        plan.counts[k] = taken;
        plan.offsets[k] = a;
        a += taken;
    }
    plan.total = a;
    return plan;
}

double morph_blend_weight(double progress) {
    double p = std::clamp(progress, 0.0, 1.0);
    return (3 - 2 * p) * p * p;
}

void morph_capture(Morph* morph, WGPUCommandEncoder encoder, const MorphSource* source) {
    // Changed again before the scene just entered was drawn: the screen still
    // shows the capture, which is where the next morph starts.
    if (morph_running(morph) && !morph->drawn) {
        morph->progress = 0;
        return;
    }

    const ParticleSystem* const* systems = source->systems;
    int32_t counts[MORPH_SOURCE_CAPACITY] = {};
    int n = std::min<int>(source->count, MORPH_SOURCE_CAPACITY);
    // Only the live particles were drawn (see the particle budget).
    for (int k = 0; k < n; k++) counts[k] = systems[k]->live;
    MorphPlan plan = morph_plan(counts, n);

    const Mat4& model_view = source->model_view;
    Look look = source->look;
    // Depth of field as the scene drew it: its first system's focus and
    // aperture, so captured particles keep their size and sharpness.
    if (n > 0) {
        float drawn[2] = {(float)look.focus, (float)look.aperture};
        uniforms_get(&systems[0]->sprites.uniforms, "uFocus", &drawn[0], 1);
        uniforms_get(&systems[0]->sprites.uniforms, "uAperture", &drawn[1], 1);
        if (drawn[0] > 0) look.focus = drawn[0];
        look.aperture = drawn[1];
    }

    // Every system is baked as it was drawn (mid-way through a running morph,
    // blended), then the whole capture is copied over the one it came from.
    Mat4 to_model;
    mat4_invert(to_model, model_view);
    for (int k = 0; k < n; k++)
        record_bake(morph, encoder, k, systems[k], plan.counts[k], plan.offsets[k], model_view, to_model, look);
    if (plan.total > 0)
        wgpuCommandEncoderCopyBufferToBuffer(encoder, morph->scratch, 0, morph->buffer, 0,
                                             (uint64_t)plan.total * PARTICLE_BYTES);

    morph->count = plan.total;
    morph->accent = look.accent;
    morph->intensity = look.intensity;
    for (int i = 0; i < 4; i++) morph->palette[i] = look.colours[i];
    morph->size = look.size;
    morph->focus = look.focus;
    morph->aperture = look.aperture;
    morph->model_view = model_view;
    background_read(morph->background, source->background);
    morph->persistence = std::clamp(source->persistence, 0.0, 0.999);
    morph->progress = 0;
    morph->drawn = 0;
}

double morph_update(Morph* morph, double delta) {
    double seconds = settings.morph_seconds;
    double next = seconds > 0 ? morph->progress + std::max(delta, 0.0) / seconds : 1.0;
    // Sixtieths of a second do not add up to 2 exactly in binary: a step
    // that lands within rounding of the end ends the transition on time.
    morph->progress = next > 1 - 1e-9 ? 1.0 : next;
    morph->drawn = 1;
    return morph->progress;
}

bool morph_running(const Morph* morph) { return morph->progress < 1 && morph->count > 0; }

void morph_sprite_values(const Morph* morph, int offset, int total, ValueList* list) {
    bool running = morph_running(morph);
    values_v4(list, "uFromAccent", morph->accent.r, morph->accent.g, morph->accent.b, 1);
    static const char* const COLOURS[4] = {"uFromColor0", "uFromColor1", "uFromColor2", "uFromColor3"};
    for (int i = 0; i < 4; i++)
        values_v4(list, COLOURS[i], morph->palette[i].r, morph->palette[i].g, morph->palette[i].b, 1);
    values_f(list, "uFromIntensity", morph->intensity);
    values_set(list, "uFromModelView", morph->model_view.data(), 16);
    values_f(list, "uFromSize", morph->size);
    values_f(list, "uMorph", running ? morph->progress : 1);
    values_f(list, "uMorphCount", morph->count);
    values_f(list, "uMorphOffset", offset);
    values_f(list, "uMorphScale", total > 0 ? (double)morph->count / total : 1);
    values_f(list, "uFromFocus", morph->focus);
    values_f(list, "uFromAperture", morph->aperture);
}
