// Costs of the audio side: one frame of analysis on the main thread, one
// playback callback, and decoding a shipped track.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "base/util.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/form.h"
#include "audio/player_testing.h"
#include "audio/track.h"

// analyser_read + analysis_update, as player_update runs them every frame.
static void bm_analysis_frame(benchmark::State& state) {
    settings_reset();
    Analyser analyser;
    analyser_init(&analyser, 4096);
    auto analysis = std::make_unique<Analysis>();
    analysis_init(analysis.get(), 48000, 4096);
    std::vector<float> window(4096), decibels(2048);
    uint32_t seed = 1;
    for (int i = 0; i < 4096; i++) {
        seed = seed * 1664525u + 1013904223u;
        window[i] = 0.4f * (float)sin(i * 0.031) + 0.2f * (float)sin(i * 0.47) + ((seed >> 9) / 8388608.0f - 1) * 0.1f;
    }
    for (auto _ : state) {
        analyser_read(&analyser, window.data(), decibels.data());
        benchmark::DoNotOptimize(analysis_update(analysis.get(), decibels.data(), 2048, 1 / 60.0));
    }
    analyser_destroy(&analyser);
}
BENCHMARK(bm_analysis_frame)->Unit(benchmark::kMicrosecond);

// One 512-frame playback callback (about 10 ms of audio at 48 kHz).
static void bm_playback_callback(benchmark::State& state) {
    auto player = std::make_unique<Player>();
    SoundBackend none = SoundBackend::none;  // no device: the callback is driven here
    player_init(player.get(), &none, 1);
    std::vector<int16_t> samples(2 * 48000, 8192);
    player->shared.track = {48000, nullptr, 48000, samples.data()};
    player->shared.feed = PlayerFeed::track;
    std::vector<float> out(2 * 512);
    for (auto _ : state) {
        player_on_output(player.get(), out.data(), nullptr, 512);
        benchmark::ClobberMemory();
    }
    player->shared.track = {};
    player->shared.feed = PlayerFeed::none;
    player_destroy(player.get());
}
BENCHMARK(bm_playback_callback)->Unit(benchmark::kMicrosecond);

// Decoding a whole shipped MP3 at 48 kHz; the counter is the ratio of
// decoding time to the track's duration.
static void bm_decode_track(benchmark::State& state) {
    char path[PATH_CAPACITY];
    resource_path(path, sizeof path, "tracks/escape.mp3");
    if (!file_exists(path)) {
        state.SkipWithError("tracks/escape.mp3 missing: run scripts/tracks.sh");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        Track track{};
        char message[512];
        double start = now();
        if (!track_load(&track, path, 48000, true, message, sizeof message)) {
            state.SkipWithError(message);
            return;
        }
        double elapsed = now() - start;
        seconds = (double)track.frames / track.rate;
        state.counters["fraction_of_duration"] = elapsed / seconds;
        track_destroy(&track);
    }
    state.counters["track_seconds"] = seconds;
}
BENCHMARK(bm_decode_track)->Unit(benchmark::kMillisecond)->Iterations(3);

// Mapping a whole shipped track's form, as the window does on the frame a
// track arrives (a hitch of this length on that frame).
static void bm_form_map_track(benchmark::State& state) {
    char path[PATH_CAPACITY];
    resource_path(path, sizeof path, "tracks/escape.mp3");
    Track track{};
    char message[512];
    if (!file_exists(path) || !track_load(&track, path, 48000, true, message, sizeof message)) {
        state.SkipWithError("tracks/escape.mp3 missing or unreadable: run scripts/tracks.sh");
        return;
    }
    for (auto _ : state) {
        FormMap map;
        form_map_init(&map);
        form_map_build(&map, &track);
        benchmark::DoNotOptimize(map.count);
        form_map_destroy(&map);
    }
    track_destroy(&track);
}
BENCHMARK(bm_form_map_track)->Unit(benchmark::kMillisecond)->Iterations(3);
