// Splats the particles whose glow covers at most SPLAT_SIDE x SPLAT_SIDE
// pixel centres straight into a fixed-point accumulation buffer, evaluating
// the quad's own glow (sprite.wgsl) at every pixel centre it covers; the
// rest are listed for the quad pass, which draws them indirectly. On a CPU
// device rasterising a few hundred thousand tiny triangles costs far more
// than a handful of atomic adds per particle. Addition commutes, so the
// order the adds land in does not matter: the sprites are purely additive.
//
// The buffer holds three u32 per pixel (r, g, b), row by row, in units of
// 1/65536 (see particle_system.h for why it cannot wrap).
#include "sprite.wgsl"

const SPLAT_SIDE: f32 = 4.0;
const SPLAT_SCALE: f32 = 65536.0;
// The largest f32 below 2^32, so the conversion to u32 stays in range.
const SPLAT_LARGEST: f32 = 4294967040.0;

struct DrawArguments {
    vertexCount: u32,
    instanceCount: atomic<u32>,
    firstVertex: u32,
    firstInstance: u32,
}

@group(0) @binding(3) var<storage, read_write> accumulation: array<atomic<u32>>;
@group(0) @binding(4) var<storage, read_write> listed: array<u32>;
@group(0) @binding(5) var<storage, read_write> arguments: DrawArguments;

// Adds, saturating: an add that wraps is followed by its own max, so once
// any add has wrapped, the last operation on the word is a max and the word
// ends at 0xffffffff whatever order the adds land in.
fn deposit(word: u32, amount: u32) {
    if (amount == 0u) {
        return;
    }
    let old = atomicAdd(&accumulation[word], amount);
    if (old > 0xffffffffu - amount) {
        atomicMax(&accumulation[word], 0xffffffffu);
    }
}

@compute @workgroup_size(64)
fn splat(@builtin(global_invocation_id) id: vec3u) {
    let index = id.x;
    if (index >= arrayLength(&particles)) {
        return;
    }
    let s = sprite_of(index);
    if (!s.visible) {
        return;
    }
    let resolution = max(uniforms.resolution, vec2f(1.0));
    let ink = clamp(uniforms.uInk, 0.0, 1.0);
    // The centre in target pixels, y down as the target is laid out.
    let ndc = s.clip.xy / s.clip.w;
    let centre = vec2f((ndc.x * 0.5 + 0.5) * resolution.x, (0.5 - ndc.y * 0.5) * resolution.y);
    // The pixel centres inside the glow's bounding box: first and last.
    let extent = abs(s.axis) * s.half + vec2f(s.radius);
    let first = ceil(centre - extent - 0.5);
    let last = floor(centre + extent - 0.5);
    if (last.x < 0.0 || last.y < 0.0 || first.x > resolution.x - 1.0 || first.y > resolution.y - 1.0) {
        return;  // wholly off the target
    }
    let span = last - first + 1.0;
    // Written so that NaN falls to the quads. The quad is clipped by depth
    // as a whole; ink marks are not plain light and stay quads.
    let small = span.x <= SPLAT_SIDE && span.y <= SPLAT_SIDE && s.clip.z >= 0.0 && s.clip.z <= s.clip.w && ink <= 0.0;
    if (!small) {
        listed[atomicAdd(&arguments.instanceCount, 1u)] = index;
        return;
    }
    let size = vec2i(resolution);
    let origin = vec2i(first);
    let count = vec2i(span);
    let across = vec2f(-s.axis.y, s.axis.x);
    for (var j = 0; j < i32(SPLAT_SIDE); j++) {
        for (var i = 0; i < i32(SPLAT_SIDE); i++) {
            let pixel = origin + vec2i(i, j);
            // The pixel centre relative to the sprite's centre, y up as in
            // the quad's own frame.
            let d = vec2f(f32(pixel.x) + 0.5 - centre.x, centre.y - (f32(pixel.y) + 0.5));
            let shape = sprite_shape(vec2f(dot(d, s.axis), dot(d, across)), s.half, s.radius, ink);
            let inside = i < count.x && j < count.y && all(pixel >= vec2i(0)) && all(pixel < size);
            if (inside && shape > 0.0) {
                // Rounded to the nearest unit.
                let amount = vec3u(min(max(s.color * shape, vec3f(0.0)) * SPLAT_SCALE + 0.5, vec3f(SPLAT_LARGEST)));
                let word = u32(pixel.y * size.x + pixel.x) * 3u;
                deposit(word, amount.r);
                deposit(word + 1u, amount.g);
                deposit(word + 2u, amount.b);
            }
        }
    }
}
