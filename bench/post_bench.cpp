// The post chain's share of a frame at 640 x 360: a canvas fed a synthetic
// beat steps and draws a scene with and without compositing it onto an
// output, and the chain alone on that scene's target, each waiting for the
// GPU every frame.
#include "base/settings.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "gpu/gpu.h"
#include "scene/canvas_testing.h"
#include "support/beat_source.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;

struct Bench {
    BeatSource beat;
    Canvas* canvas = nullptr;
    WGPUTexture output = nullptr;
    WGPUTextureView view = nullptr;

    Bench() {
        NativeWindow none{};
        gpu_init(&none);
        gpu_resize(WIDTH, HEIGHT);
        beat_source_init(&beat);
        canvas = new Canvas;
        Source source = beat_source(&beat);
        canvas_init(canvas, &source, false, 1.0);
        canvas_set_auto_cycle(canvas, false);
        output = gpu_output_texture(WIDTH, HEIGHT, "output");
        view = wgpuTextureCreateView(output, nullptr);
    }
};

Bench& bench() {
    static Bench* b = new Bench;  // lives for the process: the GPU outlasts every benchmark
    return *b;
}

// Argument: scene index; second argument 1 to composite onto the output.
void bm_canvas_frame(benchmark::State& state) {
    Bench& b = bench();
    canvas_select(b.canvas, (int)state.range(0));
    WGPUTextureView output = state.range(1) ? b.view : nullptr;
    for (int i = 0; i < 3; i++) beat_frame(&b.beat, b.canvas, 1.0 / 60, output);
    gpu_wait();
    for (auto _ : state) {
        beat_frame(&b.beat, b.canvas, 1.0 / 60, output);
        gpu_wait();
    }
    if (gpu_error_count() != 0) state.SkipWithError("GPU validation errors");
}

// The chain alone on the current scene's target.
void bm_composite_frame(benchmark::State& state) {
    Bench& b = bench();
    Scene* scene = b.canvas->scenes[b.canvas->current];
    CompositeInput input{};
    input.delta = 1.0 / 60;
    input.motion = 1;
    input.ascii = state.range(0) == 1 ? 1 : 0;
    input.ink = state.range(0) == 2 ? 1 : 0;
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
BENCHMARK(bm_canvas_frame)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
// Argument: the look over the whole frame: none, the character grid, ink.
BENCHMARK(bm_composite_frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
