// The post chain on the GPU (lavapipe here) with synthetic scene targets:
// exposure adaptation, bloom, the looks of the final pass and resizing, with
// the exposure and bloom targets read back.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "gpu/gpu.h"
#include "gpu/pipeline.h"
#include "gpu/shader.h"
#include "interface/overlay.h"
#include "scene/composite.h"
#include "scene/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

float half_to_float(uint16_t h) {
    int sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v = exponent == 0    ? std::ldexp((float)mantissa, -24)
              : exponent == 31 ? (mantissa ? NAN : INFINITY)
                               : std::ldexp((float)(mantissa | 1024), exponent - 25);
    return sign ? -v : v;
}

// An RGBA16Float target as floats, four per texel, rows top to bottom.
std::vector<float> read_target(const Target& target) {
    uint32_t pitch = ((uint32_t)target.width * 8 + 255) & ~255u;
    size_t size = (size_t)pitch * (size_t)target.height;
    WGPUBuffer buffer = gpu_buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, "read");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPUTexelCopyTextureInfo source{};
    source.texture = target.texture;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination{};
    destination.buffer = buffer;
    destination.layout.bytesPerRow = pitch;
    destination.layout.rowsPerImage = (uint32_t)target.height;
    WGPUExtent3D extent = {(uint32_t)target.width, (uint32_t)target.height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
    gpu_submit(encoder);
    int status = 0;
    WGPUBufferMapCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_AllowSpontaneous;
    callback.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* out, void*) {
        *(int*)out = result == WGPUMapAsyncStatus_Success ? 1 : -1;
    };
    callback.userdata1 = &status;
    wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback);
    while (status == 0) wgpuDevicePoll(gpu.device, true, nullptr);
    std::vector<float> out;
    if (status > 0) {
        const uint8_t* mapped = (const uint8_t*)wgpuBufferGetConstMappedRange(buffer, 0, size);
        for (int y = 0; y < target.height; y++)
            for (int i = 0; i < target.width * 4; i++) {
                uint16_t h;
                memcpy(&h, mapped + (size_t)pitch * y + (size_t)i * 2, 2);
                out.push_back(half_to_float(h));
            }
        wgpuBufferUnmap(buffer);
    }
    wgpuBufferRelease(buffer);
    return out;
}

// Paints a scene target: the colour everywhere, or only on one pixel, or a
// horizontal ramp of it.
const char* PAINT = R"(
struct Uniforms {
    uColor: vec4f,
    uMode: vec4f,
}
@group(0) @binding(0) var<uniform> uniforms: Uniforms;
struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
}
@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = vec4f(position, 1.0);
    out.uv = uv;
    return out;
}
@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let m = uniforms.uMode;
    if (m.z == 1.0) {
        let hit = all(floor(in.position.xy) == m.xy);
        return select(vec4f(0.0, 0.0, 0.0, 1.0), uniforms.uColor, hit);
    }
    if (m.z == 2.0) {
        return vec4f(uniforms.uColor.rgb * in.uv.x, 1.0);
    }
    return uniforms.uColor;
}
)";

enum Paint { EVERYWHERE = 0, ONE_PIXEL = 1, RAMP = 2 };

