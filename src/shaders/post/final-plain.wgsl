// The last pass for frames without the character grid, ink or boxes: the
// tone-mapped picture, inverted as the look asks, and the finish. The same
// picture final.wgsl gives with those looks off, for a fraction of the work
// on a CPU device.
#include "final-common.wgsl"

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let c = picture(in.uv, in.gain);
    return finish(mix(c, inverted(c), clamp(uniforms.uInvert, 0.0, 1.0)), in.uv, in.position.xy);
}
