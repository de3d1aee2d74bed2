// The last pass with the looks the flicker and the render command choose
// (the character grid, ink on paper, inversion) and the boxes' fills, over
// the tone-mapped picture, for the final passes that include it. Each calls
// final_color with constants for the grid, ink and boxes it draws: Mesa's
// CPU Vulkan driver runs every branch of a shader for every pixel, taken or
// not, so a look left out by a constant (folded away once the call is
// inlined) costs nothing where a look switched off by a uniform would cost as
// much as a used one.
#include "final-common.wgsl"

@group(0) @binding(3) var tGlyphs: texture_2d<f32>;
@group(0) @binding(4) var tPaper: texture_2d<f32>;

const PAPER = vec3f(0.93, 0.905, 0.85);

// The character grid: each cell shows the glyph whose density matches the
// light at the cell's centre, raised where the cell holds an edge (its
// corners differ), in the picture's own colour over a faint wash of it.
// Light below a floor (a backdrop's glow, or a haze no brighter than the
// frame's mean) leaves the cell empty, so the glyphs follow the subject
// instead of filling the frame with dashes.
// Cells are at least 8 pixels high, so small outputs keep readable shapes.
fn grid(pixel: vec2f, gain: f32) -> vec3f {
    let u = uniforms;
    let rows = max(min(u.uAsciiRows, u.resolution.y / 8.0), 1.0);
    let size = vec2f(u.resolution.y / rows * 0.6, u.resolution.y / rows);
    let cell = floor(pixel / size);
    let local = fract(pixel / size);
    let centre = (cell + 0.5) * size / u.resolution;
    let c = picture(centre, gain);
    let corner = 0.35 * size / u.resolution;
    let a = luminance(filmic(sane(textureSampleLevel(tScene, sceneSampler, centre - corner, 0.0).rgb) * gain));
    let b = luminance(filmic(sane(textureSampleLevel(tScene, sceneSampler, centre + corner, 0.0).rgb) * gain));
    let edge = abs(a - b);
    let light = max(luminance(c) * 1.15, edge);
    let mean = textureLoad(tExposure, vec2i(0, 0), 0).r;
    let empty = clamp(1.2 * (1.0 - exp(-sane(vec3f(mean)).r * gain * 1.1)), 0.04, 0.6);
    let level = clamp((light - empty) / (1.0 - empty), 0.0, 1.0);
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
    // Strong strokes print solid, so fine filaments stay lines; the dot
    // screen is for the haze between them.
    let solid = smoothstep(0.4, 0.8, density);
    let amount = max(mix(density, screened, clamp(u.uHalftone, 0.0, 1.0) * 0.7), solid);
    let sheet = PAPER * paper;
    // The scene's two inks: faint marks in the light one, dense in the deep
    // one, with a hint of the picture's own hue.
    let tone = mix(u.uInkLight.rgb, u.uInkDeep.rgb, smoothstep(0.3, 0.9, density));
    let tint = mix(tone, c * 0.3, 0.1);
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
// freeing it. `gridded` is grid() at this pixel.
fn look(plain: vec3f, pixel: vec2f, paper: f32, gridded: vec3f, chosen: LookSet, live: bool) -> vec3f {
    var c = plain;
    if (chosen.ascii > 0.0 && live) {
        c = mix(c, gridded, clamp(chosen.ascii, 0.0, 1.0));
    }
    if (chosen.ink > 0.0 && live) {
        c = mix(c, ink(c, pixel, paper), clamp(chosen.ink, 0.0, 1.0));
    }
    return mix(c, inverted(c), clamp(chosen.invert, 0.0, 1.0));
}

// The boxes' fills: 0 the plain picture, 1 ink, 2 the negative, 3 the
// character grid, 4 a dot screen of the picture. Each fill belongs to the
// frame's look: on a dark frame the negative is the inverted print and the
// screen and glyphs are light; on a light one (ink, or the inverted
// picture) the negative is paper marks on a plate of the scene's deep ink,
// and the screen and glyphs are printed in ink on paper. The first six boxes
// are painted; the rest only get their frames. Each fill is worked out once,
// before the loop: the loop's body runs for every box on a CPU device even
// where no box is.
fn boxes(c: vec3f, plain: vec3f, uv: vec2f, pixel: vec2f, paper: f32, gridded: vec3f, live: bool) -> vec3f {
    let u = uniforms;
    var out = c;
    let count = i32(clamp(u.uBoxCount, 0.0, 6.0));
    if (count == 0 || !live) {
        return out;
    }
    let ink_on = clamp(u.uInk, 0.0, 1.0);
    let invert_on = clamp(u.uInvert, 0.0, 1.0);
    let light = ink_on * (1.0 - invert_on) + invert_on * (1.0 - ink_on);
    let inked = ink(plain, pixel, paper);
    let sheet = PAPER * paper;
    let density = smoothstep(0.015, 0.6, luminance(plain));
    let pitch = max(u.resolution.y / 110.0, 3.0);
    // The light screen lies over a dim copy of the picture, so a dark
    // backdrop does not make a flat black box.
    let bright = plain * (0.3 + 1.3 * dots(pixel, luminance(plain) * 1.4, pitch));
    let printed = mix(sheet, u.uInkDeep.rgb, dots(pixel, density, pitch * 1.5));
    let dotted = mix(bright, printed, light);
    // The plate takes the paper's tooth, as a solid of printed ink does.
    let plate = mix(u.uInkDeep.rgb * 0.7 * paper * paper, sheet, density);
    let negative = mix(inverted(plain), plate, light);
    // On a dark frame the glyphs, too, lie over a dim copy of the picture:
    // cells the grid leaves empty would otherwise cut a black hole.
    let glyphs = mix(gridded + plain * 0.3, inverted(gridded), light);
    for (var j = 0; j < count && live; j++) {
        let rect = u.uBoxes[j];
        if (any(uv < rect.xy) || any(uv >= rect.xy + rect.zw)) {
            continue;
        }
        let fill = select(0, i32(u.uBoxFills[j].x + 0.5), live);
        let alpha = clamp(u.uBoxFills[j].y, 0.0, 1.0);
        var painted = plain;
        switch fill {
            case 1: { painted = inked; }
            case 2: { painted = negative; }
            case 3: { painted = glyphs; }
            case 4: { painted = dotted; }
            default: {}
        }
        painted += u.uBoxFills[j].z * 0.18;
        out = mix(out, painted, alpha);
    }
    return out;
}

fn final_color(in: Varyings, lookGrid: bool, lookInk: bool, lookBoxes: bool) -> vec4f {
    let u = uniforms;
    let uv = in.uv;
    let pixel = in.position.xy;
    let gain = in.gain;
    // Only the ink looks show the paper.
    var paper = 1.0;
    let live = uv.x > -1.0;
    if ((lookInk || lookBoxes) && (u.uInk > 0.0 || u.uBoxCount > 0.0) && live) {
        paper = textureSampleLevel(tPaper, sceneSampler, uv, 0.0).r;
    }
    let plain = picture(uv, gain);
    var gridded = plain;
    if (lookGrid || lookBoxes) {
        gridded = grid(pixel, gain);
    }
    let chosen = LookSet(select(0.0, u.uAscii, lookGrid), select(0.0, u.uInk, lookInk), u.uInvert);
    var c = look(plain, pixel, paper, gridded, chosen, live);
    if (lookBoxes) {
        c = boxes(c, plain, uv, pixel, paper, gridded, live);
    }
    return finish(c, uv, pixel);
}
