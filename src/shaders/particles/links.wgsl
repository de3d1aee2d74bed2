// Faint lines between particles and a handful of anchor particles, drawn
// only in the ink look: a pencil web that connects whatever lies within
// reach of an anchor. The anchors change with every onset.
#include "particle.wgsl"

struct Uniforms {
    projectionMatrix: mat4x4f,
    viewMatrix: mat4x4f,
    modelMatrix: mat4x4f,
    resolution: vec2f,
    uAnchors: f32,
    uReach: f32,
    uIntensity: f32,
    uAnchorSeed: f32,
    uInk: f32,
}

@group(0) @binding(0) var<storage, read> particles: array<Particle>;
@group(0) @binding(1) var<uniform> uniforms: Uniforms;

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) alpha: f32,
    @location(1) across: f32,
}

fn hidden() -> Varyings {
    var out: Varyings;
    out.position = vec4f(2.0, 2.0, 2.0, 1.0);
    out.alpha = 0.0;
    out.across = 0.0;
    return out;
}

@vertex
fn vs(@location(0) corner: vec2f, @builtin(instance_index) index: u32) -> Varyings {
    let u = uniforms;
    let count = arrayLength(&particles);
    let seed = u32(u.uAnchorSeed);
    let anchors = max(u32(u.uAnchors), 1u);
    let from_ = hash_u(index * 2654435761u + seed * 97u) % count;
    let anchor = hash_u(index ^ (seed * 1013904223u)) % anchors;
    let to = hash_u(anchor * 2246822519u + seed * 3266489917u + 17u) % count;
    let a = particles[from_];
    let b = particles[to];
    if (a.c.z <= 0.0 || b.c.z <= 0.0 || a.c.y <= 0.0 || b.c.y <= 0.0 || from_ == to) {
        return hidden();
    }
    let distance = length(a.a.xyz - b.a.xyz);
    if (distance >= u.uReach) {
        return hidden();
    }
    let modelView = u.viewMatrix * u.modelMatrix;
    let ca = u.projectionMatrix * (modelView * vec4f(a.a.xyz, 1.0));
    let cb = u.projectionMatrix * (modelView * vec4f(b.a.xyz, 1.0));
    if (ca.w <= 0.06 || cb.w <= 0.06) {
        return hidden();
    }
    let resolution = max(u.resolution, vec2f(1.0));
    let pa = ca.xy / ca.w * 0.5 * resolution;
    let pb = cb.xy / cb.w * 0.5 * resolution;
    let span = pb - pa;
    let length_ = length(span);
    if (length_ < 0.5) {
        return hidden();
    }
    let normal = vec2f(-span.y, span.x) / length_;
    let t = corner.x * 0.5 + 0.5;
    let width = 0.9;  // pixels either side: a hairline that survives filtering
    let pixel = mix(pa, pb, t) + normal * corner.y * width;
    let clip = mix(ca, cb, t);
    let closeness = 1.0 - distance / u.uReach;

    var out: Varyings;
    out.position = vec4f(pixel / (0.5 * resolution) * clip.w, clip.z, clip.w);
    out.alpha = clamp(u.uInk, 0.0, 1.0) * u.uIntensity * closeness * closeness * 0.22;
    out.across = corner.y;
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let edge = 1.0 - abs(in.across);
    return vec4f(vec3f(in.alpha * edge), 0.0);
}
