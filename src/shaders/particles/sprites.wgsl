// Particles as soft glows: one camera-facing quad per particle (see
// sprite.wgsl). The same pipeline draws the mirrored copy below the floor,
// and the particles arriving from the previous scene during a morph.
#include "sprite.wgsl"

@vertex
fn vs(@location(0) corner: vec2f, @builtin(instance_index) index: u32) -> Varyings {
    return sprite_vertex(sprite_of(index), corner);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let shape = sprite_shape(in.local, in.shape.x, in.shape.y, clamp(uniforms.uInk, 0.0, 1.0));
    if (shape <= 0.0) {
        discard;
    }
    return vec4f(in.color * shape, 0.0);
}
