// The particle record every particle shader shares: twelve floats, 48 bytes.
//
//   a.xyz  position in the scene's model space
//   a.w    age in seconds (beat particles) or a free phase (scene particles)
//   b.xyz  velocity, model units per second (also the direction of the streak)
//   b.w    seed: a fixed random number in [0, 1), written once at creation
//   c.x    colour coordinate along the four-colour ramp, 0..1
//   c.y    size factor; 0 means the particle was never initialised, so a
//          simulate pass that finds 0 here places it first
//   c.z    brightness; 0 is invisible
//   c.w    accent mix: 0 the ramp colour, 1 the accent colour
struct Particle {
    a: vec4f,
    b: vec4f,
    c: vec4f,
}

const TAU: f32 = 6.28318530718;

// Integer hash (PCG-style); deterministic on every device.
fn hash_u(x: u32) -> u32 {
    let s = x * 747796405u + 2891336453u;
    let w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return (w >> 22u) ^ w;
}

fn hash_f(x: u32) -> f32 {
    return f32(hash_u(x)) / 4294967296.0;
}

// A random number from a particle index and a stream number.
fn random(index: u32, stream: u32) -> f32 {
    return hash_f(index * 0x9E3779B9u + hash_u(stream));
}

// A direction spread evenly over the unit sphere.
fn random_direction(u: f32, v: f32) -> vec3f {
    let z = u * 2.0 - 1.0;
    let r = sqrt(max(1.0 - z * z, 0.0));
    let a = v * TAU;
    return vec3f(r * cos(a), r * sin(a), z);
}

// Divergence-free flow: the analytic curl of a potential made of products of
// sines, two octaves with a twist between them. Cheap enough for 262,144
// particles a frame and free of the grid artefacts of lattice noise.
fn curl_octave(p: vec3f, k: f32, phase: vec3f) -> vec3f {
    let x = p.x * k;
    let y = p.y * k;
    let z = p.z * k;
    // Potential (A, B, C) = (sin(y+a1) cos(z+a2), sin(z+b1) cos(x+b2), sin(x+c1) cos(y+c2))
    let dAdz = -k * sin(y + phase.x) * sin(z + phase.y);
    let dAdy = k * cos(y + phase.x) * cos(z + phase.y);
    let dBdx = -k * sin(z + phase.z) * sin(x + phase.x);
    let dBdz = k * cos(z + phase.z) * cos(x + phase.x);
    let dCdy = -k * sin(x + phase.y) * sin(y + phase.z);
    let dCdx = k * cos(x + phase.y) * cos(y + phase.z);
    return vec3f(dCdy - dBdz, dAdz - dCdx, dBdx - dAdy) / k;
}

fn curl_noise(p: vec3f, time: f32) -> vec3f {
    let q = vec3f(p.x * 0.8 + p.z * 0.6, p.y, p.z * 0.8 - p.x * 0.6);
    let first = curl_octave(p, 1.7, vec3f(time * 0.31, 1.3 + time * 0.23, 2.1 - time * 0.17));
    let second = curl_octave(q, 3.9, vec3f(0.7 - time * 0.41, 2.9 + time * 0.37, 4.3 + time * 0.29));
    return first + 0.45 * second;
}

// The smoothed spectrum band under a 0..1 coordinate (low frequencies first).
fn spectrum_at(spectrum: texture_2d<f32>, x: f32) -> f32 {
    let band = clamp(i32(x * 255.0), 0, 255);
    return textureLoad(spectrum, vec2i(band, 0), 0).r;
}
