// The bare floor a scene's frame is compared with: for the same number of
// particles at the same size, the least compute pass (touch every particle
// once) and one instanced draw of flat quads. A figure measured on a noisy
// machine still compares as a ratio to it.
#pragma once

#include "gpu/pipeline.h"
#include "gpu/shader.h"

#include <webgpu/webgpu.h>

#include <cstdint>

struct Floor {
    int32_t count;  // particles, a multiple of 64
    Shader* compute;
    Shader* quad;
    WGPUComputePipeline simulate;
    WGPURenderPipeline draw;
    WGPUBuffer particles;
    UniformBlock compute_uniforms;
    UniformBlock quad_uniforms;
    WGPUBindGroup compute_group;
    WGPUBindGroup quad_group;
    Target target;
    double time;
};

// Builds everything for `count` particles (rounded up to a multiple of 64,
// at least 64) drawn into a width x height target.
void floor_init(Floor* floor, int count, int width, int height);
void floor_destroy(Floor* floor);
// Records and submits one frame without waiting for it.
void floor_frame(Floor* floor);
