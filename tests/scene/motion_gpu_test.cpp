// Motion on the GPU (lavapipe, tiny targets): scene changes that turn one
// picture into the next without a blank or jumping frame, also when they
// come mid-way or many at a time, and the held pointer clearing a hole.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "gpu/gpu.h"
#include "scene/canvas_testing.h"
#include "support/beat_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int W = 64, H = 36;
constexpr double DT = 1.0 / 60;

using Beat = BeatSource;

// A frame's pixel luminance, 0..255, rows top to bottom.
using Picture = std::vector<float>;

double mean(const Picture& p) {
    double sum = 0;
    for (float v : p) sum += v;
    return sum / p.size();
}

double change(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

class MotionOnGpu : public testing::Test {
protected:
    static Beat* beat;
    static Canvas* canvas;
    static WGPUTexture output;
    static WGPUTextureView output_view;

    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        gpu_resize(W, H);
        beat = new Beat;
        beat_source_init(beat);
        canvas = new Canvas{};
        Source source = beat_source(beat);
        canvas_init(canvas, &source, true, 1.0);
        output = gpu_output_texture(W, H, "output");
        output_view = wgpuTextureCreateView(output, nullptr);
    }
    static void TearDownTestSuite() {
        wgpuTextureViewRelease(output_view);
        wgpuTextureRelease(output);
        canvas_destroy(canvas);
        delete canvas;
        beat_source_destroy(beat);
        delete beat;
        gpu_destroy();
    }
    void SetUp() override {
        settings_reset();
        // The plain picture: no flicker looks, no boxes, no cycling.
        canvas_set_auto_cycle(canvas, false);
        visitor.boxes_enabled = 0;
        canvas->mode = MODE_PLAIN;
        flicker_reset(&canvas->flicker, MODE_PLAIN, false);
        pointer_init(&canvas->pointer);
    }
    void TearDown() override { EXPECT_EQ(gpu_error_count(), 0); }

    static Picture frame() {
        beat_frame(beat, canvas, DT, output_view);
        uint8_t* pixels = gpu_read_texture(output, W, H);
        Picture out((size_t)W * H);
        bool bgra = gpu.format == WGPUTextureFormat_BGRA8Unorm;
        for (size_t i = 0; i < out.size(); i++) {
            const uint8_t* p = pixels + i * 4;
            double r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
            out[i] = (float)(0.2126 * r + 0.7152 * p[1] + 0.0722 * b);
        }
        free(pixels);
        return out;
    }
    // The largest change between consecutive frames over n frames, and the
    // dimmest frame's mean.
    static void run(int n, double* largest, double* dimmest, Picture* last) {
        for (int i = 0; i < n; i++) {
            Picture p = frame();
            *largest = std::max(*largest, change(p, *last));
            *dimmest = std::min(*dimmest, mean(p));
            *last = p;
        }
    }
};
Beat* MotionOnGpu::beat;
Canvas* MotionOnGpu::canvas;
WGPUTexture MotionOnGpu::output;
WGPUTextureView MotionOnGpu::output_view;

constexpr int SHELL = 0, FIBERS = 2;

// A frame after a scene change stays close to the frame before it (a cut
// would differ from it about as much as the two scenes differ), no frame
// goes dark, and the incoming scene is reached. Three kinds of change: from
// a settled scene, mid-way through a morph, and twice before a frame.
TEST_F(MotionOnGpu, ScenesTurnIntoEachOtherWithoutABlankOrAJump) {
    settings_for_tests().morph_seconds = 0.25;
    canvas_select(canvas, SHELL);
    for (int i = 0; i < 16; i++) frame();
    struct Change {
        const char* what;
        int to;
        int frames_after;  // before the next change
        bool twice;        // first to the other scene, then at once to `to`
    } changes[] = {
        {"settled shell to fibers", FIBERS, 6, false},
        {"mid-way back to shell", SHELL, 24, false},
        {"twice before a frame", SHELL, 24, true},
    };
    Picture before = frame();
    for (const Change& c : changes) {
        if (c.twice) canvas_select(canvas, c.to == SHELL ? FIBERS : SHELL);
        canvas_select(canvas, c.to);
        EXPECT_EQ(canvas->current, c.to) << c.what;
        Picture first = frame();
        Picture last = first;
        double dimmest = mean(first);
        for (int i = 1; i < c.frames_after; i++) {
            last = frame();
            dimmest = std::min(dimmest, mean(last));
        }
        // `last` is settled on the new scene for the two later changes.
        double jump = change(before, first);
        if (c.frames_after >= 24) {
            double apart = change(before, last);
            EXPECT_LT(jump, 0.5 * apart) << c.what << ": the first frame jumped " << jump << " of " << apart;
        } else {
            EXPECT_LT(jump, 8) << c.what;
        }
        EXPECT_GT(dimmest, 0.5 * std::min(mean(before), mean(last))) << c.what << ": a dark frame";
        before = last;
    }
}

// Key repeat: a change every frame for half a second, then the picture
// settles on the last scene; never a dark frame on the way.
TEST_F(MotionOnGpu, AChangeEveryFrameNeverGoesDark) {
    settings_for_tests().morph_seconds = 0.25;
    canvas_select(canvas, SHELL);
    for (int i = 0; i < 16; i++) frame();
    double start = mean(frame());
    for (int i = 0; i < 30; i++) {
        canvas_select(canvas, i % 2 ? SHELL : FIBERS);
        Picture p = frame();
        EXPECT_GT(mean(p), 0.4 * start) << "change " << i;
        EXPECT_LE(canvas->morph.count, MORPH_CAPACITY);
    }
    for (int i = 0; i < 16; i++) frame();
    EXPECT_FALSE(morph_running(&canvas->morph));
}

// The button held with the pointer at the centre of the screen parts Shell's
// skin around the view axis: the middle of the picture darkens while the
// sphere around it stays lit.
TEST_F(MotionOnGpu, HeldPointerClearsAHoleInShell) {
    settings_for_tests().morph_seconds = 0.25;
    canvas_select(canvas, SHELL);
    // The camera held on the rig Shell builds, looking at the sphere's
    // centre: the song's composition would move the sphere off the middle
    // of the frame, where the pointer is held.
    static SceneKind held_still = *SCENES[SHELL];
    held_still.compose = nullptr;
    canvas->scenes[SHELL]->kind = &held_still;
    canvas->scenes[SHELL]->rig = canvas->scenes[SHELL]->rest;
    for (int i = 0; i < 20; i++) frame();
    auto disc = [](const Picture& p, double r0, double r1) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                double r = std::hypot(x + 0.5 - W / 2.0, y + 0.5 - H / 2.0);
                if (r >= r0 && r < r1) {
                    sum += p[(size_t)y * W + x];
                    n++;
                }
            }
        return sum / n;
    };
    Picture free = frame();
    canvas->pointer.aspect = (double)W / H;
    pointer_move_to(&canvas->pointer, 0, 0);
    canvas->pointer.pressed = 1;
    Picture held;
    for (int i = 0; i < 60; i++) held = frame();
    EXPECT_GT(canvas->pointer.hold, 0.9);
    double centre = disc(held, 0, 2.5), before = disc(free, 0, 2.5);
    EXPECT_LT(centre, 0.6 * before) << "the centre went from " << before << " to " << centre;
    EXPECT_GT(disc(held, 7, 12), 0.5 * disc(free, 7, 12)) << "the sphere around the hole";
    pointer_leave(&canvas->pointer);
}

}  // namespace
