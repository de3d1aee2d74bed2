// The song's form on a composed track whose structure is known: a quiet
// opening, a build, a drop and a break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analyser.h"
#include "audio/form.h"
#include "audio/track.h"

namespace {

constexpr double RATE = 48000;
constexpr double LENGTH = 100;
constexpr double PI = 3.14159265358979323846;

// 0-30 s a soft pad; 30-50 s a build (noise and a saw swelling, hats
// thickening); 50-80 s the drop (kick, bass and bright noise, loud);
// 80-100 s a break (a thin high pad).
struct ComposedTrack {
    std::vector<float> samples;
    Track track{};

    ComposedTrack() {
        uint64_t frames = (uint64_t)(LENGTH * RATE);
        samples.resize(frames);
        uint32_t noise = 12345;
        for (uint64_t i = 0; i < frames; i++) {
            double t = (double)i / RATE;
            noise = noise * 1664525u + 1013904223u;
            double white = (double)(noise >> 8) / (double)(1u << 24) * 2 - 1;
            double x = 0;
            if (t < 30) {
                x = 0.02 * std::sin(2 * PI * 220 * t);
            } else if (t < 50) {
                double u = (t - 30) / 20;
                double saw = 2 * std::fmod(110 * t, 1.0) - 1;
                double beat = std::fmod(t * (2 + 6 * u), 1.0);
                x = 0.02 * std::sin(2 * PI * 220 * t) + (0.03 + 0.25 * u) * saw * 0.5 +
                    (0.02 + 0.2 * u) * white * std::exp(-beat * 30);
            } else if (t < 80) {
                double beat = std::fmod(t * 2, 1.0);
                double kick = std::sin(2 * PI * (50 + 80 * std::exp(-beat * 20)) * t) * std::exp(-beat * 6);
                double saw = 2 * std::fmod(55 * t, 1.0) - 1;
                x = 0.5 * kick + 0.2 * saw + 0.15 * white;
            } else {
                x = 0.015 * std::sin(2 * PI * 1760 * t);
            }
            samples[i] = (float)x;
        }
        track.frames = frames;
        track.rate = RATE;
        track.mono = samples.data();  // decoded mono, as a capture holds it
    }
};

struct SongFormTest : ::testing::Test {
    static ComposedTrack* song;
    static FormMap map;
    static void SetUpTestSuite() {
        settings_reset();
        song = new ComposedTrack();
        form_map_init(&map);
        form_map_build(&map, &song->track);
    }
    static void TearDownTestSuite() {
        form_map_destroy(&map);
        delete song;
    }
    SongForm at(double t) { return form_map_read(&map, t); }
};
ComposedTrack* SongFormTest::song = nullptr;
FormMap SongFormTest::map = {};

TEST_F(SongFormTest, EnergyFollowsTheSections) {
    EXPECT_LT(at(20).energy, 0.15);
    EXPECT_GT(at(70).energy, 0.85);
    // The build climbs the whole way.
    EXPECT_LT(at(20).energy, at(36).energy);
    EXPECT_LT(at(36).energy, at(43).energy);
    EXPECT_LT(at(43).energy, at(49).energy);
    EXPECT_LT(at(49).energy, at(70).energy);
    EXPECT_GT(at(45).rise, 0.1);
    // Within a few seconds of the break the energy has fallen and is falling.
    EXPECT_LT(at(86).energy, 0.3);
    EXPECT_LT(at(83).rise, -0.1);
    // The drop arrives in about a second, not over a passage.
    EXPECT_GT(at(52).energy, 0.6);
}

TEST_F(SongFormTest, NoveltyMarksTheDropAndTheBreak) {
    SongForm quiet = at(25), before = at(49.5), drop = at(52), settled = at(75), pause = at(83);
    EXPECT_LT(quiet.novelty, 0.3);
    EXPECT_GT(drop.novelty, 0.6);
    EXPECT_LT(settled.novelty, 0.4);
    // A section begins within two seconds of the drop, and another at the break.
    EXPECT_GT(drop.section, before.section);
    EXPECT_LT(drop.since, 2.0);
    EXPECT_GT(pause.section, settled.section);
    EXPECT_LT(pause.since, 3.0);
    // The quiet opening is one section, not a run of them.
    EXPECT_EQ(at(2).section, at(28).section);
}

TEST_F(SongFormTest, PositionAndClockComeFromTheTrack) {
    EXPECT_DOUBLE_EQ(at(50).position, 0.5);
    EXPECT_DOUBLE_EQ(at(70).time, 70);
    EXPECT_DOUBLE_EQ(at(500).position, 1.0);
    // Between hops the values are interpolated, not held.
    SongForm a = at(50.0), b = at(50.05), c = at(50.1);
    EXPECT_NEAR(b.energy, 0.5 * (a.energy + c.energy), 1e-6);
}

TEST_F(SongFormTest, TheSameTrackIsNotMappedAgainAndAnEmptyOneReadsNothing) {
    SongForm before = at(70);
    form_map_build(&map, &song->track);
    EXPECT_EQ(at(70).energy, before.energy);
    FormMap empty;
    form_map_init(&empty);
    Track none{};
    form_map_build(&empty, &none);
    SongForm form = form_map_read(&empty, 10);
    EXPECT_EQ(form.energy, 0);
    EXPECT_EQ(form.section, 0);
    form_map_destroy(&empty);
}

// The window maps a track a few milliseconds a frame: built in steps (here
// as small as they come), and after another track was begun, the map is the
// one made whole at once, and reads nothing until it is whole.
TEST_F(SongFormTest, AMapBuiltInStepsIsTheWholeMap) {
    auto stepped = std::make_unique<FormMap>();
    form_map_init(stepped.get());
    ComposedTrack other;
    other.track.frames /= 2;
    for (int i = 0; i < 3; i++) EXPECT_FALSE(form_map_step(stepped.get(), &other.track, 0));
    int steps = 0;
    while (!form_map_step(stepped.get(), &song->track, 0)) {
        EXPECT_EQ(form_map_read(stepped.get(), 70).energy, 0);
        steps++;
    }
    EXPECT_GT(steps, 10);
    ASSERT_EQ(stepped->count, map.count);
    for (int h = 0; h < map.count; h++) {
        ASSERT_EQ(stepped->hops[h].passage, map.hops[h].passage) << h;
        ASSERT_EQ(stepped->hops[h].novelty, map.hops[h].novelty) << h;
        ASSERT_EQ(stepped->hops[h].section, map.hops[h].section) << h;
    }
    form_map_destroy(stepped.get());
}

// Listening: the follower on the live spectrum finds the same drop whatever
// the frame rate.
TEST_F(SongFormTest, LiveFollowerIsIndependentOfTheFrameRate) {
    Analyser analyser;
    analyser_init(&analyser, 4096);
    std::vector<float> mono(song->track.frames);
    for (uint64_t i = 0; i < song->track.frames; i++) mono[i] = song->samples[i];
    std::vector<float> decibels(2048), levels(2048);
    int changes[2] = {0, 0};
    double drop_energy[2] = {0, 0}, quiet_energy[2] = {0, 0};
    for (int run = 0; run < 2; run++) {
        FormFollower follower;
        form_follower_init(&follower);
        double dt = run == 0 ? 1.0 / 60 : 1.0 / 24;
        int at_drop = 0;
        for (double t = dt; t < 78; t += dt) {
            analyser_read_at(&analyser, mono.data(), mono.size(), RATE, t, decibels.data());
            for (int i = 0; i < 2048; i++)
                levels[i] = (float)std::clamp(
                    (decibels[i] - settings.decibels_min) / (settings.decibels_max - settings.decibels_min), 0.0, 1.0);
            SongForm form = form_live(&follower, levels.data(), 2048, RATE / 4096, dt);
            if (t < 50) at_drop = form.section;
            if (std::fabs(t - 25) < dt / 2) quiet_energy[run] = form.energy;
            if (t < 77) drop_energy[run] = form.energy;
            changes[run] = form.section - at_drop;
        }
        analyser_destroy(&analyser);
        analyser_init(&analyser, 4096);
    }
    analyser_destroy(&analyser);
    for (int run = 0; run < 2; run++) {
        EXPECT_GE(changes[run], 1) << run;
        EXPECT_GT(drop_energy[run], 0.8) << run;
        EXPECT_LT(quiet_energy[run], drop_energy[run] - 0.5) << run;
    }
    EXPECT_EQ(changes[0], changes[1]);
}

}  // namespace
