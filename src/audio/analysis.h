// Placeholder until the audio features land.
#pragma once
#include <cstdint>
struct Analysis {
    double bass, mid, treble, centroid, envelope, level;
    double onset;
    int32_t onsets;
};
