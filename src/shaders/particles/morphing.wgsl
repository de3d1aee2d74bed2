// The morph's pairing and timing, shared by the sprites (which draw a
// particle on its way from the previous scene) and the bake (which records
// where such particles stand when the scene changes again mid-way).

#include "particle.wgsl"

// The captured particle that incoming particle `index` starts from: the
// scene's systems together run over the capture in order.
fn morph_source_index(offset: f32, index: u32, scale: f32, count: f32) -> u32 {
    let last = u32(max(count, 1.0)) - 1u;
    return min(u32(max((offset + f32(index)) * scale, 0.0)), last);
}

// How far a particle is on its way home, 0..1: staggered by its seed so the
// picture does not move as one block.
fn morph_amount(morph: f32, seed: f32) -> f32 {
    return smoothstep(0.0, 1.0, clamp(morph * 1.5 - seed * 0.5, 0.0, 1.0));
}

// A sideways bow in the flight, in view space, zero at both ends.
fn morph_arc(amount: f32, seed: f32) -> vec4f {
    let arc = sin(amount * 3.14159) * 0.25 * (seed - 0.5);
    return vec4f(arc, arc * 0.5, 0.0, 0.0);
}

// A captured particle's light. One never placed (a beat particle not yet
// thrown) is dark. The scale keeps the captured picture's total light when
// fewer or more incoming particles draw from it than it holds.
fn morph_source_light(q: Particle, intensity: f32, scale: f32) -> f32 {
    let placed = q.c.y > 0.0;
    return select(0.0, max(q.c.z, 0.0), placed) * intensity * clamp(scale, 0.2, 5.0);
}
