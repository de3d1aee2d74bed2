// The finished picture drawn smaller than the window (the adaptive
// resolution's measured mode) brought up to the window: one bilinear tap,
// since on a CPU device every tap over the whole window costs milliseconds.
@group(0) @binding(0) var upscaleSampler: sampler;
@group(0) @binding(1) var tSource: texture_2d<f32>;

#include "fullscreen.wgsl"

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    return vec4f(textureSampleLevel(tSource, upscaleSampler, in.uv, 0.0).rgb, 1.0);
}
