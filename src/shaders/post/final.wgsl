// The last pass: the scene's linear light with its bloom, scaled by the
// adapted exposure and a soft filmic curve, then the looks the flicker and
// the render command choose (the character grid, ink on paper, inversion),
// the boxes' fills, grain, vignette and the sRGB encoding, done here by hand
// because the output may be a plain 8-bit format.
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
}

@group(0) @binding(0) var sceneSampler: sampler;
@group(0) @binding(1) var tBloom: texture_2d<f32>;
@group(0) @binding(2) var tExposure: texture_2d<f32>;
@group(0) @binding(3) var tGlyphs: texture_2d<f32>;
@group(0) @binding(4) var tPaper: texture_2d<f32>;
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

const PAPER = vec3f(0.93, 0.905, 0.85);
const INK = vec3f(0.07, 0.075, 0.11);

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

// The character grid: each cell shows the glyph whose density matches the
// brightness at the cell's centre, in the picture's own colour over a faint
// wash of it. Cells are at least 8 pixels high, so small outputs keep
// readable shapes.
fn grid(pixel: vec2f, gain: f32) -> vec3f {
    let u = uniforms;
    let rows = max(min(u.uAsciiRows, u.resolution.y / 8.0), 1.0);
    let size = vec2f(u.resolution.y / rows * 0.6, u.resolution.y / rows);
    let cell = floor(pixel / size);
    let local = fract(pixel / size);
    let centre = (cell + 0.5) * size / u.resolution;
    let c = picture(centre, gain);
    let level = clamp(luminance(c) * 1.15, 0.0, 1.0);
    let index = min(floor(sqrt(level) * 16.0), 15.0);
    let glyph = textureSampleLevel(tGlyphs, sceneSampler, vec2f((index + local.x) / 16.0, local.y), 0.0).r;
    let hue = c / max(max(c.r, max(c.g, c.b)), 1e-3);
    return glyph * mix(vec3f(1.0), hue, 0.55) * (0.6 + 1.1 * sqrt(level)) + c * 0.12;
}

// Rotated dot screen: coverage of a dot for a density 0..1.
fn dots(pixel: vec2f, density: f32, pitch: f32) -> f32 {
    let r = mat2x2f(0.7071, -0.7071, 0.7071, 0.7071) * pixel / pitch;
    let d = length(fract(r) - 0.5);
    let radius = sqrt(clamp(density, 0.0, 1.0)) * 0.72;
    return 1.0 - smoothstep(radius - 0.6 / pitch, radius + 0.6 / pitch, d);
}

// Ink on paper: light becomes ink, laid as a halftone as uHalftone grows.
fn ink(c: vec3f, pixel: vec2f, paper: f32) -> vec3f {
    let u = uniforms;
    let density = smoothstep(0.015, 0.6, luminance(c));
    let pitch = max(u.resolution.y / 150.0, 3.0);
    let screened = dots(pixel, density, pitch);
    let amount = mix(density, screened, clamp(u.uHalftone, 0.0, 1.0) * 0.7);
    let sheet = PAPER * paper;
    // A hint of the picture's hue in the ink keeps the scenes apart.
    let tint = mix(INK, c * 0.3, 0.2);
    return mix(sheet, tint, amount);
}

struct LookSet {
    ascii: f32,
    ink: f32,
    invert: f32,
}

// `live` is true for every pixel; it joins each branch on uniforms so that no
// branch depends on uniforms alone: Mesa's CPU Vulkan driver specialises a
// shader for such uniform values, compiling a copy per draw and never
// freeing it.
fn look(plain: vec3f, pixel: vec2f, gain: f32, paper: f32, chosen: LookSet, live: bool) -> vec3f {
    var c = plain;
    if (chosen.ascii > 0.0 && live) {
        c = mix(c, grid(pixel, gain), clamp(chosen.ascii, 0.0, 1.0));
    }
    if (chosen.ink > 0.0 && live) {
        c = mix(c, ink(c, pixel, paper), clamp(chosen.ink, 0.0, 1.0));
    }
    return mix(c, 1.0 - c, clamp(chosen.invert, 0.0, 1.0));
}

// The boxes' fills: 0 the plain picture, 1 ink, 2 inverted, 3 the character
// grid, 4 a dot screen of the picture. The first six boxes are painted; the
// rest only get their frames.
fn boxes(c: vec3f, plain: vec3f, uv: vec2f, pixel: vec2f, gain: f32, paper: f32, live: bool) -> vec3f {
    let u = uniforms;
    var out = c;
    let count = i32(clamp(u.uBoxCount, 0.0, 6.0));
    for (var j = 0; j < count && live; j++) {
        let rect = u.uBoxes[j];
        if (any(uv < rect.xy) || any(uv >= rect.xy + rect.zw)) {
            continue;
        }
        let fill = select(0, i32(u.uBoxFills[j].x + 0.5), live);
        let alpha = clamp(u.uBoxFills[j].y, 0.0, 1.0);
        var painted = plain;
        switch fill {
            case 1: { painted = ink(plain, pixel, paper); }
            case 2: { painted = 1.0 - c; }
            case 3: { painted = grid(pixel, gain); }
            case 4: {
                let pitch = max(u.resolution.y / 110.0, 3.0);
                painted = plain * dots(pixel, luminance(plain) * 1.4, pitch) * 1.3;
            }
            default: {}
        }
        painted += u.uBoxFills[j].z * 0.18;
        out = mix(out, painted, alpha);
    }
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let u = uniforms;
    let uv = in.uv;
    let pixel = in.position.xy;
    let gain = in.gain;
    // Only the ink looks show the paper.
    var paper = 1.0;
    let live = uv.x > -1.0;
    if ((u.uInk > 0.0 || u.uBoxCount > 0.0) && live) {
        paper = textureSampleLevel(tPaper, sceneSampler, uv, 0.0).r;
    }
    let plain = picture(uv, gain);
    var c = look(plain, pixel, gain, paper, LookSet(u.uAscii, u.uInk, u.uInvert), live);
    c = boxes(c, plain, uv, pixel, gain, paper, live);

    let centred = (uv - 0.5) * vec2f(u.resolution.x / max(u.resolution.y, 1.0), 1.0);
    // Paper vignettes less than light does.
    let vignette = u.uVignette * mix(1.0, 0.4, clamp(u.uInk, 0.0, 1.0));
    c *= 1.0 - vignette * smoothstep(0.35, 1.1, length(centred));
    // Grain on the encoded values, so the shadows do not turn to speckle.
    let seed = pixel + vec2f(fract(u.uTime * 7.31) * 131.0, u.uBeat * 3.7 % 97.0);
    let encoded = encode_srgb(clamp(c, vec3f(0.0), vec3f(1.0)));
    return vec4f(clamp(encoded + (hash(seed) - 0.5) * u.uGrain * 0.3, vec3f(0.0), vec3f(1.0)), 1.0);
}
