// The adaptive resolution controller driven by a fake clock: frame times come
// from a model of the scene's cost at the current scale.
#include "scene/resolution.h"

#include "base/settings.h"
#include "base/settings_testing.h"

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
         {{2.48, 0.9},
          {6, 1},
          {6.78, 0.9},
          {13.22, 1},
          {14, 0.9},
          {26.44, 1},
          {27.22, 0.9},
          {51.67, 1},
          {52.45, 0.9},
          {100.89, 1},
          {101.67, 0.9},
          {162.11, 1},
          {162.89, 0.9}}},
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

    visitor.resolution = 0;  // "Full Resolution" on
    EXPECT_TRUE(resolution_update(&r, 1 / 30.0));
    EXPECT_EQ(r.scale, 1);
    EXPECT_FALSE(resolution_update(&r, 1 / 30.0));
    for (int i = 0; i < 600; i++) ASSERT_FALSE(resolution_update(&r, 0.05));
    EXPECT_EQ(r.scale, 1);

    visitor.resolution = 1;
    r.scale = 0.7;
    r.cooldown = 0;
    settings_for_tests().minimum_scale = 0.75;
    EXPECT_TRUE(resolution_update(&r, 1 / 60.0));
    EXPECT_DOUBLE_EQ(r.scale, 0.75);
    EXPECT_FALSE(r.trial);
}

}  // namespace

// ---- The measured mode (a CPU device) ----------------------------------------

namespace {

// Frame time for the current scale and particle budget.
using Cost = std::function<double(double scale, double budget)>;

struct Step {
    double scale, budget;
};

// Feeds `frames` frames, logging every change of scale or budget.
std::vector<Step> measure(Resolution* r, const Cost& cost, int frames, const std::function<double(int)>& extra = {}) {
    std::vector<Step> steps;
    for (int i = 0; i < frames; i++) {
        double dt = cost(r->scale, r->budget) + (extra ? extra(i) : 0);
        if (resolution_update(r, dt)) steps.push_back({r->scale, r->budget});
    }
    return steps;
}

Resolution measured_at(double scale, int level) {
    Resolution r;
    resolution_init(&r);
    resolution_measure(&r, false);
    r.scale = scale;
    r.budget_level = level;
    r.budget = RESOLUTION_BUDGETS[level];
    return r;
}

}  // namespace

