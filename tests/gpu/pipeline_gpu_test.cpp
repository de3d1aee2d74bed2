// Shaders, pipelines, bind groups, targets and passes on the real device
// (lavapipe here): one compute dispatch and full-screen passes into targets,
// read back and checked pixel by pixel.
#include "gpu/gpu.h"
#include "gpu/pipeline.h"
#include "gpu/shader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The initialiser runs before main, so the variables are set before the suite creates its device.
// Only its side effects matter. A death test that starts the binary again repeats it in the child
// process.
const bool environment_ready = [] {
    setenv("ORL_SHADERS", ORL_TEST_DATA "/shaders", 1);
    setenv("ORL_NO_DIALOG", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

constexpr int VALUE_COUNT = 64;

// Tests share one device and build their own shaders, pipelines and buffers on it. The helpers
// form a chain: compute_values fills a storage buffer, which a test either copies back with
// read_floats or binds as input to a render pass.
class Pipelines : public testing::Test {
protected:
    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        gpu_resize(4, 1);
    }
    static void TearDownTestSuite() { gpu_destroy(); }
    void TearDown() override {
        // Waiting first lets errors from work already submitted arrive before they are counted.
        gpu_wait();
        EXPECT_EQ(gpu_error_count(), 0);
    }

    // Takes over the encoder: it is finished, submitted and released here, so the caller must have
    // ended its passes and must not use the encoder again.
    static void submit(WGPUCommandEncoder encoder) {
        WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
        wgpuQueueSubmit(gpu.queue, 1, &commands);
        wgpuCommandBufferRelease(commands);
        wgpuCommandEncoderRelease(encoder);
    }

    // A storage buffer cannot be mapped for reading, so the data goes through a staging buffer;
    // the source therefore needs CopySrc usage. If mapping fails the result is empty, which is why
    // callers check the size before indexing.
    static std::vector<float> read_floats(WGPUBuffer source, size_t count) {
        size_t size = count * sizeof(float);
        WGPUBuffer staging = gpu_buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, "staging");
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        wgpuCommandEncoderCopyBufferToBuffer(encoder, source, 0, staging, 0, size);
        submit(encoder);
        // 0 means pending, 1 mapped and -1 failed. The callback writes to this local variable, so
        // the function must keep polling until it has run.
        int status = 0;
        WGPUBufferMapCallbackInfo callback{};
        callback.mode = WGPUCallbackMode_AllowSpontaneous;
        callback.callback = [](WGPUMapAsyncStatus result, WGPUStringView, void* out, void*) {
            *(int*)out = result == WGPUMapAsyncStatus_Success ? 1 : -1;
        };
        callback.userdata1 = &status;
        wgpuBufferMapAsync(staging, WGPUMapMode_Read, 0, size, callback);
        while (status == 0) wgpuDevicePoll(gpu.device, true, nullptr);
        std::vector<float> values;
        if (status == 1) {
            const float* mapped = (const float*)wgpuBufferGetConstMappedRange(staging, 0, size);
            // The values are copied out before unmapping, because the mapped pointer is invalid
            // afterwards.
            values.assign(mapped, mapped + count);
            wgpuBufferUnmap(staging);
        }
        wgpuBufferRelease(staging);
        return values;
    }

    // Runs values.wgsl: values[i] = i * scale + bias.
    static WGPUBuffer compute_values(double scale, double bias) {
        Shader* shader = shader_create("values.wgsl");
        WGPUComputePipeline pipeline = pipeline_compute(shader, "simulate");
        UniformBlock block;
        uniforms_init(&block, shader, "values-uniforms");
        uniforms_f(&block, "uScale", scale);
        uniforms_f(&block, "uBias", bias);
        // The upload follows both setters and precedes the submit, so the dispatch reads the new
        // scale and bias.
        uniforms_upload(&block);
        WGPUBuffer values =
            gpu_buffer(VALUE_COUNT * sizeof(float), WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, "values");
        // The getter returns a reference of its own, which is released once the bind group has
        // been made.
        WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
        // An entry is a shader variable name followed by a buffer, a sampler and a texture view,
        // with one of the three set here.
        const BindEntry entries[] = {{"values", values, nullptr, nullptr},
                                     {"uniforms", block.buffer, nullptr, nullptr}};
        WGPUBindGroup group = bind_group(shader, layout, entries, 2, "values");
        wgpuBindGroupLayoutRelease(layout);

        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
        wgpuComputePassEncoderSetPipeline(pass, pipeline);
        wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
        wgpuComputePassEncoderEnd(pass);
        wgpuComputePassEncoderRelease(pass);
        submit(encoder);

        // Releasing these right after the submit is fine, since WebGPU keeps resources alive while
        // submitted work uses them. The values buffer is not released: it passes to the caller.
        wgpuBindGroupRelease(group);
        uniforms_destroy(&block);
        wgpuComputePipelineRelease(pipeline);
        shader_destroy(shader);
        return values;
    }
};

