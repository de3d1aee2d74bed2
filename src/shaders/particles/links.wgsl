// Draws the links the list pass found showing (links-list.wgsl), in the
// order of their indices, as hairline quads added into the scene.
#include "link.wgsl"

@group(0) @binding(2) var<storage, read> listed: array<u32>;

@vertex
fn vs(@location(0) corner: vec2f, @builtin(instance_index) index: u32) -> Varyings {
    return link_vertex(listed[index], corner);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let edge = 1.0 - abs(in.across);
    return vec4f(vec3f(in.alpha * edge), 0.0);
}
