#include "audio/system_audio.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/util.h"
#include "audio/audio_device.h"

static void on_loopback(void* target, void*, const void* input, uint32_t frame_count) {
    SystemAudio* audio = (SystemAudio*)target;
    if (!input) return;
    uint32_t n = frame_count < audio->capacity ? frame_count : audio->capacity;
    uint32_t channels = audio->channels;
    const float* in = (const float*)input;
    for (uint32_t i = 0; i < n; i++) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; c++) sum += in[i * channels + c];
        audio->buffer[i] = sum / (float)channels;
    }
    audio->callback(audio->user, audio->buffer, n);
}

// The answer the frame loop reads. Asking the sound server can take a while
// (or, with a wedged server, for ever) and a frame must never wait for it,
// so each question is asked on a thread of its own, one at a time, and only
// when the menu needs the answer: no thread asks again and again.
namespace {
std::atomic<bool> available{false};
std::atomic<bool> asking{false};

[[maybe_unused]] void ask_body(void*) {
    system_audio_probe();
    asking.store(false, std::memory_order_release);
}
}  // namespace

bool system_audio_is_available() {
#ifdef _WIN32
    return true;
#else
    return available.load(std::memory_order_acquire);
#endif
}

void system_audio_ask() {
#ifndef _WIN32
    if (asking.exchange(true, std::memory_order_acq_rel)) return;  // the answer is on its way
    if (!thread_start_detached(ask_body, nullptr)) asking.store(false, std::memory_order_release);
#endif
}

bool system_audio_probe() {
#ifdef _WIN32
    return true;
#else
    bool found = audio_device_monitor_exists();
    available.store(found, std::memory_order_release);
    return found;
#endif
}

void system_audio_stop(SystemAudio* audio, double wait) {
    // The gate shuts first, so the buffer can go even when the device stays.
    audio_device_close(audio->device, wait);
    free(audio->buffer);
    *audio = {};
}

void system_audio_move(SystemAudio* to, SystemAudio* from, SystemAudioCallback callback, void* user) {
    *to = *from;
    to->callback = callback;
    to->user = user;
    if (to->device) audio_device_serve(to->device, to);
    *from = {};
}

static bool fail(SystemAudio* audio, char* message, size_t size, const char* text) {
    snprintf(message, size, "%s", text);
    system_audio_stop(audio);
    return false;
}

bool system_audio_start(SystemAudio* audio, SystemAudioCallback callback, void* user, char* message, size_t size) {
    *audio = {};
    audio->callback = callback;
    audio->user = user;
    audio->capacity = 16384;
    audio->buffer = (float*)calloc(audio->capacity, sizeof(float));
    if (!audio->buffer) return fail(audio, message, size, "Couldn't listen to this computer.");

#ifdef _WIN32
    SoundBackend backend = SoundBackend::wasapi;
    AudioDeviceConfig config = {.direction = AudioDirection::loopback, .backend = &backend};
#else
    SoundBackend backend = SoundBackend::pulse;
    AudioDeviceConfig config = {.direction = AudioDirection::capture, .backend = &backend, .monitor = true};
#endif
    // The gate stays shut until the rate and channels are known.
    audio->device = audio_device_open(config, on_loopback, nullptr);
    if (!audio->device) return fail(audio, message, size, "Couldn't listen to this computer.");
    audio->ready = true;
    audio->sample_rate = (double)audio_device_rate(audio->device);
    audio->channels = audio_device_channels(audio->device);
    audio_device_serve(audio->device, audio);
    if (!audio_device_start(audio->device))
        return fail(audio, message, size, "Couldn't start listening to this computer.");
    audio->running = true;
    return true;
}