TEST_F(Pipelines, ComputeDispatchFillsAStorageBufferBoundByName) {
    WGPUBuffer values = compute_values(0.25, 0.5);
    std::vector<float> read = read_floats(values, VALUE_COUNT);
    ASSERT_EQ(read.size(), (size_t)VALUE_COUNT);
    for (int i = 0; i < VALUE_COUNT; i++) EXPECT_FLOAT_EQ(read[(size_t)i], i * 0.25f + 0.5f) << "value " << i;
    wgpuBufferRelease(values);
}

// Expects tightly packed RGBA bytes, at least four for each expected pixel; the length of the
// expected list decides how many are read.
void expect_pixels(const uint8_t* pixels, const std::vector<std::array<int, 4>>& expected, int tolerance,
                   const char* what) {
    for (size_t i = 0; i < expected.size(); i++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(pixels[i * 4 + (size_t)c], expected[i][(size_t)c], tolerance)
                << what << ": pixel " << i << ", channel " << c;
}

// Draws the computed values into a and b, then adds half of a onto b, and finally clears a third
// target without drawing. This covers clearing, loading existing contents, sampling a target and
// additive blending in a single submit.
TEST_F(Pipelines, FullScreenPassesDrawIntoTargets) {
    // values = 0, 0.25, 0.5, 0.75, ... shown as the red channel of 4 pixels.
    WGPUBuffer values = compute_values(0.25, 0);
    Shader* show = shader_create("post/show.wgsl");
    Shader* copy = shader_create("post/copy.wgsl");
    ASSERT_NE(show->module, nullptr);
    WGPURenderPipeline show_pipeline = pipeline_render(show, LAYOUT_TRIANGLE, WGPUTextureFormat_RGBA8Unorm, BLEND_NONE);
    WGPURenderPipeline copy_pipeline = pipeline_render(copy, LAYOUT_TRIANGLE, WGPUTextureFormat_RGBA8Unorm, BLEND_ADD);

    UniformBlock show_uniforms, copy_uniforms;
    uniforms_init(&show_uniforms, show, "show");
    // The expected pixels show how this comes out: red carries the value, while green stays at 0.5
    // and blue and alpha at 1.
    uniforms_v4(&show_uniforms, "uTint", 0, 0.5, 1, 1);
    uniforms_upload(&show_uniforms);
    uniforms_init(&copy_uniforms, copy, "copy");
    uniforms_f(&copy_uniforms, "uGain", 0.5);
    uniforms_upload(&copy_uniforms);

    Target a{}, b{}, black{};
    target_create(&a, 4, 1, WGPUTextureFormat_RGBA8Unorm, "a");
    target_create(&b, 4, 1, WGPUTextureFormat_RGBA8Unorm, "b");
    target_create(&black, 4, 1, WGPUTextureFormat_RGBA8Unorm, "black");
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 1);
    EXPECT_EQ(a.format, (uint32_t)WGPUTextureFormat_RGBA8Unorm);
    WGPUSampler sampler = sampler_create(WGPUAddressMode_ClampToEdge, WGPUAddressMode_ClampToEdge, "composite");

    WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(show_pipeline, 0);
    const BindEntry show_entries[] = {{"uniforms", show_uniforms.buffer, nullptr, nullptr},
                                      {"values", values, nullptr, nullptr}};
    WGPUBindGroup show_group = bind_group(show, layout, show_entries, 2, "show");
    wgpuBindGroupLayoutRelease(layout);
    layout = wgpuRenderPipelineGetBindGroupLayout(copy_pipeline, 0);
    // The copy pass samples a, so a must be drawn in an earlier pass and cannot be the attachment
    // of the same one.
    const BindEntry copy_entries[] = {{"tSource", nullptr, nullptr, a.view},
                                      {"sceneSampler", nullptr, sampler, nullptr},
                                      {"uniforms", copy_uniforms.buffer, nullptr, nullptr}};
    WGPUBindGroup copy_group = bind_group(copy, layout, copy_entries, 3, "copy");
    wgpuBindGroupLayoutRelease(layout);

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    // Array order is pass order. The third entry needs the first for its source and the second for
    // the contents it adds to, which is why it does not clear.
    const struct {
        Target* target;
        bool clear;
        WGPURenderPipeline pipeline;
        WGPUBindGroup group;
    } passes[] = {
        {&a, true, show_pipeline, show_group},
        {&b, true, show_pipeline, show_group},
        {&b, false, copy_pipeline, copy_group},  // adds half of a onto what b holds
        {&black, true, nullptr, nullptr},
    };
    for (const auto& p : passes) {
        WGPURenderPassEncoder pass = pass_begin(encoder, p.target->view, p.clear);
        // The last entry has no pipeline, so its pass does nothing beyond the clear.
        if (p.pipeline) pass_fullscreen(pass, p.pipeline, p.group);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
    }
    submit(encoder);

    uint8_t* pixels = gpu_read_texture(a.texture, 4, 1);
    ASSERT_NE(pixels, nullptr);
    // Red is the value times 255: 0.25 gives 63.75, stored as 64, and 0.75 gives 191.25, stored as
    // 191. The tolerance of 1 covers 0.5, which falls halfway between 127 and 128.
    expect_pixels(pixels, {{0, 128, 255, 255}, {64, 128, 255, 255}, {128, 128, 255, 255}, {191, 128, 255, 255}}, 1,
                  "show");
    free(pixels);
    pixels = gpu_read_texture(b.texture, 4, 1);
    ASSERT_NE(pixels, nullptr);
    // Each channel is the shown value plus half of it. Red 0.25 becomes 0.375, about 96, and green
    // 0.5 becomes 0.75, about 191. Red 0.75 would reach 1.125 and is clamped to 255. The tolerance
    // is 2 because a was already rounded to 8 bits before being added.
    expect_pixels(pixels, {{0, 191, 255, 255}, {96, 191, 255, 255}, {191, 191, 255, 255}, {255, 191, 255, 255}}, 2,
                  "show, then half of it added without clearing");
    free(pixels);
    pixels = gpu_read_texture(black.texture, 4, 1);
    ASSERT_NE(pixels, nullptr);
    // A clear gives opaque black, with alpha 255, and needs no tolerance.
    expect_pixels(pixels, {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}, 0, "cleared");
    free(pixels);

    wgpuBindGroupRelease(show_group);
    wgpuBindGroupRelease(copy_group);
    wgpuSamplerRelease(sampler);
    for (Target* t : {&a, &b, &black}) target_destroy(t);
    uniforms_destroy(&show_uniforms);
    uniforms_destroy(&copy_uniforms);
    wgpuRenderPipelineRelease(show_pipeline);
    wgpuRenderPipelineRelease(copy_pipeline);
    shader_destroy(show);
    shader_destroy(copy);
    wgpuBufferRelease(values);
}

