// The scenes' simulate shaders alone: one compute pass of each over the same
// 131,072 particles, with the values a loud frame gives them, waiting for the
// GPU each time. Reported per particle, so that shaders run on systems of
// different sizes compare directly.
#include "gpu/audio_textures.h"
#include "gpu/gpu.h"
#include "scene/particle_system.h"
#include "scene/values.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int COUNT = 131072;

// The kinds' own values, as they stand on a typical frame.
void kind_values(ValueList* list) {
    values_f(list, "uCurl", 1.0);
    values_f(list, "uImpulse", 2.4);
    values_f(list, "uExpansion", 0.6);
    values_f(list, "uRadius", 1.06);
    values_f(list, "uTurbulence", 0.6);
    values_f(list, "uSpeed", 0.6);
    values_f(list, "uFloor", -0.9);
    values_f(list, "uGold", 0.5);
    values_f(list, "uCorona", 0.9);
    values_f(list, "uSwirl", 0.7);
    const float extent[2] = {2.69f, 1.51f};
    values_set(list, "uExtent", extent, 2);
    float balls[24];
    for (int i = 0; i < 6; i++) {
        balls[4 * i + 0] = 0.3f + 0.4f * (float)(i % 3) - 0.4f;
        balls[4 * i + 1] = 0.1f * (float)i - 0.2f;
        balls[4 * i + 2] = 0.2f * (float)(i % 2);
        balls[4 * i + 3] = i == 0 ? 0.34f : 0.21f;
    }
    values_set(list, "uBalls", balls, 24);
}

void bm_simulate(benchmark::State& state, const char* shader) {
    WGPUBuffer morph = gpu_buffer(64 * PARTICLE_BYTES, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "morph");
    AudioTextures audio{};
    audio_textures_init(&audio);
    uint8_t bytes[SPECTRUM_TEXELS];
    for (int i = 0; i < SPECTRUM_TEXELS; i++) bytes[i] = (uint8_t)(200 - i / 2);
    audio_textures_update(&audio, bytes);
    ParticleShared shared;
    shared_init(&shared, {morph, audio.spectrum_view});
    ParticleConfig config = {COUNT, 0, 0, "bench", shader, nullptr};
    ParticleSystem* system = particle_system_create(&shared, &config);

    ValueList values{};
    double time = 0;
    auto pass = [&] {
        time += 1.0 / 60;
        values_clear(&values);
        values_f(&values, "uBass", 0.6);
        values_f(&values, "uCentroid", 0.4);
        values_f(&values, "uDelta", 1.0 / 60);
        values_f(&values, "uEnvelope", 0.6);
        values_f(&values, "uLevel", 0.5);
        values_f(&values, "uMid", 0.4);
        values_f(&values, "uOnset", 0.5);
        values_f(&values, "uTime", time);
        values_f(&values, "uTreble", 0.3);
        kind_values(&values);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        particle_system_simulate(system, encoder, &values);
        gpu_submit(encoder);
        gpu_wait();
    };
    for (int i = 0; i < 3; i++) pass();  // compile, and place every particle
    for (auto _ : state) pass();
    // Wall time over particles simulated.
    state.counters["per_particle"] = benchmark::Counter(COUNT * (double)state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (gpu_error_count() != 0) state.SkipWithError("GPU validation errors");

    particle_system_destroy(system);
    shared_destroy(&shared);
    audio_textures_destroy(&audio);
    wgpuBufferRelease(morph);
}

// Wall time: the compute work runs on the driver's threads.
#define SIMULATE(name, path) \
    BENCHMARK_CAPTURE(bm_simulate, name, path)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)
SIMULATE(shell, "particles/shell.wgsl");
SIMULATE(pulse, "particles/pulse.wgsl");
SIMULATE(fibers, "particles/fibers.wgsl");
SIMULATE(dust, "particles/dust.wgsl");
SIMULATE(swirl, "particles/swirl.wgsl");
SIMULATE(orb_inner, "particles/orb-inner.wgsl");
SIMULATE(orb_corona, "particles/orb-corona.wgsl");

}  // namespace

int main(int argc, char** argv) {
    setenv("ORL_SHADERS", ORL_SOURCE_DIR "/src/shaders", 1);
    benchmark::Initialize(&argc, argv);
    NativeWindow none{};
    if (!gpu_init(&none)) {
        fprintf(stderr, "No GPU context\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gpu_destroy();
    return 0;
}
