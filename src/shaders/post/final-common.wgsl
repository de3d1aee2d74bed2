// What both final passes share: the uniforms (one layout, so one block
// feeds either pass), the tone-mapped picture and the finish every frame gets
// (vignette, grain, the sRGB encoding, done here by hand because the output
// may be a plain 8-bit format).
struct Uniforms {
    resolution: vec2f,
    uAberration: f32,
    uAscii: f32,
    uAsciiRows: f32,
    uBeat: f32,
    uBloom: f32,
    uExposure: f32,
    uKey: f32,
    uMaximum: f32,
    uMinimum: f32,
    uGrain: f32,
    uHalftone: f32,
    uInk: f32,
    uInvert: f32,
    uOnset: f32,
    uTime: f32,
    uVignette: f32,
    uBoxCount: f32,
    uBoxFills: array<vec4f, 6>,
    uBoxes: array<vec4f, 6>,
    // The scene's inks (linear): rgb the densest marks, w how far the
    // inverted picture prints in the inks rather than its own negative;
    // rgb the faint marks, w the inverted picture's density exponent.
    uInkDeep: vec4f,
    uInkLight: vec4f,
}

@group(0) @binding(0) var sceneSampler: sampler;
@group(0) @binding(1) var tBloom: texture_2d<f32>;
@group(0) @binding(2) var tExposure: texture_2d<f32>;
@group(0) @binding(5) var tScene: texture_2d<f32>;
@group(0) @binding(6) var<uniform> uniforms: Uniforms;

#include "common.wgsl"

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
    // The exposure is the same for every pixel: read once per vertex.
    @location(1) @interpolate(flat) gain: f32,
}

@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Varyings {
    var out: Varyings;
    out.position = vec4f(position, 1.0);
    out.uv = vec2f(uv.x, 1.0 - uv.y);
    out.gain = exposure();
    return out;
}

// A soft shoulder: linear in the shadows, so the dark backdrops keep their
// colour, compressing highlights instead of clipping them.
fn filmic(x: vec3f) -> vec3f {
    return 1.0 - exp(-max(x, vec3f(0.0)) * 1.1);
}

fn encode_srgb(c: vec3f) -> vec3f {
    let low = c * 12.92;
    let high = 1.055 * pow(max(c, vec3f(0.0031308)), vec3f(1.0 / 2.4)) - 0.055;
    return select(high, low, c <= vec3f(0.0031308));
}

// Linear light as the eye sees it, near the display's encoding (within 0.025,
// the most in the deepest shadows) for a square root and a multiply, and
// back: cheap enough for the inverted picture's work, which a CPU device does
// for every pixel of every frame, inverted or not.
fn seen(c: vec3f) -> vec3f {
    let s = sqrt(clamp(c, vec3f(0.0), vec3f(1.0)));
    return s * (1.12 - 0.12 * s);
}

fn unseen(v: vec3f) -> vec3f {
    let s = (1.12 - sqrt(max(1.2544 - 0.48 * v, vec3f(0.0)))) / 0.24;
    return s * s;
}

// The paper the inverted picture is printed on (linear).
const PRINT_PAPER = vec3f(0.9, 0.88, 0.83);

// The inverted picture as a print on light paper. The negative is taken on
// the light as the eye sees it: taken on linear light, the dim half of a
// scene (most of its structure) would come out nearly white. A toe leaves the
// faintest light (a backdrop's glow) on the paper; the density is lifted by
// the scene's exponent, so a sparse haze still prints; and it is printed part
// in the negative's own colours and part in the scene's two inks (faint
// marks in the light one, dense in the deep one).
fn inverted(c: vec3f) -> vec3f {
    let u = uniforms;
    let v = max(seen(c) - 0.05, vec3f(0.0)) / 0.95;
    let lift = clamp(u.uInkLight.w, 0.3, 1.5);
    let sheet = seen(PRINT_PAPER);
    let negative = sheet * (1.0 - pow(max(v, vec3f(1e-6)), vec3f(lift)));
    let density = pow(max(luminance(v), 1e-6), lift);
    let inked = mix(seen(u.uInkLight.rgb), seen(u.uInkDeep.rgb), smoothstep(0.25, 0.9, density));
    let printed = mix(sheet, inked, density);
    return unseen(mix(negative, printed, clamp(u.uInkDeep.w, 0.0, 1.0)));
}

fn hash(p: vec2f) -> f32 {
    let q = fract(p * vec2f(0.1031, 0.1030));
    let r = q + dot(q, q.yx + 33.33);
    return fract((r.x + r.y) * r.x);
}

// The multiplier that moves the adapted brightness towards the key,
// half-way in log terms: busy scenes dim a little and sparse ones lift,
// without flattening every scene to the same brightness.
fn exposure() -> f32 {
    let u = uniforms;
    let mean = textureLoad(tExposure, vec2i(0, 0), 0).r;
    let safe = select(u.uKey, mean, mean == mean && mean > 0.0);
    return clamp(sqrt(u.uKey / max(safe, 1e-4)), u.uMinimum, u.uMaximum) * u.uExposure;
}

// The tone-mapped picture at uv, with colour fringes towards the edges.
fn picture(uv: vec2f, gain: f32) -> vec3f {
    let u = uniforms;
    let shift = (uv - 0.5) * u.uAberration;
    var light: vec3f;
    light.r = textureSampleLevel(tScene, sceneSampler, uv + shift, 0.0).r;
    light.g = textureSampleLevel(tScene, sceneSampler, uv, 0.0).g;
    light.b = textureSampleLevel(tScene, sceneSampler, uv - shift, 0.0).b;
    // Level 0 holds the sum of every level, each about as bright as the
    // light above the threshold: a fifth of it is one level's worth.
    light = sane(light) + sane(textureSampleLevel(tBloom, sceneSampler, uv, 0.0).rgb) * u.uBloom * 0.2;
    return filmic(light * gain);
}

// Vignette and grain, then the encoding; c is the finished linear colour.
fn finish(color: vec3f, uv: vec2f, pixel: vec2f) -> vec4f {
    let u = uniforms;
    let centred = (uv - 0.5) * vec2f(u.resolution.x / max(u.resolution.y, 1.0), 1.0);
    // Paper (the ink look's, or the inverted picture's) vignettes less than
    // light does.
    let vignette = u.uVignette * mix(1.0, 0.4, clamp(max(u.uInk, u.uInvert), 0.0, 1.0));
    let c = color * (1.0 - vignette * smoothstep(0.35, 1.1, length(centred)));
    // Grain on the encoded values, so the shadows do not turn to speckle.
    let seed = pixel + vec2f(fract(u.uTime * 7.31) * 131.0, u.uBeat * 3.7 % 97.0);
    let encoded = encode_srgb(clamp(c, vec3f(0.0), vec3f(1.0)));
    return vec4f(clamp(encoded + (hash(seed) - 0.5) * u.uGrain * 0.3, vec3f(0.0), vec3f(1.0)), 1.0);
}
