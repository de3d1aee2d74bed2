// The beat boxes on the CPU: the order of their random draws, how their
// number follows onsets and loudness, their life cycle, the values for the
// final pass, and frames and labels that stay inside the picture (an overlay
// without a GPU device keeps its vertex list).
#include "base/settings.h"
#include "base/settings_testing.h"
#include "gpu/maths.h"
#include "interface/decorations.h"
#include "interface/overlay.h"
#include "scene/boxes.h"
#include "scene/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double DT = 1.0 / 60;

class BoxesTest : public testing::Test {
protected:
    Boxes boxes;
    ValueList values;
    BoxAudio audio = {0.5, 0.3, 0, nullptr};
    float spectrum[256];
    void SetUp() override {
        settings_reset();
        boxes_init(&boxes);
        values_clear(&values);
        for (int i = 0; i < 256; i++) spectrum[i] = (float)i / 255;
    }
    void frame(int style = 0) {
        values_clear(&values);
        boxes_update(&boxes, DT, &audio, style, &values);
    }
    void onset(double envelope, double level) {
        audio.envelope = envelope;
        audio.level = level;
        audio.onsets++;
        frame();
    }
    void expect_on_grid(const char* when) {
        for (int i = 0; i < boxes.count; i++) {
            const Box& b = boxes.items[i];
            EXPECT_TRUE(b.w >= 1 && b.h >= 1 && b.x >= 0 && b.y >= 0) << when << " box " << i;
            EXPECT_LE(b.x + b.w, 12) << when << " box " << i;
            EXPECT_LE(b.y + b.h, 8) << when << " box " << i;
        }
    }
};

// The first box takes its draws in the stated order from seed 203: band,
// fill, the five style draws, then the five of its place.
TEST_F(BoxesTest, FirstBoxDrawsInOrderFromSeed203) {
    uint32_t state = 203;
    double r[13];
    for (double& x : r) x = mulberry32_next(state);
    frame();
    ASSERT_EQ(boxes.count, 3);  // the minimum
    const Box& b = boxes.items[0];
    EXPECT_DOUBLE_EQ(b.band, 0.85 * r[0]);
    // Style 0: weights (1, 0.8, 0.12, 0.8, 0.7) for fills (3, 1, 0, 2, 4).
    const double weights[5] = {1, 0.8, 0.12, 0.8, 0.7};
    const int fills[5] = {3, 1, 0, 2, 4};
    double rest = r[1] * 3.42;
    int fill = 3;
    for (int i = 0; i < 5; i++)
        if ((rest -= weights[i]) <= 0) {
            fill = fills[i];
            break;
        }
    EXPECT_EQ(b.fill, fill);
    EXPECT_EQ(b.corners, r[2] < 0.5);
    EXPECT_EQ(b.solid_corners, r[3] < 0.5);
    EXPECT_EQ(b.size_label, r[4] < 0.4);
    EXPECT_EQ(b.label_side, (int)(4 * r[5]));
    EXPECT_EQ(b.outline, (int)(4 * r[6]));
    bool large = r[7] < 0.2;
    int w = (int)std::lround(large ? 3 + 2 * r[8] : 1 + 2 * r[8]);
    int h = (int)std::lround(large ? 2 + r[9] : 1 + r[9]);
    EXPECT_EQ(b.w, w);
    EXPECT_EQ(b.h, h);
    EXPECT_EQ(b.x, (int)(r[10] * (13 - w)));
    EXPECT_EQ(b.y, (int)(r[11] * (9 - h)));
    EXPECT_DOUBLE_EQ(b.birth, DT);
    // The second box starts on the next draw.
    EXPECT_DOUBLE_EQ(boxes.items[1].band, 0.85 * r[12]);
}

