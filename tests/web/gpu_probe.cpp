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

struct Probe {
    WGPUInstance instance;
    WGPUAdapter adapter;
    WGPUDevice device;
    WGPUQueue queue;
    WGPUSurface surface;
    WGPUTextureFormat surfaceFormat;
    bool failed;
    int pending;  // readbacks still to be checked
};

Probe probe = {};

constexpr uint32_t kSurfaceSize = 64;
constexpr uint32_t kOffscreenSize = 16;
constexpr uint32_t kRowBytes = 256;  // copies need rows aligned to 256 bytes
constexpr uint32_t kResults = 64;
// The uniform colour every draw outputs, and its 8-bit value.
constexpr float kColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr int kColorBytes[4] = {64, 128, 191, 255};

void report(const char* text) {
    EM_ASM({ globalThis.probeResult = UTF8ToString($0); }, text);
}

void fail(const char* what) {
    if (probe.failed) return;
    probe.failed = true;
    char text[256];
    snprintf(text, sizeof text, "probe failed: %s", what);
    report(text);
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

WGPUStringView view_of(const char* text) { return WGPUStringView{text, WGPU_STRLEN}; }

// One readback finished. After the last, the page destroys the device: the
// lost callback then reports success.
void readback_done() {
    if (--probe.pending == 0 && !probe.failed) EM_ASM({ Module.preinitializedDevice.destroy(); });
}

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* user1,
                void* user2) {
    check(status == WGPURequestAdapterStatus_Success, "adapter status");
    check(message.length == 0, "adapter message not empty");
    check(user1 == &probe && user2 == (void*)7, "adapter userdata");
    probe.adapter = adapter;
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* user1, void*) {
    check(status == WGPURequestDeviceStatus_Success && user1 == &probe, "device status or userdata");
    probe.device = device;
}

void on_error(const WGPUDevice* device, WGPUErrorType type, WGPUStringView message, void*, void*) {
    char text[200];
    snprintf(text, sizeof text, "uncaptured GPU error %d on device %u: %.*s", (int)type,
             device ? (unsigned)(uintptr_t)*device : 0u, (int)message.length, message.data ? message.data : "");
    fail(text);
}

void on_lost(const WGPUDevice* device, WGPUDeviceLostReason reason, WGPUStringView, void* user1, void*) {
    check(device && *device == probe.device, "lost callback's device");
    check(reason == WGPUDeviceLostReason_Destroyed, "lost reason is not Destroyed");
    check(user1 == &probe, "lost userdata");
    check(probe.pending == 0, "device lost before the readbacks");
    if (!probe.failed) report("probe ok");
}

WGPUBuffer make_buffer(const char* label, WGPUBufferUsage usage, uint64_t size) {
    WGPUBufferDescriptor descriptor = {};
    descriptor.label = view_of(label);
    descriptor.usage = usage;
    descriptor.size = size;
    return wgpuDeviceCreateBuffer(probe.device, &descriptor);
}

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

const char* const kComputeCode = R"(
@group(0) @binding(0) var<storage, read_write> results: array<u32>;
@group(0) @binding(1) var<storage, read_write> drawArgs: array<u32, 4>;
override scale: u32 = 1u;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3u) {
    results[id.x] = id.x * scale + 1u;
    if (id.x == 0u) { drawArgs = array<u32, 4>(3u, 1u, 0u, 0u); }
}
)";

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

WGPURenderPipeline make_render_pipeline(WGPUShaderModule module, WGPUTextureFormat format) {
    WGPUVertexAttribute attribute = {};
    attribute.format = WGPUVertexFormat_Float32x2;
    attribute.offset = 0;
    attribute.shaderLocation = 0;
    WGPUVertexBufferLayout layout = {};
    layout.stepMode = WGPUVertexStepMode_Vertex;
    layout.arrayStride = 8;
    layout.attributeCount = 1;
    layout.attributes = &attribute;
    // Opaque colour over anything: the blend state is read but changes nothing.
    WGPUBlendState blend = {};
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
    descriptor.layout = nullptr;  // 'auto'
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = view_of("vs");
    descriptor.vertex.bufferCount = 1;
    descriptor.vertex.buffers = &layout;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    return wgpuDeviceCreateRenderPipeline(probe.device, &descriptor);
}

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

