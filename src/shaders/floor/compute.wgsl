// The least a simulate pass can do: touch every particle once.
struct Particle {
    a: vec4f,
    b: vec4f,
    c: vec4f,
}

struct Uniforms {
    uTime: f32,
}

@group(0) @binding(0) var<storage, read_write> particles: array<Particle>;
@group(0) @binding(1) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn simulate(@builtin(global_invocation_id) id: vec3u) {
    let i = id.x;
    if (i >= arrayLength(&particles)) {
        return;
    }
    let f = f32(i);
    particles[i].a = vec4f(sin(f * 0.37 + uniforms.uTime) * 1.4, cos(f * 0.11) * 1.4, sin(f * 0.023) * 1.4, 1.0);
}
