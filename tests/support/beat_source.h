// A synthetic track for the canvas's tests and benchmarks: two seconds of a
// kick every half second over a low hum, looped and analysed the way the
// render command analyses a track, offered to the canvas as its Source.
#pragma once

#include "base/source.h"
#include "audio/analyser.h"
#include "audio/analysis.h"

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
