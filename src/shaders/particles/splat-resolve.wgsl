// Adds the splat pass's fixed-point light (splat.wgsl) into the scene target:
// a full-screen triangle, blended additively.
struct Uniforms {
    resolution: vec2f,
}

@group(0) @binding(0) var<storage, read> accumulation: array<u32>;
@group(0) @binding(1) var<uniform> uniforms: Uniforms;

struct Varyings {
    @builtin(position) position: vec4f,
}

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = vec4f(position, 1.0);
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let pixel = vec2u(in.position.xy);
    let word = (pixel.y * u32(uniforms.resolution.x) + pixel.x) * 3u;
    let light = vec3f(f32(accumulation[word]), f32(accumulation[word + 1u]), f32(accumulation[word + 2u]));
    // A saturated word gives the largest finite half float, as a sum past
    // it would have given in the target.
    return vec4f(min(light / 65536.0, vec3f(65504.0)), 0.0);
}