TEST_F(BoxesTest, CountMovesByOnePerOnsetTowardsTheLoudness) {
    // No onsets: the minimum, steady.
    for (int i = 0; i < 120; i++) frame();
    EXPECT_EQ(boxes.count, 3);
    // Loud onsets: one more each, up to the maximum of 12.
    struct Step {
        double envelope, level;
        int expected;  // boxes alive after the onset
    } steps[] = {
        {1, 1, 4},
        {1, 1, 5},
        {1, 1, 6},
        {1, 1, 7},
        {1, 1, 8},
        {1, 1, 9},
        {1, 1, 10},
        {1, 1, 11},
        {1, 1, 12},
        {1, 1, 12},
        // Target nearest(9 x (1.4 x 0.2 + 0.6 x 0.3) + 3) = 7: one fewer per onset.
        {0.3, 0.2, 11},
        {0.3, 0.2, 10},
        {0.3, 0.2, 9},
        {0.3, 0.2, 8},
        {0.3, 0.2, 7},
        {0.3, 0.2, 7},
        // Silence: back to the minimum, never below.
        {0, 0, 6},
        {0, 0, 5},
        {0, 0, 4},
        {0, 0, 3},
        {0, 0, 3},
    };
    for (const Step& s : steps) {
        onset(s.envelope, s.level);
        EXPECT_EQ(boxes_alive(&boxes), s.expected) << s.envelope << ", " << s.level;
        for (int i = 0; i < 12; i++) frame();  // retired boxes finish vanishing
        EXPECT_EQ(boxes.count, s.expected);
        expect_on_grid("after an onset");
    }
}

TEST_F(BoxesTest, RetiredBoxesBlinkThenGoAndNewOnesSettle) {
    for (int i = 0; i < 10; i++) frame();
    onset(0, 0);  // target 3 = alive: nothing retires
    for (int i = 0; i < 10; i++) onset(1, 1);
    for (int i = 0; i < 20; i++) frame();
    int before = boxes.count;
    onset(0, 0);
    ASSERT_EQ(boxes.count, before);
    int dying = -1;
    for (int i = 0; i < boxes.count; i++)
        if (boxes.items[i].dying) dying = i;
    ASSERT_GE(dying, 0);
    // Blinking at 20 Hz between 1 and 0.3 while it vanishes.
    double alphas[2] = {0, 0};
    for (int i = 0; i < 6; i++) {
        double a = box_alpha(&boxes, &boxes.items[dying]);
        (a == 1 ? alphas[0] : alphas[1]) = a;
        EXPECT_TRUE(a == 1 || a == 0.3) << a;
        frame();
    }
    EXPECT_EQ(alphas[0], 1);
    EXPECT_DOUBLE_EQ(alphas[1], 0.3);
    for (int i = 0; i < 4; i++) frame();
    EXPECT_EQ(boxes.count, before - 1);  // gone after 0.14 s

    // A moved box starts a quarter larger and settles within 0.14 s.
    Box* box = &boxes.items[0];
    box->birth = boxes.clock;
    float young[4], settled[4];
    box_rectangle(&boxes, box, young);
    boxes.clock += 0.14;
    box_rectangle(&boxes, box, settled);
    boxes.clock -= 0.14;
    if (young[0] > 0 && young[0] + young[2] < 1) {
        EXPECT_NEAR(young[2] - settled[2], 0.25 * box->w / 12.0, 1e-6);
    }
}

TEST_F(BoxesTest, SameSeedAndAudioGiveTheSameBoxes) {
    auto run = [&] {
        boxes_clear(&boxes);
        audio = {0.5, 0.3, 0, spectrum};
        std::vector<float> trace;
        for (int i = 0; i < 600; i++) {
            if (i % 20 == 0)
                onset(std::fmod(i * 0.37, 1.0), std::fmod(i * 0.23, 1.0));
            else
                frame(i / 100 % 4);
            if (i % 150 == 0) boxes_shuffle(&boxes, 0.7, 1);
            const NamedValue* v = values_find(&values, "uBoxes");
            trace.insert(trace.end(), v->values, v->values + v->count);
            trace.push_back((float)boxes.count);
        }
        return trace;
    };
    std::vector<float> first = run();
    EXPECT_EQ(run(), first);
}

