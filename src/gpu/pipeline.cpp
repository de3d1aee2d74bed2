/*
 * Creates the pipelines, bind groups, textures and samplers that drawing and computing need, and
 * records the start of a render pass and a full-screen draw. Everything is created on gpu.device,
 * so the global gpu must be set up first, including gpu.triangle for pass_fullscreen. A
 * full-screen effect goes from pipeline_render, through the pipeline's group 0 layout, to
 * bind_group, then pass_begin on a view and pass_fullscreen. Two constant tables turn the layout
 * and blend enums into WebGPU descriptors. Created objects belong to the caller.
 */
#include "gpu/pipeline.h"

#include "base/util.h"
#include "gpu/gpu.h"

#include <array>

namespace {

// stride is the byte distance between vertices, and attribute_count says how many of the three
// slots are in use; a fourth attribute needs a larger array.
struct LayoutInfo {
    uint64_t stride;
    int attribute_count;
    std::array<WGPUVertexAttribute, 3> attributes;
};

constexpr WGPUVertexAttribute attribute(WGPUVertexFormat format, uint64_t offset, uint32_t location) {
    return WGPUVertexAttribute{nullptr, format, offset, location};
}

// Indexed by VertexLayout, so the rows must stay in the order of the enum. Offsets add up to the
// stride: the last row has 8 + 8 + 16 = 32 bytes. The index of an attribute equals its shader
// location.
constexpr LayoutInfo LAYOUTS[] = {
    {20, 2, {attribute(WGPUVertexFormat_Float32x3, 0, 0), attribute(WGPUVertexFormat_Float32x2, 12, 1)}},
    {8, 1, {attribute(WGPUVertexFormat_Float32x2, 0, 0)}},
    {32,
     3,
     {attribute(WGPUVertexFormat_Float32x2, 0, 0), attribute(WGPUVertexFormat_Float32x2, 8, 1),
      attribute(WGPUVertexFormat_Float32x4, 16, 2)}},
};

constexpr WGPUBlendComponent component(WGPUBlendFactor source, WGPUBlendFactor destination) {
    return WGPUBlendComponent{WGPUBlendOperation_Add, source, destination};
}

// Indexed by Blend; BLEND_NONE has no entry (no blend state at all).
constexpr WGPUBlendState BLENDS[] = {
    {},
    {component(WGPUBlendFactor_One, WGPUBlendFactor_One), component(WGPUBlendFactor_One, WGPUBlendFactor_One)},
    {component(WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha),
     component(WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha)},
    {component(WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha),
     component(WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha)},
};

}  // namespace

WGPURenderPipeline pipeline_render(const Shader* shader, VertexLayout layout, WGPUTextureFormat format, Blend blend) {
    return pipeline_render_from(shader, "vs", layout, format, blend);
}