// Every vertex layout with every blend mode gives a pipeline the device
// accepts: a wrong stride, attribute or blend factor is a validation error.
TEST_F(Pipelines, EveryLayoutAndBlendIsValid) {
    // Each vertex shader reads every attribute it declares for its layout, so a layout that lacks
    // one or gives it an incompatible type fails pipeline creation.
    const struct {
        VertexLayout layout;
        const char* source;
    } shaders[] = {
        {LAYOUT_TRIANGLE,
         "@vertex fn vs(@location(0) p: vec3f, @location(1) uv: vec2f) -> @builtin(position) vec4f "
         "{ return vec4f(p + vec3f(uv, 0.0), 1.0); }\n"},
        {LAYOUT_QUAD,
         "@vertex fn vs(@location(0) p: vec2f) -> @builtin(position) vec4f { return vec4f(p, 0.0, 1.0); }\n"},
        {LAYOUT_OVERLAY,
         "struct Out { @builtin(position) p: vec4f, @location(0) c: vec4f }\n"
         "@vertex fn vs(@location(0) p: vec2f, @location(1) uv: vec2f, @location(2) c: vec4f) -> Out "
         "{ return Out(vec4f(p, uv), c); }\n"},
    };
    for (const auto& s : shaders) {
        // The same fragment stage serves all three; it may leave the overlay's colour output
        // unread.
        std::string source = std::string(s.source) + "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }\n";
        Shader* shader = shader_create_from_source("layout", source.c_str());
        for (Blend blend : {BLEND_NONE, BLEND_ADD, BLEND_ALPHA, BLEND_PREMULTIPLIED}) {
            // Half-float targets can be blended, so all four modes are valid with this format.
            WGPURenderPipeline pipeline = pipeline_render(shader, s.layout, WGPUTextureFormat_RGBA16Float, blend);
            EXPECT_NE(pipeline, nullptr);
            wgpuRenderPipelineRelease(pipeline);
        }
        shader_destroy(shader);
    }
}

