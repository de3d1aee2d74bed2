// Capture of what the computer itself is playing, mixed to mono and handed to
// a callback. On Windows: WASAPI loopback of the default output. On Linux:
// the monitor source of the default sink of a PulseAudio server (or
// PipeWire's PulseAudio service).
#pragma once

#include <cstddef>
#include <cstdint>

struct AudioDevice;

using SystemAudioCallback = void (*)(void* user, const float* samples, uint32_t count);

struct SystemAudio {
    SystemAudioCallback callback;
    void* user;
    double sample_rate;   // the capture device's rate, known after start
    uint32_t channels;    // its channel count
    bool ready;           // the device was initialised
    bool running;         // the device was started
    AudioDevice* device;  // heap, with its context
    float* buffer;        // heap, capacity values: mono mix of one block
    uint32_t capacity;    // 16384
};

// Whether the computer's output can be captured: always on Windows; on Linux
// when a sound server with a monitor of its default sink answered the last
// question (false before any). Never waits.
bool system_audio_is_available();
// Asks the question again on a thread of its own, unless an answer is already
// on its way; the answer lands in system_audio_is_available. For when the
// menu that offers listening shows.
void system_audio_ask();
// The same question asked of the server now, on the calling thread; also
// refreshes the answer above.
bool system_audio_probe();

// Starts capturing. On failure writes the reason into message, leaves the
// record zeroed and returns false.
bool system_audio_start(SystemAudio* audio, SystemAudioCallback callback, void* user, char* message, size_t size);
// Moves a started capture from one record to another (the device's callback
// follows it, under its gate, before this returns), now calling `callback`
// with `user`; `from` is left zeroed. For a capture started elsewhere and
// then handed over.
void system_audio_move(SystemAudio* to, SystemAudio* from, SystemAudioCallback callback, void* user);
// Stops the device (so the callback has ended), frees everything and zeroes
// the record. Harmless on a stopped record. A device that doesn't close
// within `wait` seconds (its sound server went away) is left behind; the
// callback no longer reaches the record either way.
void system_audio_stop(SystemAudio* audio, double wait = 2.0);
