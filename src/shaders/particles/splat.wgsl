// Splats the particles whose glow covers few pixel centres straight into a fixed-point accumulation buffer, evaluating
// the quad's own glow (sprite.wgsl) at every pixel centre it covers; the
// rest are listed for the quad pass, which draws them indirectly. On a CPU
// device rasterising a few hundred thousand tiny triangles costs far more
// than a handful of atomic adds per particle. Addition commutes, so the
// order the adds land in does not matter: the sprites are purely additive.
//
// The buffer holds three u32 per pixel (r, g, b), row by row, in units of
// 1/65536 (see particle_system.h for why it cannot wrap).
#include "sprite.wgsl"

// The most a splatted glow may span: columns along its major axis, rows
// across it, and candidate pixels in all.
const SPLAT_COLUMNS: f32 = 32.0;
const SPLAT_ROWS: f32 = 6.0;
const SPLAT_PIXELS: f32 = 64.0;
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
    // Walk the glow column by column along its major axis (u), and in each
    // column only the rows (v) of the band around the streak's line that
    // holds every point within `radius` of it: a long thin streak costs its
    // length, not its bounding box. Swizzling to (u, v) and back keeps one
    // loop for both orientations.
    let alongX = abs(s.axis.x) >= abs(s.axis.y);
    let direction = vec2f(s.axis.x, -s.axis.y);  // y down
    let c = select(centre.yx, centre.xy, alongX);
    let e = select(extent.yx, extent.xy, alongX);
    let d = select(direction.yx, direction.xy, alongX);
    let bounds = select(resolution.yx, resolution.xy, alongX);
    let slope = d.y / d.x;
    let band = s.radius / abs(d.x);
    let firstU = max(ceil(c.x - e.x - 0.5), 0.0);
    let lastU = min(floor(c.x + e.x - 0.5), bounds.x - 1.0);
    let columns = lastU - firstU + 1.0;
    let rows = min(floor(2.0 * band) + 1.0, floor(2.0 * e.y) + 1.0);
    // Written so that NaN falls to the quads. The quad is clipped by depth
    // as a whole; ink marks are not plain light and stay quads.
    let small = columns <= SPLAT_COLUMNS && rows <= SPLAT_ROWS && columns * rows <= SPLAT_PIXELS &&
        s.clip.z >= 0.0 && s.clip.z <= s.clip.w && ink <= 0.0;
    if (!small) {
        listed[atomicAdd(&arguments.instanceCount, 1u)] = index;
        return;
    }
    let size = vec2i(resolution);
    let across = vec2f(-s.axis.y, s.axis.x);
    // Ink is 0 here, so the glow is the whole shape.
    let color = max(s.color, vec3f(0.0)) * SPLAT_SCALE;
    let lowV = max(ceil(c.y - e.y - 0.5), 0.0);
    let highV = min(floor(c.y + e.y - 0.5), bounds.y - 1.0);
    for (var k = 0.0; k < columns; k += 1.0) {
        let u = firstU + k;
        let middle = c.y + (u + 0.5 - c.x) * slope;
        let first = max(ceil(middle - band - 0.5), lowV);
        let last = min(floor(middle + band - 0.5), highV);
        for (var v = first; v <= last; v += 1.0) {
            let pixel = select(vec2f(v, u), vec2f(u, v), alongX);
            // The pixel centre relative to the sprite's centre, y up as in
            // the quad's own frame.
            let offset = vec2f(pixel.x + 0.5 - centre.x, centre.y - (pixel.y + 0.5));
            let d2 = sprite_distance2(vec2f(dot(offset, s.axis), dot(offset, across)), s.half, s.radius);
            if (d2 < 1.0) {
                // Rounded to the nearest unit.
                let amount = vec3u(min(color * sprite_glow(d2) + 0.5, vec3f(SPLAT_LARGEST)));
                let word = (u32(pixel.y) * u32(size.x) + u32(pixel.x)) * 3u;
                deposit(word, amount.r);
                deposit(word + 1u, amount.g);
                deposit(word + 2u, amount.b);
            }
        }
    }
}
