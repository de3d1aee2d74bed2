// Scatters the particles over a disc of radius 0.8 about the origin, facing
// the camera, at rest; every fifth is dark.
#include "../../../../src/shaders/particles/particle.wgsl"

struct Uniforms {
    uCenter: vec4f,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    let seed = particles[i].b.w;
    let r = 0.8 * sqrt(random(i, 1u));
    let a = TAU * random(i, 2u);
    let place = uniforms.uCenter.xyz + vec3f(r * cos(a), r * sin(a), 0.0);
    particles[i].a = vec4f(place, 0.0 * textureLoad(tSpectrum, vec2i(0, 0), 0).r);
    particles[i].b = vec4f(0.0, 0.0, 0.0, seed);
    particles[i].c = vec4f(0.5, 1.0, select(1.0, 0.0, i % 5u == 0u), 0.0);
}
