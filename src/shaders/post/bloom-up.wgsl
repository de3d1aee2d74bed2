// One step up the bloom pyramid: the smaller level enlarged with a 3 x 3 tent
// of radius uRadius texels, added onto the larger level by the blend.
struct Uniforms {
    uRadius: f32,
    uTexel: vec2f,
}

@group(0) @binding(0) var bloomSampler: sampler;
@group(0) @binding(1) var tSource: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

#include "fullscreen.wgsl"

fn tap(uv: vec2f, dx: f32, dy: f32) -> vec3f {
    let offset = vec2f(dx, dy) * uniforms.uTexel * uniforms.uRadius;
    return textureSampleLevel(tSource, bloomSampler, uv + offset, 0.0).rgb;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let uv = in.uv;
    var sum = tap(uv, 0.0, 0.0) * 4.0;
    sum += (tap(uv, -1.0, 0.0) + tap(uv, 1.0, 0.0) + tap(uv, 0.0, -1.0) + tap(uv, 0.0, 1.0)) * 2.0;
    sum += tap(uv, -1.0, -1.0) + tap(uv, 1.0, -1.0) + tap(uv, -1.0, 1.0) + tap(uv, 1.0, 1.0);
    return vec4f(sum / 16.0, 1.0);
}
