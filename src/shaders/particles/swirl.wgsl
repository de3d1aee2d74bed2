// Swirl: a thin sheet of particles facing the camera, carried round two
// great vortices set on the thirds of the frame and four lesser ones that
// wander between them, like paint stirred on water, and wrapped at the edges
// of the view so the sheet never runs dry. The bass winds the vortices tighter,
// the envelope speeds the whole flow, and each onset blows every vortex open
// and sends a bright ring out from its eye. The spectrum lies in rings about the vortices: the low
// bands light their eyes, the high ones the outer arms. Gold dye, as much as
// the gold setting asks for, leaves a few wandering sources and is drawn out
// into threads that wind into the vortices.
#include "particle.wgsl"

struct Uniforms {
    uEyes: vec4f,  // the two great eyes, as shares of the extent
    uExtent: vec2f,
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
    uGold: f32,
    uMinor: f32,   // strength of the lesser vortices
    uSecond: f32,  // strength of the second great one
    uSpeed: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

const VORTICES: u32 = 6u;
// The sheet's thickness towards the camera.
const DEPTH: f32 = 0.5;
const INFLOW: f32 = 0.22;
// Dye sources for the gold threads.
const SOURCES: u32 = 7u;

struct Flow {
    velocity: vec2f,
    nearest: f32,  // distance to the nearest vortex's eye
    away: vec2f,   // unit vector from that eye
    arms: f32,     // 0..1: how far into a bright spiral arm
    strength: f32, // the nearest vortex's turning strength
}

// Vortex k's eye and its turning strength (signed) at time t. The first two
// are the great ones, where the composition puts them; the others wander
// over the middle of the sheet, weaker.
fn vortex(k: u32, t: f32, extent: vec2f, bass: f32) -> vec3f {
    let h = vec4f(hash_f(k * 4u + 101u), hash_f(k * 4u + 102u), hash_f(k * 4u + 103u), hash_f(k * 4u + 104u));
    let spin = select(-1.0, 1.0, k % 2u == 0u) * (0.7 + 0.9 * bass);
    if (k < 2u) {
        let eyes = uniforms.uEyes;
        let eye = select(eyes.zw, eyes.xy, k == 0u) * extent;
        return vec3f(eye, spin * select(uniforms.uSecond, 1.0, k == 0u));
    }
    let w = 0.035 + 0.05 * h.xy;
    let eye = vec2f(sin(t * w.x + h.z * TAU), sin(t * w.y + h.w * TAU)) * extent * vec2f(0.5, 0.45);
    return vec3f(eye, spin * (0.25 + 0.2 * h.x) * uniforms.uMinor);
}

// The flow at p: the vortices (point vortices with soft eyes, drawing a
// little inwards) and a slow meander.
fn flow_at(p: vec2f, t: f32, extent: vec2f, bass: f32) -> Flow {
    var out: Flow;
    out.velocity = vec2f(0.0);
    out.nearest = 1e9;
    out.away = vec2f(1.0, 0.0);
    out.arms = 0.0;
    out.strength = 1.0;
    let eye = 0.06 + 0.05 * (1.0 - bass);  // the bass tightens the eyes
    for (var k = 0u; k < VORTICES; k++) {
        let v = vortex(k, t, extent, bass);
        let d = p - v.xy;
        let r2 = dot(d, d);
        // A little inflow turns the circles into spirals that gather light
        // in the eyes; respawning makes up for what they swallow.
        out.velocity += (v.z * vec2f(d.y, -d.x) - abs(v.z) * INFLOW * d) / (r2 + eye);
        // Two arms per vortex, laid along its streamlines (logarithmic
        // spirals) and turning with it, each fading away from its eye.
        let s = sign(v.z);
        let phase = 2.0 * (atan2(d.y, d.x) - s * 0.5 * log(r2 + 1e-4) / INFLOW + s * t * 1.5);
        let arm = pow(0.5 + 0.5 * cos(phase), 3.0);
        out.arms += arm * exp(-r2 * 1.4) * (1.0 - exp(-r2 * 20.0)) * min(abs(v.z), 1.0);
        if (r2 < out.nearest * out.nearest) {
            out.nearest = sqrt(r2);
            out.strength = v.z;
            out.away = d / max(out.nearest, 1e-4);
        }
    }
    // Meander: the flow of the stream function 0.2 sin(a x) cos(b y).
    let a = 1.3;
    let b = 1.7;
    let sx = p.x * a + t * 0.11;
    let sy = p.y * b - t * 0.07;
    out.velocity += 0.2 * vec2f(-b * sin(sx) * sin(sy), -a * cos(sx) * cos(sy));
    return out;
}

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= arrayLength(&particles)) {
        return;
    }
    let u = uniforms;
    var p = particles[i];
    let seed = p.b.w;
    let dt = u.uDelta;
    let frame = u32(u.uFrame);
    let extent = max(u.uExtent, vec2f(0.1));
    // The vortices wander at the scene speed.
    let t = u.uTime * (0.4 + u.uSpeed);
    let layer = (seed - 0.5) * DEPTH;

    var position = p.a.xyz;
    var age = p.a.w + dt;
    // Gold particles are dye: they leave from a few slowly wandering
    // sources, so that the flow draws them out into threads that wind into
    // the vortices. How many there are follows the gold setting.
    let gold = seed < clamp(u.uGold, 0.0, 1.0) * 0.16;
    // New particles, and some every frame, start afresh: plain ones anywhere
    // on the sheet (the flow alone would leave thin patches behind), dye at
    // its source.
    let chance = select(1.0 / 240.0, 1.0 / 420.0, gold);
    let respawn = hash_f((i * 2654435761u) ^ (frame * 2246822519u + 13u)) < chance;
    if (p.c.y == 0.0 || respawn) {
        let r = vec2f(random(i, frame + 1u), random(i, frame + 7u));
        position = vec3f((r * 2.0 - 1.0) * extent, layer);
        if (gold) {
            let k = i % SOURCES;
            let h = vec2f(hash_f(k * 2u + 301u), hash_f(k * 2u + 302u));
            let source = vec2f(sin(t * 0.05 + h.x * TAU), cos(t * 0.043 + h.y * TAU)) * extent * 0.8;
            position = vec3f(source + (r - 0.5) * 0.05, layer * 0.3);
        }
        age = select(0.0, 10.0, p.c.y == 0.0);
    }

    let bass = clamp(u.uBass, 0.0, 1.5);
    let f = flow_at(position.xy, t, extent, bass);
    // The whole flow runs faster on loud passages and on the beat.
    let pace = u.uSpeed * (0.45 + 0.9 * u.uEnvelope + 1.2 * u.uOnset);
    var velocity = f.velocity * pace;
    // On an onset every vortex blows open: particles near an eye are thrown
    // outward, and slide back in as the flow resumes.
    let blast = u.uOnset * u.uOnset * 1.6 * exp(-f.nearest * 1.8);
    velocity += f.away * blast;
    // Out of the sheet: a slow ripple that the treble quickens.
    let ripple = sin(position.x * 2.1 + position.y * 1.3 + u.uTime * (0.6 + 2.0 * u.uTreble) + seed * 3.0);
    let z = layer + 0.12 * ripple * (0.5 + u.uMid);
    velocity = vec2f(clamp(velocity.x, -6.0, 6.0), clamp(velocity.y, -6.0, 6.0));
    var next = vec3f(position.xy + velocity * dt, z);
    // Wrap at the edges of the view, out of sight.
    next.x = next.x - 2.0 * extent.x * floor((next.x + extent.x) / (2.0 * extent.x));
    next.y = next.y - 2.0 * extent.y * floor((next.y + extent.y) / (2.0 * extent.y));

    // The spectrum in rings about the eyes: low bands inside, high ones out.
    let ring = clamp(f.nearest / (0.45 * extent.y), 0.0, 1.0);
    let band = spectrum_at(tSpectrum, 0.015 + 0.55 * ring + 0.04 * seed);
    let speed = length(velocity);
    let fast = speed / (speed + 0.8);

    let fade = smoothstep(0.0, 0.5, age);
    // The beat's ring runs out from every eye as the onset decays.
    let front = 0.1 + (1.0 - u.uOnset) * 0.9;
    let gap = (f.nearest - front) * 9.0;
    let wave = exp(-gap * gap) * u.uOnset;
    let arms = min(f.arms, 1.0) * smoothstep(0.0, 0.3, abs(f.strength));
    // A third of the plain particles are tracers, bright enough for their
    // trails to read as lines; the rest lie faint beneath them, so the
    // flow shows through clear water instead of fog.
    let tracer = select(0.15, 1.0, fract(seed * 7.3) < 0.33);
    // Each eye is a calm hole ringed with light rather than a blown-out disc.
    let calm = mix(1.0, smoothstep(0.04, 0.22, f.nearest), min(abs(f.strength), 1.0));
    let rim = exp(-pow((f.nearest - 0.2) * 9.0, 2.0)) * abs(f.strength);
    let glow = 0.015 + (0.1 + 0.9 * band * band) * (0.1 + 1.6 * arms) + 0.2 * fast + 0.35 * rim * (0.4 + u.uBass) + 1.2 * blast + 1.4 * wave;
    var brightness = glow * tracer * calm * (0.55 + 0.45 * u.uLevel) * fade;
    var colour = 0.05 + 0.3 * fast + 0.3 * arms + 0.3 * band + 0.4 * wave + 0.15 * u.uCentroid;
    var accent = 0.0;
    if (gold) {
        // Threads thin out and fade as they age.
        brightness = (0.5 + 0.9 * band + 1.5 * blast) * fade * exp(-age * 0.12);
        accent = 1.0;
        colour = 0.9;
    }
    p.a = vec4f(next, min(age, 10.0));
    p.b = vec4f(velocity, 0.0, seed);
    p.c = vec4f(clamp(colour, 0.0, 1.0), 0.6 + 0.7 * fract(seed * 9.1), brightness, accent);
    particles[i] = p;
}
