#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analysis.h"

namespace {

constexpr double RATE = 48000;
constexpr float SILENT = -std::numeric_limits<float>::infinity();

// A decibel spectrum reading `value` (0..1 after normalisation) from bin
// `from` up to bin `to` (exclusive), silent elsewhere.
std::vector<float> spectrum(int from, int to, double value) {
    std::vector<float> d(ANALYSIS_BINS, SILENT);
    double db = TUNING.decibels_min + value * (TUNING.decibels_max - TUNING.decibels_min);
    for (int i = from; i < to; i++) d[i] = (float)db;
    return d;
}

const std::vector<float> NOTHING = spectrum(0, 0, 0);
const std::vector<float> TREBLE = spectrum(400, 2048, 1);  // far above the bass bands
const std::vector<float> BASS = spectrum(0, 8, 1);         // bins below ~94 Hz: bass bands only

struct AnalysisTest : ::testing::Test {
    std::unique_ptr<Analysis> a = std::make_unique<Analysis>();
    void SetUp() override {
        settings_reset();
        analysis_init(a.get(), RATE, 4096);
    }
    void TearDown() override { settings_reset(); }
    double update(const std::vector<float>& d, double dt) {
        return analysis_update(a.get(), d.data(), (int)d.size(), dt);
    }
};

TEST_F(AnalysisTest, StartsQuietAndTheFirstFluxFiresAtOnce) {
    EXPECT_EQ(a->onset, 0);
    EXPECT_EQ(a->onsets, 0);
    EXPECT_TRUE(std::isinf(a->since_onset));
    EXPECT_TRUE(std::isinf(a->since_beat));
    EXPECT_EQ(a->bin_count, 2048);
    update(NOTHING, 1 / 60.0);
    EXPECT_EQ(a->onsets, 0) << "silence never fires";
    EXPECT_EQ(a->level, 0);
    double onset = update(TREBLE, 1 / 60.0);
    EXPECT_EQ(a->onsets, 1);
    EXPECT_NEAR(onset, pow(0.5, (1 / 60.0) / TUNING.onset_decay), 1e-12) << "1, then one frame of decay";
    EXPECT_GT(a->level, 0);
    EXPECT_GT(a->treble, a->bass);
}

TEST_F(AnalysisTest, LongFramesSmoothAsIfTheyWereTwentiethsOfASecond) {
    auto b = std::make_unique<Analysis>();
    analysis_init(b.get(), RATE, 4096);
    const std::vector<float>* frames[] = {&TREBLE, &NOTHING, &BASS, &BASS, &TREBLE, &NOTHING};
    for (const auto* frame : frames) {
        update(*frame, 1.0);
        analysis_update(b.get(), frame->data(), ANALYSIS_BINS, 0.05);
    }
    EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(Analysis)), 0);
}

TEST_F(AnalysisTest, OnsetGapHoldsUnlessTheSecondHitIsABassBeat) {
    // Two broadband hits 0.1 s apart: the second falls inside the 0.12 s gap.
    const double dt = 0.02;
    update(NOTHING, dt);
    update(TREBLE, dt);
    ASSERT_EQ(a->onsets, 1);
    for (int i = 0; i < 4; i++) update(NOTHING, dt);
    update(TREBLE, dt);
    EXPECT_EQ(a->onsets, 1);

    // The same with a bass hit second: 0.1 s > 0.07 s is enough for a beat.
    analysis_init(a.get(), RATE, 4096);
    update(NOTHING, dt);
    update(TREBLE, dt);
    for (int i = 0; i < 4; i++) update(NOTHING, dt);
    update(BASS, dt);
    EXPECT_EQ(a->onsets, 2);
    EXPECT_EQ(a->since_beat, 0);
}

TEST_F(AnalysisTest, BassBeatAloneFiresAfterSeventyMilliseconds) {
    for (double since : {0.06, 0.08}) {
        analysis_init(a.get(), RATE, 4096);
        a->flux_variance = 100;  // no broadband candidate can pass
        a->since_onset = since - 0.01;
        update(BASS, 0.01);
        EXPECT_EQ(a->since_beat, 0) << "a beat either way";
        EXPECT_EQ(a->onsets, since > 0.07 ? 1 : 0) << since;
    }
}

