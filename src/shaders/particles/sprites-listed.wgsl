// The quads of the particles the splat pass (splat.wgsl) left to the
// rasteriser: instance i draws particle listed[i].
#include "sprite.wgsl"

@group(0) @binding(3) var<storage, read> listed: array<u32>;

@vertex
fn vs(@location(0) corner: vec2f, @builtin(instance_index) instance: u32) -> Varyings {
    return sprite_vertex(sprite_of(listed[instance]), corner);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let shape = sprite_shape(in.local, in.shape.x, in.shape.y, clamp(uniforms.uInk, 0.0, 1.0));
    if (shape <= 0.0) {
        discard;
    }
    return vec4f(in.color * shape, 0.0);
}
