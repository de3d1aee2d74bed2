// Dust: a glowing core and five orbiting balls, made of dense particles, in
// a room of floating dust. The balls light the motes around them and plough
// through them as they pass; a thin layer of dust on the floor catches pools
// of their light. The core's surface carries the spectrum, the balls ripple
// on onsets, and every mote is pushed away from the core on a beat.
//
// Roles by particle index (i mod 20): 0-3 the core, 4-9 the balls (one ball
// per index mod 5), 10-15 floating motes, 16-19 motes resting on the floor.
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

// Rotation of v about the unit axis k by angle a (Rodrigues).
fn rotate(v: vec3f, k: vec3f, a: f32) -> vec3f {
    let c = cos(a);
    let s = sin(a);
    return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}

// A damped spring towards goal; returns the new velocity.
fn pull(position: vec3f, velocity: vec3f, goal: vec3f, stiffness: f32, damping: f32, dt: f32) -> vec3f {
    return (velocity + (goal - position) * stiffness * dt) * exp(-damping * dt);
}

// Light the balls throw on a point: inverse square, scaled by each ball's
// size, the core a little stronger.
fn light_at(p: vec3f) -> f32 {
    var light = 0.0;
    for (var k = 0u; k < 6u; k++) {
        let ball = uniforms.uBalls[k];
        let d = p - ball.xyz;
        let r = max(ball.w, 0.01);
        let weight = select(0.7, 1.2, k == 0u);
        light += weight * r * r / (dot(d, d) + 0.02);
    }
    return light;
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
    let role = i % 20u;
    var position = p.a.xyz;
    var velocity = p.b.xyz;

    let direction = random_direction(random(i, 1u), random(i, 2u));
    let r3 = random(i, 3u);
    let r4 = random(i, 4u);

    if (role < 10u) {
        // A particle of a sphere: the core (entry 0) or one of the balls.
        var k = 0u;
        if (role >= 4u) {
            k = 1u + (i / 20u) % 5u;
        }
        let ball = u.uBalls[k];
        let radius = max(ball.w, 0.01);
        // Most particles make a bright skin, the rest fill the volume.
        var depth = 0.93 + 0.07 * r3;
        if (r4 < 0.3) {
            depth = pow(r3, 0.6);
        }
        // Each sphere turns about its own axis; inner particles turn faster.
        let axis = normalize(vec3f(0.3 * f32(k) - 0.7, 1.0, 0.25 * f32(k % 3u)));
        var spin = 0.35;
        if (k > 0u) {
            spin = select(-0.8, 0.95, k % 2u == 0u);
        }
        let turned = rotate(direction, axis, t * spin * (1.4 - 0.5 * depth));
        var reach = depth;
        var colour = 0.0;
        var brightness = 0.0;
        var accent = 0.0;
        if (k == 0u) {
            // The core's skin carries the spectrum: latitude picks the band.
            let band = spectrum_at(tSpectrum, 0.02 + 0.5 * abs(turned.y) + 0.04 * r4);
            let wrinkle = curl_noise(turned * 1.6, t * 0.3).x;
            reach = depth * (1.0 + 0.32 * band * depth + 0.05 * wrinkle * u.uTurbulence + 0.18 * u.uOnset * depth);
            colour = 0.55 + 0.35 * (1.0 - depth) + 0.25 * band;
            brightness = 0.55 + 0.5 * band + 0.6 * u.uOnset * depth;
            accent = select(0.0, 1.0, seed < 0.04 + 0.3 * band * band);
        } else {
            // Balls ripple outward on onsets, in waves running over their skin.
            let ripple = sin(dot(turned, vec3f(5.0, 3.0, 4.0)) - t * 6.0);
            let band = spectrum_at(tSpectrum, 0.08 + 0.12 * f32(k) + 0.05 * r4);
            reach = depth * (1.0 + (0.08 + 0.25 * u.uOnset) * ripple * depth + 0.15 * band * depth);
            colour = 0.35 + 0.45 * depth + 0.2 * band;
            brightness = 0.5 + 0.45 * band + 0.5 * u.uOnset;
            accent = select(0.0, 1.0, seed < 0.03 + 0.15 * u.uOnset);
        }
        let goal = ball.xyz + turned * radius * reach;
        if (fresh) {
            position = goal;
            velocity = vec3f(0.0);
        } else {
            velocity = pull(position, velocity, goal, 70.0, 11.0, dt);
            velocity += curl_noise(position * 2.3, t * 0.4 + seed) * u.uTurbulence * 0.6 * dt;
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
            var drift = vec3f(0.0);
            if (!on_floor) {
                drift = curl_noise(home * 0.7, t * 0.12 + seed * 0.3) * 0.35 * u.uTurbulence;
            }
            velocity = pull(position, velocity, home + drift, 1.2, 1.6, dt);
            velocity += curl_noise(position * 1.4, t * 0.2) * u.uTurbulence * 0.35 * dt;
            // On a beat every mote is blown away from the core.
            let core = u.uBalls[0];
            let out = position - core.xyz;
            let distance = max(length(out), 0.05);
            velocity += out / distance * u.uOnset * 2.6 * dt / (0.4 + distance);
            position += velocity * dt;
            // The balls push the motes out of their way.
            for (var k = 0u; k < 6u; k++) {
                let ball = u.uBalls[k];
                let d = position - ball.xyz;
                let limit = ball.w * 1.25 + 0.02;
                let l = length(d);
                if (l < limit && l > 1e-5) {
                    let n = d / l;
                    position = ball.xyz + n * limit;
                    velocity += n * 0.6;
                }
            }
            if (on_floor) {
                position.y = home.y;
                velocity.y = 0.0;
            }
        }
        if (position.y < u.uFloor) {
            position.y = u.uFloor;
            velocity.y = abs(velocity.y) * 0.3;
        }
        let light = light_at(position);
        let glow = light / (1.0 + light);
        let twinkle = 0.75 + 0.25 * sin(t * (1.5 + 3.0 * seed) + seed * TAU);
        var brightness = (0.05 + 1.6 * glow * glow) * twinkle;
        if (on_floor) {
            brightness = 0.02 + 1.3 * glow * glow * glow;
        }
        let accent = select(0.0, 1.0, light > 2.2 && seed < 0.25);
        p.c = vec4f(0.1 + 0.7 * glow, 0.6 + 0.9 * r3 * r3, brightness, accent);
    }
    p.a = vec4f(position, p.a.w);
    p.b = vec4f(velocity, seed);
    particles[i] = p;
}
