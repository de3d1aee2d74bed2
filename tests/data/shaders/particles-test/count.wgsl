// Counts dispatches: a.x = the uFrame of the latest dispatch, a.y = how many
// dispatches reached this particle, a.z = the latest uTime, a.w = uDelta.
// b.w (the seed) is left alone.
#include "../../../../src/shaders/particles/particle.wgsl"

struct Uniforms {
    uFrame: f32,
    uTime: f32,
    uDelta: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    var p = particles[i];
    p.a = vec4f(uniforms.uFrame, p.a.y + 1.0 + 0.0 * textureLoad(tSpectrum, vec2i(0, 0), 0).r, uniforms.uTime, uniforms.uDelta);
    particles[i] = p;
}
