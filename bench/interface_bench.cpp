// The overlay's CPU time per frame with the interface fully visible and the
// tuning panel open: interface_update, overlay_begin and interface_draw, as
// the run loop calls them (the GPU upload in overlay_end is not included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/player_testing.h"
#include "interface/interface_testing.h"
#include "interface/overlay.h"
#include "scene/canvas_testing.h"

static void bm_interface_frame(benchmark::State& state) {
    settings_reset();
    auto overlay = std::make_unique<Overlay>();
    overlay_init(overlay.get(), WGPUTextureFormat_BGRA8Unorm);  // no device: CPU side only
    auto canvas = std::make_unique<Canvas>();
    canvas->motion = 1;
    auto player = std::make_unique<Player>();
    player->has_track = true;
    snprintf(player->title, sizeof player->title, "Calder Reef - Tidewell");
    auto interface = std::make_unique<Interface>();
    interface_init(interface.get(), canvas.get(), player.get(), nullptr);
    interface->age = 10;
    interface->tuning = 1;
    for (int i = 0; i < 60; i++) {
        PlayerView shown = player_view(player.get());
        interface_update(interface.get(), 1 / 30.0, &shown);
        overlay_begin(overlay.get(), 1512, 945, 1);
        interface_draw(interface.get(), overlay.get());
    }
    for (auto _ : state) {
        interface->idle = 0;
        PlayerView shown = player_view(player.get());
        interface_update(interface.get(), 1 / 60.0, &shown);
        overlay_begin(overlay.get(), 1512, 945, 1);
        interface_draw(interface.get(), overlay.get());
        benchmark::DoNotOptimize(overlay->vertex_count);
    }
    state.counters["vertices"] = overlay->vertex_count;
    overlay_destroy(overlay.get());
}
BENCHMARK(bm_interface_frame)->Unit(benchmark::kMicrosecond);
