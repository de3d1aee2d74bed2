// The canvas's arithmetic: scene target sizes and capture frame counts.
#include "scene/canvas.h"
#include "scene/kinds/kinds.h"

#include <gtest/gtest.h>

namespace {

// The cap limits the pixel count, not each side: 5120x1440 has twice the pixels of 2560x1440, so
// both sides shrink by the square root of 2, to 3620x1018, which is still wider than 2560.
TEST(CanvasArithmetic, SceneTargetsAreCappedAtQuadHd) {
    struct Case {
        int width, height;
        double scale;
        int expected[2];
    } cases[] = {
        {3840, 2160, 1.0, {2560, 1440}}, {1280, 720, 1.0, {1280, 720}},  // never scaled up
        {1280, 720, 0.6, {768, 432}},    {1, 1, 0.6, {1, 1}},            // never below one pixel
        {5120, 1440, 1.0, {3620, 1018}},
    };
    for (const Case& c : cases) {
        int32_t size[2];
        canvas_scene_size(c.width, c.height, c.scale, size);
        EXPECT_EQ(size[0], c.expected[0]) << c.width << "x" << c.height << " @" << c.scale;
        EXPECT_EQ(size[1], c.expected[1]) << c.width << "x" << c.height << " @" << c.scale;
    }
}

// Frames cover the span from start to time at 60 per second: time 10 with warm-up 2 starts at 8
// and gives 2 s, or 120 frames.
TEST(CanvasArithmetic, CaptureStartsAtTheWarmUp) {
    struct Case {
        double time, warm, start;
        int frames;
    } cases[] = {
        {1, 2, 0, 60},  // a time below the warm-up starts at 0
        {10, 2, 8, 120},
        {0, 8, 0, 1},  // always at least one frame
        {30, 8, 22, 480},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a call that leaves start unwritten fails.
        double start = -1;
        EXPECT_EQ(canvas_capture_frames(c.time, c.warm, &start), c.frames) << c.time << "/" << c.warm;
        EXPECT_EQ(start, c.start) << c.time << "/" << c.warm;
    }
    EXPECT_EQ(canvas_continue_frames(0), 1);
    EXPECT_EQ(canvas_continue_frames(0.25), 15);
}

TEST(CanvasArithmetic, SceneKeysAreLowerCaseNames) {
    // Position is the scene index; if SCENE_COUNT grows without a new name here, the last entry is
    // null and mismatches any real key.
    const char* keys[SCENE_COUNT] = {"shell", "pulse", "fibers", "swirl", "dust", "orb", "burst", "nebula"};
    for (int i = 0; i < SCENE_COUNT; i++) EXPECT_STREQ(canvas_scene_key(i), keys[i]);
}

TEST(CanvasArithmetic, SceneOrder) {
    const SceneKind* order[SCENE_COUNT] = {&SHELL, &PULSE, &FIBERS, &SWIRL, &DUST, &ORB, &BURST, &NEBULA};
    // Compares addresses, so each slot must hold that very object, in the same order as the keys
    // above.
    for (int i = 0; i < SCENE_COUNT; i++) EXPECT_EQ(SCENES[i], order[i]) << i;
}

}  // namespace
