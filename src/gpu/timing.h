// Where a frame's GPU time goes, phase by phase. With ORL_PHASES set, the
// device is made with timestamps inside command encoders (where the adapter
// has them); callers mark the start of each phase on the encoder, or inside a
// render pass, and the time from one mark to the next counts to the first.
// Reading the timestamps back waits for the frame, so this is a measuring
// tool for `bench` and the windowed piece, off by default and costing
// nothing then. Main thread only.
#pragma once

#include <webgpu/webgpu.h>

#include <cstdint>
#include <cstdio>

constexpr int TIMING_MARKS = 96;   // marks a frame can hold; the rest are dropped
constexpr int TIMING_PHASES = 24;  // distinct phase names

struct TimingPhase {
    const char* name;  // a string literal of the caller's
    double seconds;    // summed over the frames since the last timing_take
};

// Phases summed over some frames.
struct TimingTable {
    TimingPhase phases[TIMING_PHASES];
    int32_t count;
    int32_t frames;
};

struct Timing {
    bool on;
    WGPUQuerySet queries;
    WGPUBuffer resolved, readable;
    double period;  // nanoseconds a tick
    const char* labels[TIMING_MARKS];
    int32_t marks;      // this frame's
    TimingTable table;  // since the last timing_take
    bool paused;        // frames drawn while paused are not timed
};

extern Timing timing;

// Whether ORL_PHASES asks for timing; gpu_init asks the device for the
// features when it does.
bool timing_wanted();
// After gpu_init: on only when the device has the features.
void timing_init();
void timing_destroy();
// The phase starting here, between passes or inside a render pass.
void timing_mark(WGPUCommandEncoder encoder, const char* phase);
void timing_mark_pass(WGPURenderPassEncoder pass, const char* phase);
// After the frame's last submit: ends its last phase, waits for the frame and
// adds each phase's time.
void timing_frame_end();
// Time the caller measured itself (presenting, say), added to a phase.
void timing_add(const char* phase, double seconds);
// The sums so far, and clears them and any marks not yet ended.
TimingTable timing_take();
// Milliseconds a frame per phase, in first-marked order, on one line each
// prefixed by `prefix`.
void timing_print(FILE* out, const char* prefix, const TimingTable& table);
void timing_pause(bool paused);
