// A scene-like simulate pass for timing: particles on a breathing shell
// whose radius follows the spectrum band under each particle, drifting
// round the y axis with a little per-particle wobble.
#include "../../src/shaders/particles/particle.wgsl"

struct Uniforms {
    uDelta: f32,
    uTime: f32,
    uBass: f32,
    uEnvelope: f32,
    uFrame: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= arrayLength(&particles)) {
        return;
    }
    let u = uniforms;
    var p = particles[i];
    let seed = p.b.w;
    let home = random_direction(random(i, 1u), random(i, 2u));
    let band = spectrum_at(tSpectrum, random(i, 3u));
    let radius = 1.2 + 0.35 * band + 0.2 * u.uBass * u.uEnvelope;
    let angle = u.uTime * (0.1 + 0.2 * seed);
    let c = cos(angle);
    let s = sin(angle);
    let turned = vec3f(home.x * c - home.z * s, home.y, home.x * s + home.z * c);
    let wobble = 0.03 * vec3f(sin(u.uTime * 2.0 + seed * TAU), cos(u.uTime * 1.7 + seed * 9.0), sin(seed * 13.0));
    let goal = turned * radius + wobble;
    var velocity = (goal - p.a.xyz) / max(u.uDelta, 1e-3);
    if (p.c.y == 0.0) {
        velocity = vec3f(0.0);
    }
    p.a = vec4f(goal, p.a.w + u.uDelta);
    p.b = vec4f(velocity * 0.2, seed);
    p.c = vec4f(random(i, 4u), 0.6 + 0.8 * seed, 0.5 + band, select(0.0, 1.0, seed > 0.97));
    particles[i] = p;
}
