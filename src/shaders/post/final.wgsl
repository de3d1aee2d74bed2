// The last pass: exposure and a filmic curve from the scene's linear light to
// the display, a soft vignette, and the ink look (light becomes ink on warm
// paper) and inversion.
struct Uniforms {
    resolution: vec2f,
    uExposure: f32,
    uVignette: f32,
    uInk: f32,
    uInvert: f32,
    uTime: f32,
    uGrain: f32,
}

@group(0) @binding(0) var sceneSampler: sampler;
@group(0) @binding(1) var tScene: texture_2d<f32>;
@group(0) @binding(2) var<uniform> uniforms: Uniforms;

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

// A soft shoulder: linear in the shadows, so the dark backdrops keep their
// colour, compressing highlights instead of clipping them.
fn filmic(x: vec3f) -> vec3f {
    return 1.0 - exp(-max(x, vec3f(0.0)) * 1.1);
}

fn encode_srgb(c: vec3f) -> vec3f {
    let low = c * 12.92;
    let high = 1.055 * pow(c, vec3f(1.0 / 2.4)) - 0.055;
    return select(high, low, c <= vec3f(0.0031308));
}

fn hash(p: vec2f) -> f32 {
    return fract(sin(dot(p, vec2f(12.9898, 78.233))) * 43758.5453);
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let u = uniforms;
    var light = textureSampleLevel(tScene, sceneSampler, in.uv, 0.0).rgb * u.uExposure;
    var color = filmic(light);
    let centred = (in.uv - 0.5) * vec2f(u.resolution.x / max(u.resolution.y, 1.0), 1.0);
    color *= 1.0 - u.uVignette * smoothstep(0.35, 1.1, length(centred));
    let paper = vec3f(0.93, 0.91, 0.86);
    let marks = dot(color, vec3f(0.2126, 0.7152, 0.0722));
    color = mix(color, paper * (1.0 - 0.92 * smoothstep(0.0, 0.8, marks)), clamp(u.uInk, 0.0, 1.0));
    color = mix(color, 1.0 - color, clamp(u.uInvert, 0.0, 1.0));
    color += (hash(in.position.xy + fract(u.uTime) * 17.0) - 0.5) * u.uGrain * 0.2;
    return vec4f(encode_srgb(clamp(color, vec3f(0.0), vec3f(1.0))), 1.0);
}