void render_pass(WGPUCommandEncoder encoder, WGPUTextureView target, WGPURenderPipeline pipeline, WGPUBindGroup group,
                 WGPUBuffer vertices, WGPUBuffer indirect) {
    WGPURenderPassColorAttachment color = {};
    color.view = target;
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
        wgpuRenderPassEncoderDrawIndirect(pass, indirect, 0);
    } else {
        wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
}

// A mapped readback: what to check once MapAsync succeeds.
struct Readback {
    WGPUBuffer buffer;
    uint64_t size;
    void (*verify)(const uint8_t* bytes);
};

Readback readbacks[3];

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* user, void*) {
    Readback* readback = (Readback*)user;
    if (status != WGPUMapAsyncStatus_Success) {
        char text[160];
        snprintf(text, sizeof text, "map status %d: %.*s", (int)status, (int)message.length,
                 message.data ? message.data : "");
        fail(text);
        return;
    }
    const void* bytes = wgpuBufferGetConstMappedRange(readback->buffer, 0, (size_t)readback->size);
    check(bytes != nullptr, "mapped range is null");
    if (bytes) readback->verify((const uint8_t*)bytes);
    wgpuBufferUnmap(readback->buffer);
    wgpuBufferRelease(readback->buffer);
    readback_done();
}

bool near(int value, int expected) { return value >= expected - 1 && value <= expected + 1; }