// Drawing only reads: boxes drawn every frame, every fourth frame or never
// are the same boxes, young labels' numbers included.
TEST_F(BoxesTest, DrawingLeavesTheBoxesAsTheyAre) {
    Overlay* overlay = new Overlay{};
    overlay_init(overlay, WGPUTextureFormat_BGRA8Unorm);
    auto run = [&](int every) {
        boxes_clear(&boxes);
        audio = {0.5, 0.3, 0, spectrum};
        for (int i = 0; i < 300; i++) {
            if (i % 15 == 0)
                onset(std::fmod(i * 0.37, 1.0), std::fmod(i * 0.23, 1.0));
            else
                frame();
            if (every > 0 && i % every == 0) {
                overlay_begin(overlay, 320, 180, 1);
                decorations_draw_boxes(&boxes, overlay, 320, 180, 1);
            }
        }
        std::vector<double> record = {(double)boxes.count, (double)boxes.seed, (double)boxes.label_seed};
        for (int i = 0; i < boxes.count; i++) {
            const Box& b = boxes.items[i];
            record.insert(record.end(), {(double)b.x, (double)b.y, (double)b.w, (double)b.h, b.band, b.level, b.birth,
                                         (double)b.fill, (double)b.label_side, (double)b.noise[0], (double)b.noise[1]});
        }
        return record;
    };
    std::vector<double> never = run(0);
    EXPECT_EQ(run(1), never);
    EXPECT_EQ(run(4), never);
    overlay_destroy(overlay);
    delete overlay;
}

TEST_F(BoxesTest, ValuesForTheFinalPass) {
    audio.spectrum = spectrum;
    for (int i = 0; i < 10; i++) onset(1, 1);
    for (int i = 0; i < 30; i++) frame();
    ASSERT_GE(boxes.count, 7);
    const NamedValue* count = values_find(&values, "uBoxCount");
    const NamedValue* fills = values_find(&values, "uBoxFills");
    const NamedValue* rects = values_find(&values, "uBoxes");
    ASSERT_TRUE(count && fills && rects);
    EXPECT_EQ(count->values[0], (float)std::min(boxes.count, 12));
    EXPECT_EQ(fills->count, 24);
    EXPECT_EQ(rects->count, 24);
    for (int j = 0; j < 6; j++) {
        const Box& b = boxes.items[j];
        float r[4];
        box_rectangle(&boxes, &b, r);
        for (int k = 0; k < 4; k++) EXPECT_EQ(rects->values[j * 4 + k], r[k]) << j;
        EXPECT_EQ(fills->values[j * 4], (float)b.fill) << j;
        EXPECT_EQ(fills->values[j * 4 + 1], (float)box_alpha(&boxes, &b)) << j;
        // The level follows the box's band.
        EXPECT_NEAR(b.level, spectrum[(int)(b.band * 256)], 0.01) << j;
    }

    // Switched off: nothing kept, the values say so with zero arrays.
    visitor.boxes_enabled = 0;
    frame();
    EXPECT_EQ(boxes.count, 0);
    EXPECT_EQ(values_find(&values, "uBoxCount")->values[0], 0);
    for (int k = 0; k < 24; k++) {
        EXPECT_EQ(values_find(&values, "uBoxFills")->values[k], 0);
        EXPECT_EQ(values_find(&values, "uBoxes")->values[k], 0);
    }
}

TEST_F(BoxesTest, BeatsOffStopsThePulseOnly) {
    visitor.beats = 0;
    audio.spectrum = spectrum;
    frame();
    for (int i = 0; i < 20; i++) onset(1, 1);
    EXPECT_EQ(boxes.pulse.velocity, 0);
    EXPECT_EQ(boxes.pulse.value, 0);
    EXPECT_GT(boxes.count, 3);  // still following the loudness
    visitor.beats = 1;
    onset(1, 1);
    EXPECT_GT(boxes.pulse.value, 0);
}

