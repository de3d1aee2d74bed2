// Counts the flashes in a sequence of frames the way the web's accessibility
// guidelines define them, so the render command can show that the piece
// keeps within the limit that protects people with photosensitive epilepsy.
//
// A general flash is a pair of opposing changes in relative luminance of at
// least 0.1 where the darker state is below 0.8; a red flash is a pair of
// opposing changes of at least 20 in saturated red ((R - G - B) x 320 where
// R / (R + G + B) >= 0.8, on linear values). Each pixel finds its own
// transitions, with hysteresis so that grain and small wobbles never count.
// A pixel here is a cell of the picture, an eighteenth of its shorter side
// across: a flash is a change in the light of an area, and the smallest
// area that matters spans several cells, while sparkle finer than a cell
// (particles shimmering in and out of single pixels) leaves its light as it
// was. A frame makes a transition of the whole picture when the cells that
// changed the same way within the last few frames cover at least a quarter
// of it; two opposing transitions of the picture are one flash, counted
// over every one-second window.
#pragma once

#include <cstdint>
#include <vector>

constexpr int FLASH_LIMIT = 3;        // per second
constexpr int FLASH_WINDOW_MAX = 64;  // frames in one window, at most

// One quantity's transitions at one pixel.
struct FlashTrend {
    float low, high;   // extremes since the last counted transition
    int8_t direction;  // +1 after a rise, -1 after a fall, 0 before the first
};

struct FlashCount {
    int32_t general, red;
    int32_t most() const { return general > red ? general : red; }
};

// Transitions of the whole picture for one quantity.
struct FlashSequence {
    int8_t direction;  // of the last transition of the picture
    uint64_t marks;    // bit i: the picture made a transition i frames ago
};

constexpr int FLASH_SPREAD = 3;         // frames within which cell changes count as one
constexpr int FLASH_CELLS_ACROSS = 18;  // cells along the picture's shorter side

struct FlashTracker {
    int32_t width = 0, height = 0;
    int32_t window = 1;  // frames per second, 1..64
    int64_t frames = 0;
    int32_t cell = 1;                   // a cell's side in pixels
    int32_t columns = 1, rows = 1;      // cells across and down (the last ones may be narrower)
    std::vector<int32_t> area;          // pixels in each cell
    std::vector<float> light, redness;  // each cell's summed values in the frame being added
    std::vector<FlashTrend> general, red;
    // Per cell, frames since its last rise and its last fall (saturating).
    std::vector<uint8_t> general_rise, general_fall, red_rise, red_fall;
    FlashSequence general_sequence{}, red_sequence{};
    FlashCount highest{};        // over every window so far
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
