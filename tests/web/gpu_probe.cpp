// Browser probe for src/web/webgpu.js: drives the binding the way the piece
// does (instance, adapter, device, surface, compute, render, readback) and
// leaves its verdict in globalThis.probeResult for tests/web/gpu_probe.py:
// "probe ok", or the first failure. Built with em++ against the library.
#include <emscripten.h>
#include <webgpu/wgpu.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The one record shared by run and the callbacks. It starts zeroed, so a handle that is still null
// means its callback or create call has not delivered.
struct Probe {
    WGPUInstance instance;
    WGPUAdapter adapter;
    WGPUDevice device;
    WGPUQueue queue;
    WGPUSurface surface;
    WGPUTextureFormat surface_format;
    // Once set it stays set: it silences later failures, blocks the success report and makes run
    // stop at its early exits.
    bool failed;
    int pending;  // readbacks still to be checked
};

Probe probe = {};

// 64 pixels of 4 bytes fill exactly one 256-byte row, so the surface readback has no padding; the
// 16-pixel offscreen rows use 64 bytes and leave 192 unused.
constexpr uint32_t kSurfaceSize = 64;
constexpr uint32_t kOffscreenSize = 16;
constexpr uint32_t kRowBytes = 256;  // copies need rows aligned to 256 bytes
// Equals the compute shader's workgroup size, so a single workgroup writes each element once.
constexpr uint32_t kResults = 64;
// The uniform colour every draw outputs, and its 8-bit value.
constexpr float kColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
// Channel times 255, rounded: 63.75 gives 64, 127.5 gives 128 and 191.25 gives 191.
constexpr int kColorBytes[4] = {64, 128, 191, 255};

// UTF8ToString copies the text into a JavaScript string, so callers may pass a buffer on their own
// stack.
void report(const char* text) {
    EM_ASM({ globalThis.probeResult = UTF8ToString($0); }, text);
}

// Keeps the first failure only, because later ones are often just its consequences and would
// overwrite the useful message.
void fail(const char* what) {
    if (probe.failed) return;
    probe.failed = true;
    char text[256];
    snprintf(text, sizeof text, "probe failed: %s", what);
    report(text);
}

// Records a failure but does not stop the caller; code that cannot go on without the checked value
// has to test probe.failed itself.
void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// WGPU_STRLEN tells the reader to look for the terminating NUL. The view borrows the text, so it
// must outlive the call it is passed to.
WGPUStringView view_of(const char* text) { return WGPUStringView{text, WGPU_STRLEN}; }

// One readback finished. After the last, the page destroys the device: the
// lost callback then reports success.
void readback_done() {
    // The decrement comes first in the condition so that it happens even after a failure. With a
    // failure recorded the device is left alone, and the verdict already written stands.
    if (--probe.pending == 0 && !probe.failed) EM_ASM({ Module.preinitializedDevice.destroy(); });
}

// Called from inside wgpuInstanceRequestAdapter; run relies on probe.adapter being set when that
// call returns. The 7 proves that the second userdata pointer arrives as well as the first.
void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* user1,
                void* user2) {
    check(status == WGPURequestAdapterStatus_Success, "adapter status");
    check(message.length == 0, "adapter message not empty");
    check(user1 == &probe && user2 == (void*)7, "adapter userdata");
    probe.adapter = adapter;
}

// Stores the device for run, which reads it straight after the request. Status and userdata share
// one check, so its message covers either cause.
void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* user1, void*) {
    check(status == WGPURequestDeviceStatus_Success && user1 == &probe, "device status or userdata");
    probe.device = device;
}

// Turns any validation error raised outside an error scope into the verdict. This is how a bad
// descriptor shows up, since the create calls in run are mostly not checked one by one.
void on_error(const WGPUDevice* device, WGPUErrorType type, WGPUStringView message, void*, void*) {
    char text[200];
    // The device arrives as a pointer to the handle and may be null, which prints as 0. The
    // message is printed by its length because a string view need not end in NUL.
    snprintf(text, sizeof text, "uncaptured GPU error %d on device %u: %.*s", (int)type,
             device ? (unsigned)(uintptr_t)*device : 0u, (int)message.length, message.data ? message.data : "");
    fail(text);
}

// The end of the successful path: readback_done destroys the device after the third readback, and
// this callback then writes the verdict. A loss at any other time fails the pending or reason
// check first.
void on_lost(const WGPUDevice* device, WGPUDeviceLostReason reason, WGPUStringView, void* user1, void*) {
    check(device && *device == probe.device, "lost callback's device");
    check(reason == WGPUDeviceLostReason_Destroyed, "lost reason is not Destroyed");
    check(user1 == &probe, "lost userdata");
    check(probe.pending == 0, "device lost before the readbacks");
    if (!probe.failed) report("probe ok");
}

