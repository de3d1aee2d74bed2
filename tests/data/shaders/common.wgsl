// The full-screen triangle: position and texture coordinate per vertex.
struct VertexOut {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
}

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> VertexOut {
    var out: VertexOut;
    out.position = vec4f(position, 1.0);
    out.uv = uv;
    return out;
}
