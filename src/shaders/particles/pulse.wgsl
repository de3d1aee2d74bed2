// Pulse: a heart of light that breathes with the loudness envelope. A dense
// glowing ball sits inside a burst of rays; each ray belongs to a band of
// the spectrum and reaches as far as that band is loud. The whole figure
// swells with the envelope, its particles lagging behind on springs so that
// every swell streaks outward and, with the scene's trails, leaves a halo.
// Every onset sends a bright ring running out along the rays.
//
// Particles in groups of 256 form a ray; one group in four makes the ball.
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
    uExpansion: f32,
    uRadius: f32,
    uTurbulence: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

const PER_RAY: u32 = 256u;

fn rotate_y(v: vec3f, a: f32) -> vec3f {
    let c = cos(a);
    let s = sin(a);
    return vec3f(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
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
    let group = i / PER_RAY;
    let radius = max(u.uRadius, 0.05);

    var goal: vec3f;
    var colour: f32;
    var brightness: f32;
    var accent = 0.0;
    var size = 1.0;
    var stiffness = 9.0;
    if (group % 4u == 1u) {
        // The ball: denser towards the centre, stirred by turbulence.
        let direction = random_direction(random(i, 1u), random(i, 2u));
        let depth = pow(random(i, 3u), 0.75);
        var q = rotate_y(direction * depth, t * (0.5 - 0.3 * depth));
        let stir = curl_noise(q * 1.8 + vec3f(0.0, 0.0, seed), t * 0.35);
        q += stir * u.uTurbulence * 0.12;
        goal = q * radius * 0.62;
        colour = 0.98 - 0.55 * depth;
        brightness = 0.25 + 0.35 * u.uEnvelope + 0.25 * (1.0 - depth);
        size = 0.8 + 0.4 * seed;
        stiffness = 14.0;
    } else {
        // A ray: a fixed direction, turning with the figure, its particles
        // spread from the ball's surface to a tip set by its band.
        let direction = random_direction(hash_f(group * 2u + 11u), hash_f(group * 2u + 12u));
        let x = 0.015 + 0.6 * hash_f(group + 977u);
        let band = spectrum_at(tSpectrum, x);
        let along = (f32(i % PER_RAY) + random(i, 4u)) / f32(PER_RAY);
        let tip = 0.55 + 0.25 * band + 1.0 * band * band * (0.5 + u.uExpansion);
        let reach = mix(0.5, tip, pow(along, 0.8));
        // Rays curl as they leave the centre: a spiral that tightens with
        // turbulence.
        var q = rotate_y(direction, t * 0.12 + along * u.uTurbulence * 0.9);
        let h = vec3f(hash_f(group + 31u), hash_f(group + 57u), hash_f(group + 83u)) * TAU;
        let bend = sin(vec3f(2.5, 2.1, 2.8) * along + h + vec3f(0.4, -0.3, 0.35) * t);
        q = normalize(q + bend * u.uTurbulence * 0.35 * along);
        goal = q * reach * radius;
        // The onset ring runs out along every ray as the pulse decays.
        let front = 1.0 - u.uOnset;
        // Squared by hand: pow() of a negative base is undefined in WGSL.
        let behind = (along - front) * 9.0;
        let ring = exp(-behind * behind) * u.uOnset;
        colour = 0.85 - 0.75 * along + 0.15 * band + 0.3 * ring;
        brightness = (0.25 + 0.9 * band) * (1.0 - 0.6 * along) + 2.0 * ring;
        accent = ring * select(0.0, 1.0, seed < 0.5);
        size = 0.7 + 0.6 * (1.0 - along);
        // Outer particles lag more: the swell leaves them behind as streaks.
        stiffness = mix(14.0, 5.0, along);
    }

    var position = p.a.xyz;
    var velocity = p.b.xyz;
    if (fresh) {
        position = goal;
        velocity = vec3f(0.0);
    } else {
        velocity = (velocity + (goal - position) * stiffness * stiffness * dt) * exp(-1.3 * stiffness * dt);
        position += velocity * dt;
    }
    p.a = vec4f(position, p.a.w);
    p.b = vec4f(velocity, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), size, brightness, accent);
    particles[i] = p;
}
