// Orb, the body: a glowing sphere of boiling light. Most particles make its
// skin, which turns faster at the equator than at the poles and boils in
// cells that rise, spread and sink; the rest fill it with a heart that
// glows hotter the louder the music. The envelope swells the orb (uRadius);
// the skin lags behind on springs, so a swell ripples over it. Onsets send a
// shiver from pole to pole.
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

// The orb's radius at rest; the corona starts from the same skin.
const ORB: f32 = 0.62;

fn rotate_y(v: vec3f, a: f32) -> vec3f {
    let c = cos(a);
    let s = sin(a);
    return vec3f(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

// Boiling cells on the unit sphere: near 1 at a cell's bright centre, near 0
// in the dark lanes between cells.
fn cells(n: vec3f, t: f32) -> f32 {
    let q = n * 3.2 + vec3f(0.0, 0.0, t * 0.05);
    let a = sin(q.x * 2.0 + sin(q.y * 1.7 + t * 0.3)) * sin(q.y * 2.1 + sin(q.z * 1.9 - t * 0.23)) * sin(q.z * 1.8 + sin(q.x * 2.3 + t * 0.27));
    return smoothstep(-0.2, 0.6, a);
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
    let radius = ORB * clamp(u.uRadius, 0.5, 2.0);

    // Each particle keeps its own place on (or in) the sphere: a direction
    // that turns with the skin and a depth.
    let home = random_direction(random(i, 1u), random(i, 2u));
    let inside = i % 10u < 3u;
    let depth = select(0.985 + 0.03 * random(i, 3u), pow(random(i, 3u), 0.55) * 0.92, inside);

    // Differential rotation: the equator leads the poles.
    let latitude = home.y;
    let turn = t * u.uSwirl * (0.55 - 0.3 * latitude * latitude) * select(1.0, 1.6 - depth, inside);
    var n = rotate_y(home, turn);
    // Boiling: the skin drifts along the slope of the cells, away from their
    // centres towards the lanes.
    let here = cells(n, t);
    let e = 0.05;
    let slope = vec3f(cells(n + vec3f(e, 0.0, 0.0), t), cells(n + vec3f(0.0, e, 0.0), t), cells(n + vec3f(0.0, 0.0, e), t)) - here;
    let drift = slope - n * dot(slope, n);
    n = normalize(n - drift * 0.8 * select(1.0, 0.3, inside));

    // The shiver: a band of outward push that runs from pole to pole as the
    // onset decays.
    let front = (1.0 - u.uOnset) * 2.2 - 1.1;
    let gap = (n.y - front) * 5.0;
    let shiver = exp(-gap * gap) * u.uOnset;
    // The spectrum on the skin: the band under each particle's longitude, so
    // that loud bands stand out as bright meridians turning with the orb.
    let longitude = fract(atan2(n.z, n.x) / TAU + 0.5);
    let band = spectrum_at(tSpectrum, 0.02 + 0.5 * abs(longitude * 2.0 - 1.0) + 0.03 * seed);
    let lift = 0.05 * band * band + 0.09 * shiver + 0.025 * u.uBass;
    let goal = n * radius * depth * (1.0 + select(lift, 0.3 * lift, inside));

    var position = p.a.xyz;
    var velocity = p.b.xyz;
    if (fresh) {
        position = goal;
        velocity = vec3f(0.0);
    } else {
        // Outer skin lags more: a swell ripples over it.
        let stiffness = select(34.0 + 30.0 * seed, 60.0, inside);
        velocity = (velocity + (goal - position) * stiffness * stiffness * dt) * exp(-1.25 * stiffness * dt);
        position += velocity * dt;
    }

    var colour: f32;
    var brightness: f32;
    var accent = 0.0;
    if (inside) {
        // The heart: white hot at the centre.
        let core = 1.0 - depth;
        colour = 0.55 + 0.45 * core;
        brightness = (0.12 + 0.5 * core * core) * (0.6 + 1.2 * u.uEnvelope);
        accent = core * core;
    } else {
        colour = 0.35 + 0.45 * here + 0.2 * band;
        brightness = (0.25 + 0.6 * here + 0.8 * band * band) * (0.6 + 0.8 * u.uEnvelope) + 1.4 * shiver;
        accent = clamp(shiver * 1.5 + select(0.0, 0.7, seed < 0.15 * band), 0.0, 1.0);
    }
    p.a = vec4f(position, p.a.w);
    p.b = vec4f(velocity, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), 0.7 + 0.6 * fract(seed * 5.7), brightness, accent);
    particles[i] = p;
}
