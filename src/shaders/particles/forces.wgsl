// Forces shared by every particle system, applied after the scene's own
// simulation: a curl-noise drift, and the pointer. The pointer's values are in
// the scene's model space: a ray from uOrigin along uDirection, a radius of
// influence and the drag velocity. Moved fast, it carries the particles near
// the ray along its drag and blows them open; held down, it pushes them out
// of a tube around the ray and turns them about it, clearing a hole.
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

    // Each branch on uniforms also reads a per-particle value (`live`): Mesa's
    // CPU Vulkan driver specialises a shader for the uniform values a branch
    // depends on alone, compiling a copy per dispatch and never freeing it.
    let live = p.b.w < 3.0e38;

    // Drift: strongest on loud passages, never quite still.
    if (u.uCurl > 0.0 && live) {
        let flow = curl_noise(position * u.uCurlScale, u.uTime * 0.15);
        position += flow * u.uCurl * (0.35 + 0.65 * u.uEnvelope) * dt;
    }

    if ((u.uStrength > 0.0001 || u.uHold > 0.0001) && live) {
        let direction = u.uDirection.xyz;
        let along = dot(position - u.uOrigin.xyz, direction);
        let nearest = u.uOrigin.xyz + direction * max(along, 0.0);
        let away = position - nearest;
        let distance = length(away);
        let radius = max(u.uRadius, 0.001);
        let weight = exp(-(distance * distance) / (radius * radius));
        if (weight > 0.001) {
            // Straight through the ray there is no outward direction: pick
            // one from the seed so the particles still part.
            let side = normalize(cross(direction, vec3f(0.31, 0.87, 0.38)) + vec3f(1e-4));
            let spin = cross(direction, side);
            let angle = p.b.w * TAU;
            let fallback = side * cos(angle) + spin * sin(angle);
            let outward = select(fallback, away / max(distance, 1e-6), distance > 1e-4);
            let swirl = cross(direction, outward);
            // Moving pointer: carry particles with the drag and blow them open.
            let moving = u.uDrag.xyz + outward * u.uStrength * radius * 6.0;
            // Held button: out of the tube around the ray, turning about it.
            let held = (outward * 6.0 + swirl * 1.5) * radius * u.uHold;
            let push = (moving + held) * weight;
            position += push * dt;
            p.b = vec4f(p.b.xyz + push * min(dt * 8.0, 1.0), p.b.w);
        }
    }
    p.a = vec4f(position, p.a.w);
    particles[i] = p;
}
