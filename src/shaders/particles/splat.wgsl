// Splats the particles whose glow covers few pixel centres straight into a
// fixed-point accumulation buffer, evaluating the quad's own glow
// (sprite.wgsl) at every pixel centre it covers; the rest are listed for the
// quad pass, which draws them indirectly. On a CPU device rasterising a few
// hundred thousand tiny triangles costs far more than a handful of atomic
// adds per particle. Addition commutes, so the order the adds land in does
// not matter: the sprites are purely additive.
//
// A CPU device runs lanes in step, so a lane with a large glow holds up its
// neighbours with small ones. Glows too large for the first pass but not for
// a quad to pay off (out-of-focus discs, mostly) are listed as medium and
// splatted by a second pass, `splat_medium`, dispatched indirectly over that
// list alone, where lanes of alike size run together.
//
// The glows left to quads are listed in the order of their indices, so the
// quads add up in the same order every frame and every run (float sums
// depend on their order): each workgroup marks its quads in a 64-bit mask,
// `splat_offsets` turns the masks into offsets and the draw's instance
// count, and `splat_write` lists each workgroup's quads at its offset.
//
// The buffer holds three u32 per pixel (r, g, b), row by row, in units of
// 1/65536 (see particle_system.h for why it cannot wrap).
#include "sprite.wgsl"

// The most a glow splatted in the first pass may span: columns along its
// major axis, rows across it, and candidate pixels in all; and the most a
// medium glow may.
const SPLAT_COLUMNS: f32 = 32.0;
const SPLAT_ROWS: f32 = 6.0;
const SPLAT_PIXELS: f32 = 64.0;
const MEDIUM_COLUMNS: f32 = 64.0;
const MEDIUM_ROWS: f32 = 16.0;
const MEDIUM_PIXELS: f32 = 256.0;
const SPLAT_SCALE: f32 = 65536.0;
// The largest f32 below 2^32, so the conversion to u32 stays in range.
const SPLAT_LARGEST: f32 = 4294967040.0;

// The quads' indirect draw, then the medium pass's indirect dispatch.
struct Arguments {
    vertexCount: u32,
    instanceCount: atomic<u32>,
    firstVertex: u32,
    firstInstance: u32,
    groups: atomic<u32>,
    groupsY: u32,
    groupsZ: u32,
    mediumCount: atomic<u32>,
}

@group(0) @binding(3) var<storage, read_write> accumulation: array<atomic<u32>>;
@group(0) @binding(4) var<storage, read_write> listed: array<u32>;
@group(0) @binding(5) var<storage, read_write> arguments: Arguments;
// Medium glows, each as its particle index + 1; 0 past the last.
@group(0) @binding(6) var<storage, read_write> medium: array<u32>;
// Three words a workgroup of particles: the mask of its quads (lanes 0-31,
// 32-63), cleared before the pass, then its offset into `listed`. Atomic
// for the splat pass's ors; the list passes only load and store.
@group(0) @binding(7) var<storage, read_write> runs: array<atomic<u32>>;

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

// Where a glow lands on the target, and how to walk it: column by column
// along its major axis (u), and in each column only the rows (v) of the band
// around the streak's line that holds every point within `radius` of it, so
// a long thin streak costs its length, not its bounding box. Swizzling to
// (u, v) and back keeps one walk for both orientations.
struct Walk {
    onTarget: bool,
    centre: vec2f,  // target pixels, y down
    alongX: bool,
    c: vec2f,       // the centre in (u, v)
    slope: f32,
    band: f32,
    firstU: f32,
    columns: f32,
    rows: f32,      // the most any column holds
    lowV: f32,
    highV: f32,
}

fn walk_of(s: Sprite) -> Walk {
    var w: Walk;
    let resolution = max(uniforms.resolution, vec2f(1.0));
    // The centre in target pixels, y down as the target is laid out.
    let ndc = s.clip.xy / s.clip.w;
    let centre = vec2f((ndc.x * 0.5 + 0.5) * resolution.x, (0.5 - ndc.y * 0.5) * resolution.y);
    // The pixel centres inside the glow's bounding box: first and last.
    let extent = abs(s.axis) * s.half + vec2f(s.radius);
    let first = ceil(centre - extent - 0.5);
    let last = floor(centre + extent - 0.5);
    w.onTarget = !(last.x < 0.0 || last.y < 0.0 || first.x > resolution.x - 1.0 || first.y > resolution.y - 1.0);
    w.centre = centre;
    w.alongX = abs(s.axis.x) >= abs(s.axis.y);
    let direction = vec2f(s.axis.x, -s.axis.y);  // y down
    w.c = select(centre.yx, centre.xy, w.alongX);
    let e = select(extent.yx, extent.xy, w.alongX);
    let d = select(direction.yx, direction.xy, w.alongX);
    let bounds = select(resolution.yx, resolution.xy, w.alongX);
    w.slope = d.y / d.x;
    w.band = s.radius / abs(d.x);
    w.firstU = max(ceil(w.c.x - e.x - 0.5), 0.0);
    let lastU = min(floor(w.c.x + e.x - 0.5), bounds.x - 1.0);
    w.columns = lastU - w.firstU + 1.0;
    w.rows = min(floor(2.0 * w.band) + 1.0, floor(2.0 * e.y) + 1.0);
    w.lowV = max(ceil(w.c.y - e.y - 0.5), 0.0);
    w.highV = min(floor(w.c.y + e.y - 0.5), bounds.y - 1.0);
    return w;
}

