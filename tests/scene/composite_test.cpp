// The bloom pyramid's arithmetic.
#include "scene/composite.h"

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

}  // namespace
