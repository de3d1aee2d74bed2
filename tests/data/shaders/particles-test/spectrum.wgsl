// Copies band i of the spectrum texture into a.x of particle i.
#include "../../../../src/shaders/particles/particle.wgsl"

struct Uniforms {
    uFrame: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    particles[i].a = vec4f(textureLoad(tSpectrum, vec2i(i32(i % 256u), 0), 0).r, uniforms.uFrame, 0.0, 0.0);
}