// Whether a glow fits the given limits. Written so that NaN fails. The quad
// is clipped by depth as a whole.
fn fits(s: Sprite, w: Walk, columns: f32, rows: f32, pixels: f32) -> bool {
    return w.columns <= columns && w.rows <= rows && w.columns * w.rows <= pixels && s.clip.z >= 0.0 &&
        s.clip.z <= s.clip.w;
}

fn splat_walk(s: Sprite, w: Walk) {
    let width = u32(max(uniforms.resolution.x, 1.0));
    let across = vec2f(-s.axis.y, s.axis.x);
    // Ink marks are added light too: the quads blend them additively, and
    // the finish turns the sum into ink on paper.
    let ink = clamp(uniforms.uInk, 0.0, 1.0);
    let color = max(s.color, vec3f(0.0)) * SPLAT_SCALE;
    for (var k = 0.0; k < w.columns; k += 1.0) {
        let u = w.firstU + k;
        let middle = w.c.y + (u + 0.5 - w.c.x) * w.slope;
        let first = max(ceil(middle - w.band - 0.5), w.lowV);
        let last = min(floor(middle + w.band - 0.5), w.highV);
        for (var v = first; v <= last; v += 1.0) {
            let pixel = select(vec2f(v, u), vec2f(u, v), w.alongX);
            // The pixel centre relative to the sprite's centre, y up as in
            // the quad's own frame.
            let offset = vec2f(pixel.x + 0.5 - w.centre.x, w.centre.y - (pixel.y + 0.5));
            let d2 = sprite_distance2(vec2f(dot(offset, s.axis), dot(offset, across)), s.half, s.radius);
            if (d2 < 1.0) {
                // Rounded to the nearest unit.
                let amount = vec3u(min(color * sprite_inked(d2, ink) + 0.5, vec3f(SPLAT_LARGEST)));
                let word = (u32(pixel.y) * width + u32(pixel.x)) * 3u;
                deposit(word, amount.r);
                deposit(word + 1u, amount.g);
                deposit(word + 2u, amount.b);
            }
        }
    }
}

// Splats one particle, or lists it as medium; true when its glow is left
// to a quad.
fn splat_particle(index: u32) -> bool {
    if (index >= arrayLength(&particles)) {
        return false;
    }
    let s = sprite_of(index);
    if (!s.visible) {
        return false;
    }
    let w = walk_of(s);
    if (!w.onTarget) {
        return false;
    }
    if (fits(s, w, SPLAT_COLUMNS, SPLAT_ROWS, SPLAT_PIXELS)) {
        splat_walk(s, w);
    } else if (fits(s, w, MEDIUM_COLUMNS, MEDIUM_ROWS, MEDIUM_PIXELS)) {
        let slot = atomicAdd(&arguments.mediumCount, 1u);
        medium[slot] = index + 1u;
        atomicMax(&arguments.groups, slot / 64u + 1u);
    } else {
        return true;
    }
    return false;
}

// No workgroup barrier: a CPU device runs a shader with one far slower.
@compute @workgroup_size(64)
fn splat(@builtin(global_invocation_id) id: vec3u, @builtin(local_invocation_index) lane: u32,
         @builtin(workgroup_id) group: vec3u) {
    if (splat_particle(id.x)) {
        // An or lands the same in any order.
        atomicOr(&runs[group.x * 3u + lane / 32u], 1u << (lane % 32u));
    }
}

@compute @workgroup_size(1)
fn splat_offsets() {
    var total = 0u;
    let groups = arrayLength(&runs) / 3u;
    for (var g = 0u; g < groups; g++) {
        atomicStore(&runs[g * 3u + 2u], total);
        total += countOneBits(atomicLoad(&runs[g * 3u])) + countOneBits(atomicLoad(&runs[g * 3u + 1u]));
    }
    atomicStore(&arguments.instanceCount, total);
}

@compute @workgroup_size(64)
fn splat_write(@builtin(global_invocation_id) id: vec3u, @builtin(local_invocation_index) lane: u32,
               @builtin(workgroup_id) group: vec3u) {
    let low = atomicLoad(&runs[group.x * 3u]);
    let high = atomicLoad(&runs[group.x * 3u + 1u]);
    let bit = 1u << (lane % 32u);
    let mine = select(low, high, lane >= 32u);
    if ((mine & bit) == 0u) {
        return;
    }
    // The quads of the lanes before this one, in this workgroup.
    let before = select(countOneBits(low & (bit - 1u)), countOneBits(low) + countOneBits(high & (bit - 1u)), lane >= 32u);
    listed[atomicLoad(&runs[group.x * 3u + 2u]) + before] = id.x;
}

// The medium glows, one a lane, in the order the first pass listed them.
@compute @workgroup_size(64)
fn splat_medium(@builtin(global_invocation_id) id: vec3u) {
    if (id.x >= arrayLength(&medium) || medium[id.x] == 0u) {
        return;
    }
    let s = sprite_of(medium[id.x] - 1u);
    splat_walk(s, walk_of(s));
}
