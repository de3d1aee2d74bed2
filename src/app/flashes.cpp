/*
 * Reduces every pixel of a frame to a luminance and a saturated-red value and runs each through a
 * small state machine that reports when the value has swung far enough the other way. The answers
 * are shifted into a 64-bit history per pixel, so masking a history to the window and counting its
 * bits gives that pixel's recent transitions. flashes_init has to come before flashes_add, because
 * it sizes the per-pixel arrays that flashes_add walks.
 */
#include "app/flashes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace {

constexpr float GENERAL_STEP = 0.1f, GENERAL_DARKER = 0.8f;
constexpr float RED_STEP = 20.0f;

const std::array<float, 256>& linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; i++) {
            double c = i / 255.0;
            t[(size_t)i] = (float)(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// Whether this value completes a transition opposite to the last one.
bool transition(FlashTrend& t, float value, float step, float darker) {
    if (t.direction >= 0) t.high = std::max(t.high, value);
    if (t.direction <= 0) t.low = std::min(t.low, value);
    // With a step of 0.1, the values 0.5, 0.45, 0.56 rise 0.11 above the low of 0.45, so the rise
    // counts and high restarts at 0.56; from there only a fall can count.
    if (t.direction <= 0 && value - t.low >= step && t.low < darker) {
        t.direction = 1;
        t.high = value;
        return true;
    }
    // In a fall the new value is the darker state; in a rise it was the earlier low.
    if (t.direction >= 0 && t.high - value >= step && value < darker) {
        t.direction = -1;
        t.low = value;
        return true;
    }
    return false;
}

// The largest k such that a quarter of the pixels flashed k times or more.
int32_t quarter_count(const std::vector<uint64_t>& marks, uint64_t window_mask) {
    // Two transitions make one flash, so 64 marks give at most 32 and the 33 bins suffice.
    std::array<int64_t, FLASH_WINDOW_MAX / 2 + 1> pixels{};
    for (uint64_t m : marks) pixels[(size_t)(std::popcount(m & window_mask) / 2)]++;
    // Rounded up: 10 pixels need 3.
    int64_t needed = ((int64_t)marks.size() + 3) / 4, atLeast = 0;
    for (int k = FLASH_WINDOW_MAX / 2; k >= 1; k--) {
        atLeast += pixels[(size_t)k];
        if (atLeast >= needed) return k;
    }
    return 0;
}

}  // namespace

double flashes_luminance(uint8_t r, uint8_t g, uint8_t b) {
    const auto& lin = linear_table();
    return 0.2126 * lin[r] + 0.7152 * lin[g] + 0.0722 * lin[b];
}

double flashes_red(uint8_t r, uint8_t g, uint8_t b) {
    const auto& lin = linear_table();
    double R = lin[r], G = lin[g], B = lin[b], sum = R + G + B;
    // Testing the sum first keeps black from dividing by zero.
    if (sum <= 0 || R / sum < 0.8) return 0;
    return std::max(R - G - B, 0.0) * 320;
}

void flashes_init(FlashTracker* tracker, int width, int height, double frames_per_second) {
    *tracker = FlashTracker{};
    tracker->width = std::max(width, 1);
    tracker->height = std::max(height, 1);
    double fps = std::isfinite(frames_per_second) ? frames_per_second : 1;
    tracker->window = (int32_t)std::clamp(std::lround(fps), 1L, (long)FLASH_WINDOW_MAX);
    size_t count = (size_t)tracker->width * (size_t)tracker->height;
    tracker->general.assign(count, FlashTrend{});
    tracker->red.assign(count, FlashTrend{});
    tracker->general_marks.assign(count, 0);
    tracker->red_marks.assign(count, 0);
}

void flashes_destroy(FlashTracker* tracker) { *tracker = FlashTracker{}; }

FlashCount flashes_add(FlashTracker* tracker, const uint8_t* rgba) {
    bool first = tracker->frames == 0;
    size_t count = tracker->general.size();
    for (size_t i = 0; i < count; i++) {
        const uint8_t* p = rgba + i * 4;
        float luminance = (float)flashes_luminance(p[0], p[1], p[2]);
        float red = (float)flashes_red(p[0], p[1], p[2]);
        FlashTrend& g = tracker->general[i];
        FlashTrend& r = tracker->red[i];
        // Seeding both extremes keeps the first frame from counting as a change from zero.
        if (first) {
            g = {luminance, luminance, 0};
            r = {red, red, 0};
        }
        tracker->general_marks[i] = tracker->general_marks[i] << 1 | (transition(g, luminance, GENERAL_STEP, GENERAL_DARKER) ? 1 : 0);
        tracker->red_marks[i] = tracker->red_marks[i] << 1 | (transition(r, red, RED_STEP, INFINITY) ? 1 : 0);
    }
    // Shifting a 64-bit value by 64 is undefined, so the full window gets its own mask.
    uint64_t mask = tracker->window >= 64 ? ~0ull : (1ull << tracker->window) - 1;
    FlashCount now = {quarter_count(tracker->general_marks, mask), quarter_count(tracker->red_marks, mask)};
    // Compared before highest is raised; a tie keeps the earlier frame.
    if (now.most() > tracker->highest.most()) tracker->highest_frame = tracker->frames;
    tracker->highest.general = std::max(tracker->highest.general, now.general);
    tracker->highest.red = std::max(tracker->highest.red, now.red);
    tracker->frames++;
    return now;
}
