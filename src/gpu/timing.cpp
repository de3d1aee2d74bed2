/*
 * Times GPU phases with timestamp queries and sums them by name in the global timing record. Each
 * mark claims the next query slot, and timing_frame_end adds a closing timestamp, reads all of
 * them back and turns neighbouring pairs into seconds. timing_take hands out the sums and starts a
 * new period. While timing.on is false, marking, adding and ending a frame do nothing.
 */
#include "gpu/timing.h"

#include "gpu/gpu.h"

#include <webgpu/wgpu.h>

#include <cstdlib>
#include <cstring>

Timing timing;

namespace {

// Compares pointers first because it is cheap, then text, since equal literals may have different
// addresses. The name is kept as a pointer and must outlive the table.
void add(const char* name, double seconds) {
    TimingTable& t = timing.table;
    for (int i = 0; i < t.count; i++)
        if (t.phases[i].name == name || strcmp(t.phases[i].name, name) == 0) {
            t.phases[i].seconds += seconds;
            return;
        }
    // Once the table is full, time for a new name is dropped while known names keep adding up.
    if (t.count < TIMING_PHASES) t.phases[t.count++] = {name, seconds};
}

// One slot for the label, or -1 when the frame is full.
int next_slot(const char* phase) {
    if (!timing.on || timing.paused || timing.marks >= TIMING_MARKS - 1) return -1;  // the last slot ends the frame
    timing.labels[timing.marks] = phase;
    return timing.marks++;
}

}  // namespace

bool timing_wanted() {
    const char* value = getenv("ORL_PHASES");
    return value && *value && strcmp(value, "0") != 0;
}

void timing_init() {
    // Every early return below leaves this zeroed state, with on false. Handles from an earlier
    // init are not released here, so timing_destroy has to come first.
    timing = Timing{};
    if (!timing_wanted() || !gpu.device) return;
    // Both features are required because timing_mark writes on an encoder and timing_mark_pass
    // inside a render pass.
    if (!wgpuDeviceHasFeature(gpu.device, (WGPUFeatureName)WGPUNativeFeature_TimestampQueryInsideEncoders) ||
        !wgpuDeviceHasFeature(gpu.device, (WGPUFeatureName)WGPUNativeFeature_TimestampQueryInsidePasses)) {
        fprintf(stderr, "ORL_PHASES: this device has no timestamps inside passes; phases are not timed.\n");
        return;
    }
    WGPUQuerySetDescriptor descriptor = {};
    descriptor.label = gpu_string("timing");
    descriptor.type = WGPUQueryType_Timestamp;
    descriptor.count = TIMING_MARKS;
    timing.queries = wgpuDeviceCreateQuerySet(gpu.device, &descriptor);
    size_t size = TIMING_MARKS * sizeof(uint64_t);
    // Two buffers are needed because WebGPU lets MapRead be combined only with CopyDst, so queries
    // resolve into one and are copied to the other.
    timing.resolved = gpu_buffer(size, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc, "timing-resolved");
    timing.readable = gpu_buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, "timing-readable");
    timing.period = wgpuQueueGetTimestampPeriod(gpu.queue);
    // If any object is missing timing stays off, but the others remain stored for timing_destroy
    // to release.
    timing.on = timing.queries && timing.resolved && timing.readable;
}

void timing_destroy() {
    if (timing.queries) wgpuQuerySetRelease(timing.queries);
    if (timing.resolved) wgpuBufferRelease(timing.resolved);
    if (timing.readable) wgpuBufferRelease(timing.readable);
    timing = Timing{};
}

// The timestamp goes into the caller's encoder, which must be submitted before timing_frame_end
// resolves the slot.
void timing_mark(WGPUCommandEncoder encoder, const char* phase) {
    int slot = next_slot(phase);
    if (slot >= 0) wgpuCommandEncoderWriteTimestamp(encoder, timing.queries, (uint32_t)slot);
}

void timing_mark_pass(WGPURenderPassEncoder pass, const char* phase) {
    int slot = next_slot(phase);
    if (slot >= 0) wgpuRenderPassEncoderWriteTimestamp(pass, timing.queries, (uint32_t)slot);
}

void timing_frame_end() {
    if (!timing.on || timing.marks == 0) return;
    // Three marks fill slots 0 to 2 and the closing timestamp slot 3: four timestamps, three
    // spans.
    int count = timing.marks + 1;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    wgpuCommandEncoderWriteTimestamp(encoder, timing.queries, (uint32_t)timing.marks);
    size_t size = (size_t)count * sizeof(uint64_t);
    wgpuCommandEncoderResolveQuerySet(encoder, timing.queries, 0, (uint32_t)count, timing.resolved, 0);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, timing.resolved, 0, timing.readable, 0, size);
    gpu_submit(encoder);
    if (gpu_map_read(timing.readable, size)) {
        const uint64_t* ticks = (const uint64_t*)wgpuBufferGetConstMappedRange(timing.readable, 0, size);
        if (ticks) {
            for (int i = 0; i < timing.marks; i++) {
                // A device may write marks out of order across submits; a
                // negative span counts as none.
                double span = ticks[i + 1] > ticks[i] ? (double)(ticks[i + 1] - ticks[i]) : 0.0;
                // Ticks times nanoseconds a tick times 1e-9 gives seconds: 2000000 ticks at a
                // period of 1 are 0.002 s.
                add(timing.labels[i], span * timing.period * 1e-9);
            }
            // Counted only when the timestamps were read, so averages leave out frames whose
            // mapping failed.
            timing.table.frames++;
        }
        // The buffer must be unmapped before the next frame's copy can be submitted.
        wgpuBufferUnmap(timing.readable);
    }
    timing.marks = 0;
}

TimingTable timing_take() {
    TimingTable taken = timing.table;
    timing.table = TimingTable{};
    timing.marks = 0;  // marks of frames never ended (a capture's preroll) start nothing
    return taken;
}

void timing_print(FILE* out, const char* prefix, const TimingTable& table) {
    if (table.frames == 0) return;
    double total = 0;
    for (int i = 0; i < table.count; i++) total += table.phases[i].seconds;
    // Turns summed seconds into milliseconds a frame: 0.5 s over 100 frames gives k = 10 and
    // prints 5.00. A phase missing from some frames is still averaged over all of them.
    double k = 1000.0 / table.frames;
    for (int i = 0; i < table.count; i++)
        fprintf(out, "%s%-14s %8.2f ms\n", prefix, table.phases[i].name, table.phases[i].seconds * k);
    fprintf(out, "%s%-14s %8.2f ms over %d frames\n", prefix, "(all)", total * k, table.frames);
}

// Adds to the sums at once without using a mark or counting a frame, so it also enters the "(all)"
// line.
void timing_add(const char* phase, double seconds) {
    if (timing.on && !timing.paused) add(phase, seconds);
}

void timing_pause(bool paused) { timing.paused = paused; }
