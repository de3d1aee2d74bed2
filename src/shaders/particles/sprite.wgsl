// One particle as a soft glow, shared by the quad pass (sprites.wgsl, and
// sprites-listed.wgsl for the particles the splat leaves to quads) and the
// compute splat (splat.wgsl), so both give the same picture: a streak of
// half-length `half` along the motion seen on screen, `radius` pixels wide,
// widened and dimmed out of focus, coloured along the scene's four-colour
// ramp, with its sparkle. Under ink the glow tightens into a dark mark.
#include "particle.wgsl"
#include "morphing.wgsl"

struct Uniforms {
    projectionMatrix: mat4x4f,
    viewMatrix: mat4x4f,
    modelMatrix: mat4x4f,
    uFromModelView: mat4x4f,
    uColor0: vec4f,
    uColor1: vec4f,
    uColor2: vec4f,
    uColor3: vec4f,
    uAccent: vec4f,
    uFromColor0: vec4f,
    uFromColor1: vec4f,
    uFromColor2: vec4f,
    uFromColor3: vec4f,
    uFromAccent: vec4f,
    resolution: vec2f,
    uSize: f32,
    uIntensity: f32,
    uAperture: f32,
    uFocus: f32,
    uStreak: f32,
    uMinimumLength: f32,
    uSparkle: f32,
    uMirror: f32,
    uFloor: f32,
    uInk: f32,
    uOnset: f32,
    uTime: f32,
    uMorph: f32,
    uMorphCount: f32,
    uMorphOffset: f32,
    uMorphScale: f32,
    uFromIntensity: f32,
    uFromSize: f32,
    uFromFocus: f32,
    uFromAperture: f32,
}

@group(0) @binding(0) var<storage, read> morphSource: array<Particle>;
@group(0) @binding(1) var<storage, read> particles: array<Particle>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

// A particle as drawn. `clip` is its centre; `axis` the unit direction of
// the streak on screen (y up); `color` carries all of its light.
struct Sprite {
    visible: bool,
    clip: vec4f,
    color: vec3f,
    axis: vec2f,
    half: f32,
    radius: f32,
}

fn ramp4(t: f32, c0: vec3f, c1: vec3f, c2: vec3f, c3: vec3f) -> vec3f {
    let x = clamp(t, 0.0, 1.0) * 3.0;
    if (x < 1.0) {
        return mix(c0, c1, x);
    }
    if (x < 2.0) {
        return mix(c1, c2, x - 1.0);
    }
    return mix(c2, c3, x - 2.0);
}

fn sprite_hidden() -> Sprite {
    var out: Sprite;
    out.visible = false;
    out.clip = vec4f(2.0, 2.0, 2.0, 1.0);  // outside the clip volume
    out.color = vec3f(0.0);
    out.axis = vec2f(1.0, 0.0);
    out.half = 0.0;
    out.radius = 1.0;
    return out;
}

fn to_pixels(clip: vec4f, resolution: vec2f) -> vec2f {
    return clip.xy / clip.w * 0.5 * resolution;
}

