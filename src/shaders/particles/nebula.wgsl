// Nebula: a cloud of gas drawn into veils and filaments, with stars inside.
// The gas gathers onto the folded sheets where a warped, slowly drifting
// field is zero and streams along them in a curl flow, so the veils form
// over the warm-up and keep changing shape; a few particles at a time leave
// the veils as loose haze. The cloud glows by the spectrum in shells, the
// low bands in the middle, the high ones at the rim; the bass lights the
// core in the accent colour, the envelope sharpens and brightens the veils,
// every onset sends a shock front out through the cloud, and the treble
// makes the stars twinkle.
//
// Roles go by blocks of 64 particles, so that a workgroup takes one branch:
// one block in 32 makes stars, the rest gas.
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
    uSpeed: f32,
    uTurbulence: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

// Half-axes of the cloud.
const EXTENT: vec3f = vec3f(2.1, 1.15, 1.5);
const FREQUENCY: f32 = 3.4;

// A point spread through the cloud, denser towards the middle.
fn in_cloud(a: f32, b: f32, c: f32) -> vec3f {
    return random_direction(a, b) * pow(c, 0.6) * EXTENT;
}

// The field whose zero set makes the veils: a gyroid in warped, drifting
// coordinates. Returns its value in w and its gradient (warp left out, which
// is near enough to find the way to the sheet) in xyz.
fn veil_field(p: vec3f, t: f32, warp: f32) -> vec4f {
    let q = p * FREQUENCY
        + warp * sin(p.yzx * vec3f(1.3, 1.7, 1.1) + vec3f(t * 0.7, 1.9 - t * 0.5, 4.1 + t * 0.6))
        + vec3f(t * 0.31, -t * 0.23, t * 0.17);
    let s = sin(q);
    let c = cos(q);
    let value = s.x * c.y + s.y * c.z + s.z * c.x;
    let gradient = vec3f(c.x * c.y - s.z * s.x, c.y * c.z - s.x * s.y, c.z * c.x - s.y * s.z) * FREQUENCY;
    return vec4f(gradient, value);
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
    let drift = t * u.uSpeed * 0.25;
    var position = p.a.xyz;
    var velocity = p.b.xyz;
    // The whole cloud turns slowly about its vertical axis.
    let spin = vec3f(-position.z, 0.0, position.x) * 0.05 * u.uSpeed;

    // The onset's shock front runs from the core out past the rim.
    let radius = length(position / EXTENT);
    let front = (1.0 - u.uOnset) * 1.3;
    // Squared by hand: pow() of a negative base is undefined in WGSL.
    let behind = (radius - front) * 7.0;
    let shock = exp(-behind * behind) * u.uOnset;

    if ((i / 64u) % 32u == 0u) {
        // A star: fixed in the turning cloud, twinkling with the treble.
        if (fresh) {
            position = in_cloud(random(i, 1u), random(i, 2u), random(i, 3u)) * 1.15;
            velocity = vec3f(0.0);
        } else {
            velocity = spin;
            position += velocity * dt;
        }
        let slot = floor(t * (4.0 + 10.0 * u.uTreble) + seed * 23.0);
        let twinkle = 0.5 + 0.9 * hash_f((i * 2246822519u) ^ u32(slot)) * (0.3 + u.uTreble);
        let bright = pow(random(i, 4u), 12.0);
        let brightness = (0.1 + 4.0 * bright) * twinkle * (1.0 + 1.5 * shock);
        let core = 1.0 - smoothstep(0.0, 0.5, radius);
        p.c = vec4f(0.85 + 0.15 * seed, 0.5 + 1.4 * bright, brightness, select(0.0, 1.0, seed < 0.15 * core + 0.02));
    } else {
        // The veils swell outward with the envelope; the gas follows them.
        let swell = 1.0 - 0.12 * u.uEnvelope;
        var field = veil_field(position * swell, drift, 1.0 * u.uTurbulence);
        field = vec4f(field.xyz * swell, field.w);
        let g2 = max(dot(field.xyz, field.xyz), 1e-4);
        // Loose haze: one particle in 600 a frame (and every new one) starts
        // afresh somewhere in the cloud; those outside it start again too.
        let respawn = hash_f((i * 2654435761u) ^ (u32(u.uFrame) * 2246822519u + 5u)) < 1.0 / 300.0;
        if (fresh || respawn || radius > 1.25) {
            position = in_cloud(random(i, u32(u.uFrame) * 3u + 1u), random(i, u32(u.uFrame) * 3u + 2u),
                                random(i, u32(u.uFrame) * 3u + 3u));
            velocity = vec3f(0.0);
        } else {
            // Onto the sheet: a step along the gradient by the estimated
            // distance, firmer when the music is loud.
            let toward = -field.xyz * (field.w / g2);
            let pull = (0.5 + 1.2 * u.uEnvelope) * (0.4 + 0.8 * seed);
            // Along it: a curl flow with the normal taken out.
            let n = field.xyz * inverseSqrt(g2);
            var flow = curl_octave(position * 0.9 + vec3f(0.0, 0.0, seed * 0.3), 1.6,
                                   vec3f(drift * 3.0, 1.7 - drift * 2.0, 2.9 + drift * 2.5));
            flow = (flow - n * dot(flow, n)) * u.uTurbulence * 0.35;
            // The shock pushes outward; a gentle hold keeps the cloud's shape.
            let out = position / max(length(position), 1e-3);
            let hold = -position * smoothstep(0.8, 1.2, radius) * 0.4;
            velocity = toward * pull + flow * (0.5 + u.uSpeed) + spin + hold + out * shock * 1.6;
            position += velocity * dt;
        }

        // Light: how near the sheet, the band of its shell, the core's bass.
        let closeness = exp(-abs(field.w) * abs(field.w) / g2 * 60.0);
        // Glowing regions and dark lanes: a slow field at a larger scale.
        let q = position * 0.9 + vec3f(drift * 0.7, -drift * 0.4, drift * 0.5);
        let lanes = smoothstep(-0.35, 0.6, sin(q.x * 1.7 + 0.5) * sin(q.y * 2.3 + 1.3) + 0.6 * sin(q.z * 2.1 + q.x));
        let band = spectrum_at(tSpectrum, 0.02 + 0.55 * clamp(radius, 0.0, 1.0) + 0.04 * seed);
        let core = 1.0 - smoothstep(0.0, 0.55, radius);
        let rim = 1.0 - smoothstep(0.7, 1.2, radius);
        // Patches of the cloud glow in the accent colour, brighter on the bass.
        let emission = smoothstep(0.2, 0.8, sin(q.z * 1.9 - 0.7) * sin(q.x * 1.3 + q.y * 0.8 + 2.1) + 0.25 * seed);
        var brightness = (0.03 + 0.45 * closeness) * (0.2 + 0.8 * lanes) * (0.3 + 2.0 * band * band + 0.4 * u.uEnvelope) * rim;
        brightness *= 1.0 + emission * (0.3 + 1.2 * u.uBass);
        brightness += core * core * u.uBass * 0.7 * closeness + shock * (0.3 + 2.2 * closeness);
        let colour = 0.12 + 0.5 * closeness + 0.25 * band + 0.15 * u.uCentroid - 0.2 * radius;
        let accent = clamp(emission * (0.55 + 0.4 * u.uBass) + core * core * u.uBass * 0.5 + shock * 0.6, 0.0, 1.0);
        let size = (1.3 + 1.3 * fract(seed * 5.7)) * (1.0 - closeness * 0.4);
        p.c = vec4f(clamp(colour, 0.0, 1.0), size, brightness, accent);
    }
    p.a = vec4f(position, p.a.w);
    p.b = vec4f(velocity, seed);
    particles[i] = p;
}
