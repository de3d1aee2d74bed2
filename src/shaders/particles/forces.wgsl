// Forces shared by every particle system, applied after the scene's own
// simulation: a curl-noise drift, and the pointer, which pushes particles
// along its drag, blows them away from its ray when moved fast and gathers
// them into a vortex around the ray while the button is held.
#include "particle.wgsl"

struct Uniforms {
    uDelta: f32,
    uTime: f32,
    uEnvelope: f32,
    uCurl: f32,
    uCurlScale: f32,
    uHold: f32,
    uStrength: f32,
    uRadius: f32,
    uOrigin: vec4f,
    uDirection: vec4f,
    uDrag: vec4f,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn apply(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= arrayLength(&particles)) {
        return;
    }
    var p = particles[i];
    if (p.c.y == 0.0) {
        return;  // not placed yet
    }
    let u = uniforms;
    let dt = u.uDelta;
    var position = p.a.xyz;

    // Drift: strongest on loud passages, never quite still.
    if (u.uCurl > 0.0) {
        let flow = curl_noise(position * u.uCurlScale, u.uTime * 0.15);
        position += flow * u.uCurl * (0.35 + 0.65 * u.uEnvelope) * dt;
    }

    if (u.uStrength > 0.0001 || u.uHold > 0.0001) {
        let direction = u.uDirection.xyz;
        let along = dot(position - u.uOrigin.xyz, direction);
        let nearest = u.uOrigin.xyz + direction * max(along, 0.0);
        let away = position - nearest;
        let distance = length(away);
        let radius = max(u.uRadius, 0.001);
        let weight = exp(-(distance * distance) / (radius * radius));
        if (weight > 0.001) {
            let outward = away / max(distance, 1e-4);
            // Moving pointer: carry particles with the drag and blow them open.
            position += u.uDrag.xyz * weight * dt;
            p.b = vec4f(p.b.xyz + outward * weight * u.uStrength * 2.5 + u.uDrag.xyz * weight * 0.5, p.b.w);
            // Held button: pull towards the ray and swirl around it.
            let swirl = cross(direction, outward);
            position += (-away * 2.2 + swirl * radius * 5.0) * weight * u.uHold * dt;
        }
    }
    p.a = vec4f(position, p.a.w);
    particles[i] = p;
}
