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

fn luminance(c: vec3f) -> f32 {
    return dot(c, vec3f(0.2126, 0.7152, 0.0722));
}

// Scene light as a finite, non-negative value: additive particles can
// overflow half floats to infinity (kept as very bright), and nothing
// downstream may see NaN (taken as black).
fn sane(c: vec3f) -> vec3f {
    return clamp(select(vec3f(0.0), c, c == c), vec3f(0.0), vec3f(1000.0));
}