class CompositeOnGpu : public testing::Test {
protected:
    static Composite* composite;
    static Shader* paint_shader;
    static WGPURenderPipeline paint_pipeline;
    static UniformBlock paint_uniforms;
    static WGPUBindGroup paint_group;
    Target scene{};
    WGPUTexture output = nullptr;
    WGPUTextureView output_view = nullptr;
    int output_size[2] = {0, 0};

    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        gpu_resize(48, 27);
        composite = new Composite;
        composite_init(composite);
        paint_shader = shader_create_from_source("paint", PAINT);
        paint_pipeline = pipeline_render(paint_shader, LAYOUT_TRIANGLE, WGPUTextureFormat_RGBA16Float, BLEND_NONE);
        uniforms_init(&paint_uniforms, paint_shader, "paint");
        BindEntry entry = {"uniforms", paint_uniforms.buffer, nullptr, nullptr};
        WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(paint_pipeline, 0);
        paint_group = bind_group(paint_shader, layout, &entry, 1, "paint");
        wgpuBindGroupLayoutRelease(layout);
    }
    static void TearDownTestSuite() {
        wgpuBindGroupRelease(paint_group);
        uniforms_destroy(&paint_uniforms);
        wgpuRenderPipelineRelease(paint_pipeline);
        shader_destroy(paint_shader);
        composite_destroy(composite);
        delete composite;
        gpu_destroy();
    }
    void SetUp() override { settings_reset(); }
    void TearDown() override {
        gpu_wait();
        release_output();
        target_destroy(&scene);
        EXPECT_EQ(gpu_error_count(), 0);
    }
    void release_output() {
        if (output_view) wgpuTextureViewRelease(output_view);
        if (output) wgpuTextureRelease(output);
        output_view = nullptr;
        output = nullptr;
    }

    void make_scene(int width, int height) {
        target_destroy(&scene);
        target_create(&scene, width, height, WGPUTextureFormat_RGBA16Float, "scene");
        composite_resize(composite, width, height);
    }
    void make_output(int width, int height) {
        release_output();
        output = gpu_output_texture(width, height, "output");
        output_view = wgpuTextureCreateView(output, nullptr);
        output_size[0] = width;
        output_size[1] = height;
    }
    void paint(double value, Paint mode = EVERYWHERE, int x = 0, int y = 0) {
        uniforms_v4(&paint_uniforms, "uColor", value, value, value, 1);
        uniforms_v4(&paint_uniforms, "uMode", x, y, mode, 0);
        uniforms_upload(&paint_uniforms);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        WGPURenderPassEncoder pass = pass_begin(encoder, scene.view, true);
        pass_fullscreen(pass, paint_pipeline, paint_group);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        gpu_submit(encoder);
    }
    CompositeInput input(bool offline) {
        CompositeInput in{};
        in.offline = offline;
        in.delta = 1.0 / 60;
        in.beats = 1;
        in.motion = 1;
        in.scene = &scene;
        return in;
    }
    void render(const CompositeInput& in) {
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        composite_render(composite, encoder, output_view, output_size[0], output_size[1], &in);
        gpu_submit(encoder);
    }
    // The exposure target the last frame wrote: adapted mean in r.
    float exposure() { return read_target(composite->exposure_targets[composite->frame % 2])[0]; }
    std::vector<uint8_t> picture() {
        uint8_t* pixels = gpu_read_texture(output, output_size[0], output_size[1]);
        std::vector<uint8_t> out(pixels, pixels + (size_t)output_size[0] * output_size[1] * 4);
        free(pixels);
        return out;
    }
};
Composite* CompositeOnGpu::composite;
Shader* CompositeOnGpu::paint_shader;
WGPURenderPipeline CompositeOnGpu::paint_pipeline;
UniformBlock CompositeOnGpu::paint_uniforms;
WGPUBindGroup CompositeOnGpu::paint_group;

TEST_F(CompositeOnGpu, ExposureMovesTowardsEachFrame) {
    make_scene(40, 30);
    make_output(40, 30);
    // Offline it follows the frame at once.
    paint(0.05);
    render(input(true));
    EXPECT_NEAR(exposure(), 0.05, 0.002);

    // Interactively it settles: one frame moves part of the way.
    paint(0.8);
    render(input(false));
    float up = exposure();
    EXPECT_GT(up, 0.055);
    EXPECT_LT(up, 0.3);
    for (int i = 0; i < 10; i++) render(input(false));
    float higher = exposure();
    EXPECT_GT(higher, up);
    EXPECT_LT(higher, 0.8);

    paint(0.01);
    render(input(false));
    float down = exposure();
    EXPECT_LT(down, higher);
    EXPECT_GT(down, 0.01);
}