TEST_F(ResolutionTest, MeasuredModeSequences) {
    // The cases are worked out for these limits, not for the defaults.
    settings_for_tests().measured_rate = 20;
    settings_for_tests().measured_minimum_scale = 0.35;
    settings_for_tests().minimum_budget = 0.25;
    struct Case {
        const char* name;
        Cost cost;
        double scale;  // at the start
        int level;     // of the budget at the start
        int frames;
        double final_scale, final_budget;  // a scale below 0 is not checked
        std::function<void(const std::vector<Step>&)> check;
    } cases[] = {
        // Half a second a frame at full size, in proportion to the pixels:
        // one step goes as far as the pixel count says, past the rules'
        // minimum of 0.6, to the measured minimum, and the budget follows
        // until the frames fit.
        {"sustained slow frames step past 0.6", [](double s, double b) { return 0.5 * s * s * (0.2 + 0.8 * b); }, 1, 0,
         200, 0.35, 0.7,
         [](const std::vector<Step>& steps) {
             ASSERT_FALSE(steps.empty());
             EXPECT_DOUBLE_EQ(steps[0].scale, 0.35) << "the first step goes all the way";
             EXPECT_DOUBLE_EQ(steps[0].budget, 1);
         }},
        // The particles cost, the pixels hardly: the scale's step does not
        // help and is taken back, and the budget is tried instead, down to
        // the smallest the settings allow (the scale's later steps, which
        // help by a little, are kept or not as they measure).
        {"the budget when the scale does not help", [](double s, double b) { return 0.01 + 0.005 * s * s + 0.2 * b; },
         1, 0, 300, -1, 0.25,
         [](const std::vector<Step>& steps) {
             ASSERT_GE(steps.size(), 3u);
             EXPECT_LT(steps[0].scale, 1);
             EXPECT_DOUBLE_EQ(steps[0].budget, 1) << "the scale first";
             EXPECT_DOUBLE_EQ(steps[1].scale, 1) << "taken back";
             EXPECT_DOUBLE_EQ(steps[1].budget, 1);
             EXPECT_DOUBLE_EQ(steps[2].scale, 1);
             EXPECT_LT(steps[2].budget, 1) << "then the budget";
         }},
        // Frames in the band between 0.7 and 1 of the aim: nothing moves.
        {"steady within the band", [](double, double) { return 0.04; }, 0.6, 2, 200, 0.6, 0.5, nullptr},
        // Room to spare: the budget climbs back first, then the scale.
        {"room steps the budget up first", [](double s, double b) { return 0.005 + 0.02 * s * s * b; }, 0.35, 4, 400, 1,
         1,
         [](const std::vector<Step>& steps) {
             bool scaled = false;
             for (const Step& s : steps) {
                 if (s.scale > 0.35) scaled = true;
                 if (scaled) {
                     EXPECT_DOUBLE_EQ(s.budget, 1) << "the scale rose while the budget was below 1";
                 }
             }
             EXPECT_TRUE(scaled);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resolution r = measured_at(c.scale, c.level);
        std::vector<Step> steps = measure(&r, c.cost, c.frames);
        if (c.final_scale > 0) {
            EXPECT_DOUBLE_EQ(r.scale, c.final_scale);
        }
        EXPECT_DOUBLE_EQ(r.budget, c.final_budget);
        if (c.check) c.check(steps);
    }
}

TEST_F(ResolutionTest, MeasuredModeStartsAtTheBottomAndClimbs) {
    settings_for_tests().measured_rate = 20;
    settings_for_tests().measured_minimum_scale = 0.35;
    settings_for_tests().minimum_budget = 0.25;
    // A fast device climbs all the way back; one whose frames only fit at the
    // bottom stays there, never paying for a slower start.
    struct Case {
        Cost cost;
        double scale, budget;
    } cases[] = {{[](double, double) { return 0.01; }, 1, 1},
                 {[](double s, double b) { return 0.03 + 0.5 * s * s * b; }, 0.35, 0.25}};
    for (const Case& c : cases) {
        Resolution r;
        resolution_init(&r);
        resolution_measure(&r, true);
        EXPECT_DOUBLE_EQ(r.scale, 0.35);
        EXPECT_DOUBLE_EQ(r.budget, 0.25);
        measure(&r, c.cost, 600);
        EXPECT_DOUBLE_EQ(r.scale, c.scale);
        EXPECT_DOUBLE_EQ(r.budget, c.budget);
    }
}

TEST_F(ResolutionTest, MeasuredModeIgnoresLoneStalls) {
    // 40 ms frames fit the 50-ms aim; one frame in nine takes a second.
    Resolution r = measured_at(0.6, 0);
    auto steps = measure(
        &r, [](double, double) { return 0.04; }, 400, [](int i) { return i % 9 == 4 ? 1.0 : 0; });
    EXPECT_TRUE(steps.empty());
    // Past the stall bound a frame is no measurement at all.
    steps = measure(
        &r, [](double, double) { return 0.04; }, 100, [](int i) { return i % 3 == 0 ? 5.0 : 0; });
    EXPECT_TRUE(steps.empty());
}

TEST_F(ResolutionTest, OnlyFramesThatAreAllStallsStartTheMeasuredMode) {
    // The rules' own slow device, 25 ms a frame: never measured.
    Resolution r;
    resolution_init(&r);
    measure(
        &r, [](double, double) { return 0.025; }, 2000);
    EXPECT_FALSE(r.measured);
    EXPECT_DOUBLE_EQ(r.budget, 1);
    // Stalls now and then: the rules ignore them, and so does the switch.
    measure(
        &r, [](double, double) { return 0.025; }, 200, [](int i) { return i % 4 == 0 ? 0.3 : 0; });
    EXPECT_FALSE(r.measured);
    // Every frame a stall: the rules can't act; the measured mode does.
    auto steps = measure(
        &r, [](double s, double) { return 0.3 * s * s; }, 60);
    EXPECT_TRUE(r.measured);
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(r.scale, settings.minimum_scale);
}

TEST_F(ResolutionTest, FullResolutionTurnsTheScaleAndBudgetOff) {
    Resolution r = measured_at(0.35, 3);
    visitor.resolution = 0;
    EXPECT_TRUE(resolution_update(&r, 0.2));
    EXPECT_EQ(r.scale, 1);
    EXPECT_EQ(r.budget, 1);
    EXPECT_FALSE(resolution_update(&r, 0.2));
    for (int i = 0; i < 100; i++) ASSERT_FALSE(resolution_update(&r, 0.5));
    // And back on: the mode measures again from full quality.
    visitor.resolution = 1;
    measure(
        &r, [](double s, double b) { return 0.4 * s * s * b; }, 40);
    EXPECT_LT(r.scale, 1);
}

// ---- The measured mode on a CPU device: the aim and holding still ------------

namespace {

// Frame time for a moment of the run, the scale and the budget.
using TimedCost = std::function<double(double time, double scale, double budget)>;

struct Quality {
    double time, scale, budget;
};

// Feeds frames on a fake clock until `seconds` have passed; every change is
// logged with the quality it left.
struct CpuRun {
    Resolution r;
    double time = 0;
    std::vector<Quality> changes;

    CpuRun() {
        resolution_init(&r);
        resolution_measure(&r, true);
    }
    void drive(const TimedCost& cost, double seconds) {
        double end = time + seconds;
        while (time < end) {
            double dt = cost(time, r.scale, r.budget);
            time += dt;
            if (resolution_update(&r, dt)) changes.push_back({time, r.scale, r.budget});
        }
    }
    // Holding still from `from` on: at most one step and its undoing (two
    // changes) in any 10 s, and at most `most` changes in all.
    void expect_steady(double from, size_t most) const {
        size_t count = 0;
        for (size_t i = 0; i < changes.size(); i++) {
            if (changes[i].time < from) continue;
            count++;
            if (i + 2 < changes.size()) {
                EXPECT_GE(changes[i + 2].time - changes[i].time, 10) << "at " << changes[i].time;
            }
        }
        EXPECT_LE(count, most);
    }
};

// A fixed cost, the pixels and the particles: frames at the bottom take
// 18.9 ms, and the budget fits 1/30 s up to a quarter.
double model(double scale, double budget) { return 0.012 + 0.08 * scale * scale + 0.05 * budget; }

// A deterministic wobble of +-amount around 1.
double wobble(double time, double amount) { return 1 + amount * std::sin(time * 37.0) * std::cos(time * 11.0); }

}  // namespace

TEST_F(ResolutionTest, CpuDeviceAimsAtThirtyHoldsStillAndRecovers) {
    settings_for_tests().measured_minimum_scale = 0.25;
    settings_for_tests().minimum_budget = 0.0625;
    struct Case {
        const char* name;
        TimedCost cost;
        double seconds;
        std::function<void(const CpuRun&)> check;
    } cases[] = {
        // Frames that fit 20 a second at the bottom but not 30: the aim is
        // 30, so nothing climbs (the other devices' measured mode aims at 20).
        {"aims at thirty", [](double, double s, double b) { return 0.036 + 0.08 * s * s + 0.05 * b; }, 40,
         [](const CpuRun& run) {
             EXPECT_TRUE(run.changes.empty());
             EXPECT_DOUBLE_EQ(run.r.scale, 0.25);
             EXPECT_DOUBLE_EQ(run.r.budget, 0.0625);
         }},
        // Room climbs the budget to what fits the aim, and it stays there.
        {"climbs to the aim and settles", [](double, double s, double b) { return model(s, b); }, 60,
         [](const CpuRun& run) {
             EXPECT_DOUBLE_EQ(run.r.scale, 0.25);
             EXPECT_GE(run.r.budget, 0.18);
             EXPECT_LE(model(run.r.scale, run.r.budget), 1 / 30.0);
             ASSERT_FALSE(run.changes.empty());
             EXPECT_LT(run.changes.back().time, 30) << "settled";
         }},
        // Slow and fast frames in turn, a third either way: whatever the
        // windows' medians say, a change is undone at most once in 10 s.
        {"alternating slow and fast frames",
         [](double time, double s, double b) { return model(s, b) * ((int)(time * 30) % 2 ? 1.35 : 0.65); }, 120,
         [](const CpuRun& run) { run.expect_steady(10, 8); }},
        // Frames that wobble by up to 40 %, across both edges of the band kept.
        {"noise at the edge", [](double time, double s, double b) { return model(s, b) * wobble(time, 0.4); }, 120,
         [](const CpuRun& run) { run.expect_steady(10, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuRun run;
        run.drive(c.cost, c.seconds);
        c.check(run);
    }
}

TEST_F(ResolutionTest, CpuDeviceRecoversWithinTwentySecondsOfALoad) {
    settings_for_tests().measured_minimum_scale = 0.25;
    settings_for_tests().minimum_budget = 0.0625;
    // The machine busy for a stretch (every frame 1.6 or 2.5 times as long),
    // then quiet again: the quality the load took is back within 20 s.
    for (double load : {1.6, 2.5})
        for (double length : {5.0, 30.0}) {
            SCOPED_TRACE(testing::Message() << "load " << load << " for " << length << " s");
            CpuRun run;
            run.drive([](double, double s, double b) { return model(s, b); }, 40);
            Quality settled = {run.time, run.r.scale, run.r.budget};
            run.drive([load](double, double s, double b) { return model(s, b) * load; }, length);
            EXPECT_LT(run.r.budget, settled.budget) << "the load is met";
            double quiet = run.time;
            double back = -1;
            while (run.time < quiet + 40) {
                run.drive([](double, double s, double b) { return model(s, b); }, 0.1);
                if (back < 0 && run.r.scale == settled.scale && run.r.budget == settled.budget) back = run.time - quiet;
            }
            EXPECT_GE(back, 0) << "never recovered";
            EXPECT_LE(back, 20);
            EXPECT_DOUBLE_EQ(run.r.budget, settled.budget) << "and stays";
        }
}

TEST_F(ResolutionTest, CpuDeviceTakesUpEachScenesOwnBudgetAgain) {
    settings_for_tests().measured_minimum_scale = 0.25;
    settings_for_tests().minimum_budget = 0.0625;
    // Two scenes, one four times as costly in its particles as the other.
    auto light = [](double, double s, double b) { return model(s, b * 0.25); };
    auto heavy = [](double, double s, double b) { return model(s, b); };
    CpuRun run;
    ResolutionMemory memory[2] = {};
    run.drive(light, 40);
    double light_budget = run.r.budget;
    // The first visit to a scene starts from what the last one drew with.
    EXPECT_FALSE(resolution_switch(&run.r, &memory[0], &memory[1]));
    EXPECT_EQ(run.r.budget, light_budget);
    resolution_reset(&run.r);
    run.drive(heavy, 60);
    double heavy_budget = run.r.budget;
    ASSERT_LT(heavy_budget, light_budget);
    // Back and forth: each comes back at its own budget at once.
    for (int turn = 0; turn < 2; turn++) {
        SCOPED_TRACE(turn);
        EXPECT_TRUE(resolution_switch(&run.r, &memory[1], &memory[0]));
        EXPECT_EQ(run.r.budget, light_budget);
        resolution_reset(&run.r);
        run.drive(light, 12);
        EXPECT_TRUE(resolution_switch(&run.r, &memory[0], &memory[1]));
        EXPECT_EQ(run.r.budget, heavy_budget);
        resolution_reset(&run.r);
        run.drive(heavy, 12);
    }

    // Other devices' measured mode, and full resolution, remember nothing.
    Resolution gpu = measured_at(0.5, 3);
    ResolutionMemory known = {0, true}, leaving = {};
    EXPECT_FALSE(resolution_switch(&gpu, &leaving, &known));
    EXPECT_EQ(gpu.budget_level, 3);
    EXPECT_FALSE(leaving.known);
    visitor.resolution = 0;
    EXPECT_FALSE(resolution_switch(&run.r, &leaving, &known));
}
