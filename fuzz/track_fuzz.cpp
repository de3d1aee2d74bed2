// Feeds arbitrary bytes to the track decoder (WAV, FLAC, MP3 in memory).
// Whatever the bytes claim, decoding must end, touch nothing out of bounds,
// stay under the length limit and give either an empty track with a message
// or a non-empty one at the requested rate.
#include "audio/track.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Low, so the limit (three hours) is a small allocation and a slow decode
// stays within the time-out, while every input still goes through the
// resampler.
constexpr double RATE = 2000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Track track{};
    char message[64] = "";
    bool ok = track_decode_memory(&track, data, size, RATE, "fuzz", message, sizeof message);
    if (ok) {
        if (track.frames == 0 || !track.samples || track.rate != RATE || track.mono) abort();
        if ((double)track.frames > TRACK_LONGEST * RATE) abort();
        // Every sample is readable.
        float sum = 0;
        for (uint64_t i = 0; i < 2 * track.frames; i++) sum += track.samples[i];
        volatile float sink = sum;
        (void)sink;
    } else {
        if (track.frames || track.samples || track.mono || track.rate != 0) abort();
        if (strncmp(message, "Couldn't decode 'fuzz'", 22) != 0) abort();
    }
    track_destroy(&track);
    return 0;
}
