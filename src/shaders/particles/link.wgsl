// A link as drawn: faint lines between particles and a handful of anchor
// particles, shown only in the ink look, a pencil web that connects whatever
// lies within reach of an anchor. The anchors change with every onset. Shared
// by the pass that lists the links that show (links-list.wgsl) and the pass
// that draws them (links.wgsl), so both agree on which show.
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
    uLinkCount: f32,
}

@group(0) @binding(0) var<storage, read> particles: array<Particle>;
@group(0) @binding(1) var<uniform> uniforms: Uniforms;

// Link `index`: its two ends in clip space and in pixels from the centre,
// their distance in the model, and whether it shows at all.
struct Link {
    shows: bool,
    ca: vec4f,
    cb: vec4f,
    pa: vec2f,
    pb: vec2f,
    distance: f32,
}

fn link_of(index: u32) -> Link {
    let u = uniforms;
    var link: Link;
    link.shows = false;
    let count = arrayLength(&particles);
    let seed = u32(u.uAnchorSeed);
    let anchors = max(u32(u.uAnchors), 1u);
    let from_ = hash_u(index * 2654435761u + seed * 97u) % count;
    let anchor = hash_u(index ^ (seed * 1013904223u)) % anchors;
    let to = hash_u(anchor * 2246822519u + seed * 3266489917u + 17u) % count;
    let a = particles[from_];
    let b = particles[to];
    if (a.c.z <= 0.0 || b.c.z <= 0.0 || a.c.y <= 0.0 || b.c.y <= 0.0 || from_ == to) {
        return link;
    }
    link.distance = length(a.a.xyz - b.a.xyz);
    if (link.distance >= u.uReach) {
        return link;
    }
    let modelView = u.viewMatrix * u.modelMatrix;
    link.ca = u.projectionMatrix * (modelView * vec4f(a.a.xyz, 1.0));
    link.cb = u.projectionMatrix * (modelView * vec4f(b.a.xyz, 1.0));
    if (link.ca.w <= 0.06 || link.cb.w <= 0.06) {
        return link;
    }
    let resolution = max(u.resolution, vec2f(1.0));
    link.pa = link.ca.xy / link.ca.w * 0.5 * resolution;
    link.pb = link.cb.xy / link.cb.w * 0.5 * resolution;
    link.shows = length(link.pb - link.pa) >= 0.5;
    return link;
}

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) alpha: f32,
    @location(1) across: f32,
}

// Corner `corner` (each coordinate -1 or 1) of the hairline quad of link
// `index`; outside the clip volume when the link does not show.
fn link_vertex(index: u32, corner: vec2f) -> Varyings {
    let u = uniforms;
    let link = link_of(index);
    var out: Varyings;
    if (!link.shows) {
        out.position = vec4f(2.0, 2.0, 2.0, 1.0);
        out.alpha = 0.0;
        out.across = 0.0;
        return out;
    }
    let resolution = max(u.resolution, vec2f(1.0));
    let span = link.pb - link.pa;
    let normal = vec2f(-span.y, span.x) / length(span);
    let t = corner.x * 0.5 + 0.5;
    let width = 0.9;  // pixels either side: a hairline that survives filtering
    let pixel = mix(link.pa, link.pb, t) + normal * corner.y * width;
    let clip = mix(link.ca, link.cb, t);
    let closeness = 1.0 - link.distance / u.uReach;
    out.position = vec4f(pixel / (0.5 * resolution) * clip.w, clip.z, clip.w);
    out.alpha = clamp(u.uInk, 0.0, 1.0) * u.uIntensity * closeness * closeness * 0.22;
    out.across = corner.y;
    return out;
}