// The caller owns the returned reference. WebGPU zeroes new buffers, so bytes that no command
// wrote read as 0.
WGPUBuffer make_buffer(const char* label, WGPUBufferUsage usage, uint64_t size) {
    WGPUBufferDescriptor descriptor = {};
    descriptor.label = view_of(label);
    descriptor.usage = usage;
    descriptor.size = size;
    return wgpuDeviceCreateBuffer(probe.device, &descriptor);
}

// The WGSL source is a chained struct: its sType tells the binding what nextInChain points to.
// Both structs live on the stack and need to last only for the create call.
WGPUShaderModule make_shader(const char* code) {
    WGPUShaderSourceWGSL source = {};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    // An explicit length, not NUL-terminated reading: the view's length must be honoured.
    source.code = WGPUStringView{code, strlen(code)};
    WGPUShaderModuleDescriptor descriptor = {};
    descriptor.nextInChain = &source.chain;
    descriptor.label = view_of("probe shader");
    return wgpuDeviceCreateShaderModule(probe.device, &descriptor);
}

// With scale at 3, element 5 becomes 5 * 3 + 1 = 16; had the override been ignored it would be 6.
// Invocation 0 alone writes the draw arguments: 3 vertices, 1 instance, and both first indices 0.
const char* const kComputeCode = R"(
@group(0) @binding(0) var<storage, read_write> results: array<u32>;
@group(0) @binding(1) var<storage, read_write> draw_args: array<u32, 4>;
override scale: u32 = 1u;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3u) {
    results[id.x] = id.x * scale + 1u;
    if (id.x == 0u) { draw_args = array<u32, 4>(3u, 1u, 0u, 0u); }
}
)";

// Multiplying by the mask ties the colour check to the texture upload: an unfilled mask gives 0 in
// every channel. The explicit level 0 avoids any dependence on derivatives.
const char* const kRenderCode = R"(
struct Uniforms { color: vec4f }
@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var mask: texture_2d<f32>;
@group(0) @binding(2) var maskSampler: sampler;
@vertex fn vs(@location(0) position: vec2f) -> @builtin(position) vec4f { return vec4f(position, 0.0, 1.0); }
// The mask is all ones once QueueWriteTexture has filled it; zero before.
@fragment fn fs() -> @location(0) vec4f {
    return uniforms.color * textureSampleLevel(mask, maskSampler, vec2f(0.6, 0.4), 0.0).r;
}
)";

