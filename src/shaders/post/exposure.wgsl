// The scene's brightness, measured on a grid of samples and moved from the
// previous value towards it by uAdaptation; one texel, kept finite. The
// measure is the square of the mean square root of the luminance: a few hot
// cores weigh less than in a plain mean, a dark backdrop less than in a
// geometric one, so sparse and busy scenes land either side of the key.
struct Uniforms {
    uAdaptation: f32,
}

@group(0) @binding(0) var sceneSampler: sampler;
@group(0) @binding(1) var tPrevious: texture_2d<f32>;
@group(0) @binding(2) var tScene: texture_2d<f32>;
@group(0) @binding(3) var<uniform> uniforms: Uniforms;

#include "fullscreen.wgsl"

const COLUMNS: i32 = 48;
const ROWS: i32 = 27;

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    var roots = 0.0;
    for (var y = 0; y < ROWS; y++) {
        for (var x = 0; x < COLUMNS; x++) {
            let uv = (vec2f(f32(x), f32(y)) + 0.5) / vec2f(f32(COLUMNS), f32(ROWS));
            roots += sqrt(luminance(sane(textureSampleLevel(tScene, sceneSampler, uv, 0.0).rgb)));
        }
    }
    let root = roots / f32(COLUMNS * ROWS);
    let measured = root * root;
    var previous = textureLoad(tPrevious, vec2i(0, 0), 0).r;
    if (!(previous == previous) || previous < 0.0 || previous > 1000.0) {
        previous = measured;
    }
    let value = mix(previous, measured, clamp(uniforms.uAdaptation, 0.0, 1.0));
    return vec4f(value, measured, 0.0, 1.0);
}
