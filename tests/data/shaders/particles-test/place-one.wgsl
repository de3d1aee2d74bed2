// Places the first uLit.x particles at uCenter with velocity uVelocity,
// brightness uLit.y, full size, in the middle of the colour ramp; the rest
// stay dark.
#include "../../../../src/shaders/particles/particle.wgsl"

struct Uniforms {
    uCenter: vec4f,
    uVelocity: vec4f,
    uLit: vec4f,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    let seed = particles[i].b.w;
    let lit = f32(i) < uniforms.uLit.x;
    particles[i].a = vec4f(uniforms.uCenter.xyz, 0.0 * textureLoad(tSpectrum, vec2i(0, 0), 0).r);
    particles[i].b = vec4f(uniforms.uVelocity.xyz, seed);
    particles[i].c = vec4f(0.5, 1.0, select(0.0, uniforms.uLit.y, lit), 0.0);
}
