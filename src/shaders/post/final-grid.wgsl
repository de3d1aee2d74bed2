// The last pass for frames with the character grid over the whole frame and
// no ink; the boxes are the full pass's (final.wgsl).
#include "final-looks.wgsl"

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    return final_color(in, true, false, false);
}