// Every box swollen as far as it goes (loud band, young, a strong pulse):
// rectangles are cut at the picture's edges, and the drawn frames, marks and
// labels stay inside pictures of every shape.
TEST_F(BoxesTest, EverythingStaysInsideThePicture) {
    Overlay* overlay = new Overlay{};
    overlay_init(overlay, WGPUTextureFormat_BGRA8Unorm);
    audio.spectrum = spectrum;
    for (float& s : spectrum) s = 1;
    for (int i = 0; i < 20; i++) onset(1, 1);
    boxes.pulse.value = 0.6;
    // Boxes along every edge and in the corners.
    const int spots[][4] = {{0, 3, 0, 2}, {9, 3, 6, 2}, {0, 5, 5, 3}, {11, 1, 0, 1}, {0, 1, 7, 1}, {4, 4, 0, 8}};
    for (int i = 0; i < 6; i++) {
        Box& b = boxes.items[i];
        b.x = spots[i][0], b.w = spots[i][1], b.y = spots[i][2], b.h = spots[i][3];
        b.level = 1;
        b.birth = boxes.clock;
        b.label_side = i % 3;
        b.corners = true;
        b.solid_corners = i % 2;
        b.outline = i % 4;
    }
    for (int i = 0; i < boxes.count; i++) {
        float r[4];
        box_rectangle(&boxes, &boxes.items[i], r);
        EXPECT_GE(r[0], 0);
        EXPECT_GE(r[1], 0);
        EXPECT_LE(r[0] + r[2], 1.0f);
        EXPECT_LE(r[1] + r[3], 1.0f);
    }
    // A field keeps the swollen boxes inside it, the grid's edges on its own.
    const double field[4] = {0, 0.1, 1, 0.7};
    std::copy(field, field + 4, boxes.field);
    for (int i = 0; i < boxes.count; i++) {
        float r[4];
        box_rectangle(&boxes, &boxes.items[i], r);
        EXPECT_GE(r[1], 0.1f - 1e-6f) << i;
        EXPECT_LE(r[1] + r[3], 0.8f + 1e-6f) << i;
        EXPECT_TRUE(r[2] > 0 && r[3] > 0) << i;
    }
    const double whole[4] = {0, 0, 1, 1};
    std::copy(whole, whole + 4, boxes.field);
    struct Size {
        double width, height, scale;
    } sizes[] = {{1920, 1080, 1}, {640, 360, 2}, {300, 900, 1}, {2000, 200, 1.5}, {64, 36, 1}};
    for (const Size& s : sizes) {
        overlay_begin(overlay, s.width, s.height, s.scale);
        decorations_draw_boxes(&boxes, overlay, s.width, s.height, s.scale);
        ASSERT_GT(overlay->vertex_count, 0);
        EXPECT_EQ(overlay->opacity, 1);
        // Glyph quads may reach a pixel past their advance.
        double tolerance = 1.5 * s.scale;
        for (int v = 0; v < overlay->vertex_count; v++) {
            const OverlayVertex& vertex = overlay->vertices[v];
            ASSERT_GE(vertex.x, -tolerance) << s.width << "x" << s.height;
            ASSERT_GE(vertex.y, -tolerance) << s.width << "x" << s.height;
            ASSERT_LE(vertex.x, s.width * s.scale + tolerance) << s.width << "x" << s.height;
            ASSERT_LE(vertex.y, s.height * s.scale + tolerance) << s.width << "x" << s.height;
        }
    }
    // Switched off: nothing drawn.
    visitor.boxes_enabled = 0;
    frame();
    overlay_begin(overlay, 640, 360, 1);
    decorations_draw_boxes(&boxes, overlay, 640, 360, 1);
    EXPECT_EQ(overlay->vertex_count, 0);
    overlay_destroy(overlay);
    delete overlay;
}

}  // namespace
