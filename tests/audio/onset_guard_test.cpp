// The onset guard thinning what the pictures see of a dense drum run to the
// flashes setting.
#include "audio/onset_guard.h"
#include "base/settings.h"
#include "base/settings_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double DT = 1.0 / 60;

}  // namespace

namespace {

// A drum every 100 ms over a quiet bed: the analysis finds an onset on most
// hits, ten times the rate the pictures may pulse at with no flashes.
struct DrumRun {
    std::unique_ptr<Analysis> analysis = std::make_unique<Analysis>();
    std::vector<float> decibels = std::vector<float>(ANALYSIS_BINS);
    int frame = 0;
    DrumRun() { analysis_init(analysis.get(), 44100, 4096); }
    void step() {
        bool hit = frame % 6 == 0;
        for (int k = 0; k < ANALYSIS_BINS; k++) decibels[k] = hit && k < 200 ? -6.0f : -70.0f;
        analysis_update(analysis.get(), decibels.data(), ANALYSIS_BINS, DT);
        frame++;
    }
};

}  // namespace

TEST(OnsetGuard, KeepsPulsesWithinTheSettingAndPassesEverythingAtFull) {
    settings_reset();
    struct Case {
        double flashes;
        int fewest, most;  // the most visual onsets in any 60 frames lies between these
    } cases[] = {{0, 2, 3}, {0.5, 4, 6}, {1, 5, 10}};
    for (const Case& c : cases) {
        DrumRun drums;
        OnsetGuard guard;
        onset_guard_reset(&guard, drums.analysis.get());
        auto shown = std::make_unique<Analysis>();
        std::vector<int> rises;  // frames on which the visual count moved
        int32_t last = drums.analysis->onsets;
        double last_onset = 0;
        for (int i = 0; i < 360; i++) {
            drums.step();
            onset_guard_update(&guard, drums.analysis.get(), DT, c.flashes, shown.get());
            if (c.flashes >= 1) {
                ASSERT_EQ(memcmp(shown.get(), drums.analysis.get(), sizeof(Analysis)), 0) << i;
            }
            bool counted = shown->onsets != last;
            // The visual onset only ever jumps up with a counted onset.
            if (!counted) {
                EXPECT_LE(shown->onset, last_onset + 1e-12) << c.flashes << " frame " << i;
            }
            if (counted) rises.push_back(i);
            last = shown->onsets;
            last_onset = shown->onset;
        }
        EXPECT_GE(drums.analysis->onsets, 25) << "the drums should give about ten onsets a second";
        int most = 0;
        for (size_t a = 0; a < rises.size(); a++) {
            size_t b = a;
            while (b < rises.size() && rises[b] < rises[a] + 60) b++;
            most = std::max(most, (int)(b - a));
        }
        EXPECT_LE(most, c.most) << c.flashes;
        EXPECT_GE(most, c.fewest) << c.flashes << ": the guard holds back too much";
    }
}

TEST(OnsetGuard, StartsAfreshWhenTheCountGoesBack) {
    settings_reset();
    DrumRun drums;
    OnsetGuard guard;
    onset_guard_reset(&guard, drums.analysis.get());
    auto shown = std::make_unique<Analysis>();
    for (int i = 0; i < 120; i++) {
        drums.step();
        onset_guard_update(&guard, drums.analysis.get(), DT, 0, shown.get());
    }
    ASSERT_LT(shown->onsets, drums.analysis->onsets);
    // A new track: the analysis starts again from no onsets.
    DrumRun next;
    next.step();
    onset_guard_update(&guard, next.analysis.get(), DT, 0, shown.get());
    EXPECT_EQ(shown->onsets, next.analysis->onsets);
    EXPECT_EQ(guard.dropped, 0);
}