// Called once for each target format, because a pipeline is fixed to the format it draws into. The
// local structs are linked by pointer, so all of them must stay in scope until the create call at
// the end.
WGPURenderPipeline make_render_pipeline(WGPUShaderModule module, WGPUTextureFormat format) {
    WGPUVertexAttribute attribute = {};
    attribute.format = WGPUVertexFormat_Float32x2;
    attribute.offset = 0;
    attribute.shaderLocation = 0;
    WGPUVertexBufferLayout layout = {};
    layout.stepMode = WGPUVertexStepMode_Vertex;
    // Two 4-byte floats per vertex, matching the vec2f at shader location 0.
    layout.arrayStride = 8;
    layout.attributeCount = 1;
    layout.attributes = &attribute;
    // Opaque colour over anything: the blend state is read but changes nothing.
    WGPUBlendState blend = {};
    // The drawn alpha is 1, so this works out as source * 1 + destination * 0.
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
    WGPUColorTargetState target = {};
    target.format = format;
    target.blend = &blend;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = {};
    fragment.module = module;
    fragment.entryPoint = view_of("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor = {};
    descriptor.label = view_of("probe render");
    // Each automatic layout belongs to its own pipeline, so a bind group made for one pipeline
    // cannot be used with the other.
    descriptor.layout = nullptr;  // 'auto'
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = view_of("vs");
    descriptor.vertex.bufferCount = 1;
    descriptor.vertex.buffers = &layout;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.multisample.count = 1;
    // All sample bits on; a zeroed mask would discard every fragment.
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    return wgpuDeviceCreateRenderPipeline(probe.device, &descriptor);
}

// Both offscreen textures come from here with the same size and format, which the copy between
// them needs; only their usages differ.
WGPUTexture make_texture(WGPUTextureUsage usage) {
    WGPUTextureDescriptor descriptor = {};
    descriptor.label = view_of("probe offscreen");
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {kOffscreenSize, kOffscreenSize, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    return wgpuDeviceCreateTexture(probe.device, &descriptor);
}

// Records one pass that clears the target and draws the triangle. A null indirect buffer selects
// the direct draw, so two calls cover both ways of drawing.
void render_pass(WGPUCommandEncoder encoder, WGPUTextureView target, WGPURenderPipeline pipeline, WGPUBindGroup group,
                 WGPUBuffer vertices, WGPUBuffer indirect) {
    WGPURenderPassColorAttachment color = {};
    color.view = target;
    // Zero would name a slice of a 3D texture; a 2D view needs the undefined value.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = {1.0, 0.0, 0.0, 1.0};  // red shows a draw that did not happen
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
    if (indirect) {
        // Takes its four words from the buffer the compute pass filled. If that pass had not run
        // they would be zeros, nothing would be drawn and the red clear would remain.
        wgpuRenderPassEncoderDrawIndirect(pass, indirect, 0);
    } else {
        wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    }
    // The pass must be ended before the encoder can record anything else; releasing only drops the
    // handle.
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
}

// A mapped readback: what to check once MapAsync succeeds.
struct Readback {
    // Belongs to the readback once mapping is requested: on_mapped releases it after a successful
    // check.
    WGPUBuffer buffer;
    uint64_t size;
    void (*verify)(const uint8_t* bytes);
};

// Has static storage because the map callbacks hold pointers into it and may run after run has
// returned.
Readback readbacks[3];

// Checks one mapped buffer and then counts it as done. A failed mapping returns early without
// counting, so pending never reaches 0 and the recorded failure remains the verdict.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* user, void*) {
    Readback* readback = (Readback*)user;
    if (status != WGPUMapAsyncStatus_Success) {
        char text[160];
        snprintf(text, sizeof text, "map status %d: %.*s", (int)status, (int)message.length,
                 message.data ? message.data : "");
        fail(text);
        return;
    }
    // The pointer is valid only until the unmap below, so verify must finish with the bytes and
    // keep no pointer to them.
    const void* bytes = wgpuBufferGetConstMappedRange(readback->buffer, 0, (size_t)readback->size);
    check(bytes != nullptr, "mapped range is null");
    if (bytes) readback->verify((const uint8_t*)bytes);
    wgpuBufferUnmap(readback->buffer);
    wgpuBufferRelease(readback->buffer);
    readback_done();
}

// One step of slack either way lets implementations round differently: 0.5 may be stored as 127 or
// 128.
bool near(int value, int expected) { return value >= expected - 1 && value <= expected + 1; }

// Checks all 256 pixels, since the triangle should cover the whole target, and stops at the first
// wrong one.
void verify_offscreen(const uint8_t* bytes) {
    for (uint32_t y = 0; y < kOffscreenSize; y++) {
        for (uint32_t x = 0; x < kOffscreenSize; x++) {
            // Rows start 256 bytes apart although only 64 are used: pixel 2,1 lies at 256 + 8 =
            // 264.
            const uint8_t* p = bytes + y * kRowBytes + x * 4;
            bool ok =
                near(p[0], kColorBytes[0]) && near(p[1], kColorBytes[1]) && near(p[2], kColorBytes[2]) && p[3] == 255;
            if (!ok) {
                char text[120];
                snprintf(text, sizeof text, "offscreen pixel %u,%u is %d %d %d %d", x, y, p[0], p[1], p[2], p[3]);
                fail(text);
                return;
            }
        }
    }
}

// Steps by 7, which visits 0, 7, up to 63: a 10 by 10 grid that includes all four edges. Alpha is
// not compared.
void verify_surface(const uint8_t* bytes) {
    // A BGRA surface stores blue first.
    bool bgra = probe.surface_format == WGPUTextureFormat_BGRA8Unorm;
    for (uint32_t y = 0; y < kSurfaceSize; y += 7) {
        for (uint32_t x = 0; x < kSurfaceSize; x += 7) {
            const uint8_t* p = bytes + y * kRowBytes + x * 4;
            // Puts red and blue back in order before comparing; green is the second byte in both
            // formats.
            int r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
            if (!near(r, kColorBytes[0]) || !near(p[1], kColorBytes[1]) || !near(b, kColorBytes[2])) {
                char text[120];
                // These are the bytes as stored, so on a BGRA surface the first number is blue.
                snprintf(text, sizeof text, "surface pixel %u,%u is %d %d %d", x, y, p[0], p[1], p[2]);
                fail(text);
                return;
            }
        }
    }
}

// results[i] = i * 3 + 1 from the shader (scale overridden to 3), then the
// copy's bytes 16..47 cleared by ClearBuffer.
void verify_results(const uint8_t* bytes) {
    // Copying out of the mapping lets the words be read as uint32_t without a pointer cast.
    uint32_t values[kResults];
    memcpy(values, bytes, sizeof values);
    for (uint32_t i = 0; i < kResults; i++) {
        // Bytes 16 to 47 are words 4 to 11. So word 3 should be 10, words 4 to 11 should be 0, and
        // word 12 should be 37.
        uint32_t expected = (i >= 4 && i < 12) ? 0 : i * 3 + 1;
        if (values[i] != expected) {
            char text[100];
            snprintf(text, sizeof text, "result %u is %u, expected %u", i, values[i], expected);
            fail(text);
            return;
        }
    }
}

// Walks the binding in the order its objects depend on each other: surface, adapter, device,
// resources, one recorded frame, submission, then the readbacks. It ends with the readbacks
// requested but not necessarily finished; the verdict on success comes later from on_lost.
void run() {
    probe.instance = wgpuCreateInstance(nullptr);
    check(probe.instance != nullptr, "no instance");
    // Nothing is chained to the descriptor, so the choice of canvas is left to the binding.
    WGPUSurfaceDescriptor surface_descriptor = {};
    probe.surface = wgpuInstanceCreateSurface(probe.instance, &surface_descriptor);
    check(probe.surface != nullptr, "no surface");

    WGPURequestAdapterOptions options = {};
    // The adapter request names the surface, which is why the surface has to exist first.
    options.compatibleSurface = probe.surface;
    WGPURequestAdapterCallbackInfo adapter_callback = {};
    adapter_callback.mode = WGPUCallbackMode_AllowSpontaneous;
    adapter_callback.callback = on_adapter;
    adapter_callback.userdata1 = &probe;
    // An arbitrary marker, never dereferenced; on_adapter compares it.
    adapter_callback.userdata2 = (void*)7;
    WGPUFuture adapter_future = wgpuInstanceRequestAdapter(probe.instance, &options, adapter_callback);
    // The callback runs synchronously: no event processing in between.
    check(probe.adapter != nullptr, "adapter callback did not run synchronously");
    check(adapter_future.id != 0, "adapter future id is 0");
    // Everything below uses the adapter, so a missing one has to end the run here.
    if (probe.failed) return;

    WGPUAdapterInfo info = {};
    check(wgpuAdapterGetInfo(probe.adapter, &info) == WGPUStatus_Success, "adapter info status");
    check(info.backendType == WGPUBackendType_WebGPU, "adapter backend is not WebGPU");
    // Reads one character past the length, which is where the terminator of a NUL-terminated copy
    // sits.
    check(info.description.data != nullptr && info.description.data[info.description.length] == '\0',
          "adapter description is not a NUL-terminated copy");
    printf("adapter: %.*s / %.*s / %.*s, type %d\n", (int)info.vendor.length, info.vendor.data,
           (int)info.architecture.length, info.architecture.data, (int)info.description.length, info.description.data,
           (int)info.adapterType);
    // Frees the strings held by info, so it must come after the printf that reads them.
    wgpuAdapterInfoFreeMembers(info);

    WGPULimits limits = {};
    check(wgpuAdapterGetLimits(probe.adapter, &limits) == WGPUStatus_Success, "limits status");
    check(limits.maxTextureDimension2D >= 2048 && limits.maxBindGroups >= 4, "32-bit limits out of range");
    // At least 256 MiB, and below 2^53, the bound up to which a JavaScript number holds every
    // integer exactly. A limit mangled on its way to 64 bits would probably fall outside.
    check(limits.maxBufferSize >= 256ull << 20 && limits.maxBufferSize < (1ull << 53), "64-bit limit out of range");
    check(limits.minUniformBufferOffsetAlignment == 256 || limits.minUniformBufferOffsetAlignment == 64 ||
              limits.minUniformBufferOffsetAlignment == 32,
          "uniform offset alignment out of range");
    // wgpu-native's own features never exist in a browser.
    check(!wgpuAdapterHasFeature(probe.adapter, (WGPUFeatureName)WGPUNativeFeature_TimestampQueryInsidePasses),
          "native feature reported");

    // The lost and error callbacks are set here, before the device exists, so errors from the very
    // first create call are reported.
    WGPUDeviceDescriptor device_descriptor = {};
    device_descriptor.label = view_of("probe device");
    device_descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    device_descriptor.deviceLostCallbackInfo.callback = on_lost;
    device_descriptor.deviceLostCallbackInfo.userdata1 = &probe;
    device_descriptor.uncapturedErrorCallbackInfo.callback = on_error;
    WGPURequestDeviceCallbackInfo device_callback = {};
    device_callback.mode = WGPUCallbackMode_AllowSpontaneous;
    device_callback.callback = on_device;
    device_callback.userdata1 = &probe;
    WGPUFuture device_future = wgpuAdapterRequestDevice(probe.adapter, &device_descriptor, device_callback);
    check(probe.device != nullptr, "device callback did not run synchronously");
    // Futures are numbered upwards, so the later request must have the larger id.
    check(device_future.id > adapter_future.id, "future ids do not increase");
    if (probe.failed) return;
    probe.queue = wgpuDeviceGetQueue(probe.device);
    // No features are requested in the descriptor, so the timestamp steps below run only when the
    // device reports the feature.
    bool timestamps = wgpuDeviceHasFeature(probe.device, WGPUFeatureName_TimestampQuery);
    check(!timestamps || wgpuAdapterHasFeature(probe.adapter, WGPUFeatureName_TimestampQuery),
          "device has timestamps the adapter lacks");
    // WebGPU gives timestamps in nanoseconds, hence a period of exactly 1.
    check(wgpuQueueGetTimestampPeriod(probe.queue) == 1.0f, "timestamp period");

    WGPUSurfaceCapabilities capabilities = {};
    check(wgpuSurfaceGetCapabilities(probe.surface, probe.adapter, &capabilities) == WGPUStatus_Success,
          "capabilities status");
    check(capabilities.formatCount == 2 && capabilities.presentModeCount == 1 && capabilities.alphaModeCount == 1,
          "capability counts");
    check((capabilities.usages & WGPUTextureUsage_CopySrc) && (capabilities.usages & WGPUTextureUsage_RenderAttachment),
          "surface usages");
    // Copied out because the formats array is released a few lines down; the configuration, the
    // surface pipeline and verify_surface all need it.
    probe.surface_format = capabilities.formats[0];
    check(capabilities.presentModes[0] == WGPUPresentMode_Fifo, "present mode");
    check(capabilities.alphaModes[0] == WGPUCompositeAlphaMode_Opaque, "alpha mode");
    wgpuSurfaceCapabilitiesFreeMembers(capabilities);

    WGPUSurfaceConfiguration configuration = {};
    configuration.device = probe.device;
    configuration.format = probe.surface_format;
    // CopySrc is what allows the drawn surface to be copied into a buffer and checked.
    configuration.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    configuration.width = kSurfaceSize;
    configuration.height = kSurfaceSize;
    configuration.alphaMode = WGPUCompositeAlphaMode_Opaque;
    configuration.presentMode = WGPUPresentMode_Fifo;
    wgpuSurfaceConfigure(probe.surface, &configuration);

    // Compute: results and the indirect draw's arguments, dispatched indirectly.
    WGPUBuffer results = make_buffer("results", WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, kResults * 4);
    // Storage lets the compute shader write the arguments and Indirect lets the draw read them; 16
    // bytes hold its four words.
    WGPUBuffer draw_args =
        make_buffer("draw args", WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst, 16);
    WGPUBuffer dispatch_args = make_buffer("dispatch args", WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst, 12);
    check(wgpuBufferGetSize(results) == kResults * 4, "buffer size");
    // One workgroup, which with 64 invocations covers all the results.
    const uint32_t dispatch[3] = {1, 1, 1};
    wgpuQueueWriteBuffer(probe.queue, dispatch_args, 0, dispatch, sizeof dispatch);
    WGPUShaderModule compute_module = make_shader(kComputeCode);
    // The value is passed as a double and converted to the u32 type of the override.
    WGPUConstantEntry scale = {};
    scale.key = view_of("scale");
    scale.value = 3.0;
    WGPUComputePipelineDescriptor compute_descriptor = {};
    compute_descriptor.label = view_of("probe compute");
    compute_descriptor.compute.module = compute_module;
    compute_descriptor.compute.entryPoint = view_of("main");
    compute_descriptor.compute.constantCount = 1;
    compute_descriptor.compute.constants = &scale;
    WGPUComputePipeline compute_pipeline = wgpuDeviceCreateComputePipeline(probe.device, &compute_descriptor);
    WGPUBindGroupLayout compute_layout = wgpuComputePipelineGetBindGroupLayout(compute_pipeline, 0);
    WGPUBindGroupEntry compute_entries[2] = {};
    compute_entries[0].binding = 0;
    compute_entries[0].buffer = results;
    // One entry uses the whole-size marker and the other an explicit size, so both forms go
    // through the binding.
    compute_entries[0].size = WGPU_WHOLE_SIZE;
    compute_entries[1].binding = 1;
    compute_entries[1].buffer = draw_args;
    compute_entries[1].size = 16;
    WGPUBindGroupDescriptor compute_group_descriptor = {};
    compute_group_descriptor.layout = compute_layout;
    compute_group_descriptor.entryCount = 2;
    compute_group_descriptor.entries = compute_entries;
    WGPUBindGroup compute_group = wgpuDeviceCreateBindGroup(probe.device, &compute_group_descriptor);

    // Render: a triangle covering the target in the uniform colour.
    WGPUShaderModule render_module = make_shader(kRenderCode);
    WGPURenderPipeline offscreen_pipeline = make_render_pipeline(render_module, WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPipeline surface_pipeline = make_render_pipeline(render_module, probe.surface_format);
    // One oversized triangle: its slanted edge runs from 3,-1 to -1,3 and passes through 1,1, so
    // the whole clip square is covered.
    const float triangle[6] = {-1, -1, 3, -1, -1, 3};
    WGPUBuffer vertices = make_buffer("vertices", WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, sizeof triangle);
    wgpuQueueWriteBuffer(probe.queue, vertices, 0, triangle, sizeof triangle);
    // The colour sits at 256, after a zeroed block the binding's offset skips.
    WGPUBuffer uniforms = make_buffer("uniforms", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, 512);
    // If the binding's offset were lost, the shader would read these zeros and the pixel checks
    // would fail.
    const float zeros[4] = {};
    wgpuQueueWriteBuffer(probe.queue, uniforms, 0, zeros, sizeof zeros);
    // 256 is a multiple of each of the three offset alignments accepted above.
    wgpuQueueWriteBuffer(probe.queue, uniforms, 256, kColor, sizeof kColor);
    // A 4x4 R8 mask of ones, written with a tight 4-byte row pitch.
    WGPUTextureDescriptor mask_descriptor = {};
    mask_descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    mask_descriptor.dimension = WGPUTextureDimension_2D;
    mask_descriptor.size = {4, 4, 1};
    mask_descriptor.format = WGPUTextureFormat_R8Unorm;
    mask_descriptor.mipLevelCount = 1;
    mask_descriptor.sampleCount = 1;
    WGPUTexture mask = wgpuDeviceCreateTexture(probe.device, &mask_descriptor);
    uint8_t ones[16];
    // 255 in an R8Unorm texel samples as 1.0, which leaves the colour unchanged.
    memset(ones, 255, sizeof ones);
    WGPUTexelCopyTextureInfo mask_destination = {};
    mask_destination.texture = mask;
    mask_destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout mask_layout = {};
    // Queue writes are free of the 256-byte row rule that applies to copies between buffers and
    // textures.
    mask_layout.bytesPerRow = 4;
    mask_layout.rowsPerImage = 4;
    WGPUExtent3D mask_extent = {4, 4, 1};
    wgpuQueueWriteTexture(probe.queue, &mask_destination, ones, sizeof ones, &mask_layout, &mask_extent);
    WGPUTextureView mask_view = wgpuTextureCreateView(mask, nullptr);
    WGPUSamplerDescriptor sampler_descriptor = {};
    // Three different modes make the binding translate each of them. The sample point 0.6,0.4
    // blends only inner texels, so none of them affects the result.
    sampler_descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    sampler_descriptor.addressModeV = WGPUAddressMode_Repeat;
    sampler_descriptor.addressModeW = WGPUAddressMode_MirrorRepeat;
    sampler_descriptor.magFilter = WGPUFilterMode_Linear;
    sampler_descriptor.minFilter = WGPUFilterMode_Linear;
    sampler_descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    sampler_descriptor.lodMinClamp = 0.0f;
    sampler_descriptor.lodMaxClamp = 32.0f;
    // WebGPU requires at least 1, so this cannot be left zeroed.
    sampler_descriptor.maxAnisotropy = 1;
    WGPUSampler sampler = wgpuDeviceCreateSampler(probe.device, &sampler_descriptor);
    WGPUBindGroup render_groups[2];
    WGPURenderPipeline pipelines[2] = {offscreen_pipeline, surface_pipeline};
    WGPUBindGroupLayout render_layouts[2];
    // The same resources are bound twice, once against each pipeline's own automatic layout.
    for (int i = 0; i < 2; i++) {
        render_layouts[i] = wgpuRenderPipelineGetBindGroupLayout(pipelines[i], 0);
        WGPUBindGroupEntry entries[3] = {};
        entries[0].binding = 0;
        entries[0].buffer = uniforms;
        entries[0].offset = 256;
        entries[0].size = 16;
        entries[1].binding = 1;
        entries[1].textureView = mask_view;
        entries[2].binding = 2;
        entries[2].sampler = sampler;
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = render_layouts[i];
        descriptor.entryCount = 3;
        descriptor.entries = entries;
        render_groups[i] = wgpuDeviceCreateBindGroup(probe.device, &descriptor);
    }

    WGPUTexture offscreen = make_texture(WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    // A stop between the offscreen target and its readback buffer, so that the texture-to-texture
    // copy is checked too.
    WGPUTexture offscreen_copy = make_texture(WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
    WGPUTextureView offscreen_view = wgpuTextureCreateView(offscreen, nullptr);
    // A second reference: one release must leave the view usable.
    wgpuTextureViewAddRef(offscreen_view);
    wgpuTextureViewRelease(offscreen_view);

    WGPUSurfaceTexture surface_texture = {};
    // Gives the texture for this frame. It must be drawn and copied before the surface is
    // presented.
    wgpuSurfaceGetCurrentTexture(probe.surface, &surface_texture);
    check(surface_texture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal && surface_texture.texture,
          "surface texture");
    WGPUTextureViewDescriptor view_descriptor = {};
    view_descriptor.format = probe.surface_format;
    view_descriptor.dimension = WGPUTextureViewDimension_2D;
    // The undefined counts mean all remaining levels and layers; zero would ask for an empty view.
    view_descriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    view_descriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    view_descriptor.aspect = WGPUTextureAspect_All;
    WGPUTextureView surface_view = wgpuTextureCreateView(surface_texture.texture, &view_descriptor);

    // MapRead may be combined only with CopyDst, so results are copied into separate buffers for
    // reading. This one takes 256 * 16 = 4096 bytes.
    WGPUBuffer offscreen_read =
        make_buffer("offscreen read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kRowBytes * kOffscreenSize);
    WGPUBuffer surface_read =
        make_buffer("surface read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kRowBytes * kSurfaceSize);
    WGPUBuffer results_read =
        make_buffer("results read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kResults * 4);

    // Both stay null without timestamp support, and the later uses test queries for that.
    WGPUQuerySet queries = nullptr;
    WGPUBuffer resolved = nullptr;
    if (timestamps) {
        WGPUQuerySetDescriptor query_descriptor = {};
        query_descriptor.type = WGPUQueryType_Timestamp;
        query_descriptor.count = 2;
        queries = wgpuDeviceCreateQuerySet(probe.device, &query_descriptor);
        // Two timestamps of 8 bytes each.
        resolved = make_buffer("timestamps", WGPUBufferUsage_QueryResolve, 16);
    }

    WGPUCommandEncoderDescriptor encoder_descriptor = {};
    encoder_descriptor.label = view_of("probe frame");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(probe.device, &encoder_descriptor);
    // No timestamps inside encoders in a browser: a warning, not a failure.
    if (queries) wgpuCommandEncoderWriteTimestamp(encoder, queries, 0);
    WGPUPassTimestampWrites pass_times = {};
    pass_times.querySet = queries;
    pass_times.beginningOfPassWriteIndex = 0;
    pass_times.endOfPassWriteIndex = 1;
    WGPUComputePassDescriptor compute_pass_descriptor = {};
    // Without a query set the pass must get a null pointer, not a struct holding a null set.
    compute_pass_descriptor.timestampWrites = queries ? &pass_times : nullptr;
    WGPUComputePassEncoder compute_pass = wgpuCommandEncoderBeginComputePass(encoder, &compute_pass_descriptor);
    wgpuComputePassEncoderSetPipeline(compute_pass, compute_pipeline);
    wgpuComputePassEncoderSetBindGroup(compute_pass, 0, compute_group, 0, nullptr);
    // Recorded ahead of the render passes because the first of them takes its draw arguments from
    // this dispatch.
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(compute_pass, dispatch_args, 0);
    wgpuComputePassEncoderEnd(compute_pass);
    wgpuComputePassEncoderRelease(compute_pass);
    // Resolving follows the pass that writes both queries. The times themselves are not read back;
    // an error here would surface through on_error.
    if (queries) wgpuCommandEncoderResolveQuerySet(encoder, queries, 0, 2, resolved, 0);

    // The offscreen target gets the indirect draw and the surface the direct one, so a failure in
    // just one of them hints at which kind of draw broke.
    render_pass(encoder, offscreen_view, offscreen_pipeline, render_groups[0], vertices, draw_args);
    render_pass(encoder, surface_view, surface_pipeline, render_groups[1], vertices, nullptr);

    WGPUTexelCopyTextureInfo from = {};
    from.texture = offscreen;
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to = from;
    to.texture = offscreen_copy;
    WGPUExtent3D offscreen_extent = {kOffscreenSize, kOffscreenSize, 1};
    // Comes after the offscreen pass and before the buffer copy, which reads the copied texture
    // and not the original.
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &offscreen_extent);
    WGPUTexelCopyBufferInfo offscreen_target = {};
    offscreen_target.buffer = offscreen_read;
    offscreen_target.layout.bytesPerRow = kRowBytes;
    offscreen_target.layout.rowsPerImage = kOffscreenSize;
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &to, &offscreen_target, &offscreen_extent);
    WGPUTexelCopyTextureInfo surface_source = from;
    surface_source.texture = surface_texture.texture;
    WGPUTexelCopyBufferInfo surface_target = offscreen_target;
    surface_target.buffer = surface_read;
    // A single-layer copy does not need the image height, so the undefined value must be accepted
    // here.
    surface_target.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
    WGPUExtent3D surface_extent = {kSurfaceSize, kSurfaceSize, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &surface_source, &surface_target, &surface_extent);
    // Recorded before the clear below; the other way round, the copy would overwrite the zeros
    // that verify_results expects.
    wgpuCommandEncoderCopyBufferToBuffer(encoder, results, 0, results_read, 0, kResults * 4);
    // 64-bit offset and size: words 4..11 of the copy become zero.
    wgpuCommandEncoderClearBuffer(encoder, results_read, 16, 32);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuCommandEncoderRelease(encoder);
    // All the work above goes in as one submission. Its index is kept for the poll and for the
    // comparison with the next one.
    WGPUSubmissionIndex first = wgpuQueueSubmitForIndex(probe.queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    // Follows the submission that draws to the surface texture and copies it.
    wgpuSurfacePresent(probe.surface);
    check(wgpuDevicePoll(probe.device, true, &first), "poll");

    // An empty submission: the index must count up across the i64 return.
    WGPUCommandEncoder empty = wgpuDeviceCreateCommandEncoder(probe.device, nullptr);
    WGPUCommandBuffer empty_commands = wgpuCommandEncoderFinish(empty, nullptr);
    WGPUSubmissionIndex second = wgpuQueueSubmitForIndex(probe.queue, 1, &empty_commands);
    check(second == first + 1, "submission index does not count up");
    wgpuCommandBufferRelease(empty_commands);
    wgpuCommandEncoderRelease(empty);

    readbacks[0] = {offscreen_read, kRowBytes * kOffscreenSize, verify_offscreen};
    readbacks[1] = {surface_read, kRowBytes * kSurfaceSize, verify_surface};
    readbacks[2] = {results_read, kResults * 4, verify_results};
    // Set before any mapping is requested, so a callback that comes early cannot bring the count
    // to zero while others are outstanding.
    probe.pending = 3;
    for (Readback& readback : readbacks) {
        WGPUBufferMapCallbackInfo map_callback = {};
        map_callback.mode = WGPUCallbackMode_AllowSpontaneous;
        map_callback.callback = on_mapped;
        // The loop variable is a reference, so this is the address of the global array element and
        // not of a local copy.
        map_callback.userdata1 = &readback;
        wgpuBufferMapAsync(readback.buffer, WGPUMapMode_Read, 0, WGPU_WHOLE_MAP_SIZE, map_callback);
    }

    // Everything else is released now; the readbacks release their buffers.
    wgpuTextureViewRelease(surface_view);
    wgpuTextureRelease(surface_texture.texture);
    wgpuTextureViewRelease(offscreen_view);
    // Destroy gives up the memory and release drops the handle. Work already submitted still
    // completes, so this is allowed before the readbacks arrive.
    wgpuTextureDestroy(offscreen_copy);
    wgpuTextureRelease(offscreen_copy);
    wgpuTextureRelease(offscreen);
    // The layouts were returned with references of their own, so they are released separately from
    // the pipelines they came from.
    for (int i = 0; i < 2; i++) {
        wgpuBindGroupRelease(render_groups[i]);
        wgpuBindGroupLayoutRelease(render_layouts[i]);
        wgpuRenderPipelineRelease(pipelines[i]);
    }
    wgpuShaderModuleRelease(render_module);
    wgpuSamplerRelease(sampler);
    wgpuTextureViewRelease(mask_view);
    wgpuTextureRelease(mask);
    wgpuBindGroupRelease(compute_group);
    wgpuBindGroupLayoutRelease(compute_layout);
    wgpuComputePipelineRelease(compute_pipeline);
    wgpuShaderModuleRelease(compute_module);
    wgpuBufferRelease(uniforms);
    wgpuBufferRelease(vertices);
    wgpuBufferDestroy(dispatch_args);
    wgpuBufferRelease(dispatch_args);
    wgpuBufferRelease(draw_args);
    wgpuBufferRelease(results);
    // The query set and its buffer were created together, so one test covers both.
    if (queries) {
        wgpuQuerySetRelease(queries);
        wgpuBufferRelease(resolved);
    }
}

}  // namespace

// The exit status is 0 whatever happened; only globalThis.probeResult carries the verdict, and it
// may be written after main returns.
int main() {
    run();
    wgpuInstanceProcessEvents(probe.instance);
    return 0;
}
