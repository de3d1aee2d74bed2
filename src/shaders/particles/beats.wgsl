// Beat particles: on every onset one batch of 4,096 of them is thrown out of
// the scene's own particles, shaped by the scene's emitter (speed, axis and
// bias, swirl about the axis, inherited velocity), then drifts, slows and
// fades over its life.
#include "particle.wgsl"

struct Uniforms {
    uDelta: f32,
    uTime: f32,
    uFrame: f32,
    uBass: f32,
    uMid: f32,
    uTreble: f32,
    uLevel: f32,
    uEnvelope: f32,
    uOnset: f32,
    uCentroid: f32,
    uBatch: f32,
    uFire: f32,
    uEmitSpeed: f32,
    uEmitBias: f32,
    uEmitDrag: f32,
    uEmitInherit: f32,
    uEmitLife: f32,
    uEmitSwirl: f32,
    uEmitTurbulence: f32,
    uEmitAxis: vec4f,
    uEmitCenter: vec4f,
    uEmitGravity: vec4f,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;
@group(0) @binding(3) var<storage, read> source: array<Particle>;

const BATCHES: u32 = 16u;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    let count = arrayLength(&particles);
    if (i >= count) {
        return;
    }
    let u = uniforms;
    var p = particles[i];
    let seed = p.b.w;
    let batchSize = max(count / BATCHES, 1u);
    let frame = u32(u.uFrame);

    if (u.uFire > 0.5 && i / batchSize == u32(u.uBatch) % BATCHES) {
        let sourceCount = arrayLength(&source);
        let s = source[hash_u(i * 2654435761u + frame * 40503u) % sourceCount];
        let r0 = random(i, frame * 3u + 1u);
        let r1 = random(i, frame * 3u + 2u);
        let r2 = random(i, frame * 3u + 3u);
        let axis = normalize(u.uEmitAxis.xyz + vec3f(0.0, 1e-6, 0.0));
        let spread = random_direction(r0, r1);
        let direction = normalize(spread + axis * u.uEmitBias + vec3f(0.0, 1e-6, 0.0));
        // Where the source particle sits, or near the emitter centre while
        // the source has not been placed yet.
        var origin = s.a.xyz;
        if (s.c.y == 0.0) {
            origin = u.uEmitCenter.xyz + spread * 0.05;
        }
        let band = spectrum_at(tSpectrum, r2);
        let speed = u.uEmitSpeed * (0.45 + 0.9 * r2) * (0.8 + 0.6 * band);
        let swirl = cross(axis, origin - u.uEmitCenter.xyz) * u.uEmitSwirl;
        p.a = vec4f(origin, 0.0);
        p.b = vec4f(direction * speed + s.b.xyz * u.uEmitInherit + swirl, seed);
        let accent = select(0.0, 1.0, random(i, frame * 3u + 7u) < 0.22);
        p.c = vec4f(fract(s.c.x + (r0 - 0.5) * 0.2), 0.6 + 0.9 * r1, 1.0, accent);
        particles[i] = p;
        return;
    }

    if (p.c.z <= 0.0) {
        return;
    }
    let dt = u.uDelta;
    let life = max(u.uEmitLife * (0.6 + 0.8 * fract(seed * 7.31)), 0.05);
    let age = p.a.w + dt;
    if (age >= life) {
        p.c.z = 0.0;
        particles[i] = p;
        return;
    }
    var velocity = p.b.xyz;
    velocity += u.uEmitGravity.xyz * dt;
    velocity += curl_noise(p.a.xyz * 1.3, u.uTime * 0.2 + seed) * u.uEmitTurbulence * dt * 2.0;
    velocity *= exp(-u.uEmitDrag * dt);
    let position = p.a.xyz + velocity * dt;
    // A quick flash in, a long glowing tail out.
    let x = age / life;
    let fade = smoothstep(0.0, 0.04, x) * pow(1.0 - x, 1.6);
    p.a = vec4f(position, age);
    p.b = vec4f(velocity, seed);
    p.c.z = max(fade, 1e-4);
    particles[i] = p;
}
