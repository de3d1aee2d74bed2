/*
 * Builds and runs a minimal particle frame: one compute pass over a storage buffer, then one
 * instanced draw of quads bound to the same buffer. floor_init creates the pipelines, buffers,
 * bind groups and a fixed camera, floor_frame advances the time and submits the two passes, and
 * floor_destroy releases what floor_init made. The Floor has to be initialised before a frame is
 * recorded.
 */
#include "offline/floor.h"

#include "gpu/camera.h"
#include "gpu/gpu.h"

#include <algorithm>

void floor_init(Floor* floor, int count, int width, int height) {
    *floor = Floor{};
    // Counts of 1, 64 and 65 become 64, 64 and 128; the maximum catches 0, which rounding alone
    // would leave at 0.
    floor->count = std::max((count + 63) / 64 * 64, 64);
    floor->compute = shader_create("floor/compute.wgsl");
    floor->quad = shader_create("floor/quad.wgsl");
    floor->simulate = pipeline_compute(floor->compute, "simulate");
    floor->draw = pipeline_render(floor->quad, LAYOUT_QUAD, WGPUTextureFormat_RGBA16Float, BLEND_ADD);
    floor->particles = gpu_buffer((size_t)floor->count * 48, WGPUBufferUsage_Storage, "floor");
    uniforms_init(&floor->compute_uniforms, floor->compute, "floor-compute");
    uniforms_init(&floor->quad_uniforms, floor->quad, "floor-quad");
    const BindEntry compute_entries[2] = {{"particles", floor->particles, nullptr, nullptr},
                                          {"uniforms", floor->compute_uniforms.buffer, nullptr, nullptr}};
    const BindEntry quad_entries[2] = {{"particles", floor->particles, nullptr, nullptr},
                                       {"uniforms", floor->quad_uniforms.buffer, nullptr, nullptr}};
    // Each layout taken from a pipeline comes with a reference of its own, dropped once the bind
    // group exists.
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(floor->simulate, 0);
    floor->compute_group = bind_group(floor->compute, layout, compute_entries, 2, "floor-compute");
    wgpuBindGroupLayoutRelease(layout);
    layout = wgpuRenderPipelineGetBindGroupLayout(floor->draw, 0);
    floor->quad_group = bind_group(floor->quad, layout, quad_entries, 2, "floor-quad");
    wgpuBindGroupLayoutRelease(layout);
    target_create(&floor->target, width, height, WGPUTextureFormat_RGBA16Float, "floor");

    Camera camera = camera_create(35, 0.05, 100);
    camera.aspect = (double)width / height;
    camera_update_projection(camera);
    camera_look_at(camera, {0, 0.4, 5}, {0, 0, 0});
    // The camera never moves, so these values are set once here, after both projection and view
    // are in place; floor_frame uploads them.
    uniforms_set(&floor->quad_uniforms, "viewProjection", camera.view_projection.data(), 16);
    uniforms_v2(&floor->quad_uniforms, "resolution", width, height);
    uniforms_f(&floor->quad_uniforms, "radius", 1.5);
}

void floor_destroy(Floor* floor) {
    target_destroy(&floor->target);
    // The bind groups go before the buffers they refer to. Clearing the struct at the end leaves
    // null handles.
    if (floor->quad_group) wgpuBindGroupRelease(floor->quad_group);
    if (floor->compute_group) wgpuBindGroupRelease(floor->compute_group);
    uniforms_destroy(&floor->quad_uniforms);
    uniforms_destroy(&floor->compute_uniforms);
    if (floor->particles) {
        wgpuBufferDestroy(floor->particles);
        wgpuBufferRelease(floor->particles);
    }
    if (floor->draw) wgpuRenderPipelineRelease(floor->draw);
    if (floor->simulate) wgpuComputePipelineRelease(floor->simulate);
    shader_destroy(floor->quad);
    shader_destroy(floor->compute);
    *floor = Floor{};
}

void floor_frame(Floor* floor) {
    // A fixed step, whatever the real frame time, so that each run simulates the same times.
    floor->time += 1.0 / 60;
    uniforms_f(&floor->compute_uniforms, "uTime", floor->time);
    uniforms_upload(&floor->compute_uniforms);
    uniforms_upload(&floor->quad_uniforms);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPUComputePassEncoder compute = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    wgpuComputePassEncoderSetPipeline(compute, floor->simulate);
    wgpuComputePassEncoderSetBindGroup(compute, 0, floor->compute_group, 0, nullptr);
    // One workgroup per 64 particles: 1024 particles make 16. As floor_init keeps the count a
    // multiple of 64, the division drops none.
    wgpuComputePassEncoderDispatchWorkgroups(compute, (uint32_t)floor->count / 64, 1, 1);
    wgpuComputePassEncoderEnd(compute);
    wgpuComputePassEncoderRelease(compute);
    WGPURenderPassEncoder pass = pass_begin(encoder, floor->target.view, true);
    wgpuRenderPassEncoderSetPipeline(pass, floor->draw);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, floor->quad_group, 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.quad, 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(pass, 6, (uint32_t)floor->count, 0, 0);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    gpu_submit(encoder);
}
