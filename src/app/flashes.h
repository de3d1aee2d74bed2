// Counts the flashes in a sequence of frames the way the web's accessibility
// guidelines define them, so the render command can show that the piece
// keeps within the limit that protects people with photosensitive epilepsy.
//
// A general flash is a pair of opposing changes in relative luminance of at
// least 0.1 where the darker state is below 0.8; a red flash is a pair of
// opposing changes of at least 20 in saturated red ((R - G - B) x 320 where
// R / (R + G + B) >= 0.8, on linear values). Each pixel keeps its own
// transitions, with hysteresis so that grain and small wobbles never count;
// a one-second window counts k flashes when at least a quarter of the
// frame's pixels flashed k times or more within it.
#pragma once

#include <cstdint>
#include <vector>

constexpr int FLASH_LIMIT = 3;       // per second
constexpr int FLASH_WINDOW_MAX = 64;  // frames in one window, at most

// One quantity's transitions at one pixel.
struct FlashTrend {
    float low, high;  // extremes since the last counted transition
    int8_t direction;  // +1 after a rise, -1 after a fall, 0 before the first
};

struct FlashCount {
    int32_t general, red;
    int32_t most() const { return general > red ? general : red; }
};

struct FlashTracker {
    int32_t width = 0, height = 0;
    int32_t window = 1;  // frames per second, 1..64
    int64_t frames = 0;
    std::vector<FlashTrend> general, red;
    std::vector<uint64_t> general_marks, red_marks;  // bit i: a transition i frames ago
    FlashCount highest{};  // over every window so far
    int64_t highest_frame = -1;  // the frame at which it was reached
};

// frames_per_second is rounded and kept within 1..64; faster sequences are
// counted over their last 64 frames.
void flashes_init(FlashTracker* tracker, int width, int height, double frames_per_second);
void flashes_destroy(FlashTracker* tracker);
// Adds one opaque RGBA frame (sRGB, rows top to bottom) of the tracker's size
// and returns the count of the one-second window that ends with it.
FlashCount flashes_add(FlashTracker* tracker, const uint8_t* rgba);

// Relative luminance and the red quantity of one sRGB pixel.
double flashes_luminance(uint8_t r, uint8_t g, uint8_t b);
double flashes_red(uint8_t r, uint8_t g, uint8_t b);
