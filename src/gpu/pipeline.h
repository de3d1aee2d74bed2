// A thin layer over webgpu.h fixing, once for the whole program, how
// pipelines are built from a Shader, how bind groups are assembled by binding
// name, how off-screen targets and samplers are created, and how render passes
// begin and full-screen passes draw.
//
// Render pipelines use the entry points "vs" and "fs" and an automatic layout;
// every shader keeps its resources in group 0, whose layout the caller takes
// from the pipeline (wgpu*PipelineGetBindGroupLayout(pipeline, 0)) and
// releases after making the bind group.
#pragma once

#include "gpu/shader.h"

#include <webgpu/webgpu.h>

#include <cstdint>

// An off-screen colour texture with its view. Zeroed means "does not exist".
struct Target {
    WGPUTexture texture;
    WGPUTextureView view;
    uint32_t format;  // WGPUTextureFormat
    int32_t width, height;
};

// One resource to bind, by the WGSL variable name; exactly one of buffer,
// sampler and view is set. Buffers are bound whole.
struct BindEntry {
    const char* name;
    WGPUBuffer buffer;
    WGPUSampler sampler;
    WGPUTextureView view;
    uint64_t size = 0;  // of the buffer's start bound; 0 binds the whole buffer
};

constexpr int BIND_ENTRY_CAPACITY = 16;

// One vertex buffer, per-vertex stepping.
enum VertexLayout : int {
    LAYOUT_TRIANGLE = 0,  // 20 bytes: position float32x3 @0, texture coordinate float32x2 @12
    LAYOUT_QUAD = 1,      // 8 bytes: corner float32x2 @0
    LAYOUT_OVERLAY = 2,   // 32 bytes: position float32x2 @0, texture coordinate float32x2 @8, colour float32x4 @16
};

enum Blend : int {
    BLEND_NONE = 0,           // replace
    BLEND_ADD = 1,            // one + one, colour and alpha
    BLEND_ALPHA = 2,          // colour src-alpha / one-minus-src-alpha; alpha one / one-minus-src-alpha
    BLEND_PREMULTIPLIED = 3,  // one / one-minus-src-alpha, colour and alpha
};

// Triangle list, no culling, no depth, one sample, one colour target with all
// channels written. Out-of-range layouts and blends fall back to the triangle
// layout and no blending.
WGPURenderPipeline pipeline_render(const Shader* shader, VertexLayout layout, WGPUTextureFormat format, Blend blend);
// The same with another vertex entry than "vs" (the fragment entry is "fs").
WGPURenderPipeline pipeline_render_from(const Shader* shader, const char* vertex, VertexLayout layout,
                                        WGPUTextureFormat format, Blend blend);
WGPUComputePipeline pipeline_compute(const Shader* shader, const char* entry);

// Looks every entry's name up in the shader's bindings (the later record wins
// when a name is recorded twice). Fatal "No binding named '%s' in '%s'" for a
// name the shader does not have. At most 16 entries are used.
WGPUBindGroup bind_group(const Shader* shader, WGPUBindGroupLayout layout, const BindEntry* entries, int count,
                         const char* label);

// A 2-D texture with one mip level and one sample, usable as render
// attachment, texture binding, copy source and copy destination, and its
// default view.
void target_create(Target* target, int width, int height, WGPUTextureFormat format, const char* label);
// Releases what exists and zeroes the record; safe to call again.
void target_destroy(Target* target);

// Linear filtering, nearest between mip levels, W clamped to the edge.
WGPUSampler sampler_create(WGPUAddressMode u, WGPUAddressMode v, const char* label);

// One colour attachment on view, cleared to opaque black when clear is true,
// otherwise keeping its contents. The caller ends and releases the pass.
WGPURenderPassEncoder pass_begin(WGPUCommandEncoder encoder, WGPUTextureView view, bool clear);
// Draws the shared full-screen triangle with a pipeline built on
// LAYOUT_TRIANGLE and its bind group at index 0.
void pass_fullscreen(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group);
