// The backdrop behind every scene: a vertical gradient, a soft coloured glow
// and slow clouds, drawn with alpha uAlpha so that, while a scene keeps its
// previous image, the backdrop fades the old frame into trails.
struct Uniforms {
    uBottom: vec4f,
    uClouds: f32,
    uGlow: vec4f,
    uGlowPosition: vec4f,
    uGlowSize: f32,
    uTop: vec4f,
    uAlpha: f32,
    uTime: f32,
    resolution: vec2f,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
}

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = vec4f(position, 1.0);
    out.uv = uv;
    return out;
}

fn hash2(p: vec2f) -> f32 {
    let q = fract(p * vec2f(0.1031, 0.1030));
    let r = q + dot(q, q.yx + 33.33);
    return fract((r.x + r.y) * r.x);
}

fn value_noise(p: vec2f) -> f32 {
    let i = floor(p);
    let f = fract(p);
    let s = f * f * (3.0 - 2.0 * f);
    let a = hash2(i);
    let b = hash2(i + vec2f(1.0, 0.0));
    let c = hash2(i + vec2f(0.0, 1.0));
    let d = hash2(i + vec2f(1.0, 1.0));
    return mix(mix(a, b, s.x), mix(c, d, s.x), s.y);
}

fn clouds(p: vec2f, time: f32) -> f32 {
    var sum = 0.0;
    var amplitude = 0.5;
    var q = p;
    for (var octave = 0; octave < 5; octave++) {
        sum += amplitude * value_noise(q + vec2f(time * 0.015 * f32(octave + 1), -time * 0.01));
        q = mat2x2f(1.6, 1.2, -1.2, 1.6) * q;
        amplitude *= 0.5;
    }
    return sum;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let u = uniforms;
    let resolution = max(u.resolution, vec2f(1.0));
    let aspect = resolution.x / resolution.y;
    // Screen coordinates: x to the right, y downwards, 0..1.
    let screen = vec2f(in.uv.x, 1.0 - in.uv.y);

    let gradient = smoothstep(0.0, 1.0, in.uv.y);
    var color = mix(u.uBottom.rgb, u.uTop.rgb, gradient);

    let toGlow = (screen - u.uGlowPosition.xy) * vec2f(aspect, 1.0);
    let size = max(u.uGlowSize, 0.01);
    let d = length(toGlow) / size;
    color += u.uGlow.rgb * (exp(-d * d * 2.2) * 0.85 + 0.15 / (1.0 + d * d * 6.0));

    // The branch also reads a per-pixel value: Mesa's CPU Vulkan driver
    // specialises a shader for uniforms that decide a branch on their own,
    // compiling a copy on every draw and never freeing it.
    if (u.uClouds > 0.0 && in.uv.x > -1.0) {
        let p = vec2f(screen.x * aspect, screen.y) * 2.6;
        let c = clouds(p + clouds(p * 0.5, u.uTime) * 1.5, u.uTime);
        let light = smoothstep(0.35, 0.95, c);
        color += (u.uGlow.rgb * 1.6 + u.uBottom.rgb * 0.8) * light * u.uClouds;
    }

    // A trace of dither so slow gradients do not band.
    color += (hash2(in.position.xy + fract(u.uTime) * 91.0) - 0.5) / 255.0;
    return vec4f(max(color, vec3f(0.0)), u.uAlpha);
}
