// The last pass for frames with the character grid and ink both over the
// whole frame; the boxes are the full pass's (final.wgsl), drawn over them
// alone.
#include "final-looks.wgsl"

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    return final_color(in, true, true, false);
}
