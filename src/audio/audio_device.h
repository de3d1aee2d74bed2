// An audio device on the heap with its own context and a gate its data
// callback passes through. A sound server that dies can leave miniaudio's
// device thread blocked for good, and uninitialising that device would wait
// for the thread for ever; so closing waits only so long and then leaves the
// device, its context and this record behind, with the gate shut so that the
// callback can no longer reach what it served.
#pragma once

#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// The work of a data callback: `target` is what the device serves.
using AudioServe = void (*)(void* target, void* output, const void* input, ma_uint32 frame_count);

struct AudioDevice {
    ma_device device;
    ma_context* context;          // heap, owned
    std::mutex gate;              // held by the data callback while it serves
    AudioServe serve;
    void* target;                 // null: the callback writes silence and touches nothing else
    std::atomic<uint64_t> calls;  // data callbacks so far
    uint64_t seen;                // main thread: `calls` when last watched
    double seen_at;               // main thread: when `calls` was last seen to move
};

// A context of `backend` (miniaudio's default order when null) on the heap;
// null when it can't be created.
ma_context* audio_device_context(const ma_backend* backend, const ma_context_config* config = nullptr);
// Initialises a device of `config` on `context`, which it takes over (and
// frees on failure). The callback serves `target` once the device has been
// started with ma_device_start. Null on failure.
AudioDevice* audio_device_open(ma_context* context, ma_device_config config, AudioServe serve, void* target);
// Shuts the gate (or opens it on another target) under the callback's lock.
void audio_device_serve(AudioDevice* device, void* target);
// Whether the device has gone quiet: it was stopped by its backend, or its
// callback has not run for `seconds` by the clock `now` since the last call
// of this function that saw it run. Main thread only.
bool audio_device_stalled(AudioDevice* device, double now, double seconds);
// Shuts the gate, then uninitialises and frees the device and its context on
// a thread of its own, waiting at most `seconds` for that. True when it
// finished in time; false when the device was abandoned to the thread (which
// frees it if it ever comes back). Null is closed at once.
bool audio_device_close(AudioDevice* device, double seconds);
