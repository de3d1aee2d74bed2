// The flicker's state machine, driven frame by frame at 60 frames per second
// with scripted loudness and onsets.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "scene/canvas.h"
#include "scene/flicker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double DT = 1.0 / 60;

struct Frame {
    double time;
    int style;
    double ascii, ink, invert;
};

// Runs `seconds` of frames; `level(t)` is the envelope and an onset arrives
// on the first frame at or after each of `onsets`.
std::vector<Frame> run(Flicker* f, int mode, double seconds, const std::function<double(double)>& level,
                       const std::vector<double>& onsets) {
    std::vector<Frame> frames;
    int32_t counter = 0;
    size_t next = 0;
    int n = (int)std::lround(seconds / DT);
    for (int i = 0; i < n; i++) {
        double t = i * DT;
        if (next < onsets.size() && t >= onsets[next] - 1e-9) {
            counter++;
            next++;
        }
        int style = flicker_update(f, level(t), counter, DT, mode);
        frames.push_back({t, style, f->ascii, f->ink, f->invert});
    }
    return frames;
}

const Frame& at(const std::vector<Frame>& frames, double t) { return frames[(size_t)std::lround(t / DT)]; }

class FlickerTest : public testing::Test {
protected:
    Flicker flicker;
    void SetUp() override {
        settings_reset();
        flicker_init(&flicker);
        flicker_reset(&flicker, MODE_FLICKER, false);
    }
};

