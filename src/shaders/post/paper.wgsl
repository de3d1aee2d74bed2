// A sheet of paper at the output size: fine tooth, a few long fibres and a
// soft cloudy unevenness, around 1 (0.8 to 1.05), in one channel.
struct Uniforms {
    resolution: vec2f,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;

#include "fullscreen.wgsl"

fn hash(p: vec2f) -> f32 {
    let q = fract(p * vec2f(0.1031, 0.1030));
    let r = q + dot(q, q.yx + 33.33);
    return fract((r.x + r.y) * r.x);
}

fn noise(p: vec2f) -> f32 {
    let i = floor(p);
    let f = fract(p);
    let u = f * f * (3.0 - 2.0 * f);
    let a = hash(i);
    let b = hash(i + vec2f(1.0, 0.0));
    let c = hash(i + vec2f(0.0, 1.0));
    let d = hash(i + vec2f(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    // Measured in pixels of a 1080-line sheet, so the paper keeps its grain
    // whatever the output size.
    let p = in.uv * uniforms.resolution * (1080.0 / max(uniforms.resolution.y, 1.0));
    let tooth = noise(p * 0.9) * 0.6 + noise(p * 2.1) * 0.4;
    let clouds = noise(p * 0.004) * 0.6 + noise(p * 0.011) * 0.4;
    let fibres = smoothstep(0.82, 0.97, noise(vec2f(p.x * 0.02 + p.y * 0.006, p.y * 0.35)));
    let value = 1.0 - 0.06 * tooth - 0.08 * clouds - 0.06 * fibres + 0.03;
    return vec4f(value, 0.0, 0.0, 1.0);
}
