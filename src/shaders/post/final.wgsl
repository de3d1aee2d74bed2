// The full last pass: the character grid, ink on paper, inversion and the
// boxes' fills (final-looks.wgsl). The composite runs it over the whole frame
// when the grid and ink are both on, and otherwise only over the boxes,
// through vs_box.
#include "final-looks.wgsl"

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    return final_color(in, true, true, true);
}

// Box j's rectangle as two triangles, instances 2j and 2j + 1, widened by a
// pixel each way and kept within a pixel of the frame. It covers what the
// fragment's own test paints: an edge that is not a number bounds nothing
// (the test's comparisons fail), and a box with no width or height paints
// nothing, so it collapses to a point. Corners come from the vertex index:
// the vertex buffer's full-screen triangle is bound but not read.
@vertex
fn vs_box(@builtin(vertex_index) corner: u32, @builtin(instance_index) instance: u32) -> Varyings {
    let rect = uniforms.uBoxes[min(instance / 2u, 5u)];
    let pixel = 1.0 / max(uniforms.resolution, vec2f(1.0));
    let first = rect.xy - pixel;
    let last = rect.xy + rect.zw + pixel;
    let empty = any(rect.zw <= vec2f(0.0));
    let low = select(clamp(select(-pixel, first, first == first), -pixel, 1.0 + pixel), vec2f(0.0), empty);
    let high = select(clamp(select(1.0 + pixel, last, last == last), -pixel, 1.0 + pixel), vec2f(0.0), empty);
    let a = vec2f(f32(corner == 1u), f32(corner == 2u));
    let t = select(a, 1.0 - a, (instance & 1u) == 1u);
    let uv = mix(low, high, t);
    var out: Varyings;
    out.position = vec4f(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    out.uv = uv;
    out.gain = exposure();
    return out;
}
