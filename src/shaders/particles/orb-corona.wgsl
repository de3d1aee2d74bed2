// Orb, the corona: arched loops that stand on the orb's skin and a wind of
// streamers blowing off it. Light runs along each loop from one foot to the
// other; each loop belongs to a band of the spectrum and stands as tall as
// that band is loud, times the corona setting. The streamers leave the skin
// and spiral outward with the swirl setting, faster with the envelope; an
// onset throws a bright shell of them out at once and lifts every loop.
//
// Particles in groups of 256 make a loop or a stream, in turn.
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
    uCorona: f32,
    uRadius: f32,
    uSwirl: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

// The orb's radius at rest, as in the body's shader.
const ORB: f32 = 0.62;
const PER_GROUP: u32 = 256u;

fn rotate_y(v: vec3f, a: f32) -> vec3f {
    let c = cos(a);
    let s = sin(a);
    return vec3f(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

// Spherical interpolation between two unit vectors less than pi apart.
fn slerp(a: vec3f, b: vec3f, s: f32) -> vec3f {
    let angle = acos(clamp(dot(a, b), -1.0, 1.0));
    let k = max(sin(angle), 1e-4);
    return (a * sin((1.0 - s) * angle) + b * sin(s * angle)) / k;
}

// A loop's band: from the angle of its foot about the view axis, low bands
// at the top and bottom, high ones at the sides, mirrored left to right.
fn band_of(d: vec3f, jitter: f32) -> f32 {
    let around = abs(atan2(d.x, d.y)) / 3.14159265;
    return 0.015 + 0.55 * (1.0 - abs(around * 2.0 - 1.0)) + 0.03 * jitter;
}

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= arrayLength(&particles)) {
        return;
    }
    let u = uniforms;
    var p = particles[i];
    let fresh = p.c.y == 0.0;
    let seed = p.b.w;
    let dt = u.uDelta;
    let t = u.uTime;
    let group = i / PER_GROUP;
    let radius = ORB * clamp(u.uRadius, 0.5, 2.0);
    let corona = max(u.uCorona, 0.0);
    // The corona turns slowly with the orb.
    let turn = t * u.uSwirl * 0.12;

    var position = p.a.xyz;
    var velocity = p.b.xyz;
    var phase = p.a.w;
    var colour: f32;
    var brightness: f32;
    var accent = 0.0;
    var size = 1.0;

    if (group % 2u == 0u) {
        // A loop: two feet on the skin, an arch between them.
        let foot = random_direction(hash_f(group * 5u + 1u), hash_f(group * 5u + 2u));
        let side = normalize(cross(foot, random_direction(hash_f(group * 5u + 3u), hash_f(group * 5u + 4u))));
        let span = 0.25 + 0.45 * hash_f(group * 5u + 5u);
        let a = rotate_y(foot, turn);
        let b = rotate_y(normalize(foot * cos(span) + side * sin(span)), turn);
        let band = spectrum_at(tSpectrum, band_of(a + b, hash_f(group + 71u)));
        let height = radius * corona * (0.12 + 0.55 * band * band + 0.25 * u.uEnvelope + 0.35 * u.uOnset) * (0.7 + 0.6 * hash_f(group + 13u));
        // Light runs along the loop: a.w keeps each particle's place on it.
        phase = fract(phase + dt * (0.08 + 0.25 * u.uEnvelope) * (0.8 + 0.4 * seed));
        let s = fract(f32(i % PER_GROUP) / f32(PER_GROUP) + phase);
        let arch = sin(s * 3.14159265);
        let spread = (vec3f(random(i, 1u), random(i, 2u), random(i, 3u)) - 0.5) * 0.008 * (1.0 + arch);
        let goal = slerp(a, b, s) * (radius * 1.01 + height * arch) + spread;
        if (fresh || dt <= 0.0) {
            if (fresh || dt > 0.0) {
                position = goal;
                velocity = vec3f(0.0);
            }
        } else {
            let next = mix(position, goal, 1.0 - exp(-14.0 * dt));
            velocity = (next - position) / dt;
            position = next;
            // Wrapping from one foot to the other would streak across the arch.
            if (length(goal - position) > 0.3) {
                position = goal;
                velocity = vec3f(0.0);
            }
        }
        let top = smoothstep(0.3, 1.0, arch);
        colour = 0.45 + 0.35 * arch + 0.2 * band;
        brightness = (0.2 + 0.9 * band * band + 0.6 * u.uOnset * top) * (0.45 + 0.55 * arch) * smoothstep(0.0, 0.08, arch);
        accent = clamp(top * band * 1.2 + 0.5 * u.uOnset * top, 0.0, 1.0) * select(0.0, 1.0, seed < 0.6);
        size = 0.8 + 0.4 * arch;
    } else {
        // A streamer: leaves the skin, spirals outward and fades.
        let reach = radius * (1.25 + 2.2 * corona);
        let r = length(position);
        let out = (r - radius) / max(reach - radius, 1e-3);
        if (fresh || out >= 1.0 || r < radius * 0.5) {
            // Leave from near the equator more often than the poles.
            var d = random_direction(random(i, u32(u.uFrame) * 2u + 5u), random(i, u32(u.uFrame) * 2u + 6u));
            d = normalize(vec3f(d.x, d.y * 0.6, d.z));
            // New particles start anywhere along the way, so the wind is
            // whole from the first frame.
            let along = select(0.0, random(i, 9u), fresh);
            position = d * (radius * 1.02 + along * (reach - radius));
            velocity = d * 0.2;
        }
        let n = normalize(position);
        let rr = max(length(position), 1e-3);
        let band = spectrum_at(tSpectrum, 0.02 + 0.6 * fract(seed * 3.7));
        // Out: steady, faster with the envelope and thrown on onsets.
        let push = (0.12 + 0.45 * u.uEnvelope + 0.3 * band) + u.uOnset * u.uOnset * 3.0;
        // Round: a swirl about the vertical axis that weakens outward.
        let around = cross(vec3f(0.0, 1.0, 0.0), n) * u.uSwirl * 0.5 * radius / rr;
        let goal = n * push + around;
        velocity = mix(velocity, goal, 1.0 - exp(-6.0 * dt));
        position += velocity * dt;
        let o = clamp((length(position) - radius) / max(reach - radius, 1e-3), 0.0, 1.0);
        colour = 0.75 - 0.55 * o + 0.15 * band;
        brightness = (0.2 + 0.6 * band) * pow(1.0 - o, 1.5) * smoothstep(0.0, 0.05, o) * (0.6 + 0.8 * u.uEnvelope + 1.5 * u.uOnset);
        accent = select(0.0, 1.0, seed < 0.1 + 0.4 * u.uOnset);
        size = 0.6 + 0.5 * seed;
    }

    p.a = vec4f(position, phase);
    p.b = vec4f(velocity, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), size, brightness, accent);
    particles[i] = p;
}
