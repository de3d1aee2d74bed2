// The flash counter on synthetic frames at 60 frames per second.
#include "offline/flashes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Small frames, where a cell is one pixel, and wide ones with cells of
// 10 x 10 pixels.
constexpr int W = 40, H = 30;
constexpr int WIDE_W = 320, WIDE_H = 180;

// Two seconds of frames; paint(frame, x, y) gives a pixel's grey level or,
// through `colour`, its RGB.
int highest(const std::function<void(int frame, int x, int y, uint8_t rgb[3])>& paint, int width = W, int height = H) {
    FlashTracker tracker;
    flashes_init(&tracker, width, height, 60);
    std::vector<uint8_t> image((size_t)width * height * 4, 255);
    for (int f = 0; f < 120; f++) {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) paint(f, x, y, &image[((size_t)y * width + x) * 4]);
        flashes_add(&tracker, image.data());
    }
    int most = tracker.highest.most();
    flashes_destroy(&tracker);
    return most;
}

void grey(uint8_t rgb[3], int v) { rgb[0] = rgb[1] = rgb[2] = (uint8_t)std::clamp(v, 0, 255); }

// 10 Hz at 60 frames per second: three frames on, three off.
bool on_at_10hz(int frame) { return frame / 3 % 2 == 0; }

TEST(Flashes, CountsFlashesOverAQuarterOfTheFrame) {
    struct Case {
        const char* name;
        std::function<void(int, int, int, uint8_t*)> paint;
        int expected;
    } cases[] = {
        {"full frame black and white at 10 Hz", [](int f, int, int, uint8_t* p) { grey(p, on_at_10hz(f) ? 255 : 0); },
         10},
        {"a tenth of the frame at 10 Hz",
         [](int f, int x, int, uint8_t* p) { grey(p, x < W / 10 && on_at_10hz(f) ? 255 : 0); }, 0},
        {"three tenths of the frame at 10 Hz",
         [](int f, int x, int, uint8_t* p) { grey(p, x < 3 * W / 10 && on_at_10hz(f) ? 255 : 0); }, 10},
        {"a slow fade", [](int f, int, int, uint8_t* p) { grey(p, f * 255 / 119); }, 0},
        {"a fade in and out over two seconds", [](int f, int, int, uint8_t* p) { grey(p, 255 - std::abs(f - 60) * 4); },
         1},
        {"grain", [](int f, int x, int y, uint8_t* p) { grey(p, 120 + (int)((x * 7 + y * 13 + f * 31) % 17) - 8); }, 0},
        {"light changes that stay bright (darker state above 0.8)",
         [](int f, int, int, uint8_t* p) { grey(p, on_at_10hz(f) ? 255 : 235); }, 0},
        {"3 Hz", [](int f, int, int, uint8_t* p) { grey(p, f / 10 % 2 ? 255 : 0); }, 3},
        // Each frame a different twentieth of the pixels blinks: every pixel
        // blinks about three times a second, but never a quarter together.
        {"sparkles",
         [](int f, int x, int y, uint8_t* p) {
             uint32_t h = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)f * 83492791u;
             h = (h ^ (h >> 13)) * 0x5bd1e995u;
             grey(p, (h >> 8) % 20 == 0 ? 255 : 0);
         },
         0},
        {"saturated red on dark red at 5 Hz",
         [](int f, int, int, uint8_t* p) {
             p[0] = f / 6 % 2 ? 255 : 90;
             p[1] = p[2] = 0;
         },
         5},
    };
    for (const Case& c : cases) EXPECT_EQ(highest(c.paint), c.expected) << c.name;
}

// Dense sparkle in wide frames: each frame an eighth of the pixels lights
// for a frame and another eighth goes dark, so within a few frames a third
// of the pixels rise and a third fall while every cell's light stays level.
// Beside it a third of the frame flashing still counts, as does the sparkle
// drawn in blocks as large as cells.
TEST(Flashes, SparkleFinerThanACellIsNoFlash) {
    auto sparkle = [](int f, int x, int y, int block) {
        uint32_t h = (uint32_t)(x / block) * 73856093u ^ (uint32_t)(y / block) * 19349663u ^ (uint32_t)f * 83492791u;
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        uint32_t k = (h >> 8) % 8;
        return k == 0 ? 255 : k == 1 ? 0 : 60;
    };
    EXPECT_EQ(highest([&](int f, int x, int y, uint8_t* p) { grey(p, sparkle(f, x, y, 1)); }, WIDE_W, WIDE_H), 0);
    EXPECT_EQ(highest([&](int f, int x, int y,
                          uint8_t* p) { grey(p, x < WIDE_W / 3 ? (on_at_10hz(f) ? 255 : 0) : sparkle(f, x, y, 1)); },
                      WIDE_W, WIDE_H),
              10);
    EXPECT_GT(highest([&](int f, int x, int y, uint8_t* p) { grey(p, sparkle(f, x, y, 10)); }, WIDE_W, WIDE_H), 3);
}

TEST(Flashes, RedNeedsSaturation) {
    EXPECT_NEAR(flashes_red(255, 0, 0), 320, 1e-9);
    EXPECT_EQ(flashes_red(255, 120, 120), 0);  // pink is not saturated red
    EXPECT_EQ(flashes_red(0, 0, 0), 0);
    EXPECT_NEAR(flashes_luminance(255, 255, 255), 1, 1e-6);
}

// Strips sampled slower than 64 frames per second and faster are both accepted.
TEST(Flashes, WindowFollowsTheFrameRate) {
    FlashTracker tracker;
    flashes_init(&tracker, 2, 2, 4);
    EXPECT_EQ(tracker.window, 4);
    flashes_init(&tracker, 2, 2, 240);
    EXPECT_EQ(tracker.window, FLASH_WINDOW_MAX);
    flashes_init(&tracker, 0, 0, NAN);
    EXPECT_EQ(tracker.window, 1);
    flashes_destroy(&tracker);
}

}  // namespace
