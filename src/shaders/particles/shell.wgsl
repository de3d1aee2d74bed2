// Shell: a hollow sphere of particles that stream over its skin along a
// slowly turning curl field, gathering into drifting filaments. The skin
// swells in belts where the spectrum is loud. Every beat throws it outward
// in ragged tufts that spring back; the particles flung farthest burn in the
// accent colour. A few particles at a time leave the flow and reappear
// elsewhere on the skin, so that the filaments never drain it bare.
#include "particle.wgsl"

struct Uniforms {
    uBass: f32,
    uCentroid: f32,
    uDelta: f32,
    uEnvelope: f32,
    uLevel: f32,
    uMid: f32,
    uOnset: f32,
    uTime: f32,
    uTreble: f32,
    uFrame: f32,
    uCurl: f32,
    uImpulse: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

const RADIUS: f32 = 1.3;
const GOLDEN: f32 = 2.39996323;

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
    let dt = u.uDelta;
    let t = u.uTime;
    let frame = u32(u.uFrame);
    var position = p.a.xyz;
    var velocity = p.b.xyz;
    var age = p.a.w + dt;

    // New particles, and one in 90 per frame, start afresh at an even
    // spread over the skin.
    let respawn = hash_f((i * 2654435761u) ^ (frame * 2246822519u + 7u)) < 1.0 / 90.0;
    if (p.c.y == 0.0 || length(position) < 0.05 || respawn) {
        let y = 1.0 - 2.0 * (f32(i) + 0.5) / f32(count);
        let ring = sqrt(max(1.0 - y * y, 0.0));
        let angle = f32(i) * GOLDEN + f32(frame) * 0.618;
        position = vec3f(ring * cos(angle), y, ring * sin(angle)) * RADIUS;
        velocity = vec3f(0.0);
        age = select(0.0, 10.0, p.c.y == 0.0);
    }

    let radius = max(length(position), 1e-4);
    let n = position / radius;
    // Latitude picks the band, so the spectrum shows as belts.
    let band = spectrum_at(tSpectrum, 0.02 + 0.55 * abs(n.y) + 0.03 * seed);
    let reach = RADIUS * (1.0 + 0.15 * band * band + 0.06 * u.uEnvelope);

    // Along the skin: the curl field, and a slow turn about a tilted axis.
    // The field is sampled in a frame turning against the shell, so that the
    // places where filaments gather wander over the skin instead of burning in.
    let a = t * 0.21;
    let turned = vec3f(cos(a) * n.x + sin(a) * n.z, n.y, cos(a) * n.z - sin(a) * n.x);
    let flow = curl_noise(turned * 1.1, t * 0.12) * u.uCurl * 0.35 + cross(vec3f(0.3, 1.0, 0.1), n) * 0.12;
    let along = flow - n * dot(flow, n);

    // Across it: a spring holds the skin; the beat pushes it out in tufts.
    // The tufts are smooth lobes of the skin, laid afresh every half second;
    // the rest of the skin barely moves, so a beat reads as bursts.
    let pick = u32(floor(t * 2.0));
    let phase = vec3f(hash_f(pick * 3u + 1u), hash_f(pick * 3u + 2u), hash_f(pick * 3u + 3u)) * TAU;
    let lobes = sin(n.x * 4.1 + phase.x) * sin(n.y * 3.7 + phase.y) * sin(n.z * 4.3 + phase.z);
    let strength = 0.12 + 0.3 * band + 3.4 * smoothstep(0.2, 0.75, lobes) * (0.85 + 0.3 * seed);
    var out = dot(velocity, n);
    out += u.uImpulse * u.uOnset * u.uOnset * strength * 9.0 * dt;
    out = (out + (reach - radius) * 80.0 * dt) * exp(-10.0 * dt);
    let next = n * (radius + out * dt) + along * radius * dt;
    velocity = along * radius + n * out;
    position = next;

    let lift = max(radius - reach, 0.0) / RADIUS;
    let fade = smoothstep(0.0, 0.6, age);
    let brightness = (0.45 + 0.8 * band * band + 1.8 * lift) * fade;
    let colour = 0.3 + 0.35 * band + 0.2 * (1.0 - abs(n.y)) + 0.8 * lift;
    let accent = smoothstep(0.05, 0.22, lift) * select(0.0, 1.0, seed < 0.7);
    p.a = vec4f(position, min(age, 10.0));
    p.b = vec4f(velocity, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), 0.7 + 0.6 * fract(seed * 7.3), brightness, accent);
    particles[i] = p;
}
