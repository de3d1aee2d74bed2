// Shows the first four values as the red channel of a 4-pixel-wide target.
#include "../common.wgsl"

struct Uniforms {
    uTint: vec4f,  // green, blue and alpha of every pixel
}

@group(0) @binding(1) var<storage, read> values: array<f32>;
@group(0) @binding(0) var<uniform> uniforms: Uniforms;

@fragment
fn fs(in: VertexOut) -> @location(0) vec4f {
    let i = min(u32(in.uv.x * 4.0), 3u);
    return vec4f(values[i], uniforms.uTint.gba);
}
