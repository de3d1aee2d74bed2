// The bake: a scene's particles as they were last drawn, written for the
// morph buffer. Size and light are folded into the records against the
// snapshot of the scene's default look, so particles drawn with a look of
// their own (a dimmer scene, the beat particles) start the morph as bright
// and as large as they were. When the scene changes while a morph is still
// running, the particles are not where their own records say but on their
// way from the capture before: they are written where they were drawn
// (position, motion, size and light blended exactly as the sprites blend
// them), in the outgoing scene's model space, so the next morph starts from
// the picture on screen.
#include "particle.wgsl"
#include "morphing.wgsl"

struct Uniforms {
    uModelView: mat4x4f,
    uToModel: mat4x4f,
    uFromModelView: mat4x4f,
    uSize: f32,
    uIntensity: f32,
    uFromSize: f32,
    uFromIntensity: f32,
    uMorph: f32,
    uMorphCount: f32,
    uMorphOffset: f32,
    uMorphScale: f32,
    uCount: f32,
    uTarget: f32,
    uSnapshotSize: f32,
    uSnapshotIntensity: f32,
    uFocus: f32,
    uFromFocus: f32,
    uSnapshotFocus: f32,
}

@group(0) @binding(0) var<storage, read> morphSource: array<Particle>;
@group(0) @binding(1) var<storage, read> particles: array<Particle>;
@group(0) @binding(2) var<storage, read_write> baked: array<Particle>;
@group(0) @binding(3) var<uniform> uniforms: Uniforms;

@compute @workgroup_size(64)
fn bake(@builtin(global_invocation_id) id: vec3u) {
    let u = uniforms;
    let i = id.x;
    if (f32(i) >= u.uCount) {
        return;
    }
    var p = particles[i];
    let seed = p.b.w;
    // Every branch on uniforms also reads a per-particle value (see sprites).
    let live = seed < 3.0e38;
    var size = u.uSize * p.c.y;
    var light = u.uIntensity * p.c.z;
    var focus = u.uFocus;
    if (u.uMorph < 1.0 && u.uMorphCount > 0.0 && live) {
        let q = morphSource[morph_source_index(u.uMorphOffset, i, u.uMorphScale, u.uMorphCount)];
        let m = morph_amount(u.uMorph, seed);
        let fromView = u.uFromModelView * vec4f(q.a.xyz, 1.0);
        let ownView = u.uModelView * vec4f(p.a.xyz, 1.0);
        let view = mix(fromView, ownView, m) + morph_arc(m, seed);
        let fromVelocity = (u.uFromModelView * vec4f(q.b.xyz, 0.0)).xyz;
        let ownVelocity = (u.uModelView * vec4f(p.b.xyz, 0.0)).xyz;
        let velocity = mix(fromVelocity, ownVelocity, m);
        size = mix(u.uFromSize * max(q.c.y, 0.3), size, m);
        light = mix(morph_source_light(q, u.uFromIntensity, u.uMorphScale), light, m);
        focus = mix(u.uFromFocus, focus, m);
        p.a = vec4f((u.uToModel * view).xyz, p.a.w);
        p.b = vec4f((u.uToModel * vec4f(velocity, 0.0)).xyz, seed);
    }
    // Read back through the next morph's snapshot of this scene's look; the
    // drawn size grows with the focus distance.
    p.c.y = size * focus / max(u.uSnapshotSize * u.uSnapshotFocus, 1e-6);
    p.c.z = light / max(u.uSnapshotIntensity, 1e-6);
    baked[u32(u.uTarget) + i] = p;
}
