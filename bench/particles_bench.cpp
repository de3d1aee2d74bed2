// One frame of a 262,144-particle system with links at 640 x 360: simulate,
// forces, sprites and links, waiting for the GPU each frame. Beside it, the
// bare minimum for the same particle count: one trivial compute pass and one
// instanced draw of flat quads. The ratio says what the particle system costs
// over the least the GPU can be asked to do.
#include "gpu/audio_textures.h"
#include "gpu/camera.h"
#include "gpu/gpu.h"
#include "gpu/pipeline.h"
#include "scene/particle_system_testing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Both benchmarks draw this many particles into a WIDTH x HEIGHT target of the same format, so the
// ratio compares equal loads. The baseline divides COUNT by PARTICLE_WORKGROUP with integer
// division, so a new count must stay a multiple of it or the remainder is never dispatched.
constexpr int COUNT = 262144;
constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;
// Half-float channels hold sums above 1, so overlapping additive quads are not clamped.
constexpr WGPUTextureFormat FORMAT = WGPUTextureFormat_RGBA16Float;

// Mean milliseconds per frame, written by Reporter and read by main after the run. Zero means that
// benchmark reported no timed run.
double ours_ms = 0, baseline_ms = 0;

Camera bench_camera() {
    Camera camera = camera_create(35, 0.05, 100);
    // The cast keeps this from being integer division: 640 / 360 gives 1.78, not 1. The aspect is
    // set before the projection is rebuilt so that the matrix picks it up.
    camera.aspect = (double)WIDTH / HEIGHT;
    camera_update_projection(camera);
    camera_look_at(camera, {0, 0.4, 5}, {0, 0, 0});
    return camera;
}

// Finishes the encoder, queues its commands and releases both handles, so the caller must not use
// the encoder afterwards. Every pass on it must have ended first. It does not wait; the frames
// call gpu_wait for that.
void submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
}

void bm_particle_system_frame(benchmark::State& state) {
    WGPUBuffer morph = gpu_buffer(64 * PARTICLE_BYTES, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "morph");
    AudioTextures audio{};
    audio_textures_init(&audio);
    uint8_t bytes[SPECTRUM_TEXELS];
    // A falling ramp in place of real audio: texel 0 gets 200 and texel 100 gets 150.
    for (int i = 0; i < SPECTRUM_TEXELS; i++) bytes[i] = (uint8_t)(200 - i / 2);
    audio_textures_update(&audio, bytes);
    ParticleShared shared;
    shared_init(&shared, {morph, audio.spectrum_view});
    const bool links = state.range(0) != 0;
    // The shader path climbs out of src/shaders, which main puts in ORL_SHADERS, to reach
    // bench/shaders.
    ParticleConfig config = {COUNT, links, 0, "bench", "../../bench/shaders/orbit.wgsl", nullptr};
    ParticleSystem* system = particle_system_create(&shared, &config);
    Target target{};
    target_create(&target, WIDTH, HEIGHT, FORMAT, "bench-scene");

    Look look{};
    look.accent = {1, 0.9, 0.8};
    look.colours[0] = {0.1, 0.1, 0.3};
    look.colours[1] = {0.2, 0.3, 0.6};
    look.colours[2] = {0.5, 0.6, 0.9};
    look.colours[3] = {0.9, 0.95, 1};
    look.aperture = 0.03;
    look.focus = 5;
    look.intensity = 0.3;
    look.size = 0.0035;
    look.sparkle = 1;
    look.streak = 0.02;
    particle_system_set_appearance(system, &look);
    ValueList morph_values{};
    values_f(&morph_values, "uMorph", 1);
    // The morph buffer has room for 64 particles but nothing is written to it here, so the count
    // is given as 0.
    values_f(&morph_values, "uMorphCount", 0);
    particle_system_set_morph(system, &morph_values);

    ValueList simulation{};
    ValueList forces{};
    Camera camera = bench_camera();
    Mat4 model;
    mat4_identity(model);
    particle_system_warm(system, 0.1, &simulation);

    double time = 0;
    auto frame = [&] {
        // Time advances by a fixed step rather than by the clock, so a slow GPU runs through the
        // same frames as a fast one: the untimed frame is at 1/60 s, the four timed ones at 2/60
        // to 5/60.
        time += 1.0 / 60;
        values_clear(&simulation);
        values_f(&simulation, "uBass", 0.6);
        values_f(&simulation, "uDelta", 1.0 / 60);
        values_f(&simulation, "uEnvelope", 0.5);
        values_f(&simulation, "uTime", time);
        // The forces start as a copy of the simulation's values, replacing last frame's list. The
        // copy comes before the four values below, which therefore reach only the forces pass.
        forces = simulation;
        values_f(&forces, "uCurl", 0.35);
        values_f(&forces, "uCurlScale", 0.9);
        values_f(&forces, "uHold", 0);
        values_f(&forces, "uStrength", 0);
        particle_system_update(system, 0.5, 0, 3, time);  // ink above 0.01: links drawn

        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        particle_system_simulate(system, encoder, &simulation);
        particle_system_apply_forces(system, encoder, &forces);
        WGPURenderPassEncoder pass = pass_begin(encoder, target.view, true);
        particle_system_draw(system, pass, &camera, model, WIDTH, HEIGHT);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        submit(encoder);
        // Without this wait the loop would time only the recording and queueing of commands, not
        // the GPU's work.
        gpu_wait();
    };
    frame();  // the first use of each pipeline compiles it: keep that out of the timing
    for (auto _ : state) frame();
    // A frame that fails validation may have skipped its work, so its time must not pass for a
    // result.
    if (gpu_error_count() != 0) state.SkipWithError("GPU validation errors");

    target_destroy(&target);
    // The system goes before the shared state it was created from, and that before the audio
    // textures and morph buffer it was given.
    particle_system_destroy(system);
    shared_destroy(&shared);
    audio_textures_destroy(&audio);
    wgpuBufferRelease(morph);
}

