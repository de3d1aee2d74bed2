// The bloom pyramid's arithmetic.
#include "scene/composite.h"
#include "scene/values.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(CompositeArithmetic, BloomLevelsFollowTheShortSide) {
    struct Case {
        int width, height, levels;
        int first[2];  // level 0
    } cases[] = {
        {1920, 1080, 6, {960, 540}}, {256, 256, 5, {128, 128}}, {64, 64, 3, {32, 32}},
        {40, 30, 1, {20, 15}},       {31, 900, 1, {16, 450}},   {1, 1, 1, {1, 1}},
        {5, 3, 1, {3, 2}},  // halves round away from zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(composite_levels(c.width, c.height), c.levels) << c.width << "x" << c.height;
        int32_t size[2];
        composite_level_size(c.width, c.height, 0, size);
        EXPECT_EQ(size[0], c.first[0]) << c.width << "x" << c.height;
        EXPECT_EQ(size[1], c.first[1]) << c.width << "x" << c.height;
    }
    // The smallest level of a thin target is still a texel wide.
    int32_t size[2];
    composite_level_size(1920, 40, 5, size);
    EXPECT_EQ(size[1], 1);
}

// The final pass runs in full only within these: every pixel a box paints
// (with one to spare), clipped to the output, and nothing for boxes that
// are empty, off the output, not numbers or beyond the count.
TEST(CompositeArithmetic, BoxScissorsCoverThePaintedPixels) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float count;
        float rectangle[4];
        int found;
        BoxScissor scissor;
    } cases[] = {
        {"inside", 1, {0.25f, 0.5f, 0.5f, 0.25f}, 1, {24, 49, 52, 27}},
        {"off the pixel grid", 1, {0.101f, 0.333f, 0.2f, 0.1f}, 1, {9, 32, 23, 13}},
        {"over the top-left corner", 1, {-0.5f, -0.25f, 0.625f, 0.375f}, 1, {0, 0, 14, 14}},
        {"whole frame", 1, {0, 0, 1, 1}, 1, {0, 0, 100, 100}},
        {"count truncated to 0", 0.9f, {0, 0, 1, 1}, 0, {}},
        {"count not a number", nan, {0, 0, 1, 1}, 0, {}},
        {"empty", 1, {0.2f, 0.2f, 0, 0.3f}, 0, {}},
        {"off to the right", 1, {1.02f, 0.2f, 0.1f, 0.1f}, 0, {}},
        {"off above", 1, {0.2f, -0.5f, 0.1f, 0.48f}, 0, {}},
        {"not a number", 1, {nan, 0.2f, 0.1f, 0.1f}, 0, {}},
        {"infinitely wide", 1, {0.5f, 0.5f, INFINITY, 0.125f}, 1, {49, 49, 51, 15}},
    };
    for (const Case& c : cases) {
        ValueList extras;
        values_clear(&extras);
        values_f(&extras, "uBoxCount", c.count);
        values_set(&extras, "uBoxes", c.rectangle, 4);
        BoxScissor out[COMPOSITE_BOX_SLOTS];
        ASSERT_EQ(composite_box_scissors(&extras, 100, 100, out), c.found) << c.name;
        if (c.found == 0) continue;
        EXPECT_EQ(out[0].x, c.scissor.x) << c.name;
        EXPECT_EQ(out[0].y, c.scissor.y) << c.name;
        EXPECT_EQ(out[0].width, c.scissor.width) << c.name;
        EXPECT_EQ(out[0].height, c.scissor.height) << c.name;
    }
    // Never more than the painted slots, whatever the count says.
    ValueList extras;
    values_clear(&extras);
    float rectangles[24];
    for (int i = 0; i < 24; i++) rectangles[i] = (i % 4) < 2 ? 0.1f : 0.2f;
    values_f(&extras, "uBoxCount", 40);
    values_set(&extras, "uBoxes", rectangles, 24);
    BoxScissor out[COMPOSITE_BOX_SLOTS];
    EXPECT_EQ(composite_box_scissors(&extras, 100, 100, out), COMPOSITE_BOX_SLOTS);
    EXPECT_EQ(composite_box_scissors(nullptr, 100, 100, out), 0);
}

}  // namespace
