// Copies the seed of the source's particle i (wrapping) into a.x.
#include "../../../../src/shaders/particles/particle.wgsl"

struct Uniforms {
    uFrame: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;
@group(0) @binding(3) var<storage, read> source: array<Particle>;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    let s = source[i % arrayLength(&source)];
    particles[i].a = vec4f(s.b.w, uniforms.uFrame + 0.0 * textureLoad(tSpectrum, vec2i(0, 0), 0).r, 0.0, 0.0);
}
