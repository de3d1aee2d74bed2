// Helpers every post pass shares.
fn luminance(c: vec3f) -> f32 {
    return dot(c, vec3f(0.2126, 0.7152, 0.0722));
}

// Scene light as a finite, non-negative value: additive particles can
// overflow half floats to infinity (kept as very bright), and nothing
// downstream may see NaN (taken as black).
fn sane(c: vec3f) -> vec3f {
    return clamp(select(vec3f(0.0), c, c == c), vec3f(0.0), vec3f(1000.0));
}