// Every shipped shader expands, lays out its Uniforms and compiles; a WGSL
// error arrives as a device error and fails the fixture's check.
TEST_F(Pipelines, EveryShaderAssetCompiles) {
    // These are the program's own shaders, not the test data directory that ORL_SHADERS points to.
    const std::filesystem::path root = ORL_SOURCE_DIR "/src/shaders";
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".wgsl") continue;
        // The name is relative to the root with forward slashes, such as post/copy.wgsl, the form
        // shader_create is given elsewhere.
        std::string name = entry.path().lexically_relative(root).generic_string();
        SCOPED_TRACE(name);
        TextBuffer text{};
        char error[SHADER_ERROR_CAPACITY];
        ASSERT_TRUE(shader_expand(&text, root.c_str(), name.c_str(), nullptr, nullptr, error)) << error;
        Shader probe{};
        // Reflecting into a separate probe puts the reason for a failed layout into the test
        // output. Empty text may have a null data pointer, hence the fallback to an empty string.
        EXPECT_TRUE(shader_reflect(&probe, text.data ? text.data : "", error)) << error;
        Shader* shader = shader_create_from_source(name.c_str(), text.data ? text.data : "");
        EXPECT_NE(shader->module, nullptr);
        shader_destroy(shader);
        text_free(&text);
        count++;
    }
    gpu_wait();
    // Without this, a directory holding no shaders would pass with nothing checked.
    EXPECT_GT(count, 0);
}

// Destroying works on a zeroed target and on one already destroyed, because the handles are reset
// to null and the width to 0.
TEST_F(Pipelines, TargetDestroyIsSafeToRepeat) {
    Target target{};
    target_destroy(&target);
    EXPECT_EQ(target.texture, nullptr);
    target_create(&target, 3, 2, WGPUTextureFormat_RGBA16Float, "scratch");
    EXPECT_NE(target.texture, nullptr);
    EXPECT_NE(target.view, nullptr);
    target_destroy(&target);
    target_destroy(&target);
    EXPECT_EQ(target.texture, nullptr);
    EXPECT_EQ(target.view, nullptr);
    EXPECT_EQ(target.width, 0);
}

TEST_F(Pipelines, UnknownBindingNameIsFatal) {
    // The threadsafe style runs the statement in a freshly started process instead of a plain
    // fork, which matters when a graphics driver may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Shader* values = shader_create("values.wgsl");
    Shader* plain = shader_create_from_source("plain", "@compute @workgroup_size(1) fn main() {}");
    // The first name exists in the shader, so the exit must come from the second. Layout and
    // resources can be null because the process is expected to stop at the name lookup.
    const BindEntry missing[] = {{"values", nullptr, nullptr, nullptr}, {"tMissing", nullptr, nullptr, nullptr}};
    EXPECT_EXIT(bind_group(values, nullptr, missing, 2, nullptr), testing::ExitedWithCode(1),
                "No binding named 'tMissing' in 'values.wgsl'\n");
    // This shader declares no bindings, so even the usual uniforms name is unknown. The message
    // names the shader by the label it was created with.
    const BindEntry uniforms[] = {{"uniforms", nullptr, nullptr, nullptr}};
    EXPECT_EXIT(bind_group(plain, nullptr, uniforms, 1, nullptr), testing::ExitedWithCode(1),
                "No binding named 'uniforms' in 'plain'\n");
    shader_destroy(values);
    shader_destroy(plain);
}

}  // namespace