fn sprite_of(index: u32) -> Sprite {
    let u = uniforms;
    let p = particles[index];
    var brightness = p.c.z;
    var position = p.a.xyz;
    var velocity = p.b.xyz;
    let seed = p.b.w;
    var gain = 1.0;
    // Each branch on uniforms also reads a per-particle value (`live`): Mesa's
    // CPU Vulkan driver specialises a shader for the uniform values a branch
    // depends on alone, compiling a copy per draw and never freeing it.
    let live = seed < 3.0e38;
    // While morphing, a particle still dark here carries its captured
    // partner's light until it arrives.
    let morphing = u.uMorph < 1.0 && u.uMorphCount > 0.0 && live;
    if ((brightness <= 0.0 || p.c.y <= 0.0) && !morphing) {
        return sprite_hidden();
    }
    if (u.uMirror > 0.0 && live) {
        // Reflection: flip about the floor and fade with the height above it.
        let height = max(position.y - u.uFloor, 0.0);
        position.y = 2.0 * u.uFloor - position.y;
        velocity.y = -velocity.y;
        gain = u.uMirror * exp(-height * 1.6);
    }
    let modelView = u.viewMatrix * u.modelMatrix;
    var view = modelView * vec4f(position, 1.0);
    var viewVelocity = (modelView * vec4f(velocity, 0.0)).xyz;

    var color = ramp4(p.c.x, u.uColor0.rgb, u.uColor1.rgb, u.uColor2.rgb, u.uColor3.rgb);
    color = mix(color, u.uAccent.rgb, p.c.w);
    var size = u.uSize * p.c.y;
    var intensity = u.uIntensity;
    var focus = u.uFocus;
    var aperture = u.uAperture;

    // Morph: start from a particle of the previous scene, placed where that
    // scene showed it, and travel home with a staggered ease.
    if (morphing) {
        let q = morphSource[morph_source_index(u.uMorphOffset, index, u.uMorphScale, u.uMorphCount)];
        let fromView = u.uFromModelView * vec4f(q.a.xyz, 1.0);
        let m = morph_amount(u.uMorph, seed);
        view = mix(fromView, view, m) + morph_arc(m, seed);
        viewVelocity = mix((u.uFromModelView * vec4f(q.b.xyz, 0.0)).xyz, viewVelocity, m);
        var fromColor = ramp4(q.c.x, u.uFromColor0.rgb, u.uFromColor1.rgb, u.uFromColor2.rgb, u.uFromColor3.rgb);
        fromColor = mix(fromColor, u.uFromAccent.rgb, q.c.w);
        color = mix(fromColor, color, m);
        size = mix(u.uFromSize * max(q.c.y, 0.3), size, m);
        // Brightness carries the whole light; intensity is folded into it.
        brightness = mix(morph_source_light(q, u.uFromIntensity, u.uMorphScale), intensity * brightness, m);
        intensity = 1.0;
        focus = mix(u.uFromFocus, focus, m);
        aperture = mix(u.uFromAperture, aperture, m);
    }
    if (brightness <= 0.0 || size <= 0.0) {
        return sprite_hidden();
    }

    let depth = -view.z;
    if (depth < 0.06) {
        return sprite_hidden();
    }
    let clip = u.projectionMatrix * view;
    let resolution = max(u.resolution, vec2f(1.0));

    // Glow radius in pixels: a fraction of the picture height at the focus
    // distance, growing as particles come closer.
    var radius = size * resolution.y * focus / depth;
    // Depth of field: the circle of confusion grows with the distance from
    // the focus plane; the same light spreads over the larger disc.
    let blur = aperture * abs(depth - focus) / depth * resolution.y * 0.35;
    let spread = sqrt(radius * radius + blur * blur);
    var energy = (radius * radius) / max(spread * spread, 1e-6);
    radius = spread;
    // Below a pixel a glow would shimmer; keep a pixel and dim it instead.
    if (radius < 0.8) {
        energy *= (radius * radius) / 0.64;
        radius = 0.8;
    }

    // Streak along the motion seen on screen.
    let ahead = u.projectionMatrix * (view + vec4f(viewVelocity * u.uStreak, 0.0));
    var along = to_pixels(ahead, resolution) - to_pixels(clip, resolution);
    if (ahead.w <= 0.0) {
        along = vec2f(0.0);
    }
    var length_ = length(along);
    let minimum = u.uMinimumLength * resolution.y;
    var axis = vec2f(1.0, 0.0);
    if (length_ > 1e-4) {
        axis = along / length_;
    }
    length_ = max(length_, minimum);
    let half = 0.5 * min(length_, resolution.y * 0.25);
    energy *= radius / (radius + half);

    // Sparkle: now and then a particle flares, more often on onsets.
    let slot = floor(u.uTime * 7.0 + seed * 31.0);
    let chance = hash_f(u32(seed * 16777216.0) ^ hash_u(u32(slot)));
    let flare = pow(chance, 40.0 - 24.0 * u.uOnset) * u.uSparkle * 6.0;

    // Ink: crisp dark marks; the paper finish turns light into ink.
    let ink = clamp(u.uInk, 0.0, 1.0);
    let grey = dot(color, vec3f(0.2126, 0.7152, 0.0722));
    color = mix(color, vec3f(grey * 0.6 + 0.4), ink);

    let light = brightness * intensity * energy * gain * (1.0 + flare);
    var out: Sprite;
    out.visible = true;
    out.clip = clip;
    out.color = color * light;
    out.axis = axis;
    out.half = half;
    out.radius = radius;
    return out;
}

// The squared distance of a point `local` pixels from the streak's centre
// along (x) and across (y) it, in glow radii: below 1 inside the glow.
fn sprite_distance2(local: vec2f, half: f32, radius: f32) -> f32 {
    let outside = vec2f(max(abs(local.x) - half, 0.0), local.y) / radius;
    return dot(outside, outside);
}

// The glow without ink at squared distance d2 (below 1).
fn sprite_glow(d2: f32) -> f32 {
    let falloff = 1.0 - d2;
    return falloff * falloff * (0.35 + 0.65 * exp(-d2 * 10.0));
}

// The glow at squared distance d2 (below 1) under `ink`: towards a crisp
// mark as ink rises. At ink 0 exactly sprite_glow.
fn sprite_inked(d2: f32, ink: f32) -> f32 {
    let mark = smoothstep(1.0, 0.55, sqrt(d2));
    return mix(sprite_glow(d2), mark * 0.3, ink);
}

// The glow at a point `local` pixels from the streak's centre; 0 outside it.
fn sprite_shape(local: vec2f, half: f32, radius: f32, ink: f32) -> f32 {
    let d2 = sprite_distance2(local, half, radius);
    return select(0.0, sprite_inked(d2, ink), d2 < 1.0);
}

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) color: vec3f,
    // Pixel offset from the streak's centre along (x) and across (y) it.
    @location(1) local: vec2f,
    // Half-length of the streak's core and the glow radius, in pixels.
    @location(2) shape: vec2f,
}

// Corner `corner` (each coordinate -1 or 1) of the quad around a sprite.
fn sprite_vertex(s: Sprite, corner: vec2f) -> Varyings {
    var out: Varyings;
    if (!s.visible) {
        out.position = vec4f(2.0, 2.0, 2.0, 1.0);  // outside the clip volume
        out.color = vec3f(0.0);
        out.local = vec2f(0.0);
        out.shape = vec2f(0.0, 1.0);
        return out;
    }
    let resolution = max(uniforms.resolution, vec2f(1.0));
    let offset = corner.x * (s.half + s.radius) * s.axis + corner.y * s.radius * vec2f(-s.axis.y, s.axis.x);
    out.position = vec4f(s.clip.xy + offset * 2.0 / resolution * s.clip.w, s.clip.z, s.clip.w);
    out.color = s.color;
    out.local = vec2f(corner.x * (s.half + s.radius), corner.y * s.radius);
    out.shape = vec2f(s.half, s.radius);
    return out;
}
