/*
 * Turns a run of frames into flash counts by averaging light and saturated red over a grid of
 * cells and watching each average rise and fall. flashes_init comes first, since it fixes the grid
 * and the window; each flashes_add then moves the cell trends on, sums the area that changed
 * lately and shifts one bit into each picture sequence. A window's count is the number of set bits
 * in it, halved. Trends, ages and bits carry over between calls, so frames must be added in order.
 */
#include "offline/flashes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace {

// Red has no limit for its darker state: flashes_add passes INFINITY where general luminance
// passes GENERAL_DARKER.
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
    // Before the first transition both extremes follow the value; afterwards only the one a
    // reversal is measured from. With luminance 0.20, 0.25, 0.32 the low stays 0.20, the third
    // value counts as a rise and high becomes 0.32, so a fall then needs about 0.22 or less.
    if (t.direction >= 0) t.high = std::max(t.high, value);
    if (t.direction <= 0) t.low = std::min(t.low, value);
    if (t.direction <= 0 && value - t.low >= step && t.low < darker) {
        t.direction = 1;
        t.high = value;
        return true;
    }
    if (t.direction >= 0 && t.high - value >= step && value < darker) {
        t.direction = -1;
        t.low = value;
        return true;
    }
    return false;
}

// Stops at 255, because wrapping round to 0 would make an old change look new.
void age(uint8_t& since) {
    if (since < 255) since++;
}

// Whether the picture makes a transition in this frame: a quarter of the
// picture's cells (by area) rose (or fell) within the last few frames, and the picture's last
// transition went the other way.
bool picture_transition(FlashSequence& sequence, int64_t rising, int64_t falling, int64_t pixels) {
    int64_t quarter = (pixels + 3) / 4;
    int8_t direction = 0;
    if (rising >= quarter && rising >= falling)
        direction = 1;
    else if (falling >= quarter)
        direction = -1;
    bool counted = direction != 0 && direction != sequence.direction;
    if (counted) sequence.direction = direction;
    // Shifted on each frame, counted or not, so that a bit's place stays its age in frames.
    sequence.marks = sequence.marks << 1 | (counted ? 1 : 0);
    return counted;
}

int32_t flashes_in(const FlashSequence& sequence, int32_t window) {
    // Shifting a 64-bit value by 64 is undefined, so the full window has its own mask. An odd
    // transition has no partner yet: 5 marks give 2 flashes.
    uint64_t mask = window >= 64 ? ~0ull : (1ull << window) - 1;
    return std::popcount(sequence.marks & mask) / 2;
}

}  // namespace

double flashes_luminance(uint8_t r, uint8_t g, uint8_t b) {
    const auto& lin = linear_table();
    return 0.2126 * lin[r] + 0.7152 * lin[g] + 0.0722 * lin[b];
}

double flashes_red(uint8_t r, uint8_t g, uint8_t b) {
    const auto& lin = linear_table();
    double R = lin[r], G = lin[g], B = lin[b], sum = R + G + B;
    if (sum <= 0 || R / sum < 0.8) return 0;
    return std::max(R - G - B, 0.0) * 320;
}

void flashes_init(FlashTracker* tracker, int width, int height, double frames_per_second) {
    *tracker = FlashTracker{};
    tracker->width = std::max(width, 1);
    tracker->height = std::max(height, 1);
    double fps = std::isfinite(frames_per_second) ? frames_per_second : 1;
    tracker->window = (int32_t)std::clamp(std::lround(fps), 1L, (long)FLASH_WINDOW_MAX);
    // 1920 x 1080 gives cells of 60 pixels in 32 columns and 18 rows. A shorter side under 18
    // pixels would give 0, which the maximum lifts to 1.
    tracker->cell = std::max(1, std::min(tracker->width, tracker->height) / FLASH_CELLS_ACROSS);
    tracker->columns = (tracker->width + tracker->cell - 1) / tracker->cell;
    tracker->rows = (tracker->height + tracker->cell - 1) / tracker->cell;
    size_t count = (size_t)tracker->columns * (size_t)tracker->rows;
    tracker->area.assign(count, 0);
    for (int y = 0; y < tracker->height; y++)
        for (int x = 0; x < tracker->width; x++)
            tracker->area[(size_t)(y / tracker->cell) * tracker->columns + x / tracker->cell]++;
    tracker->light.assign(count, 0);
    tracker->redness.assign(count, 0);
    tracker->general.assign(count, FlashTrend{});
    tracker->red.assign(count, FlashTrend{});
    for (auto* since : {&tracker->general_rise, &tracker->general_fall, &tracker->red_rise, &tracker->red_fall})
        since->assign(count, 255);
}

