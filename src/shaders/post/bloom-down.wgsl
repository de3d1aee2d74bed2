// One step down the bloom pyramid: a 13-tap filter halves the source; the
// first step keeps only the light above uThreshold, with a soft knee.
struct Uniforms {
    uPrefilter: f32,
    uTexel: vec2f,
    uThreshold: f32,
}

@group(0) @binding(0) var bloomSampler: sampler;
@group(0) @binding(1) var tSource: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

#include "fullscreen.wgsl"

fn tap(uv: vec2f, dx: f32, dy: f32) -> vec3f {
    return sane(textureSampleLevel(tSource, bloomSampler, uv + vec2f(dx, dy) * uniforms.uTexel, 0.0).rgb);
}

fn threshold(c: vec3f) -> vec3f {
    let t = uniforms.uThreshold;
    let knee = max(t * 0.5, 1e-4);
    let bright = max(max(c.r, c.g), c.b);
    var soft = clamp(bright - t + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee);
    let weight = max(soft, bright - t) / max(bright, 1e-4);
    return c * max(weight, 0.0);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let uv = in.uv;
    let a = tap(uv, -2.0, -2.0);
    let b = tap(uv, 0.0, -2.0);
    let c = tap(uv, 2.0, -2.0);
    let d = tap(uv, -1.0, -1.0);
    let e = tap(uv, 1.0, -1.0);
    let f = tap(uv, -2.0, 0.0);
    let g = tap(uv, 0.0, 0.0);
    let h = tap(uv, 2.0, 0.0);
    let i = tap(uv, -1.0, 1.0);
    let j = tap(uv, 1.0, 1.0);
    let k = tap(uv, -2.0, 2.0);
    let l = tap(uv, 0.0, 2.0);
    let m = tap(uv, 2.0, 2.0);
    var sum = (d + e + i + j) * 0.125;
    sum += (a + b + g + f) * 0.03125;
    sum += (b + c + h + g) * 0.03125;
    sum += (f + g + l + k) * 0.03125;
    sum += (g + h + m + l) * 0.03125;
    // The pixel's own coordinate joins the uniform: Mesa's CPU Vulkan driver
    // compiles (and keeps) a copy of a shader per draw for branches that
    // depend on uniforms alone.
    if (uniforms.uPrefilter > 0.5 && uv.x > -1.0) {
        sum = threshold(sum);
    }
    return vec4f(sum, 1.0);
}
