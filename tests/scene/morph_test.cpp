// The morph's arithmetic: what a capture takes from which system, the values
// the incoming systems receive, and the progress clock.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "scene/morph.h"
#include "scene/values.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MorphPlan, SystemsInOrderThenTheBeatsUpToTheCapacity) {
    struct Case {
        const char* what;
        std::vector<int32_t> counts;  // the systems, then the beat system
        std::vector<int32_t> taken, offsets;
        int32_t total;
    } cases[] = {
        {"shell", {131072, 65536}, {131072, 65536}, {0, 131072}, 196608},
        {"pulse", {262144, 65536}, {262144, 65536}, {0, 262144}, 327680},
        {"orb, no beats", {32768, 131072}, {32768, 131072}, {0, 32768}, 163840},
        {"too many", {262144, 262144, 65536}, {262144, 262144, 0}, {0, 262144, 524288}, 524288},
        {"cut in the middle", {500000, 65536}, {500000, 24288}, {0, 500000}, 524288},
        {"empty", {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        MorphPlan plan = morph_plan(c.counts.data(), (int)c.counts.size());
        EXPECT_EQ(plan.total, c.total) << c.what;
        for (size_t k = 0; k < c.counts.size(); k++) {
            EXPECT_EQ(plan.counts[k], c.taken[k]) << c.what << " system " << k;
            EXPECT_EQ(plan.offsets[k], c.offsets[k]) << c.what << " system " << k;
        }
    }
}

// A record as morph_init leaves it, without the GPU objects.
Morph idle_morph() {
    Morph morph{};
    morph.accent = Rgb{1, 1, 1};
    morph.intensity = 0.3;
    mat4_identity(morph.model_view);
    morph.size = 0.0035;
    morph.focus = 5;
    morph.aperture = 0.03;
    morph.progress = 1;
    return morph;
}

float value(const ValueList& list, const char* name) { return values_find(&list, name)->values[0]; }

TEST(MorphValues, PairEveryIncomingParticleWithACapturedOne) {
    Morph morph = idle_morph();
    ValueList list;
    // Before any capture nothing is running, whatever progress says.
    morph.progress = 0.3;
    values_clear(&list);
    morph_sprite_values(&morph, 0, 131072, &list);
    EXPECT_EQ(value(list, "uMorph"), 1);
    EXPECT_EQ(value(list, "uMorphCount"), 0);
    EXPECT_FALSE(morph_running(&morph));

    // Shell captured (196,608): a one-system scene of 131,072 gets 1.5; a
    // two-system scene of 32,768 + 131,072 gets offsets 0 and 32,768 and the
    // same scale for both.
    morph.count = 196608;
    struct Case {
        int offset, total;
        float scale;
    } cases[] = {{0, 131072, 1.5f}, {0, 163840, 1.2f}, {32768, 163840, 1.2f}, {0, 0, 1}};
    for (const Case& c : cases) {
        values_clear(&list);
        morph_sprite_values(&morph, c.offset, c.total, &list);
        EXPECT_FLOAT_EQ(value(list, "uMorph"), 0.3f);
        EXPECT_EQ(value(list, "uMorphCount"), 196608);
        EXPECT_EQ(value(list, "uMorphOffset"), c.offset);
        EXPECT_FLOAT_EQ(value(list, "uMorphScale"), c.scale);
    }
    // The pairing values in their order, then the depth of field.
    const char* order[] = {"uFromAccent",    "uFromColor0",    "uFromColor1", "uFromColor2",  "uFromColor3",
                           "uFromIntensity", "uFromModelView", "uFromSize",   "uMorph",       "uMorphCount",
                           "uMorphOffset",   "uMorphScale",    "uFromFocus",  "uFromAperture"};
    ASSERT_EQ(list.count, 14);
    for (int i = 0; i < 14; i++) EXPECT_STREQ(list.entries[i].name, order[i]);
    EXPECT_EQ(list.entries[6].count, 16);
    EXPECT_EQ(list.entries[0].values[3], 1);  // colours carry w = 1
}

TEST(MorphClock, TwoSecondsAtSixtyFramesAndTheBackgroundEase) {
    settings_reset();
    Morph morph = idle_morph();
    morph.count = 1;
    morph.progress = 0;
    int frames = 0;
    while (morph_running(&morph) && frames < 1000) {
        morph_update(&morph, 1.0 / 60);
        frames++;
    }
    EXPECT_EQ(frames, 120);
    EXPECT_EQ(morph.progress, 1);
    // A long stall ends the transition at once, never beyond 1.
    morph.progress = 0.5;
    EXPECT_EQ(morph_update(&morph, 10), 1);
    // No length at all: over at once, not NaN.
    settings_for_tests().morph_seconds = 0;
    morph.progress = 0;
    EXPECT_EQ(morph_update(&morph, 0), 1);

    struct Case {
        double progress, weight;
    } cases[] = {{0, 0}, {0.25, 0.15625}, {0.5, 0.5}, {0.75, 0.84375}, {1, 1}, {-1, 0}, {2, 1}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(morph_blend_weight(c.progress), c.weight) << c.progress;
}

}  // namespace
