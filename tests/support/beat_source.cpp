/*
 * Synthesises a two-second loop and pushes it through the analyser and the analysis, one time step
 * per frame. beat_source_init must run before anything else, since it fills the samples and sets
 * up both stages. Each step then wraps the clock, reads decibels at that moment and updates the
 * analysis the Source callbacks point into.
 */
#include "support/beat_source.h"

#include <cmath>
#include <numbers>

namespace {

constexpr int RATE = 48000;
constexpr double LOOP = 2.0;  // seconds

}  // namespace

void beat_source_step(BeatSource* beat, double dt) {
    static float decibels[ANALYSIS_BINS];
    beat->time = std::fmod(beat->time + dt, LOOP);
    analyser_read_at(&beat->analyser, beat->samples.data(), beat->samples.size(), RATE, beat->time, decibels);
    analysis_update(&beat->analysis, decibels, ANALYSIS_BINS, dt);
}

void beat_frame(BeatSource* beat, Canvas* canvas, double dt, WGPUTextureView output) {
    beat_source_step(beat, dt);
    canvas_advance(canvas, dt, output);
}

namespace {

const Analysis* analysis(void* context) { return &((BeatSource*)context)->analysis; }
bool playing(void* context) { return ((BeatSource*)context)->playing; }

}  // namespace

void beat_source_init(BeatSource* beat) {
    constexpr double pi = std::numbers::pi;
    beat->samples.clear();
    for (int i = 0; i < (int)(LOOP * RATE); i++) {
        double t = std::fmod((double)i / RATE, 0.5);
        double kick = std::exp(-t * 30) * std::sin(2 * pi * (50 + 120 * std::exp(-t * 40)) * t);
        // 220 Hz fits 440 whole cycles into the two seconds, so the hum meets itself without a
        // jump where the loop wraps.
        beat->samples.push_back((float)(0.8 * kick + 0.05 * std::sin(2 * pi * 220 * i / (double)RATE)));
    }
    analyser_init(&beat->analyser, 4096);
    analysis_init(&beat->analysis, RATE, 4096);
    beat->time = 0;
    beat->playing = true;
}

void beat_source_destroy(BeatSource* beat) { analyser_destroy(&beat->analyser); }

Source beat_source(BeatSource* beat) { return Source{beat, analysis, playing, nullptr, nullptr}; }