void flashes_destroy(FlashTracker* tracker) { *tracker = FlashTracker{}; }

FlashCount flashes_add(FlashTracker* tracker, const uint8_t* rgba) {
    bool first = tracker->frames == 0;
    size_t count = tracker->general.size();
    std::fill(tracker->light.begin(), tracker->light.end(), 0.0f);
    std::fill(tracker->redness.begin(), tracker->redness.end(), 0.0f);
    for (int y = 0; y < tracker->height; y++) {
        const uint8_t* p = rgba + (size_t)y * tracker->width * 4;
        size_t row = (size_t)(y / tracker->cell) * tracker->columns;
        for (int x = 0; x < tracker->width; x++, p += 4) {
            size_t k = row + x / tracker->cell;
            tracker->light[k] += (float)flashes_luminance(p[0], p[1], p[2]);
            tracker->redness[k] += (float)flashes_red(p[0], p[1], p[2]);
        }
    }
    int64_t rises = 0, falls = 0, red_rises = 0, red_falls = 0, pixels = 0;
    for (size_t i = 0; i < count; i++) {
        int32_t area = tracker->area[i];
        float luminance = tracker->light[i] / (float)area;
        float red = tracker->redness[i] / (float)area;
        FlashTrend& g = tracker->general[i];
        FlashTrend& r = tracker->red[i];
        // The first frame seeds the extremes, so that the start isn't taken for a change from
        // black.
        if (first) {
            g = {luminance, luminance, 0};
            r = {red, red, 0};
        }
        uint8_t& gr = tracker->general_rise[i];
        uint8_t& gf = tracker->general_fall[i];
        uint8_t& rr = tracker->red_rise[i];
        uint8_t& rf = tracker->red_fall[i];
        // Ages go up before the transitions reset them, so a change counts in its own frame at age
        // 0 and in the next two, at 1 and 2.
        age(gr), age(gf), age(rr), age(rf);
        if (transition(g, luminance, GENERAL_STEP, GENERAL_DARKER)) (g.direction > 0 ? gr : gf) = 0;
        if (transition(r, red, RED_STEP, INFINITY)) (r.direction > 0 ? rr : rf) = 0;
        rises += gr < FLASH_SPREAD ? area : 0;
        falls += gf < FLASH_SPREAD ? area : 0;
        red_rises += rr < FLASH_SPREAD ? area : 0;
        red_falls += rf < FLASH_SPREAD ? area : 0;
        pixels += area;
    }
    picture_transition(tracker->general_sequence, rises, falls, pixels);
    picture_transition(tracker->red_sequence, red_rises, red_falls, pixels);
    FlashCount now = {flashes_in(tracker->general_sequence, tracker->window),
                      flashes_in(tracker->red_sequence, tracker->window)};
    // Compared before the maxima below are raised, and strictly, so the frame kept is the first to
    // reach the highest count.
    if (now.most() > tracker->highest.most()) tracker->highest_frame = tracker->frames;
    tracker->highest.general = std::max(tracker->highest.general, now.general);
    tracker->highest.red = std::max(tracker->highest.red, now.red);
    tracker->frames++;
    return now;
}