// Black and blinding (beyond half-float range) for many frames: the exposure
// and the picture stay finite and sensible.
TEST_F(CompositeOnGpu, ExposureStaysFinite) {
    make_scene(40, 30);
    make_output(40, 30);
    struct Case {
        double value;
        float low, high;
    } cases[] = {{0, 0, 0.005f}, {1e6, 100, 1000}, {0, 0, 10}};  // from 1000, 2.5 s of a 0.5 s time constant
    for (const Case& c : cases) {
        paint(c.value);
        for (int i = 0; i < 150; i++) render(input(false));
        float value = exposure();
        EXPECT_TRUE(std::isfinite(value)) << c.value;
        EXPECT_GE(value, c.low) << c.value;
        EXPECT_LE(value, c.high) << c.value;
        std::vector<uint8_t> pixels = picture();
        int centre = (15 * 40 + 20) * 4;
        if (c.value > 0) {
            EXPECT_GT(pixels[centre + 1], 200) << "blinding light is not white";
        } else {
            EXPECT_LT(pixels[centre + 1], 20) << "black is not dark";
        }
    }
}

TEST_F(CompositeOnGpu, BloomSpreadsLightAndLeavesBlackBlack) {
    make_scene(64, 64);
    make_output(32, 32);
    ASSERT_EQ(composite->levels, 3);
    paint(0, EVERYWHERE);
    render(input(true));
    std::vector<float> bloom = read_target(composite->bloom_targets[0]);
    float largest = 0;
    for (size_t i = 0; i < bloom.size(); i++)
        if (i % 4 != 3) largest = std::max(largest, std::fabs(bloom[i]));
    EXPECT_EQ(largest, 0) << "a black scene blooms";

    paint(200, ONE_PIXEL, 32, 32);
    render(input(true));
    bloom = read_target(composite->bloom_targets[0]);
    int w = composite->bloom_targets[0].width;
    auto at = [&](int x, int y) { return bloom[((size_t)y * w + x) * 4]; };
    EXPECT_GT(at(16, 16), 1);
    for (auto [x, y] : {std::pair{19, 16}, {13, 16}, {16, 19}, {16, 13}, {19, 19}})
        EXPECT_GT(at(x, y), 0.01) << "no light " << x << "," << y;
    EXPECT_LT(at(0, 0), at(16, 16) * 1e-4);
    EXPECT_LT(at(31, 31), at(16, 16) * 1e-4);
    EXPECT_GT(at(16, 16), at(19, 16));
}

// Each look changes the picture; two looks on one frame differ from each other.
TEST_F(CompositeOnGpu, EachLookDiffersFromThePlainPicture) {
    make_scene(96, 54);
    make_output(96, 54);
    paint(0.6, RAMP);
    CompositeInput plain = input(true);
    render(plain);
    std::vector<uint8_t> base = picture();
    struct Case {
        const char* name;
        double ascii, ink, invert;
    } cases[] = {{"ascii", 1, 0, 0}, {"ink", 0, 1, 0}, {"invert", 0, 0, 1}, {"inverted ink", 0, 1, 1}};
    std::vector<std::vector<uint8_t>> looks;
    for (const Case& c : cases) {
        CompositeInput in = plain;
        in.ascii = c.ascii;
        in.ink = c.ink;
        in.invert = c.invert;
        render(in);
        looks.push_back(picture());
        double difference = 0;
        for (size_t i = 0; i < base.size(); i++) difference += std::abs(base[i] - looks.back()[i]);
        EXPECT_GT(difference / base.size(), 20) << c.name;
    }
    EXPECT_NE(looks[1], looks[3]);
}

