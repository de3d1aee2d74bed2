// Decoding a whole audio file into memory at a requested rate: interleaved
// 16-bit stereo for playing, or only its float mono mix for analysing, four
// bytes a frame either way. WAV, FLAC and MP3 decode
// in-process; anything else goes through the ffmpeg tool when it is installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct Track {
    uint64_t frames;   // sample frames
    float* mono;       // frames values, (left + right) / 2; null unless decoded mono
    double rate;       // the rate the samples were decoded at
    int16_t* samples;  // 2 * frames values, left then right; null when decoded mono
};

// The longest audio decoded, in seconds. A small file can hold hours (a WAV
// whose header says 1 Hz becomes gigabytes at 48 kHz), so anything longer is
// refused before its samples are allocated.
constexpr double TRACK_LONGEST = 3 * 3600;

// Decodes `path` (UTF-8) at `rate` into a zeroed track: its stereo samples,
// or with `mono` only the mono mix (the same memory; the float stereo is
// never held whole). On failure writes
// "Couldn't open '%s'." (missing, unreadable or not a regular file),
// "Couldn't decode '%s': longer than three hours." or "Couldn't decode '%s'."
// (nothing decodable, or out of memory) into message and returns false; the
// track stays empty. Once `cancel` (optional) is set the decode gives up
// soon (an ffmpeg conversion is stopped, its temporary file removed) and
// fails with "Couldn't decode '%s'.".
bool track_load(Track* track, const char* path, double rate, bool mono, char* message, size_t size,
                const std::atomic<bool>* cancel = nullptr);
// The same decoding over bytes in memory (WAV, FLAC, MP3; no ffmpeg), with
// `name` standing for the path in the messages. `longest` is in seconds.
bool track_decode_memory(Track* track, const void* data, size_t bytes, double rate, const char* name, char* message,
                         size_t size, double longest = TRACK_LONGEST);
// Frees both arrays and zeroes the record; safe on an empty track.
void track_destroy(Track* track);
