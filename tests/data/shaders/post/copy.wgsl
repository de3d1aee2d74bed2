// Copies a texture, scaled by uGain.
#include "../common.wgsl"
#include "../common.wgsl"

struct Uniforms {
    uGain: f32,
}

@group(0) @binding(3) var tSource: texture_2d<f32>;
@group(0) @binding(1) var sceneSampler: sampler;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;
// @group(0) @binding(4) var tUnused: texture_2d<f32>;

@fragment
fn fs(in: VertexOut) -> @location(0) vec4f {
    return textureSample(tSource, sceneSampler, in.uv) * uniforms.uGain;
}
