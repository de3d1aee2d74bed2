#include "gpu/color.h"

#include <gtest/gtest.h>

#include <array>

namespace {

Rgb convert(double lightness, double chroma, double hue) {
    Rgb out;
    return oklch(out, lightness, chroma, hue);
}

void expect_rgb(Rgb actual, Rgb expected, double tolerance) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
}

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

TEST(Oklch, GreysAreLightnessCubed) {
    const double cases[][2] = {{0, 0}, {0.5, 0.125}, {1, 1}};
    for (const auto& c : cases) {
        for (double hue : {0.0, 123.0, 300.0}) expect_rgb(convert(c[0], 0, hue), {c[1], c[1], c[1]}, 1e-9);
    }
}

TEST(Oklch, PrimariesFromPublishedCoordinates) {
    // The sRGB primaries in OKLCH as published with the colour space; the
    // round trip back to linear light exercises both matrices and the hue
    // angle.
    struct Case {
        double lightness, chroma, hue;
        Rgb rgb;
    };
    const Case cases[] = {
        {0.627955, 0.257683, 29.2339, {1, 0, 0}},
        {0.866440, 0.294827, 142.4953, {0, 1, 0}},
        {0.452014, 0.313214, 264.052, {0, 0, 1}},
    };
    for (const Case& c : cases) expect_rgb(convert(c.lightness, c.chroma, c.hue), c.rgb, 1e-5);
}

TEST(Oklch, LargeChromaSaturatesInsteadOfWrapping) {
    for (double hue = 0; hue < 360; hue += 15) {
        const Rgb c = convert(0.6, 0.5, hue);
        for (double channel : {c.r, c.g, c.b}) {
            EXPECT_GE(channel, 0.0) << hue;
            EXPECT_LE(channel, 1.0) << hue;
        }
        const bool clipped = c.r == 0 || c.g == 0 || c.b == 0 || c.r == 1 || c.g == 1 || c.b == 1;
        EXPECT_TRUE(clipped) << hue;
    }
    // Beyond white and black.
    expect_rgb(convert(1.5, 0, 0), {1, 1, 1}, 0);
    expect_rgb(convert(-0.5, 0, 0), {0, 0, 0}, 0);
}

TEST(Ramp, ScaleZeroGivesGreys) {
    std::array<Rgb, 4> out;
    ramp(out, 200, 0);
    const double greys[4] = {0.027, 0.166375, 0.474552, 0.912673};
    for (int i = 0; i < 4; ++i) expect_rgb(out[i], {greys[i], greys[i], greys[i]}, 1e-9);
}

TEST(Ramp, EntriesFollowTheTables) {
    Rgb out[4];
    ramp(out, 295, 0.17);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(same(out[i], convert(LIGHTNESS[i], CHROMA[i] * 0.17, 295))) << i;

    // The hue turns evenly, and the last entry gets exactly the end hue even
    // where start + (end - start) rounds away from it.
    ramp_turning(out, 350, 1, 17.4);
    EXPECT_TRUE(same(out[0], convert(LIGHTNESS[0], CHROMA[0], 350)));
    expect_rgb(out[1], convert(LIGHTNESS[1], CHROMA[1], 350 + (17.4 - 350) / 3), 1e-12);
    expect_rgb(out[2], convert(LIGHTNESS[2], CHROMA[2], 350 + 2 * (17.4 - 350) / 3), 1e-12);
    EXPECT_TRUE(same(out[3], convert(LIGHTNESS[3], CHROMA[3], 17.4)));
}