void verify_offscreen(const uint8_t* bytes) {
    for (uint32_t y = 0; y < kOffscreenSize; y++) {
        for (uint32_t x = 0; x < kOffscreenSize; x++) {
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

void verify_surface(const uint8_t* bytes) {
    // A BGRA surface stores blue first.
    bool bgra = probe.surfaceFormat == WGPUTextureFormat_BGRA8Unorm;
    for (uint32_t y = 0; y < kSurfaceSize; y += 7) {
        for (uint32_t x = 0; x < kSurfaceSize; x += 7) {
            const uint8_t* p = bytes + y * kRowBytes + x * 4;
            int r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
            if (!near(r, kColorBytes[0]) || !near(p[1], kColorBytes[1]) || !near(b, kColorBytes[2])) {
                char text[120];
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
    uint32_t values[kResults];
    memcpy(values, bytes, sizeof values);
    for (uint32_t i = 0; i < kResults; i++) {
        uint32_t expected = (i >= 4 && i < 12) ? 0 : i * 3 + 1;
        if (values[i] != expected) {
            char text[100];
            snprintf(text, sizeof text, "result %u is %u, expected %u", i, values[i], expected);
            fail(text);
            return;
        }
    }
}

void run() {
    probe.instance = wgpuCreateInstance(nullptr);
    check(probe.instance != nullptr, "no instance");
    WGPUSurfaceDescriptor surfaceDescriptor = {};
    probe.surface = wgpuInstanceCreateSurface(probe.instance, &surfaceDescriptor);
    check(probe.surface != nullptr, "no surface");

    WGPURequestAdapterOptions options = {};
    options.compatibleSurface = probe.surface;
    WGPURequestAdapterCallbackInfo adapterCallback = {};
    adapterCallback.mode = WGPUCallbackMode_AllowSpontaneous;
    adapterCallback.callback = on_adapter;
    adapterCallback.userdata1 = &probe;
    adapterCallback.userdata2 = (void*)7;
    WGPUFuture adapterFuture = wgpuInstanceRequestAdapter(probe.instance, &options, adapterCallback);
    // The callback runs synchronously: no event processing in between.
    check(probe.adapter != nullptr, "adapter callback did not run synchronously");
    check(adapterFuture.id != 0, "adapter future id is 0");
    if (probe.failed) return;

    WGPUAdapterInfo info = {};
    check(wgpuAdapterGetInfo(probe.adapter, &info) == WGPUStatus_Success, "adapter info status");
    check(info.backendType == WGPUBackendType_WebGPU, "adapter backend is not WebGPU");
    check(info.description.data != nullptr && info.description.data[info.description.length] == '\0',
          "adapter description is not a NUL-terminated copy");
    printf("adapter: %.*s / %.*s / %.*s, type %d\n", (int)info.vendor.length, info.vendor.data,
           (int)info.architecture.length, info.architecture.data, (int)info.description.length, info.description.data,
           (int)info.adapterType);
    wgpuAdapterInfoFreeMembers(info);

    WGPULimits limits = {};
    check(wgpuAdapterGetLimits(probe.adapter, &limits) == WGPUStatus_Success, "limits status");
    check(limits.maxTextureDimension2D >= 2048 && limits.maxBindGroups >= 4, "32-bit limits out of range");
    check(limits.maxBufferSize >= 256ull << 20 && limits.maxBufferSize < (1ull << 53), "64-bit limit out of range");
    check(limits.minUniformBufferOffsetAlignment == 256 || limits.minUniformBufferOffsetAlignment == 64 ||
              limits.minUniformBufferOffsetAlignment == 32,
          "uniform offset alignment out of range");
    // wgpu-native's own features never exist in a browser.
    check(!wgpuAdapterHasFeature(probe.adapter, (WGPUFeatureName)WGPUNativeFeature_TimestampQueryInsidePasses),
          "native feature reported");

    WGPUDeviceDescriptor deviceDescriptor = {};
    deviceDescriptor.label = view_of("probe device");
    deviceDescriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    deviceDescriptor.deviceLostCallbackInfo.callback = on_lost;
    deviceDescriptor.deviceLostCallbackInfo.userdata1 = &probe;
    deviceDescriptor.uncapturedErrorCallbackInfo.callback = on_error;
    WGPURequestDeviceCallbackInfo deviceCallback = {};
    deviceCallback.mode = WGPUCallbackMode_AllowSpontaneous;
    deviceCallback.callback = on_device;
    deviceCallback.userdata1 = &probe;
    WGPUFuture deviceFuture = wgpuAdapterRequestDevice(probe.adapter, &deviceDescriptor, deviceCallback);
    check(probe.device != nullptr, "device callback did not run synchronously");
    check(deviceFuture.id > adapterFuture.id, "future ids do not increase");
    if (probe.failed) return;
    probe.queue = wgpuDeviceGetQueue(probe.device);
    bool timestamps = wgpuDeviceHasFeature(probe.device, WGPUFeatureName_TimestampQuery);
    check(!timestamps || wgpuAdapterHasFeature(probe.adapter, WGPUFeatureName_TimestampQuery),
          "device has timestamps the adapter lacks");
    check(wgpuQueueGetTimestampPeriod(probe.queue) == 1.0f, "timestamp period");

    WGPUSurfaceCapabilities capabilities = {};
    check(wgpuSurfaceGetCapabilities(probe.surface, probe.adapter, &capabilities) == WGPUStatus_Success,
          "capabilities status");
    check(capabilities.formatCount == 2 && capabilities.presentModeCount == 1 && capabilities.alphaModeCount == 1,
          "capability counts");
    check((capabilities.usages & WGPUTextureUsage_CopySrc) && (capabilities.usages & WGPUTextureUsage_RenderAttachment),
          "surface usages");
    probe.surfaceFormat = capabilities.formats[0];
    check(capabilities.presentModes[0] == WGPUPresentMode_Fifo, "present mode");
    check(capabilities.alphaModes[0] == WGPUCompositeAlphaMode_Opaque, "alpha mode");
    wgpuSurfaceCapabilitiesFreeMembers(capabilities);

    WGPUSurfaceConfiguration configuration = {};
    configuration.device = probe.device;
    configuration.format = probe.surfaceFormat;
    configuration.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    configuration.width = kSurfaceSize;
    configuration.height = kSurfaceSize;
    configuration.alphaMode = WGPUCompositeAlphaMode_Opaque;
    configuration.presentMode = WGPUPresentMode_Fifo;
    wgpuSurfaceConfigure(probe.surface, &configuration);

    // Compute: results and the indirect draw's arguments, dispatched indirectly.
    WGPUBuffer results = make_buffer("results", WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc, kResults * 4);
    WGPUBuffer drawArgs =
        make_buffer("draw args", WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst, 16);
    WGPUBuffer dispatchArgs = make_buffer("dispatch args", WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst, 12);
    check(wgpuBufferGetSize(results) == kResults * 4, "buffer size");
    const uint32_t dispatch[3] = {1, 1, 1};
    wgpuQueueWriteBuffer(probe.queue, dispatchArgs, 0, dispatch, sizeof dispatch);
    WGPUShaderModule computeModule = make_shader(kComputeCode);
    WGPUConstantEntry scale = {};
    scale.key = view_of("scale");
    scale.value = 3.0;
    WGPUComputePipelineDescriptor computeDescriptor = {};
    computeDescriptor.label = view_of("probe compute");
    computeDescriptor.compute.module = computeModule;
    computeDescriptor.compute.entryPoint = view_of("main");
    computeDescriptor.compute.constantCount = 1;
    computeDescriptor.compute.constants = &scale;
    WGPUComputePipeline computePipeline = wgpuDeviceCreateComputePipeline(probe.device, &computeDescriptor);
    WGPUBindGroupLayout computeLayout = wgpuComputePipelineGetBindGroupLayout(computePipeline, 0);
    WGPUBindGroupEntry computeEntries[2] = {};
    computeEntries[0].binding = 0;
    computeEntries[0].buffer = results;
    computeEntries[0].size = WGPU_WHOLE_SIZE;
    computeEntries[1].binding = 1;
    computeEntries[1].buffer = drawArgs;
    computeEntries[1].size = 16;
    WGPUBindGroupDescriptor computeGroupDescriptor = {};
    computeGroupDescriptor.layout = computeLayout;
    computeGroupDescriptor.entryCount = 2;
    computeGroupDescriptor.entries = computeEntries;
    WGPUBindGroup computeGroup = wgpuDeviceCreateBindGroup(probe.device, &computeGroupDescriptor);

    // Render: a triangle covering the target in the uniform colour.
    WGPUShaderModule renderModule = make_shader(kRenderCode);
    WGPURenderPipeline offscreenPipeline = make_render_pipeline(renderModule, WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPipeline surfacePipeline = make_render_pipeline(renderModule, probe.surfaceFormat);
    const float triangle[6] = {-1, -1, 3, -1, -1, 3};
    WGPUBuffer vertices = make_buffer("vertices", WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, sizeof triangle);
    wgpuQueueWriteBuffer(probe.queue, vertices, 0, triangle, sizeof triangle);
    // The colour sits at 256, after a zeroed block the binding's offset skips.
    WGPUBuffer uniforms = make_buffer("uniforms", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, 512);
    const float zeros[4] = {};
    wgpuQueueWriteBuffer(probe.queue, uniforms, 0, zeros, sizeof zeros);
    wgpuQueueWriteBuffer(probe.queue, uniforms, 256, kColor, sizeof kColor);
    // A 4x4 R8 mask of ones, written with a tight 4-byte row pitch.
    WGPUTextureDescriptor maskDescriptor = {};
    maskDescriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    maskDescriptor.dimension = WGPUTextureDimension_2D;
    maskDescriptor.size = {4, 4, 1};
    maskDescriptor.format = WGPUTextureFormat_R8Unorm;
    maskDescriptor.mipLevelCount = 1;
    maskDescriptor.sampleCount = 1;
    WGPUTexture mask = wgpuDeviceCreateTexture(probe.device, &maskDescriptor);
    uint8_t ones[16];
    memset(ones, 255, sizeof ones);
    WGPUTexelCopyTextureInfo maskDestination = {};
    maskDestination.texture = mask;
    maskDestination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout maskLayout = {};
    maskLayout.bytesPerRow = 4;
    maskLayout.rowsPerImage = 4;
    WGPUExtent3D maskExtent = {4, 4, 1};
    wgpuQueueWriteTexture(probe.queue, &maskDestination, ones, sizeof ones, &maskLayout, &maskExtent);
    WGPUTextureView maskView = wgpuTextureCreateView(mask, nullptr);
    WGPUSamplerDescriptor samplerDescriptor = {};
    samplerDescriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    samplerDescriptor.addressModeV = WGPUAddressMode_Repeat;
    samplerDescriptor.addressModeW = WGPUAddressMode_MirrorRepeat;
    samplerDescriptor.magFilter = WGPUFilterMode_Linear;
    samplerDescriptor.minFilter = WGPUFilterMode_Linear;
    samplerDescriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    samplerDescriptor.lodMinClamp = 0.0f;
    samplerDescriptor.lodMaxClamp = 32.0f;
    samplerDescriptor.maxAnisotropy = 1;
    WGPUSampler sampler = wgpuDeviceCreateSampler(probe.device, &samplerDescriptor);
    WGPUBindGroup renderGroups[2];
    WGPURenderPipeline pipelines[2] = {offscreenPipeline, surfacePipeline};
    WGPUBindGroupLayout renderLayouts[2];
    for (int i = 0; i < 2; i++) {
        renderLayouts[i] = wgpuRenderPipelineGetBindGroupLayout(pipelines[i], 0);
        WGPUBindGroupEntry entries[3] = {};
        entries[0].binding = 0;
        entries[0].buffer = uniforms;
        entries[0].offset = 256;
        entries[0].size = 16;
        entries[1].binding = 1;
        entries[1].textureView = maskView;
        entries[2].binding = 2;
        entries[2].sampler = sampler;
        WGPUBindGroupDescriptor descriptor = {};
        descriptor.layout = renderLayouts[i];
        descriptor.entryCount = 3;
        descriptor.entries = entries;
        renderGroups[i] = wgpuDeviceCreateBindGroup(probe.device, &descriptor);
    }

    WGPUTexture offscreen = make_texture(WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    WGPUTexture offscreenCopy = make_texture(WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc);
    WGPUTextureView offscreenView = wgpuTextureCreateView(offscreen, nullptr);
    // A second reference: one release must leave the view usable.
    wgpuTextureViewAddRef(offscreenView);
    wgpuTextureViewRelease(offscreenView);

    WGPUSurfaceTexture surfaceTexture = {};
    wgpuSurfaceGetCurrentTexture(probe.surface, &surfaceTexture);
    check(surfaceTexture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal && surfaceTexture.texture,
          "surface texture");
    WGPUTextureViewDescriptor viewDescriptor = {};
    viewDescriptor.format = probe.surfaceFormat;
    viewDescriptor.dimension = WGPUTextureViewDimension_2D;
    viewDescriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    viewDescriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    viewDescriptor.aspect = WGPUTextureAspect_All;
    WGPUTextureView surfaceView = wgpuTextureCreateView(surfaceTexture.texture, &viewDescriptor);

    WGPUBuffer offscreenRead =
        make_buffer("offscreen read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kRowBytes * kOffscreenSize);
    WGPUBuffer surfaceRead =
        make_buffer("surface read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kRowBytes * kSurfaceSize);
    WGPUBuffer resultsRead =
        make_buffer("results read", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, kResults * 4);

    WGPUQuerySet queries = nullptr;
    WGPUBuffer resolved = nullptr;
    if (timestamps) {
        WGPUQuerySetDescriptor queryDescriptor = {};
        queryDescriptor.type = WGPUQueryType_Timestamp;
        queryDescriptor.count = 2;
        queries = wgpuDeviceCreateQuerySet(probe.device, &queryDescriptor);
        resolved = make_buffer("timestamps", WGPUBufferUsage_QueryResolve, 16);
    }

    WGPUCommandEncoderDescriptor encoderDescriptor = {};
    encoderDescriptor.label = view_of("probe frame");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(probe.device, &encoderDescriptor);
    // No timestamps inside encoders in a browser: a warning, not a failure.
    if (queries) wgpuCommandEncoderWriteTimestamp(encoder, queries, 0);
    WGPUPassTimestampWrites passTimes = {};
    passTimes.querySet = queries;
    passTimes.beginningOfPassWriteIndex = 0;
    passTimes.endOfPassWriteIndex = 1;
    WGPUComputePassDescriptor computePassDescriptor = {};
    computePassDescriptor.timestampWrites = queries ? &passTimes : nullptr;
    WGPUComputePassEncoder computePass = wgpuCommandEncoderBeginComputePass(encoder, &computePassDescriptor);
    wgpuComputePassEncoderSetPipeline(computePass, computePipeline);
    wgpuComputePassEncoderSetBindGroup(computePass, 0, computeGroup, 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(computePass, dispatchArgs, 0);
    wgpuComputePassEncoderEnd(computePass);
    wgpuComputePassEncoderRelease(computePass);
    if (queries) wgpuCommandEncoderResolveQuerySet(encoder, queries, 0, 2, resolved, 0);

    render_pass(encoder, offscreenView, offscreenPipeline, renderGroups[0], vertices, drawArgs);
    render_pass(encoder, surfaceView, surfacePipeline, renderGroups[1], vertices, nullptr);

    WGPUTexelCopyTextureInfo from = {};
    from.texture = offscreen;
    from.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo to = from;
    to.texture = offscreenCopy;
    WGPUExtent3D offscreenExtent = {kOffscreenSize, kOffscreenSize, 1};
    wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &offscreenExtent);
    WGPUTexelCopyBufferInfo offscreenTarget = {};
    offscreenTarget.buffer = offscreenRead;
    offscreenTarget.layout.bytesPerRow = kRowBytes;
    offscreenTarget.layout.rowsPerImage = kOffscreenSize;
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &to, &offscreenTarget, &offscreenExtent);
    WGPUTexelCopyTextureInfo surfaceSource = from;
    surfaceSource.texture = surfaceTexture.texture;
    WGPUTexelCopyBufferInfo surfaceTarget = offscreenTarget;
    surfaceTarget.buffer = surfaceRead;
    surfaceTarget.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
    WGPUExtent3D surfaceExtent = {kSurfaceSize, kSurfaceSize, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &surfaceSource, &surfaceTarget, &surfaceExtent);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, results, 0, resultsRead, 0, kResults * 4);
    // 64-bit offset and size: words 4..11 of the copy become zero.
    wgpuCommandEncoderClearBuffer(encoder, resultsRead, 16, 32);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuCommandEncoderRelease(encoder);
    WGPUSubmissionIndex first = wgpuQueueSubmitForIndex(probe.queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuSurfacePresent(probe.surface);
    check(wgpuDevicePoll(probe.device, true, &first), "poll");

    // An empty submission: the index must count up across the i64 return.
    WGPUCommandEncoder empty = wgpuDeviceCreateCommandEncoder(probe.device, nullptr);
    WGPUCommandBuffer emptyCommands = wgpuCommandEncoderFinish(empty, nullptr);
    WGPUSubmissionIndex second = wgpuQueueSubmitForIndex(probe.queue, 1, &emptyCommands);
    check(second == first + 1, "submission index does not count up");
    wgpuCommandBufferRelease(emptyCommands);
    wgpuCommandEncoderRelease(empty);

    readbacks[0] = {offscreenRead, kRowBytes * kOffscreenSize, verify_offscreen};
    readbacks[1] = {surfaceRead, kRowBytes * kSurfaceSize, verify_surface};
    readbacks[2] = {resultsRead, kResults * 4, verify_results};
    probe.pending = 3;
    for (Readback& readback : readbacks) {
        WGPUBufferMapCallbackInfo mapCallback = {};
        mapCallback.mode = WGPUCallbackMode_AllowSpontaneous;
        mapCallback.callback = on_mapped;
        mapCallback.userdata1 = &readback;
        wgpuBufferMapAsync(readback.buffer, WGPUMapMode_Read, 0, WGPU_WHOLE_MAP_SIZE, mapCallback);
    }

    // Everything else is released now; the readbacks release their buffers.
    wgpuTextureViewRelease(surfaceView);
    wgpuTextureRelease(surfaceTexture.texture);
    wgpuTextureViewRelease(offscreenView);
    wgpuTextureDestroy(offscreenCopy);
    wgpuTextureRelease(offscreenCopy);
    wgpuTextureRelease(offscreen);
    for (int i = 0; i < 2; i++) {
        wgpuBindGroupRelease(renderGroups[i]);
        wgpuBindGroupLayoutRelease(renderLayouts[i]);
        wgpuRenderPipelineRelease(pipelines[i]);
    }
    wgpuShaderModuleRelease(renderModule);
    wgpuSamplerRelease(sampler);
    wgpuTextureViewRelease(maskView);
    wgpuTextureRelease(mask);
    wgpuBindGroupRelease(computeGroup);
    wgpuBindGroupLayoutRelease(computeLayout);
    wgpuComputePipelineRelease(computePipeline);
    wgpuShaderModuleRelease(computeModule);
    wgpuBufferRelease(uniforms);
    wgpuBufferRelease(vertices);
    wgpuBufferDestroy(dispatchArgs);
    wgpuBufferRelease(dispatchArgs);
    wgpuBufferRelease(drawArgs);
    wgpuBufferRelease(results);
    if (queries) {
        wgpuQuerySetRelease(queries);
        wgpuBufferRelease(resolved);
    }
}

}  // namespace

int main() {
    run();
    wgpuInstanceProcessEvents(probe.instance);
    return 0;
}