// The descriptors are locals linked by pointers, which is enough because WebGPU reads them during
// the create call.
WGPURenderPipeline pipeline_render_from(const Shader* shader, const char* vertex, VertexLayout layout,
                                        WGPUTextureFormat format, Blend blend) {
    // The range is tested before indexing, so a stray integer cast to the enum cannot read past
    // the table. A new layout needs a new row and a new upper bound here.
    const LayoutInfo& info = LAYOUTS[layout >= LAYOUT_TRIANGLE && layout <= LAYOUT_OVERLAY ? layout : LAYOUT_TRIANGLE];
    WGPUVertexBufferLayout buffer{};
    buffer.stepMode = WGPUVertexStepMode_Vertex;
    buffer.arrayStride = info.stride;
    buffer.attributeCount = (size_t)info.attribute_count;
    buffer.attributes = info.attributes.data();

    WGPUColorTargetState target{};
    // Must equal the format of the view the pass draws into, or WebGPU rejects the pipeline in
    // that pass.
    target.format = format;
    // Slot 0 of BLENDS is a filler that keeps the others at their enum values. A null blend makes
    // the source overwrite the target.
    target.blend = blend > BLEND_NONE && blend <= BLEND_PREMULTIPLIED ? &BLENDS[blend] : nullptr;
    // The zeroed struct would mean no channel is written, so this has to be set.
    target.writeMask = WGPUColorWriteMask_All;

    WGPUFragmentState fragment{};
    fragment.module = shader->module;
    fragment.entryPoint = gpu_string("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;

    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = gpu_string(shader->name);
    descriptor.layout = nullptr;  // automatic
    descriptor.vertex.module = shader->module;
    descriptor.vertex.entryPoint = gpu_string(vertex);
    descriptor.vertex.bufferCount = 1;
    descriptor.vertex.buffers = &buffer;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.primitive.unclippedDepth = false;
    descriptor.multisample.count = 1;
    // All sample bits are on; the zero left by the initialiser would mask out every sample.
    descriptor.multisample.mask = ~0u;
    descriptor.multisample.alphaToCoverageEnabled = false;
    descriptor.fragment = &fragment;
    return wgpuDeviceCreateRenderPipeline(gpu.device, &descriptor);
}

WGPUComputePipeline pipeline_compute(const Shader* shader, const char* entry) {
    WGPUComputePipelineDescriptor descriptor{};
    descriptor.label = gpu_string(shader->name);
    descriptor.layout = nullptr;  // automatic
    descriptor.compute.module = shader->module;
    descriptor.compute.entryPoint = gpu_string(entry);
    return wgpuDeviceCreateComputePipeline(gpu.device, &descriptor);
}

// An automatic layout belongs to its own pipeline, so a group made from it cannot serve another.
// It holds only the bindings that pipeline's entry points use, and entries must match them
// exactly, even where the shader declares more.
WGPUBindGroup bind_group(const Shader* shader, WGPUBindGroupLayout layout, const BindEntry* entries, int count,
                         const char* label) {
    std::array<WGPUBindGroupEntry, BIND_ENTRY_CAPACITY> list{};
    if (count > BIND_ENTRY_CAPACITY) count = BIND_ENTRY_CAPACITY;
    // A negative count would skip the loop but turn into a huge entryCount in the cast to size_t
    // below.
    if (count < 0) count = 0;
    for (int i = 0; i < count; i++) {
        int binding = shader_binding(shader, entries[i].name);
        // Stops here because a negative index cast to uint32_t would become a huge binding number.
        if (binding < 0) fatal("No binding named '%s' in '%s'", entries[i].name, shader->name);
        WGPUBindGroupEntry& entry = list[(size_t)i];
        entry.binding = (uint32_t)binding;
        entry.buffer = entries[i].buffer;
        entry.offset = 0;
        // A 256-byte buffer is bound whole with size 0 and by its first 64 bytes with size 64. The
        // buffer is tested first, so its size is not asked for when the entry is a sampler or a
        // view.
        entry.size = !entries[i].buffer ? 0 : entries[i].size ? entries[i].size : wgpuBufferGetSize(entries[i].buffer);
        entry.sampler = entries[i].sampler;
        entry.textureView = entries[i].view;
    }
    WGPUBindGroupDescriptor descriptor{};
    descriptor.label = gpu_string(label);
    descriptor.layout = layout;
    descriptor.entryCount = (size_t)count;
    descriptor.entries = list.data();
    return wgpuDeviceCreateBindGroup(gpu.device, &descriptor);
}

// Overwrites the record without releasing what it held, so an existing target must go through
// target_destroy first. Width and height must be at least 1.
void target_create(Target* target, int width, int height, WGPUTextureFormat format, const char* label) {
    WGPUTextureDescriptor descriptor{};
    descriptor.label = gpu_string(label);
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc |
                       WGPUTextureUsage_CopyDst;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {(uint32_t)width, (uint32_t)height, 1};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    target->texture = wgpuDeviceCreateTexture(gpu.device, &descriptor);
    target->view = wgpuTextureCreateView(target->texture, nullptr);
    target->format = (uint32_t)format;
    target->width = width;
    target->height = height;
}

void target_destroy(Target* target) {
    if (target->texture) {
        if (target->view) wgpuTextureViewRelease(target->view);
        // Destroying frees the memory even if other references remain, and the release then drops
        // this one. Command buffers that use the texture must be submitted before this.
        wgpuTextureDestroy(target->texture);
        wgpuTextureRelease(target->texture);
    }
    *target = {};
}

// Linear filtering needs a texture format that can be filtered. The wide level range does not
// matter for textures from target_create, which have one level.
WGPUSampler sampler_create(WGPUAddressMode u, WGPUAddressMode v, const char* label) {
    WGPUSamplerDescriptor descriptor{};
    descriptor.label = gpu_string(label);
    descriptor.addressModeU = u;
    descriptor.addressModeV = v;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    descriptor.magFilter = WGPUFilterMode_Linear;
    descriptor.minFilter = WGPUFilterMode_Linear;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    descriptor.lodMinClamp = 0;
    descriptor.lodMaxClamp = 32;
    descriptor.compare = WGPUCompareFunction_Undefined;
    descriptor.maxAnisotropy = 1;
    return wgpuDeviceCreateSampler(gpu.device, &descriptor);
}

WGPURenderPassEncoder pass_begin(WGPUCommandEncoder encoder, WGPUTextureView view, bool clear) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = view;
    // Marks the view as not 3-D; a zero would select slice 0 and be rejected for a 2-D view.
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.resolveTarget = nullptr;
    // Loading lets a pass draw over what an earlier one left, as blending needs; clearValue is
    // then ignored.
    attachment.loadOp = clear ? WGPULoadOp_Clear : WGPULoadOp_Load;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0, 0, 0, 1};
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    return wgpuCommandEncoderBeginRenderPass(encoder, &descriptor);
}

void pass_fullscreen(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group) {
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // The stride of 20 bytes in LAYOUT_TRIANGLE has to match this buffer, whose three vertices of
    // five floats take 60 bytes.
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.triangle, 0, wgpuBufferGetSize(gpu.triangle));
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}
