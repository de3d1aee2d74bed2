// An audio device on the heap with its own context and a gate its data
// callback passes through. A sound server that dies can leave the audio
// library's device thread blocked for good, and uninitialising that device
// would wait for the thread for ever; so closing waits only so long and then
// leaves the device, its context and its record behind, with the gate shut
// so that the callback can no longer reach what it served.
//
// The record is opaque: the audio library stays inside this module's source
// (and the decoder's), and callers speak of backends in this program's terms.
// Devices carry 32-bit float samples.
#pragma once

#include <cstdint>

// The sound systems a device may be opened through.
enum class SoundBackend : uint8_t {
    pulse,  // PulseAudio, or PipeWire's PulseAudio service
    alsa,
    wasapi,
    silent,  // no sound: a device that keeps time and hears silence
    none,    // nothing opens (for a player that must stay without a device)
};

enum class AudioDirection : uint8_t { playback, capture, loopback };

struct AudioDeviceConfig {
    AudioDirection direction;
    const SoundBackend* backend = nullptr;  // null: the library's own order of backends
    uint32_t channels = 0;                  // 0: the device's own
    uint32_t rate = 0;                      // 0: the device's own; else the library converts
    bool monitor = false;                   // capture: the monitor of the default sink (PulseAudio)
};

// The work of a data callback: `target` is what the device serves.
using AudioServe = void (*)(void* target, void* output, const void* input, uint32_t frame_count);

struct AudioDevice;

// Opens a device on a context of its own. The callback serves `target` once
// the device has been started (null: the gate stays shut until
// audio_device_serve). Null on failure, or for SoundBackend::none.
AudioDevice* audio_device_open(const AudioDeviceConfig& config, AudioServe serve, void* target);
// Starts an open device; false when it won't start (the device stays open).
bool audio_device_start(AudioDevice* device);
uint32_t audio_device_rate(const AudioDevice* device);
uint32_t audio_device_channels(const AudioDevice* device);
// Whether the device is the silent backend's.
bool audio_device_is_silent(const AudioDevice* device);
// Whether a PulseAudio server answers now with a monitor of its default
// sink; on the calling thread (a wedged server can hold it).
bool audio_device_monitor_exists();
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
