// The headless context on whatever adapter the machine has (lavapipe here).
#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The suite shares one device held in the global gpu state, so setup runs once and a test must
// release what it creates. The error count is checked after each test, which catches validation
// errors that no assertion in the test body would see.
class Context : public testing::Test {
protected:
    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        // Both sizes are non-positive on purpose: HeadlessDefaults checks that 0 and -5 each come
        // out as 1.
        gpu_resize(0, -5);
    }
    static void TearDownTestSuite() { gpu_destroy(); }
    void TearDown() override { EXPECT_EQ(gpu_error_count(), 0); }
};

TEST_F(Context, HeadlessDefaults) {
    EXPECT_EQ(gpu.surface, nullptr);
    EXPECT_EQ(gpu.format, WGPUTextureFormat_BGRA8Unorm);
    EXPECT_FALSE(gpu.readable);
    // Non-positive sizes clamp to one pixel.
    EXPECT_EQ(gpu.width, 1);
    EXPECT_EQ(gpu.height, 1);
    EXPECT_NE(gpu.triangle, nullptr);
    EXPECT_NE(gpu.quad, nullptr);
    EXPECT_FALSE(gpu_acquire());
}

// Widths whose rows are far shorter than, or not a multiple of, the 256-byte
// copy pitch must come back tightly packed with every pixel in place.
TEST_F(Context, ReadTextureRemovesRowPitch) {
    // Width 1 gives rows of 4 bytes, and width 67 gives 268, which needs a pitch of 512.
    for (int width : {1, 67}) {
        const int height = 5;
        WGPUTextureDescriptor descriptor = {};
        descriptor.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {(uint32_t)width, (uint32_t)height, 1};
        descriptor.format = WGPUTextureFormat_RGBA8Unorm;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        WGPUTexture texture = wgpuDeviceCreateTexture(gpu.device, &descriptor);

        std::vector<uint8_t> pixels((size_t)width * height * 4);
        // Pixel n, channel c holds 29n + 7c modulo 256, so the 67 pixels of a row all differ and
        // leftover padding or a shifted row shows up.
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)(i * 7 + i / 4);
        WGPUTexelCopyTextureInfo destination = {};
        destination.texture = texture;
        destination.aspect = WGPUTextureAspect_All;
        // Queue writes take tightly packed rows; the 256-byte pitch applies to copies between
        // buffers and textures.
        WGPUTexelCopyBufferLayout layout = {0, (uint32_t)width * 4, (uint32_t)height};
        WGPUExtent3D extent = {(uint32_t)width, (uint32_t)height, 1};
        wgpuQueueWriteTexture(gpu.queue, &destination, pixels.data(), pixels.size(), &layout, &extent);

        uint8_t* read = gpu_read_texture(texture, width, height);
        ASSERT_NE(read, nullptr) << "width " << width;
        EXPECT_EQ(std::vector<uint8_t>(read, read + pixels.size()), pixels) << "width " << width;
        free(read);
        wgpuTextureRelease(texture);
    }
}

TEST_F(Context, BufferSizeRoundsUpToFourBytes) {
    WGPUBuffer buffer = gpu_buffer(5, WGPUBufferUsage_CopyDst, "odd");
    EXPECT_EQ(wgpuBufferGetSize(buffer), 8u);
    wgpuBufferRelease(buffer);
}

}  // namespace
