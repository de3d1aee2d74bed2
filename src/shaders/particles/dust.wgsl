// Dust: a glowing core and five orbiting balls, made of dense particles, in
// a room of floating dust. Each ball is a cell: a skin lit from one side
// (so it has a body and an edge, not a flat disc), a nucleus of brighter
// matter off its centre towards the light, and a little loose matter
// between. The balls light the motes around them and plough
// through them as they pass; a thin layer of dust on the floor catches pools
// of their light. The core's surface carries the spectrum, the balls ripple
// on onsets, and every mote is pushed away from the core on a beat.
//
// Roles go by blocks of 64 particles, so that a workgroup takes one branch:
// of every 20 blocks, 0-3 make the core, 4-9 the balls, 10-15 floating
// motes and 16-19 motes resting on the floor.
#include "particle.wgsl"

struct Uniforms {
    uBalls: array<vec4f, 6>,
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
    uFloor: f32,
    uTurbulence: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var tSpectrum: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

// Where the cells' light comes from.
const KEY = vec3f(-0.48, 0.72, 0.5);

// A damped spring towards goal; returns the new velocity.
fn pull(position: vec3f, velocity: vec3f, goal: vec3f, stiffness: f32, damping: f32, dt: f32) -> vec3f {
    return (velocity + (goal - position) * stiffness * dt) * exp(-damping * dt);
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
    let block = i / 64u;
    let role = block % 20u;
    var position = p.a.xyz;
    var velocity = p.b.xyz;

    let r1 = random(i, 1u);
    let r2 = random(i, 2u);
    let r3 = random(i, 3u);
    let r4 = random(i, 4u);

    if (role < 10u) {
        // A particle of a sphere: the core (entry 0) or one of the balls.
        var k = 0u;
        if (role >= 4u) {
            k = 1u + (block / 20u + role) % 5u;
        }
        let ball = u.uBalls[k];
        let radius = max(ball.w, 0.01);
        // Most particles make a bright skin; of the rest some gather in the
        // nucleus and the others fill the volume.
        var depth = 0.93 + 0.07 * r3;
        var nucleus = 0.0;
        var organelle = 0.0;
        if (r4 < 0.1) {
            // The nucleus: a membrane of its own about a denser middle.
            depth = select(0.3 + 0.03 * r3, 0.22 * pow(r3, 0.5), r3 < 0.3);
            nucleus = 1.0;
        } else if (r4 < 0.2) {
            organelle = 1.0;
            depth = 0.3 * pow(r3, 0.4);
        } else if (r4 < 0.3) {
            depth = pow(r3, 0.6);
        }
        // Each sphere turns about its own axis (the polar axis of the spread,
        // laid differently for each sphere); inner particles turn faster.
        var spin = 0.35;
        if (k > 0u) {
            spin = select(-0.8, 0.95, k % 2u == 0u);
        }
        let around = random_direction(r1, r2 + t * spin * (1.4 - 0.5 * depth) / TAU);
        var turned = around.xzy;
        if (k % 3u == 1u) {
            turned = around.zxy;
        } else if (k % 3u == 2u) {
            turned = vec3f(around.x, 0.8 * around.y + 0.6 * around.z, 0.8 * around.z - 0.6 * around.y);
        }
        var reach = depth;
        var colour = 0.0;
        var brightness = 0.0;
        var accent = 0.0;
        if (k == 0u) {
            // The core's skin carries the spectrum: latitude picks the band.
            let band = spectrum_at(tSpectrum, 0.02 + 0.5 * abs(turned.y) + 0.04 * r4);
            let wrinkle = sin(turned.x * 5.0 + t * 0.7) * sin(turned.y * 4.0 - t * 0.5) * sin(turned.z * 6.0 + t * 0.3);
            reach = depth * (1.0 + 0.32 * band * depth + 0.1 * wrinkle * u.uTurbulence + 0.18 * u.uOnset * depth);
            colour = 0.55 + 0.35 * (1.0 - depth) + 0.25 * band;
            brightness = 0.55 + 0.5 * band + 0.6 * u.uOnset * depth;
            accent = select(0.0, 1.0, seed < 0.04 + 0.3 * band * band);
        } else {
            // Balls ripple outward on onsets, in waves running over their skin.
            let ripple = sin(dot(turned, vec3f(9.0, 5.0, 7.0)) - t * 6.0);
            let band = spectrum_at(tSpectrum, 0.08 + 0.12 * f32(k) + 0.05 * r4);
            reach = depth * (1.0 + (0.015 + 0.06 * u.uOnset) * ripple * depth + 0.08 * band * depth);
            colour = 0.22 + 0.2 * depth + 0.15 * band;
            brightness = 0.5 + 0.45 * band + 0.5 * u.uOnset;
            accent = select(0.0, 1.0, seed < 0.03 + 0.15 * u.uOnset);
        }
        // Lit from above and in front, on the left: the dark side of the skin
        // gives each cell its roundness.
        let lit = max(dot(turned, KEY), 0.0);
        let skin = 1.0 - nucleus - organelle;
        brightness *= 1.15 * nucleus + 0.3 * organelle + skin * (0.16 + 1.1 * lit * lit + 0.25 * lit);
        colour += 0.4 * nucleus + 0.25 * organelle + skin * (0.3 * lit - 0.12);
        accent = max(accent, nucleus * step(seed, 0.2));
        // Organelles: seven small clumps that drift slowly about the cell.
        let clump = u32(r1 * 7.0) + k * 7u;
        let drift = random_direction(fract(hash_f(clump * 31u + 3u) + 0.01 * t), hash_f(clump * 37u + 5u));
        let inner = KEY * 0.3 * nucleus + drift * (0.6 + 0.15 * hash_f(clump * 41u + 7u)) * organelle;
        // An organelle's matter keeps still within it: spun with the skin it
        // would streak into dashes.
        let place = select(turned, random_direction(r3, r2), organelle > 0.5);
        let goal = ball.xyz + (place * reach + inner) * radius;
        if (fresh) {
            position = goal;
            velocity = vec3f(0.0);
        } else {
            velocity = pull(position, velocity, goal, 70.0, 11.0, dt);
            position += velocity * dt;
        }
        p.c = vec4f(clamp(colour, 0.0, 1.0), 0.8 + 0.5 * r3 * r4, brightness, accent);
    } else {
        // Dust: each mote floats about a home of its own, drifts with the
        // air, is shoved aside by the balls and glows with their light.
        let on_floor = role >= 16u;
        var home = vec3f(-2.3 + 5.2 * random(i, 5u), 0.0, -2.4 + 3.9 * random(i, 6u));
        if (on_floor) {
            home.y = u.uFloor + 0.004 * r3;
        } else {
            home.y = u.uFloor + 0.02 + 2.4 * pow(random(i, 7u), 1.4);
        }
        if (fresh) {
            position = home;
            velocity = vec3f(0.0);
        } else {
            // A slow wander about home, different for every mote.
            var wander = vec3f(0.0);
            if (!on_floor) {
                let w = t * (0.15 + 0.2 * seed) + seed * TAU;
                wander = vec3f(sin(w), sin(w * 0.7 + 2.0) * 0.6, cos(w * 0.9)) * 0.25 * u.uTurbulence;
            }
            velocity = pull(position, velocity, home + wander, 1.2, 1.6, dt);
            velocity += curl_octave(position, 1.4, vec3f(t * 0.2, 1.3 - t * 0.15, 2.1 + t * 0.1)) * u.uTurbulence * 0.4 * dt;
            // On a beat every mote is blown away from the core.
            let core = u.uBalls[0];
            let out = position - core.xyz;
            let distance = max(length(out), 0.05);
            velocity += out / distance * u.uOnset * 2.6 * dt / (0.4 + distance);
            position += velocity * dt;
            if (on_floor) {
                position.y = home.y;
                velocity.y = 0.0;
            }
        }
        // The balls push the motes out of their way and light them.
        var light = 0.0;
        for (var k = 0u; k < 6u; k++) {
            let ball = u.uBalls[k];
            let d = position - ball.xyz;
            let r = max(ball.w, 0.01);
            let limit = r * 1.25 + 0.02;
            let l2 = dot(d, d);
            if (!fresh && !on_floor && l2 < limit * limit && l2 > 1e-10) {
                let n = d * inverseSqrt(l2);
                position = ball.xyz + n * limit;
                velocity += n * 0.6;
            }
            light += select(0.8, 1.3, k == 0u) * r * r / (l2 + 0.02);
        }
        if (position.y < u.uFloor) {
            position.y = u.uFloor;
            velocity.y = abs(velocity.y) * 0.3;
        }
        let glow = light / (1.0 + light);
        let twinkle = 0.7 + 0.3 * sin(t * (1.5 + 3.0 * seed) + seed * TAU);
        var brightness = (0.04 + 8.0 * glow * glow) * twinkle;
        if (on_floor) {
            brightness = 0.03 + 8.0 * glow * glow;
        }
        let accent = select(0.0, 1.0, light > 2.2 && seed < 0.25);
        p.c = vec4f(0.1 + 0.7 * glow, 0.6 + 1.6 * r3 * r3 * r3, brightness, accent);
    }
    p.a = vec4f(position, p.a.w);
    p.b = vec4f(velocity, seed);
    particles[i] = p;
}
