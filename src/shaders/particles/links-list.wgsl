// Lists the links that show, in the order of their indices, for an indirect
// draw (links.wgsl): most links fall outside their anchor's reach, and on a
// CPU device even a quad that is dropped at once costs its vertices and
// set-up. Three passes, so that the list's order, and with it the order the
// lines add up in, is the same every frame: each workgroup counts its links
// that show, one lane turns the counts into offsets and the draw's instance
// count, and each workgroup writes its links at its offset.
#include "link.wgsl"

struct Arguments {
    vertexCount: u32,
    instanceCount: u32,
    firstVertex: u32,
    firstInstance: u32,
}

@group(0) @binding(2) var<storage, read_write> listed: array<u32>;
// One word a workgroup: its count, then its offset into `listed`.
@group(0) @binding(3) var<storage, read_write> counts: array<u32>;
@group(0) @binding(4) var<storage, read_write> arguments: Arguments;

var<workgroup> shown: array<u32, 64>;

fn shows(index: u32) -> u32 {
    return select(0u, 1u, f32(index) < uniforms.uLinkCount && link_of(index).shows);
}

@compute @workgroup_size(64)
fn links_count(@builtin(global_invocation_id) id: vec3u, @builtin(local_invocation_index) lane: u32,
               @builtin(workgroup_id) group: vec3u) {
    shown[lane] = shows(id.x);
    workgroupBarrier();
    if (lane == 0u) {
        var total = 0u;
        for (var k = 0u; k < 64u; k++) {
            total += shown[k];
        }
        counts[group.x] = total;
    }
}

@compute @workgroup_size(1)
fn links_offsets() {
    var total = 0u;
    let groups = arrayLength(&counts);
    for (var g = 0u; g < groups; g++) {
        let count = counts[g];
        counts[g] = total;
        total += count;
    }
    arguments.instanceCount = total;
}

@compute @workgroup_size(64)
fn links_write(@builtin(global_invocation_id) id: vec3u, @builtin(local_invocation_index) lane: u32,
               @builtin(workgroup_id) group: vec3u) {
    shown[lane] = shows(id.x);
    workgroupBarrier();
    if (shown[lane] == 1u) {
        var rank = counts[group.x];
        for (var k = 0u; k < lane; k++) {
            rank += shown[k];
        }
        listed[rank] = id.x;
    }
}