// The inverted picture keeps the plain one's range of tones, dim light
// included (a negative of linear light would leave the dim half nearly
// white), and prints in the inks it is given: a violet ink with `own` 1 turns
// the brightest light violet, whatever the light's own colour.
TEST_F(CompositeOnGpu, TheInvertedPictureKeepsItsTonesAndPrintsInTheInks) {
    settings_for_tests().vignette = 0;  // the ramp runs to the edges
    settings_for_tests().grain = 0;
    make_scene(96, 54);
    make_output(96, 54);
    paint(0.6, RAMP);
    auto grey = [](const std::vector<uint8_t>& p, int x) {
        size_t i = (size_t)(27 * 96 + x) * 4;
        return 0.2126 * p[i] + 0.7152 * p[i + 1] + 0.0722 * p[i + 2];
    };
    CompositeInput plain = input(true);
    render(plain);
    std::vector<uint8_t> base = picture();
    double range = grey(base, 90) - grey(base, 4);
    struct Case {
        const char* name;
        float inks[8];
    } cases[] = {{"default inks", {}}, {"violet inks", {0.03f, 0.01f, 0.08f, 1, 0.2f, 0.05f, 0.3f, 0.8f}}};
    for (const Case& c : cases) {
        CompositeInput in = plain;
        in.invert = 1;
        std::memcpy(in.inks, c.inks, sizeof in.inks);
        render(in);
        std::vector<uint8_t> inverted = picture();
        EXPECT_GT(grey(inverted, 4), grey(inverted, 90)) << c.name << ": light is not dark";
        EXPECT_GT((grey(inverted, 4) - grey(inverted, 90)) / range, 0.7) << c.name;
        // The dim quarter keeps half its step from black as a step from the
        // paper.
        double dim = grey(base, 24) - grey(base, 4);
        EXPECT_GT(grey(inverted, 4) - grey(inverted, 24), 0.5 * dim) << c.name << ": dim light washes out";
    }
    size_t dense = (size_t)(27 * 96 + 90) * 4;
    std::vector<uint8_t> violet = picture();
    EXPECT_GT(violet[dense + 2], violet[dense + 1] + 20) << "the grey light is not printed in the violet ink";
}

// Frames without the grid, ink or boxes take a plain final pass; it must give
// what the full pass gives when it has nothing to draw (here a box that
// covers the frame at zero opacity), plain and inverted.
TEST_F(CompositeOnGpu, ThePlainPassMatchesTheFullOne) {
    make_scene(96, 54);
    make_output(96, 54);
    paint(0.6, RAMP);
    ValueList extras;
    values_clear(&extras);
    const float rectangles[24] = {0, 0, 1, 1};
    const float fills[24] = {0, 0, 0, 0};
    values_f(&extras, "uBoxCount", 1);
    values_set(&extras, "uBoxFills", fills, 24);
    values_set(&extras, "uBoxes", rectangles, 24);
    for (double invert : {0.0, 1.0}) {
        CompositeInput plain = input(true);
        plain.invert = invert;
        plain.time = 3.25;  // the grain moves with the time: both frames share it
        render(plain);
        std::vector<uint8_t> quick = picture();
        CompositeInput full = plain;
        full.extras = &extras;
        render(full);
        std::vector<uint8_t> whole = picture();
        int most = 0;
        for (size_t i = 0; i < quick.size(); i++) most = std::max(most, std::abs(quick[i] - whole[i]));
        EXPECT_LE(most, 1) << "invert " << invert;
    }
}

// A scene target destroyed and made again at the same size (a capture run
// recreates its scene) is bound afresh, even if its view reuses the old
// view's address.
TEST_F(CompositeOnGpu, ARecreatedSceneIsBoundAfresh) {
    make_scene(40, 30);
    make_output(40, 30);
    for (int i = 0; i < 6; i++) {
        double value = 0.02 * (i + 1);
        target_destroy(&scene);
        target_create(&scene, 40, 30, WGPUTextureFormat_RGBA16Float, "scene");
        paint(value);
        render(input(true));
        EXPECT_NEAR(exposure(), value, 0.002) << i;
    }
}

