// The browser's devices: Web Audio on the page's thread. Playback is a script
// processor that pulls blocks from the data callback; capture is the
// microphone (getUserMedia) through a script processor that pushes them. A
// tab has no loopback of the computer's output and no sound servers to pick
// between: every backend but the silent one means Web Audio. The page's
// audio context starts suspended and runs from the visitor's first gesture;
// a device is never taken for stalled while it waits for that.
#include "audio/audio_device.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/util.h"

constexpr uint32_t BLOCK = 1024;  // frames a script processor block

struct AudioDevice {
    AudioDirection direction;
    uint32_t channels, rate;
    bool silent;              // keeps time on a clock, makes no sound
    std::atomic<int> opened;  // capture: 0 while asking, 1 granted, -1 refused
    std::mutex gate;          // held while the callback serves
    AudioServe serve;
    void* target;
    std::atomic<uint64_t> calls;  // blocks served so far
    uint64_t seen;
    double seen_at;
    float block[BLOCK * 2];  // one block, interleaved
};

// Called by the page's processors, on the page's thread.
extern "C" {
EMSCRIPTEN_KEEPALIVE float* audio_device_web_block(AudioDevice* device) { return device->block; }

EMSCRIPTEN_KEEPALIVE void audio_device_web_serve(AudioDevice* device, uint32_t frames) {
    std::lock_guard<std::mutex> hold(device->gate);
    device->calls.fetch_add(1, std::memory_order_relaxed);
    bool playback = device->direction == AudioDirection::playback;
    if (device->target)
        device->serve(device->target, playback ? device->block : nullptr, playback ? nullptr : device->block, frames);
    else if (playback)
        memset(device->block, 0, sizeof device->block);
}

EMSCRIPTEN_KEEPALIVE void audio_device_web_opened(AudioDevice* device, int granted) {
    device->opened.store(granted ? 1 : -1, std::memory_order_release);
}
}

// The page's side (src/web/audio.js), run on its thread whichever thread asks.
extern "C" int orrelin_audio_open(AudioDevice* device, int capture);  // the rate, 0 without Web Audio
extern "C" void orrelin_audio_close(AudioDevice* device);
extern "C" int orrelin_audio_running();

static int page_open(AudioDevice* device, int capture) { return orrelin_audio_open(device, capture); }
static void page_close(AudioDevice* device) { orrelin_audio_close(device); }
static bool page_running() { return orrelin_audio_running() != 0; }

bool audio_device_monitor_exists() { return false; }

AudioDevice* audio_device_open(const AudioDeviceConfig& config, AudioServe serve, void* target) {
    if (config.backend && *config.backend == SoundBackend::none) return nullptr;
    // Neither the computer's output nor a sink's monitor can be reached from a tab.
    if (config.direction == AudioDirection::loopback || config.monitor) return nullptr;
    AudioDevice* device = new (std::nothrow) AudioDevice{};
    if (!device) return nullptr;
    device->direction = config.direction;
    device->serve = serve;
    device->target = target;
    device->channels = config.direction == AudioDirection::playback ? 2 : 1;
    device->silent = config.backend && *config.backend == SoundBackend::silent;
    if (device->silent) {
        device->rate = config.rate ? config.rate : 48000;
        return device;
    }
    int rate = page_open(device, config.direction == AudioDirection::capture ? 1 : 0);
    if (rate <= 0) {
        delete device;
        return nullptr;
    }
    device->rate = (uint32_t)rate;
    if (config.direction == AudioDirection::capture && !emscripten_is_main_runtime_thread()) {
        // Opened on a thread of the player's: it may wait for the visitor's
        // answer, as a desktop's capture waits for its server.
        while (device->opened.load(std::memory_order_acquire) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (device->opened.load() < 0) {
            page_close(device);
            delete device;
            return nullptr;
        }
    }
    return device;
}

bool audio_device_start(AudioDevice*) { return true; }
uint32_t audio_device_rate(const AudioDevice* device) { return device->rate; }
uint32_t audio_device_channels(const AudioDevice* device) { return device->channels; }
bool audio_device_is_silent(const AudioDevice* device) { return device->silent; }

void audio_device_serve(AudioDevice* device, void* target) {
    std::lock_guard<std::mutex> hold(device->gate);
    device->target = target;
}

bool audio_device_stalled(AudioDevice* device, double now, double seconds) {
    if (device->opened.load(std::memory_order_acquire) < 0) return true;
    // A silent device is served by no one here; a context waiting for the
    // first gesture serves nothing yet. Neither has gone anywhere.
    if (device->silent || !page_running()) {
        device->seen_at = 0;
        return false;
    }
    uint64_t calls = device->calls.load(std::memory_order_relaxed);
    if (calls != device->seen || device->seen_at == 0) {
        device->seen = calls;
        device->seen_at = now;
        return false;
    }
    return now - device->seen_at > seconds;
}

bool audio_device_close(AudioDevice* device, double) {
    if (!device) return true;
    audio_device_serve(device, nullptr);
    if (!device->silent) page_close(device);
    delete device;
    return true;
}
