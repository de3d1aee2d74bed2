// The last pass for frames with ink over the whole frame and no character
// grid; the boxes are the full pass's (final.wgsl).
#include "final-looks.wgsl"

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    return final_color(in, false, true, false);
}
