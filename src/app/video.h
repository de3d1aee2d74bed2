// `orrelin render video`: a whole performance of a track, every frame drawn
// as the interactive piece would draw it, encoded with the track's own audio
// by the ffmpeg program into an MP4 file (H.264 and AAC).
#pragma once

#include <cstddef>
#include <cstdint>

// The video mode of the render command; argv[1] is "video". Returns the exit
// status: 0, 1 for a failed export, USAGE_STATUS for a bad option, 128 + the
// signal when SIGINT or SIGTERM stopped it (the file then plays up to the
// last frame written).
int video_main(int argc, char** argv);

// FNV-1a, 64 bits, continued over more bytes; start from VIDEO_HASH_START.
constexpr uint64_t VIDEO_HASH_START = 0xcbf29ce484222325ull;
uint64_t video_hash(uint64_t hash, const uint8_t* bytes, size_t count);

// Frames of the range from..to at fps, the first one at `from`.
int video_frame_count(double from, double to, int fps);

// "12:05" or "1:02:03" for a number of seconds, rounded up.
void video_clock(char* buffer, size_t size, double seconds);
