// Fills values[i] with i * uScale + uBias.
struct Uniforms {
    uScale: f32,
    uBias: f32,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var<storage, read_write> values: array<f32>;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    if (id.x < arrayLength(&values)) {
        values[id.x] = f32(id.x) * uniforms.uScale + uniforms.uBias;
    }
}
