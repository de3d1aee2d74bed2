// The overlay on the real device (lavapipe here): shapes and text land where
// they should on a small target, the atlas is baked again only for a real
// scale change, and frames with the interface drawn allocate nothing in our
// code once warmed up.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/player_testing.h"
#include "gpu/gpu.h"
#include "interface/interface_testing.h"
#include "interface/overlay.h"
#include "scene/canvas_testing.h"
#include "support/allocation_count.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

const bool environment_ready = [] {
    setenv("ORL_NO_DIALOG", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

constexpr int SIZE = 64;

class OverlayOnGpu : public testing::Test {
protected:
    static Overlay* overlay;
    static WGPUTexture target;
    static WGPUTextureView view;
    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        gpu_resize(SIZE, SIZE);
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {SIZE, SIZE, 1};
        descriptor.format = gpu.format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        target = wgpuDeviceCreateTexture(gpu.device, &descriptor);
        view = wgpuTextureCreateView(target, nullptr);
        overlay = new Overlay{};
        overlay_init(overlay, gpu.format);
    }
    static void TearDownTestSuite() {
        overlay_destroy(overlay);
        delete overlay;
        wgpuTextureViewRelease(view);
        wgpuTextureRelease(target);
        gpu_destroy();
    }
    void TearDown() override {
        gpu_wait();
        EXPECT_EQ(gpu_error_count(), 0);
    }

    // Clears the target to black, draws the recorded frame over it, reads it
    // back as RGBA.
    static std::unique_ptr<uint8_t, decltype(&free)> draw() {
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        WGPURenderPassEncoder clear = pass_begin_clear(encoder);
        wgpuRenderPassEncoderEnd(clear);
        wgpuRenderPassEncoderRelease(clear);
        overlay_end(overlay, encoder, view);
        gpu_submit(encoder);
        uint8_t* pixels = gpu_read_texture(target, SIZE, SIZE);
        gpu_pixels_to_rgba(pixels, SIZE * SIZE, gpu.format);
        return {pixels, free};
    }
    static WGPURenderPassEncoder pass_begin_clear(WGPUCommandEncoder encoder);
};
Overlay* OverlayOnGpu::overlay;
WGPUTexture OverlayOnGpu::target;
WGPUTextureView OverlayOnGpu::view;
}  // namespace

#include "gpu/pipeline.h"

namespace {
WGPURenderPassEncoder OverlayOnGpu::pass_begin_clear(WGPUCommandEncoder encoder) {
    return pass_begin(encoder, view, true);
}

const uint8_t* at(const uint8_t* pixels, int x, int y) { return pixels + (y * SIZE + x) * 4; }

TEST_F(OverlayOnGpu, ShapesTextAndOpacityLandWhereDrawn) {
    // At two pixels per point: a 32 x 32 point frame on the 64 x 64 target.
    overlay_begin(overlay, 32, 32, 2);
    EXPECT_EQ(overlay->atlas_size, 1024);
    overlay_fill_rect(overlay, 2, 2, 6, 6, {1, 0, 0, 1});
    overlay->opacity = 0.5;
    overlay_fill_rect(overlay, 20, 2, 6, 6, {0, 1, 0, 1});
    overlay->opacity = 1;
    overlay_ring(overlay, 8, 22, 3, 6, {1, 1, 1, 1});
    overlay_text(overlay, 1, 16, 28, "W", {1, 1, 1, 1});
    auto pixels = draw();
    const uint8_t* red = at(pixels.get(), 10, 10);
    EXPECT_GT(red[0], 250);
    EXPECT_LT(red[1], 5);
    const uint8_t* green = at(pixels.get(), 46, 10);  // half covered by opacity
    EXPECT_NEAR(green[1], 128, 3);
    EXPECT_LT(at(pixels.get(), 16, 44)[0], 5);    // the ring's hole
    EXPECT_GT(at(pixels.get(), 16, 35)[0], 250);  // on the ring (radius 4.5 points)
    int lit = 0;
    for (int y = 36; y < 58; y++)
        for (int x = 32; x < 64; x++) lit += at(pixels.get(), x, y)[0] > 128;
    EXPECT_GT(lit, 40) << "the glyph did not draw";
    EXPECT_LT(at(pixels.get(), 60, 4)[0], 5);  // untouched stays black

    // A frame with nothing drawn records no pass: the target keeps its black.
    overlay_begin(overlay, 32, 32, 2);
    auto empty = draw();
    EXPECT_LT(at(empty.get(), 10, 10)[0], 5);
}

TEST_F(OverlayOnGpu, TheAtlasIsBakedAgainOnlyForARealScaleChange) {
    overlay_begin(overlay, 64, 64, 1);
    EXPECT_EQ(overlay->atlas_size, 512);
    WGPUTexture atlas = overlay->atlas;
    overlay_begin(overlay, 64, 64, 1.005);
    EXPECT_EQ(overlay->atlas, atlas);
    EXPECT_EQ(overlay->baked_scale, 1);
    overlay_begin(overlay, 32, 32, 2);
    EXPECT_EQ(overlay->atlas_size, 1024);
    EXPECT_EQ(overlay->baked_scale, 2);
    // Text measures the same in points whatever the scale.
    double wide = overlay_text_width(overlay, 0, "Choose audio file.");
    overlay_begin(overlay, 64, 64, 1);
    EXPECT_NEAR(overlay_text_width(overlay, 0, "Choose audio file."), wide, 1.0);
}

TEST_F(OverlayOnGpu, FramesWithTheInterfaceAllocateNothingInOurCode) {
    settings_reset();
    auto canvas = std::make_unique<Canvas>();
    canvas->motion = 1;
    auto player = std::make_unique<Player>();
    player->has_track = true;
    snprintf(player->title, sizeof player->title, "Calder Reef - Tidewell");
    player_say(player.get(), PlayerNote::said, "Couldn't decode 'somewhere/long name.mp3'.");
    auto interface = std::make_unique<Interface>();
    interface_init(interface.get(), canvas.get(), player.get(), nullptr);
    interface->tuning = 1;
    auto frame = [&](double dt) {
        PlayerView shown = player_view(player.get());
        interface_update(interface.get(), dt, &shown);
        overlay_begin(overlay, 320, 200, 0.2);
        interface_draw(interface.get(), overlay);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        overlay_end(overlay, encoder, view);
        gpu_submit(encoder);
    };
    for (int i = 0; i < 120; i++) frame(1 / 30.0);  // faded in, panel open, buffers grown
    allocation_count_start();
    for (int i = 0; i < 120; i++) {
        player->locked = (i / 30) % 2;  // the text block changes
        frame(1 / 60.0);
    }
    int allocations = allocation_count_stop();
    EXPECT_EQ(allocations, 0) << "heap allocations by our code in 120 frames, from" << allocation_count_callers();
    EXPECT_GT(overlay->vertex_count, 500);
}

}  // namespace
