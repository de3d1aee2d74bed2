// Fibers: a bed of fine strands rising from the ground, seen from close up.
// Light flows up each strand; the strands sway with a curl wind that the
// bass makes gusty, and each one stands as tall as its band of the spectrum
// is loud (the low bands in the middle, the high ones at the sides), its tip
// glowing in the accent colour. Every onset flicks the strands and sends a
// flash climbing up them.
//
// Particles in groups of 256 make a strand.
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
    uSpeed: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

const PER_STRAND: u32 = 256u;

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
    let strand = i / PER_STRAND;

    // The strand: its root on the ground, its band, its height.
    let sx = hash_f(strand * 3u + 1u);
    let sz = hash_f(strand * 3u + 2u);
    let sh = hash_f(strand * 3u + 3u);
    let root = vec3f(-2.2 + 4.4 * sx, 0.0, -2.6 + 3.2 * sz);
    let side = min(abs(root.x) / 2.2, 1.0);
    let band = spectrum_at(tSpectrum, 0.015 + 0.5 * side * side + 0.04 * sh);
    let height = 0.7 + 0.45 * sh + 0.75 * band;

    // Where along its strand the particle is: it climbs at the scene speed.
    // a.w keeps the climb; the fixed offset spreads the strand's particles.
    let climb = fract(p.a.w + u.uSpeed * (0.12 + 0.1 * sh) * dt);
    let s = fract(f32(i % PER_STRAND) / f32(PER_STRAND) + climb);

    // The wind: a slow sway per strand, gusts with the bass, a flick on
    // onsets, and a curl field that bends strands into S shapes.
    let phase = sh * TAU;
    let sway = vec3f(
        sin(t * 0.7 * u.uSpeed + phase + root.z) * 0.2 + sin(t * 1.9 + root.x * 2.0) * 0.18 * u.uBass,
        0.0,
        cos(t * 0.55 * u.uSpeed + phase * 1.3) * 0.12);
    let flick = vec3f(hash_f(strand + 31u) - 0.5, 0.0, hash_f(strand + 57u) - 0.5) * u.uOnset * 0.25;
    let bend = curl_noise(vec3f(root.x * 0.6, s * height * 0.9, root.z * 0.6), t * 0.12 * u.uSpeed + 3.0);
    let goal = root
        + vec3f(0.0, s * height, 0.0)
        + (sway + flick) * s * s * height
        + bend * u.uCurl * 0.09 * s * height;

    var position = p.a.xyz;
    var velocity = p.b.xyz;
    if (fresh || dt <= 0.0 || length(goal - position) > 0.6) {
        // New, or wrapped from the tip back to the root: jump.
        if (fresh || dt > 0.0) {
            position = goal;
            velocity = vec3f(0.0);
        }
    } else {
        let next = mix(position, goal, 1.0 - exp(-18.0 * dt));
        velocity = (next - position) / dt;
        position = next;
    }

    // A flash climbs the strands after each onset.
    // Squared by hand: pow() of a negative base is undefined in WGSL.
    let offset = (s - (1.0 - u.uOnset) * 1.1) * 7.0;
    let flash = exp(-offset * offset) * u.uOnset;
    let ends = smoothstep(0.0, 0.06, s) * smoothstep(1.0, 0.9, s);
    let tip = smoothstep(0.7, 1.0, s);
    let brightness = ends * (0.35 + 0.5 * band + 0.9 * tip * band + 1.6 * flash);
    let colour = 0.12 + 0.75 * s + 0.15 * flash;
    let accent = clamp(tip * (0.3 + 1.2 * band) + flash * 0.5, 0.0, 1.0);
    p.a = vec4f(position, climb);
    p.b = vec4f(velocity, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), 0.8 + 0.5 * tip + 0.3 * fract(seed * 13.7), brightness, accent);
    particles[i] = p;
}