TEST_F(AnalysisTest, ZeroSensitivityDoublesTheThresholds) {
    // The flux of one treble hit over silence is the mean of its bands.
    update(TREBLE, 0.01);
    double flux = 0;
    for (float band : a->bands) flux += band;
    flux /= ANALYSIS_BANDS;
    // A spread that puts the flux between the two thresholds.
    double deviation = (flux - 0.004) / 2.25;
    for (double sensitivity : {1.0, 0.0}) {
        analysis_init(a.get(), RATE, 4096);
        a->sensitivity = sensitivity;
        a->flux_variance = deviation * deviation;
        update(TREBLE, 0.01);
        EXPECT_EQ(a->onsets, sensitivity == 1 ? 1 : 0) << "sensitivity " << sensitivity;
    }
}

TEST_F(AnalysisTest, GainPeakHalvesEveryEightSecondsDownToTheFloor) {
    const std::vector<float> loud = spectrum(0, 2048, 1), tone = spectrum(0, 2048, 0.2);
    update(loud, 0.05);
    ASSERT_EQ(a->peak, 1);
    for (int i = 0; i < 160; i++) update(tone, 0.05);
    EXPECT_NEAR(a->peak, 0.5, 1e-9);
    for (int i = 0; i < 160; i++) update(tone, 0.05);
    EXPECT_NEAR(a->peak, 0.25, 1e-9);
    // Below the floor: quiet material is lifted by at most 1 / 0.35.
    EXPECT_NEAR(a->bands[200], 0.2f / 0.35, 1e-6);

    // A tone above the floor reads 1 once the peak has come down to it.
    const std::vector<float> firm = spectrum(0, 2048, 0.6);
    for (int i = 0; i < 400; i++) update(firm, 0.05);
    EXPECT_NEAR(a->peak, 0.6, 1e-6);
    EXPECT_NEAR(a->bands[200], 1.0, 1e-6);
}

TEST_F(AnalysisTest, NarrowBandsInterpolateAndWideBandsTakeTheMaximum) {
    // Bin 3 only: narrow bands around it interpolate between bins 2, 3 and 4.
    std::vector<float> d = spectrum(3, 4, 1);
    d[1000] = (float)TUNING.decibels_max;  // a wide band at full holds the gain at 1
    update(d, 0.05);
    int checked = 0;
    for (int k = 0; k < 113; k++) {
        double c = (a->edges[k][0] + a->edges[k][1]) / 2 - 0.5;
        int i = (int)floor(c);
        double f = c - i, expected = i == 2 ? f : i == 3 ? 1 - f : 0;
        ASSERT_NEAR(a->bands[k], expected, 1e-5) << "band " << k;
        checked += expected > 0;
    }
    EXPECT_GT(checked, 3);

    // One loud bin inside a wide band lifts that band to full.
    analysis_init(a.get(), RATE, 4096);
    d = spectrum(0, 2048, 0.1);
    d[1000] = (float)TUNING.decibels_max;
    update(d, 0.05);
    for (int k = 113; k < ANALYSIS_BANDS; k++) {
        bool holds = floor(a->edges[k][1]) <= 1000 && 1000 <= std::min(ceil(a->edges[k][0]), 2048.0) - 1;
        ASSERT_NEAR(a->bands[k], holds ? 1.0 : 0.1, 1e-5) << "band " << k;
    }
}

TEST_F(AnalysisTest, NonFiniteInputCannotPoisonTheFeatures) {
    std::vector<float> d(ANALYSIS_BINS, std::numeric_limits<float>::quiet_NaN());
    update(d, 0.05);
    update(TREBLE, 0.05);
    for (double v : {a->bass, a->mid, a->treble, a->level, a->envelope, a->centroid, a->peak, a->flux_mean})
        EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
