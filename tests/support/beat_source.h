// A synthetic track for the canvas's tests and benchmarks: two seconds of a
// kick every half second over a low hum, looped and analysed the way the
// render command analyses a track, offered to the canvas as its Source.
#pragma once

#include "base/source.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "scene/canvas.h"

#include <vector>

struct BeatSource {
    Analysis analysis;
    Analyser analyser;
    std::vector<float> samples;
    double time = 0;      // seconds into the loop
    bool playing = true;  // what the canvas is told
};

void beat_source_init(BeatSource* beat);
void beat_source_destroy(BeatSource* beat);
// The canvas's view of it; the record must outlive the canvas.
Source beat_source(BeatSource* beat);
// Moves the loop on by dt and analyses it, as a shell updates its player.
void beat_source_step(BeatSource* beat, double dt);
// One frame as a shell runs it: the beat steps once, then the canvas
// advances on it.
void beat_frame(BeatSource* beat, Canvas* canvas, double dt, WGPUTextureView output);