// A 1 x 1 scene and output, then a new aspect ratio and back: one bloom level
// that is never empty, no validation error (checked in TearDown).
TEST_F(CompositeOnGpu, TinyAndReshapedTargets) {
    struct Case {
        int scene[2], output[2];
        int levels;
    } cases[] = {{{1, 1}, {1, 1}, 1}, {{40, 30}, {80, 60}, 1}, {{300, 20}, {300, 20}, 1}, {{256, 256}, {64, 64}, 5}};
    for (const Case& c : cases) {
        make_scene(c.scene[0], c.scene[1]);
        make_output(c.output[0], c.output[1]);
        EXPECT_EQ(composite->levels, c.levels);
        for (int k = 0; k < composite->levels; k++) {
            EXPECT_GE(composite->bloom_targets[k].width, 1);
            EXPECT_GE(composite->bloom_targets[k].height, 1);
        }
        paint(0.5);
        CompositeInput in = input(false);
        in.ascii = 1;
        render(in);
        EXPECT_EQ(composite->paper.width, c.output[0]);
    }
    // Only the scene size changes: the paper is kept.
    WGPUTexture paper = composite->paper.texture;
    make_scene(128, 128);
    render(input(false));
    EXPECT_EQ(composite->paper.texture, paper);
    gpu_wait();
}

}  // namespace

namespace {

// The boxes' fills reach the final pass as extras: each is painted inside
// its rectangle (x right, y down from the top-left) and nowhere else, and a
// box that is switched off (count 0) paints nothing.
TEST_F(CompositeOnGpu, BoxFillsPaintOnlyTheirRectangles) {
    const int W = 96, H = 54;
    make_scene(W, H);
    make_output(W, H);
    paint(0.6, RAMP);
    CompositeInput plain = input(true);
    for (int i = 0; i < 30; i++) render(plain);  // the exposure settles
    std::vector<uint8_t> base = picture();

    ValueList extras;
    values_clear(&extras);
    // Top-left quarter inverted; a strip at the bottom right in the dot screen.
    const float rectangles[24] = {0, 0, 0.5f, 0.5f, 0.75f, 0.75f, 0.25f, 0.25f};
    const float fills[24] = {2, 1, 0, 0, 4, 1, 0, 0};
    values_f(&extras, "uBoxCount", 2);
    values_set(&extras, "uBoxFills", fills, 24);
    values_set(&extras, "uBoxes", rectangles, 24);
    CompositeInput boxed = plain;
    boxed.extras = &extras;
    render(boxed);
    std::vector<uint8_t> painted = picture();

    auto difference = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                for (int c = 0; c < 3; c++) {
                    size_t i = ((size_t)y * W + x) * 4 + c;
                    sum += std::abs(painted[i] - base[i]);
                }
        return sum / ((x1 - x0) * (y1 - y0) * 3);
    };
    EXPECT_GT(difference(2, 2, W / 2 - 2, H / 2 - 2), 40) << "the inverted box";
    EXPECT_GT(difference(3 * W / 4 + 2, 3 * H / 4 + 2, W - 2, H - 2), 10) << "the dotted box";
    EXPECT_LT(difference(W / 2 + 2, 2, W - 2, H / 2 - 2), 2) << "top right, outside both";
    EXPECT_LT(difference(2, H / 2 + 2, W / 2 - 2, H - 2), 2) << "bottom left, outside both";

    values_f(&extras, "uBoxCount", 0);
    render(boxed);
    painted = picture();
    EXPECT_LT(difference(0, 0, W, H), 2) << "no boxes";
}

