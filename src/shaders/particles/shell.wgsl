// Shell: a hollow sphere of particles whose skin is folded by a slowly
// turning curl field and swells where the spectrum is loud. Every beat
// throws the skin outward in ragged, swirling tufts that spring back; the
// particles flung farthest burn in the accent colour.
//
// About one particle in eight fills a dim inner haze; the rest make the skin.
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

fn rotate_y(v: vec3f, a: f32) -> vec3f {
    let c = cos(a);
    let s = sin(a);
    return vec3f(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

fn rotate_x(v: vec3f, a: f32) -> vec3f {
    let c = cos(a);
    let s = sin(a);
    return vec3f(v.x, c * v.y - s * v.z, s * v.y + c * v.z);
}

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    let count = arrayLength(&particles);
    if (i >= count) {
        return;
    }
    let u = uniforms;
    var p = particles[i];
    let fresh = p.c.y == 0.0;
    let seed = p.b.w;
    let dt = u.uDelta;
    let t = u.uTime;
    let r1 = random(i, 1u);
    let r2 = random(i, 2u);

    // An even spread over the sphere (a Fibonacci lattice with a little
    // jitter so that no pattern shows), turning slowly about a tilted axis.
    let y = 1.0 - 2.0 * (f32(i) + 0.5) / f32(count);
    let ring = sqrt(max(1.0 - y * y, 0.0));
    let angle = f32(i) * GOLDEN + (r1 - 0.5) * 0.02;
    var home = normalize(vec3f(ring * cos(angle), y, ring * sin(angle)) + (vec3f(r1, r2, seed) - 0.5) * 0.01);
    home = rotate_x(rotate_y(home, t * 0.11), 0.35 + 0.1 * sin(t * 0.07));

    let inner = (i % 8u) == 3u;
    // Latitude picks the band, so the spectrum shows as belts that turn
    // with the shell.
    let band = spectrum_at(tSpectrum, 0.02 + 0.55 * abs(home.y) + 0.03 * r2);
    // The curl field folds the skin: a slow displacement, mostly along it.
    let fold = curl_noise(home * 1.2, t * 0.25);
    var reach = RADIUS * (1.0 + 0.3 * band * band + 0.06 * u.uEnvelope);
    if (inner) {
        reach = RADIUS * (0.25 + 0.6 * pow(r1, 0.7));
    }
    let goal = home * reach + fold * u.uCurl * 0.1 * reach;

    var position = p.a.xyz;
    var velocity = p.b.xyz;
    if (fresh) {
        position = goal;
        velocity = vec3f(0.0);
    } else {
        // The beat: an outward push while the onset pulse lasts, uneven
        // from particle to particle and twisted by the curl field so the
        // skin tears into tufts rather than swelling as a balloon.
        let cell = vec3u(floor((home + 2.0) * 7.0));
        let tuft = hash_f((cell.x * 73856093u) ^ (cell.y * 19349663u) ^ (cell.z * 83492791u));
        let strength = (0.3 + 2.6 * tuft * tuft * tuft + 0.5 * band) * (0.6 + 0.8 * seed);
        let push = normalize(home + fold * 0.7 * u.uCurl);
        var scale = 1.0;
        if (inner) {
            scale = 0.4;
        }
        velocity += push * u.uImpulse * u.uOnset * strength * scale * 5.0 * dt;
        // Spring back to the skin, loosely, so the shell wobbles.
        velocity = (velocity + (goal - position) * 30.0 * dt) * exp(-4.0 * dt);
        velocity += fold * u.uCurl * 0.25 * dt;
        position += velocity * dt;
    }

    let lift = max(dot(position - goal, home), 0.0) / RADIUS;
    var brightness = 0.4 + 0.8 * band * band + 1.5 * lift;
    var colour = 0.3 + 0.35 * band + 0.25 * (1.0 - abs(home.y)) + 0.8 * lift;
    if (inner) {
        brightness = 0.25 + 0.3 * u.uEnvelope;
        colour = 0.15 + 0.2 * r2;
    }
    let accent = smoothstep(0.06, 0.25, lift) * select(0.0, 1.0, seed < 0.7);
    p.a = vec4f(position, p.a.w);
    p.b = vec4f(velocity, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), 0.7 + 0.6 * r2, brightness, accent);
    particles[i] = p;
}
