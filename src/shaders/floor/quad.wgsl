// The least a sprite pass can do: a fixed-size flat quad per particle.
struct Particle {
    a: vec4f,
    b: vec4f,
    c: vec4f,
}

struct Uniforms {
    viewProjection: mat4x4f,
    resolution: vec2f,
    radius: f32,
}

@group(0) @binding(0) var<storage, read> particles: array<Particle>;
@group(0) @binding(1) var<uniform> uniforms: Uniforms;

@vertex
fn vs(@location(0) corner: vec2f, @builtin(instance_index) index: u32) -> @builtin(position) vec4f {
    let clip = uniforms.viewProjection * vec4f(particles[index].a.xyz, 1.0);
    return vec4f(clip.xy + corner * uniforms.radius * 2.0 / uniforms.resolution * clip.w, clip.z, clip.w);
}

@fragment
fn fs() -> @location(0) vec4f {
    return vec4f(0.05, 0.05, 0.05, 0.0);
}