// Unless the grid and ink are both on, the frame takes the pass for its one
// look (or the plain pass) and the full pass runs only over the boxes: the
// frame must be the one the full pass gives everywhere (forced here by a
// sixth box over the whole frame at zero opacity), for each look and every
// fill, with boxes off the pixel grid, one partly off the frame and one
// whose left and right edges are not numbers.
TEST_F(CompositeOnGpu, BoxesClippedToTheirRectanglesMatchTheFullPass) {
    const int W = 96, H = 54;
    make_scene(W, H);
    make_output(W, H);
    paint(0.6, RAMP);
    ValueList extras;
    values_clear(&extras);
    const float nan = std::nanf("");
    // The fifth: no left or right edge, so a band across the whole frame.
    const float rectangles[24] = {0.1f, 0.05f, 0.3f, 0.4f, 0.55f, 0.5f, 0.33f, 0.31f, 0.8f, -0.1f, 0.4f, 0.27f,
                                  0.3f, 0.6f,  0.2f, 0.3f, nan,   0.2f, 0.3f,  0.3f,  0,    0,     1,    1};
    struct Look {
        double ascii, ink, invert;
    } looks[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0.4, 0, 1}, {0, 1, 0}, {0, 0.6, 1}, {1, 1, 0}, {0.5, 0.7, 1}};
    for (const Look& look : looks) {
        for (int fill = 1; fill <= 4; fill++) {
            CompositeInput boxed = input(true);
            boxed.time = 7.5;
            boxed.extras = &extras;
            boxed.ascii = look.ascii;
            boxed.ink = look.ink;
            boxed.invert = look.invert;
            const float fills[24] = {(float)fill, 1, 0,           0,    (float)(fill % 4 + 1),
                                     0.7f,        1, 0,           3,    1,
                                     0,           0, (float)fill, 0.5f, 0,
                                     0,           2, 0.5f,        0,    0,
                                     0,           0, 0,           0};
            values_set(&extras, "uBoxFills", fills, 24);
            values_set(&extras, "uBoxes", rectangles, 24);
            values_f(&extras, "uBoxCount", 5);
            render(boxed);
            std::vector<uint8_t> clipped = picture();
            values_f(&extras, "uBoxCount", 6);
            render(boxed);
            std::vector<uint8_t> whole = picture();
            int most = 0;
            for (size_t i = 0; i < clipped.size(); i++) most = std::max(most, std::abs(clipped[i] - whole[i]));
            EXPECT_LE(most, 1) << "fill " << fill << ", grid " << look.ascii << ", ink " << look.ink << ", invert "
                               << look.invert;
        }
    }
}

}  // namespace

// A CPU device's window brings the reduced frame up to the output inside the
// interface's pass instead of a pass of its own: the same picture, with the
// interface over it or without one.
TEST_F(CompositeOnGpu, TheUpscaleInTheInterfacesPassMatchesItsOwnPass) {
    make_scene(24, 14);
    make_output(96, 54);
    paint(0.8, RAMP);
    Overlay* overlay = new Overlay;
    overlay_init(overlay, gpu.format);
    auto under = [](void* c, WGPURenderPassEncoder pass) { composite_upscale((Composite*)c, pass); };
    for (bool shapes : {false, true}) {
        SCOPED_TRACE(shapes ? "with the interface" : "alone");
        auto frame = [&](bool folded) {
            CompositeInput in = input(true);
            in.time = 2.5;
            in.reduced[0] = 24;
            in.reduced[1] = 14;
            in.defer_upscale = folded;
            // Black first, so a frame that draws nothing shows.
            WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
            WGPURenderPassEncoder clear = pass_begin(encoder, output_view, true);
            wgpuRenderPassEncoderEnd(clear);
            wgpuRenderPassEncoderRelease(clear);
            composite_render(composite, encoder, output_view, output_size[0], output_size[1], &in);
            gpu_submit(encoder);
            encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
            overlay_begin(overlay, 96, 54, 1);
            if (shapes) {
                overlay_fill_rect(overlay, 4, 4, 30, 10, {0.9f, 0.2f, 0.1f, 0.6f});
                overlay_text_halo(overlay, 0, 10, 40, "Ab", {1, 1, 1, 0.9f}, {0, 0, 0, 0.7f});
                overlay_ring(overlay, 70, 27, 5, 12, {0.2f, 0.8f, 1, 0.5f});
            }
            if (folded)
                overlay_end_over(overlay, encoder, output_view, under, composite);
            else
                overlay_end(overlay, encoder, output_view);
            gpu_submit(encoder);
            return picture();
        };
        std::vector<uint8_t> own = frame(false), folded = frame(true);
        ASSERT_EQ(own.size(), folded.size());
        int most = 0;
        for (size_t i = 0; i < own.size(); i++) most = std::max(most, std::abs(own[i] - folded[i]));
        EXPECT_LE(most, 1);
        // The picture is really there: the ramp rises across the frame.
        EXPECT_GT(folded[(27 * 96 + 90) * 4 + 1], folded[(27 * 96 + 20) * 4 + 1] + 20);
    }
    overlay_destroy(overlay);
    delete overlay;
}