void bm_baseline_frame(benchmark::State& state) {
    Shader* compute = shader_create("floor/compute.wgsl");
    Shader* quad = shader_create("floor/quad.wgsl");
    WGPUComputePipeline simulate = pipeline_compute(compute, "simulate");
    WGPURenderPipeline draw = pipeline_render(quad, LAYOUT_QUAD, FORMAT, BLEND_ADD);
    // One buffer is bound to both groups below, so the draw sees what the compute pass leaves
    // there, with no copy through the CPU.
    WGPUBuffer particles = gpu_buffer((size_t)COUNT * PARTICLE_BYTES, WGPUBufferUsage_Storage, "baseline");
    UniformBlock compute_uniforms, quad_uniforms;
    uniforms_init(&compute_uniforms, compute, "baseline-compute");
    uniforms_init(&quad_uniforms, quad, "baseline-quad");
    const BindEntry compute_entries[2] = {{"particles", particles, nullptr, nullptr},
                                          {"uniforms", compute_uniforms.buffer, nullptr, nullptr}};
    const BindEntry quad_entries[2] = {{"particles", particles, nullptr, nullptr},
                                       {"uniforms", quad_uniforms.buffer, nullptr, nullptr}};
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(simulate, 0);
    WGPUBindGroup compute_group = bind_group(compute, layout, compute_entries, 2, "baseline-compute");
    // The getter returns a reference the caller owns. It is dropped once the group exists, and the
    // variable is then reused for the render pipeline's layout.
    wgpuBindGroupLayoutRelease(layout);
    layout = wgpuRenderPipelineGetBindGroupLayout(draw, 0);
    WGPUBindGroup quad_group = bind_group(quad, layout, quad_entries, 2, "baseline-quad");
    wgpuBindGroupLayoutRelease(layout);
    Target target{};
    target_create(&target, WIDTH, HEIGHT, FORMAT, "baseline-scene");

    Camera camera = bench_camera();
    uniforms_set(&quad_uniforms, "viewProjection", camera.view_projection.data(), 16);
    uniforms_v2(&quad_uniforms, "resolution", WIDTH, HEIGHT);
    uniforms_f(&quad_uniforms, "radius", 1.5);

    double time = 0;
    auto frame = [&] {
        time += 1.0 / 60;
        uniforms_f(&compute_uniforms, "uTime", time);
        uniforms_upload(&compute_uniforms);
        // These values are set once, as the camera never moves, but are uploaded each frame so
        // that the baseline includes that cost.
        uniforms_upload(&quad_uniforms);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        WGPUComputePassEncoder compute_pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
        wgpuComputePassEncoderSetPipeline(compute_pass, simulate);
        wgpuComputePassEncoderSetBindGroup(compute_pass, 0, compute_group, 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(compute_pass, COUNT / PARTICLE_WORKGROUP, 1, 1);
        wgpuComputePassEncoderEnd(compute_pass);
        wgpuComputePassEncoderRelease(compute_pass);
        WGPURenderPassEncoder pass = pass_begin(encoder, target.view, true);
        wgpuRenderPassEncoderSetPipeline(pass, draw);
        wgpuRenderPassEncoderSetBindGroup(pass, 0, quad_group, 0, nullptr);
        wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.quad, 0, WGPU_WHOLE_SIZE);
        // Six vertices, two triangles, for each instance: 262,144 quads make 1,572,864 vertices.
        wgpuRenderPassEncoderDraw(pass, 6, COUNT, 0, 0);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        submit(encoder);
        gpu_wait();
    };
    frame();
    for (auto _ : state) frame();
    if (gpu_error_count() != 0) state.SkipWithError("GPU validation errors");

    target_destroy(&target);
    wgpuBindGroupRelease(quad_group);
    wgpuBindGroupRelease(compute_group);
    uniforms_destroy(&quad_uniforms);
    uniforms_destroy(&compute_uniforms);
    // Destroy gives up the GPU memory at once, where release only drops the handle. Each frame has
    // waited for the GPU, so no queued work still uses the buffer.
    wgpuBufferDestroy(particles);
    wgpuBufferRelease(particles);
    wgpuRenderPipelineRelease(draw);
    wgpuComputePipelineRelease(simulate);
    shader_destroy(quad);
    shader_destroy(compute);
}

