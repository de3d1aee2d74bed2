// The adaptive resolution controller driven by a fake clock: frame times come
// from a model of the scene's cost at the current scale.
#include "scene/resolution.h"

#include "app/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

struct Change {
    double time, scale;
};

// Frame time for a moment of the run and the current scale.
using FrameTime = std::function<double(double time, double scale)>;

struct Trace {
    Resolution resolution;
    std::vector<Change> changes;
    std::vector<double> up_delays;  // after each change
    double time = 0;
};

// Feeds frames until `seconds` of frame time have passed, logging each change.
void drive(Trace* run, const FrameTime& frame, double seconds) {
    double end = run->time + seconds;
    while (run->time < end) {
        double dt = frame(run->time, run->resolution.scale);
        run->time += dt;
        if (resolution_update(&run->resolution, dt)) {
            run->changes.push_back({run->time, run->resolution.scale});
            run->up_delays.push_back(run->resolution.up_delay);
        }
    }
}

FrameTime fixed(double seconds) {
    return [seconds](double, double) { return seconds; };
}
// A cost in proportion to the pixel count, `full` at scale 1.
FrameTime pixels(double full) {
    return [full](double, double scale) { return full * scale * scale; };
}

class ResolutionTest : public ::testing::Test {
protected:
    void SetUp() override { settings_reset(); }
    void TearDown() override { settings_reset(); }
};

TEST_F(ResolutionTest, FrameTimeSequences) {
    struct Case {
        const char* name;
        FrameTime frame;
        double seconds;
        std::vector<Change> expected;  // times within 0.05 s
    } cases[] = {
        // 16.7 ms is below 0.95 × 18.2 ms: nothing ever changes at full scale.
        {"steady fast", fixed(1 / 60.0), 120, {}},
        // 25 ms no matter the scale: the step down (to 0.8, the floored
        // square root of 18.2 / 25) is tried for 2 s, taken back, and no
        // step down follows for 30 s.
        {"steady slow, steps do not help", fixed(0.025), 40, {{2.5, 0.8}, {4.78, 1}, {34.8, 0.8}, {37.07, 1}}},
        // A step down that helps stays; the step back up makes frames slow
        // and is taken back, each time after twice as long a fast stretch.
        {"slow at full scale only",
         pixels(0.020),
         200,
         {{2.48, 0.9}, {6, 1}, {6.78, 0.9}, {13.22, 1}, {14, 0.9}, {26.44, 1}, {27.22, 0.9},
          {51.67, 1}, {52.45, 0.9}, {100.89, 1}, {101.67, 0.9}, {162.11, 1}, {162.89, 0.9}}},
        // Down to the minimum and no further, even while still slow.
        {"very slow", pixels(0.060), 30, {{2.46, 0.6}}},
        // A stall every half second resets both stretches: no decision.
        {"slow with stalls", [](double t, double) { return std::fmod(t, 0.5) < 0.45 ? 0.025 : 0.2; }, 30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace run;
        resolution_init(&run.resolution);
        drive(&run, c.frame, c.seconds);
        ASSERT_EQ(run.changes.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_NEAR(run.changes[i].time, c.expected[i].time, 0.05) << "change " << i;
            EXPECT_DOUBLE_EQ(run.changes[i].scale, c.expected[i].scale) << "change " << i;
        }
        EXPECT_GE(run.resolution.scale, settings.minimum_scale);
        EXPECT_LE(run.resolution.scale, 1);
    }
}

TEST_F(ResolutionTest, FailedStepsUpDoubleTheDelayToSixty) {
    Trace run;
    resolution_init(&run.resolution);
    drive(&run, pixels(0.020), 200);
    std::vector<double> after_failures;
    for (size_t i = 0; i < run.changes.size(); i++)
        if (run.changes[i].scale < 1 && i > 0) after_failures.push_back(run.up_delays[i]);
    EXPECT_EQ(after_failures, (std::vector<double>{6, 12, 24, 48, 60, 60}));
}

TEST_F(ResolutionTest, ResetRestartsTheTimersButKeepsTheScale) {
    Trace run;
    resolution_init(&run.resolution);
    drive(&run, fixed(0.025), 2.4);  // just short of the step down
    EXPECT_TRUE(run.changes.empty());
    resolution_reset(&run.resolution);  // a pause
    drive(&run, fixed(0.025), 2.4);
    EXPECT_TRUE(run.changes.empty()) << "the start-up cooldown and slow stretch begin again";
    drive(&run, fixed(0.025), 0.5);
    ASSERT_EQ(run.changes.size(), 1u);
    EXPECT_DOUBLE_EQ(run.resolution.scale, 0.8);

    // A reset during the trial ends it: the step that did not help stays.
    resolution_reset(&run.resolution);
    EXPECT_FALSE(run.resolution.trial);
    drive(&run, fixed(1 / 60.0), 1);
    EXPECT_DOUBLE_EQ(run.resolution.scale, 0.8);
    EXPECT_EQ(run.resolution.up_delay, 3);
}

TEST_F(ResolutionTest, SettingsTakeEffectOnTheNextDecision) {
    Resolution r;
    resolution_init(&r);
    r.scale = 0.7;
    r.cooldown = 0;

    settings.resolution = 0;  // "Full Resolution" on
    EXPECT_TRUE(resolution_update(&r, 1 / 30.0));
    EXPECT_EQ(r.scale, 1);
    EXPECT_FALSE(resolution_update(&r, 1 / 30.0));
    for (int i = 0; i < 600; i++) ASSERT_FALSE(resolution_update(&r, 0.05));
    EXPECT_EQ(r.scale, 1);

    settings.resolution = 1;
    r.scale = 0.7;
    r.cooldown = 0;
    settings.minimum_scale = 0.75;
    EXPECT_TRUE(resolution_update(&r, 1 / 60.0));
    EXPECT_DOUBLE_EQ(r.scale, 0.75);
    EXPECT_FALSE(r.trial);
}

}  // namespace
