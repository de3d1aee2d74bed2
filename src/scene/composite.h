// The finishing pass from the scene's linear light to the output. For now a
// single tone-mapping pass (exposure, filmic curve, vignette, ink, inversion);
// bloom, exposure adaptation and the character grid come later.
#pragma once
#include "gpu/pipeline.h"
#include "gpu/shader.h"
#include <webgpu/webgpu.h>
#include <cstdint>
struct ValueList;
struct CompositeInput {
    bool offline;
    const ValueList* extras;
    double ascii;
    int32_t beat;
    double delta, envelope, ink, invert, motion, onset;
    const Target* scene;
    double time;
};
struct Composite {
    Shader* final_shader;
    WGPURenderPipeline final_pipeline;
    UniformBlock final_uniforms;
    WGPUBindGroup final_group;
    WGPUSampler sampler;
};
void composite_init(Composite* composite);
void composite_resize(Composite* composite, int width, int height);
void composite_render(Composite* composite, WGPUCommandEncoder encoder, WGPUTextureView output, int width, int height,
                      const CompositeInput* input);
void composite_destroy(Composite* composite);