// Wall time per frame: the GPU work runs on the driver's threads.
// Lavapipe takes seconds per frame here: a few frames give a stable mean.
// Argument 1: with links (the figure compared with the baseline); 0: sprites only.
BENCHMARK(bm_particle_system_frame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(bm_baseline_frame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Collects the mean wall time per frame of both for the ratio.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows such as means of repetitions are passed over, and so are runs without
            // iterations, which would divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The accumulated time is in seconds over all iterations: 8 s over 4 frames gives 2000
            // ms.
            double ms = run.real_accumulated_time * 1000.0 / (double)run.iterations;
            // A match at position 0 is a prefix test. The "/1/" picks the run with links and
            // leaves out the one with argument 0.
            if (run.benchmark_name().rfind("bm_particle_system_frame/1/", 0) == 0) ours_ms = ms;
            if (run.benchmark_name().rfind("bm_baseline_frame", 0) == 0) baseline_ms = ms;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Set before any shader is created, and replaces a value already in the environment.
    setenv("ORL_SHADERS", ORL_SOURCE_DIR "/src/shaders", 1);
    benchmark::Initialize(&argc, argv);
    NativeWindow none{};
    // The benchmark bodies use the global gpu directly, so it must be ready before they run. The
    // window is empty because they draw only to their own targets.
    if (!gpu_init(&none)) {
        fprintf(stderr, "No GPU context\n");
        return 1;
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A command-line filter can leave either benchmark out; the ratio is printed only when both
    // have a time.
    if (ours_ms > 0 && baseline_ms > 0)
        printf("particle system %.2f ms/frame, baseline %.2f ms/frame, ratio %.2f\n", ours_ms, baseline_ms,
               ours_ms / baseline_ms);
    benchmark::Shutdown();
    gpu_destroy();
    return gpu_error_count() == 0 ? 0 : 1;
}