// Loud onsets at 0.5 s and 1.0 s (choice draws 0.688 and 0.544 from seed
// 102): the first gives one inverted flash, the second the four-step burst.
TEST_F(FlickerTest, LoudOnsetsCutToFlashesAndBursts) {
    visitor.flashes = 1;
    auto frames = run(&flicker, MODE_FLICKER, 1.45, [](double) { return 0.9; }, {0.5, 1.0});
    struct Case {
        double time;
        int style;
        double ascii, ink, invert;
    } cases[] = {
        {0.4, 0, 0, 0, 0},  {0.52, 3, 0, 1, 1}, {0.75, 3, 0, 1, 1},  // 0.2 x 0.9 + 0.12 = 0.3 s
        {0.9, 0, 0, 0, 1},                                           // inversion stays
        {1.02, 3, 0, 1, 1}, {1.1, 1, 1, 0, 0},  {1.17, 2, 0, 1, 0}, {1.27, 3, 0, 1, 1}, {1.4, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const Frame& f = at(frames, c.time);
        EXPECT_EQ(f.style, c.style) << "t=" << c.time;
        EXPECT_EQ(f.ascii, c.ascii) << "t=" << c.time;
        EXPECT_EQ(f.ink, c.ink) << "t=" << c.time;
        EXPECT_EQ(f.invert, c.invert) << "t=" << c.time;
    }
    // Every change of the visible state was counted.
    EXPECT_GE(flicker.style_changes, 6);
}

TEST_F(FlickerTest, QuietOnsetsNeverFlash) {
    visitor.flashes = 1;
    auto frames = run(&flicker, MODE_FLICKER, 3, [](double) { return 0.2; }, {0.5, 1, 1.5, 2, 2.5});
    for (const Frame& f : frames) ASSERT_EQ(f.style, 0) << f.time;
    EXPECT_EQ(flicker.style_changes, 0);
}

// Loud for longer than strobe_time, then onsets: each inverts, every third
// shows the grid for 0.25 s; a quiet passage ends the strobe.
TEST_F(FlickerTest, SustainedLoudnessStrobes) {
    visitor.flashes = 1;
    auto level = [](double t) { return t < 2.6 ? 0.8 : 0.3; };
    auto frames = run(&flicker, MODE_FLICKER, 2.8, level, {1.7, 1.9, 2.1});
    EXPECT_EQ(at(frames, 1.4).style, 0);
    EXPECT_TRUE(at(frames, 1.6).style == 2 && at(frames, 1.6).ink == 1) << "no strobe after 1.5 s of loudness";
    EXPECT_EQ(at(frames, 1.75).style, 3);
    EXPECT_EQ(at(frames, 1.95).style, 2);
    EXPECT_EQ(at(frames, 2.15).style, 1);  // third onset: the grid over ink
    EXPECT_EQ(at(frames, 2.15).ascii, 1);
    EXPECT_EQ(at(frames, 2.15).ink, 1);
    EXPECT_EQ(at(frames, 2.45).style, 3);  // back to the strobe, inverted by the third onset
    EXPECT_EQ(at(frames, 2.7).style, 0);   // quiet: over
    EXPECT_EQ(at(frames, 2.7).ink, 0);
    EXPECT_FALSE(flicker.strobe);
}

// The flashes setting 0, or a calm flicker (reduced motion), never cuts,
// never strobes, and ends a running strobe at once.
TEST_F(FlickerTest, NoFlashesMeansNoCuts) {
    struct Case {
        double flashes;
        bool calm;
    } cases[] = {{0, false}, {1, true}, {0.5, true}};
    for (const Case& c : cases) {
        visitor.flashes = c.flashes;
        flicker_reset(&flicker, MODE_FLICKER, false);
        flicker.calm = c.calm;
        auto frames = run(&flicker, MODE_FLICKER, 6, [](double t) { return t < 3 ? 0.95 : 0.8; },
                          {0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1, 2.4, 2.7, 3, 3.3, 3.6, 4, 4.5, 5});
        for (const Frame& f : frames) {
            ASSERT_EQ(f.style, 0) << c.flashes << " calm " << c.calm << " t=" << f.time;
            ASSERT_EQ(f.ascii + f.ink + f.invert, 0) << c.flashes << " calm " << c.calm << " t=" << f.time;
        }
        EXPECT_FALSE(flicker.strobe);
    }
    visitor.flashes = 1;
    flicker.calm = false;
    flicker.strobe = true;
    visitor.flashes = 0;
    flicker_update(&flicker, 0.95, flicker.last_onsets, DT, MODE_FLICKER);
    EXPECT_FALSE(flicker.strobe);
}

TEST_F(FlickerTest, TheGateDrawsOnlyBelowFullFlashes) {
    visitor.flashes = 1;
    flicker_update(&flicker, 0.9, 1, DT, MODE_FLICKER);
    EXPECT_EQ(flicker.gate_seed, 103u);
    // Several onsets within one frame count as one: one choice draw.
    flicker_update(&flicker, 0.9, 4, DT, MODE_FLICKER);
    EXPECT_EQ(flicker.choice_seed, 102u + 2u * 0x6D2B79F5u);
    visitor.flashes = 0.5;
    flicker_update(&flicker, 0.9, 5, DT, MODE_FLICKER);
    EXPECT_EQ(flicker.gate_seed, 103u + 0x6D2B79F5u);
}

// From a reset the ink mode never inverts by itself; once its clock has run
// past invert_gap a strong onset toggles the inversion, which then eases in.
TEST_F(FlickerTest, InkModeInvertsOnlyAfterTheGap) {
    flicker_reset(&flicker, MODE_INK, false);
    std::vector<double> onsets;
    for (double t = 0.5; t < 8; t += 0.5) onsets.push_back(t);
    auto frames = run(
        &flicker, MODE_INK, 8, [](double) { return 0.95; }, onsets);
    for (const Frame& f : frames) ASSERT_EQ(f.style, 2) << f.time;

    flicker.since_toggle = 0;
    flicker.last_onsets = 0;
    frames = run(&flicker, MODE_INK, 7, [](double) { return 0.95; }, {5.9, 6.5});
    EXPECT_EQ(at(frames, 6.2).style, 2);
    EXPECT_EQ(at(frames, 6.6).style, 3);
    EXPECT_GT(at(frames, 6.9).invert, 0.99);
}

TEST_F(FlickerTest, FixedModesHoldTheirLook) {
    struct Case {
        int mode;
        bool invert;
        int style;
        double ascii, ink, inverted;
    } cases[] = {
        {MODE_ASCII, false, 1, 1, 0, 0},
        {MODE_PLAIN, true, 0, 0, 0, 1},
        {MODE_INK, true, 3, 0, 1, 1},
    };
    for (const Case& c : cases) {
        flicker_reset(&flicker, c.mode, c.invert);
        auto frames = run(&flicker, c.mode, 1, [](double) { return 0.95; }, {0.2, 0.4});
        const Frame& f = frames.back();
        EXPECT_EQ(f.style, c.style) << c.mode;
        EXPECT_EQ(f.ascii, c.ascii) << c.mode;
        EXPECT_NEAR(f.ink, c.ink, 1e-6) << c.mode;
        EXPECT_NEAR(f.invert, c.inverted, 1e-6) << c.mode;
    }
}

}  // namespace
