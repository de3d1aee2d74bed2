// The shared full-screen triangle of the post passes: texture coordinates
// with v growing downwards, as the targets are laid out.
struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
}

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = vec4f(position, 1.0);
    out.uv = vec2f(uv.x, 1.0 - uv.y);
    return out;
}

#include "common.wgsl"
