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
        {1920, 1080, 6, {960, 540}}, {256, 256, 5, {128, 128}}, {64, 64, 3, {32, 32}}, {40, 30, 1, {20, 15}},
        {31, 900, 1, {16, 450}},     {1, 1, 1, {1, 1}},         {5, 3, 1, {3, 2}},  // halves round away from zero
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

// The full pass is drawn over this many boxes: the shader's reading of the
// count, so no box it paints is left out and none beyond the slots is drawn.
TEST(CompositeArithmetic, BoxCountIsTheShadersReading) {
    struct Case {
        float count;
        int boxes;
    } cases[] = {{0, 0}, {0.9f, 0}, {1, 1}, {2.7f, 2}, {6, 6}, {40, 6}, {-3, 0}, {std::nanf(""), 0}, {INFINITY, 6}};
    for (const Case& c : cases) {
        ValueList extras;
        values_clear(&extras);
        values_f(&extras, "uBoxCount", c.count);
        EXPECT_EQ(composite_box_count(&extras), c.boxes) << c.count;
    }
    ValueList empty;
    values_clear(&empty);
    EXPECT_EQ(composite_box_count(&empty), 0);
    EXPECT_EQ(composite_box_count(nullptr), 0);
}

}  // namespace
