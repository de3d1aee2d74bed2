// The post chain's share of a frame at 640 x 360: a canvas fed a synthetic
// beat steps and draws a scene with and without compositing it onto an
// output, and the chain alone on that scene's target, each waiting for the
// GPU every frame.
#include "app/settings.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "gpu/gpu.h"
#include "scene/canvas.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;

struct Beat {
    Analysis analysis;
    Analyser analyser;
    std::vector<float> samples;
    double time = 0;
};

void beat_step(void* context, double dt) {
    static float decibels[ANALYSIS_BINS];
    Beat* beat = (Beat*)context;
    beat->time = std::fmod(beat->time + dt, 2.0);
    analyser_read_at(&beat->analyser, beat->samples.data(), beat->samples.size(), 48000, beat->time, decibels);
    analysis_update(&beat->analysis, decibels, ANALYSIS_BINS, dt);
}
const Analysis* beat_analysis(void* context) { return &((Beat*)context)->analysis; }
bool beat_playing(void*) { return true; }

struct Bench {
    Beat beat;
    Canvas* canvas = nullptr;
    WGPUTexture output = nullptr;
    WGPUTextureView view = nullptr;

    Bench() {
        NativeWindow none{};
        gpu_init(&none);
        gpu_resize(WIDTH, HEIGHT);
        for (int i = 0; i < 2 * 48000; i++) {
            double t = std::fmod(i / 48000.0, 0.5);
            double kick = std::exp(-t * 30) * std::sin(2 * M_PI * (50 + 120 * std::exp(-t * 40)) * t);
            beat.samples.push_back((float)(0.8 * kick + 0.05 * std::sin(2 * M_PI * 220 * i / 48000.0)));
        }
        analyser_init(&beat.analyser, 4096);
        analysis_init(&beat.analysis, 48000, 4096);
        canvas = new Canvas;
        Source source = {&beat, beat_analysis, beat_playing, beat_step};
        canvas_init(canvas, &source, false, 1.0);
        settings.auto_cycle = 0;
        WGPUTextureDescriptor descriptor{};
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {WIDTH, HEIGHT, 1};
        descriptor.format = gpu.format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        output = wgpuDeviceCreateTexture(gpu.device, &descriptor);
        view = wgpuTextureCreateView(output, nullptr);
    }
};

Bench& bench() {
    static Bench* b = new Bench;  // lives for the process: the GPU outlasts every benchmark
    return *b;
}

// Argument: scene index; second argument 1 to composite onto the output.
void CanvasFrame(benchmark::State& state) {
    Bench& b = bench();
    canvas_select(b.canvas, (int)state.range(0));
    WGPUTextureView output = state.range(1) ? b.view : nullptr;
    for (int i = 0; i < 3; i++) canvas_advance(b.canvas, 1.0 / 60, output);
    gpu_wait();
    for (auto _ : state) {
        canvas_advance(b.canvas, 1.0 / 60, output);
        gpu_wait();
    }
    if (gpu_error_count() != 0) state.SkipWithError("GPU validation errors");
}

// The chain alone on the current scene's target.
void CompositeFrame(benchmark::State& state) {
    Bench& b = bench();
    Scene* scene = b.canvas->scenes[b.canvas->current];
    CompositeInput input{};
    input.delta = 1.0 / 60;
    input.motion = 1;
    input.ascii = (double)state.range(0);
    input.scene = &scene->target;
    auto frame = [&] {
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        composite_render(&b.canvas->composite, encoder, b.view, WIDTH, HEIGHT, &input);
        gpu_submit(encoder);
        gpu_wait();
    };
    for (int i = 0; i < 3; i++) frame();  // the driver compiles on first use
    for (auto _ : state) frame();
    if (gpu_error_count() != 0) state.SkipWithError("GPU validation errors");
}

// Wall time: the GPU work runs on the driver's threads.
BENCHMARK(CanvasFrame)
    ->Args({0, 0})->Args({0, 1})->Args({4, 0})->Args({4, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
// Argument: the character grid off or on.
BENCHMARK(CompositeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
