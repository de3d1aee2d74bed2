#include "audio/audio_device.h"

#include <miniaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/util.h"

struct AudioDevice {
    ma_device device;
    ma_context* context;  // heap, owned
    std::mutex gate;      // held by the data callback while it serves
    AudioServe serve;
    void* target;                 // null: the callback writes silence and touches nothing else
    std::atomic<uint64_t> calls;  // data callbacks so far
    uint64_t seen;                // main thread: `calls` when last watched
    double seen_at;               // main thread: when `calls` was last seen to move
};

static void on_data(ma_device* device, void* output, const void* input, ma_uint32 frame_count) {
    AudioDevice* audio = (AudioDevice*)device->pUserData;
    std::lock_guard<std::mutex> hold(audio->gate);
    audio->calls.fetch_add(1, std::memory_order_relaxed);
    if (audio->target) {
        audio->serve(audio->target, output, input, frame_count);
    } else if (output) {
        memset(output, 0,
               (size_t)frame_count * ma_get_bytes_per_frame(device->playback.format, device->playback.channels));
    }
}

static ma_backend library_backend(SoundBackend backend) {
    switch (backend) {
        case SoundBackend::pulse: return ma_backend_pulseaudio;
        case SoundBackend::alsa: return ma_backend_alsa;
        case SoundBackend::wasapi: return ma_backend_wasapi;
        case SoundBackend::silent:
        case SoundBackend::none: break;
    }
    return ma_backend_null;
}

// A context of `backend` (the library's own order when null) on the heap;
// null when it can't be created. A PulseAudio server is never spawned, and
// the program is named to it.
static ma_context* open_context(const SoundBackend* backend) {
    ma_backend chosen = backend ? library_backend(*backend) : ma_backend_null;
    ma_context_config config = ma_context_config_init();
    config.pulse.tryAutoSpawn = MA_FALSE;
    config.pulse.pApplicationName = "Orrelin";
    ma_context* context = new (std::nothrow) ma_context{};
    if (context && ma_context_init(backend ? &chosen : nullptr, backend ? 1 : 0, &config, context) != MA_SUCCESS) {
        delete context;
        context = nullptr;
    }
    return context;
}

static void close_context(ma_context* context) {
    if (!context) return;
    ma_context_uninit(context);
    delete context;
}

#ifndef _WIN32
struct MonitorSearch {
    char sink[256];  // default sink's name (or the first sink's)
    bool found_sink;
    bool is_default;
};

static ma_bool32 find_default_sink(ma_context*, ma_device_type type, const ma_device_info* info, void* user) {
    MonitorSearch* search = (MonitorSearch*)user;
    if (type != ma_device_type_playback) return MA_TRUE;
    if (!search->found_sink || (info->isDefault && !search->is_default)) {
        snprintf(search->sink, sizeof search->sink, "%s", info->id.pulse);
        search->found_sink = true;
        search->is_default = info->isDefault;
    }
    return MA_TRUE;
}

// The monitor source of the default sink, as a capture device id. False when
// the server lists no sink or the sink has no monitor.
static bool find_monitor(ma_context* context, ma_device_id* id) {
    MonitorSearch search{};
    if (ma_context_enumerate_devices(context, find_default_sink, &search) != MA_SUCCESS || !search.found_sink)
        return false;
    char monitor[256];
    if (snprintf(monitor, sizeof monitor, "%s.monitor", search.sink) >= (int)sizeof monitor) return false;
    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playback_count = 0, capture_count = 0;
    if (ma_context_get_devices(context, &playback, &playback_count, &capture, &capture_count) != MA_SUCCESS)
        return false;
    for (ma_uint32 i = 0; i < capture_count; i++) {
        if (strcmp(capture[i].id.pulse, monitor) == 0) {
            *id = capture[i].id;
            return true;
        }
    }
    return false;
}
#endif

bool audio_device_monitor_exists() {
#ifdef _WIN32
    return false;
#else
    SoundBackend pulse = SoundBackend::pulse;
    ma_context* context = open_context(&pulse);
    ma_device_id id;
    bool found = context && find_monitor(context, &id);
    close_context(context);
    return found;
#endif
}

AudioDevice* audio_device_open(const AudioDeviceConfig& settings, AudioServe serve, void* target) {
    if (settings.backend && *settings.backend == SoundBackend::none) return nullptr;
    ma_device_type type = settings.direction == AudioDirection::playback  ? ma_device_type_playback
                          : settings.direction == AudioDirection::capture ? ma_device_type_capture
                                                                          : ma_device_type_loopback;
    ma_device_config config = ma_device_config_init(type);
    config.playback.format = ma_format_f32;
    config.playback.channels = settings.channels;
    config.capture.format = ma_format_f32;
    config.capture.channels = settings.channels;
    config.sampleRate = settings.rate;
    ma_context* context = open_context(settings.backend);
    if (!context) return nullptr;
    ma_device_id monitor;
    if (settings.monitor) {
#ifdef _WIN32
        close_context(context);
        return nullptr;
#else
        if (!find_monitor(context, &monitor)) {
            close_context(context);
            return nullptr;
        }
        config.capture.pDeviceID = &monitor;
#endif
    }
    AudioDevice* audio = new (std::nothrow) AudioDevice{};
    if (!audio) {
        close_context(context);
        return nullptr;
    }
    audio->context = context;
    audio->serve = serve;
    audio->target = target;
    config.dataCallback = on_data;
    config.pUserData = audio;
    if (ma_device_init(context, &config, &audio->device) != MA_SUCCESS) {
        close_context(context);
        delete audio;
        return nullptr;
    }
    return audio;
}

bool audio_device_start(AudioDevice* device) { return ma_device_start(&device->device) == MA_SUCCESS; }

uint32_t audio_device_rate(const AudioDevice* device) { return device->device.sampleRate; }

uint32_t audio_device_channels(const AudioDevice* device) {
    return device->device.type == ma_device_type_playback ? device->device.playback.channels
                                                          : device->device.capture.channels;
}

bool audio_device_is_silent(const AudioDevice* device) { return device->device.pContext->backend == ma_backend_null; }

void audio_device_serve(AudioDevice* device, void* target) {
    std::lock_guard<std::mutex> hold(device->gate);
    device->target = target;
}

bool audio_device_stalled(AudioDevice* device, double now, double seconds) {
    if (ma_device_get_state(&device->device) != ma_device_state_started) return true;
    uint64_t calls = device->calls.load(std::memory_order_relaxed);
    if (calls != device->seen || device->seen_at == 0) {
        device->seen = calls;
        device->seen_at = now;
        return false;
    }
    return now - device->seen_at > seconds;
}

namespace {
// A close handed to its own thread; whichever of the two sides finishes
// last frees it.
struct Closing {
    AudioDevice* device;
    std::mutex lock;
    std::condition_variable finished;
    bool done;
    bool abandoned;
};
}  // namespace

static void close_body(void* argument) {
    Closing* closing = (Closing*)argument;
    AudioDevice* audio = closing->device;
    ma_device_uninit(&audio->device);  // waits for miniaudio's device thread
    ma_context_uninit(audio->context);
    delete audio->context;
    delete audio;
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(closing->lock);
        closing->done = true;
        abandoned = closing->abandoned;
        closing->finished.notify_all();
    }
    if (abandoned) delete closing;
}

bool audio_device_close(AudioDevice* device, double seconds) {
    if (!device) return true;
    audio_device_serve(device, nullptr);
    Closing* closing = new (std::nothrow) Closing{device, {}, {}, false, false};
    if (!closing) return false;  // left behind: closing here could block for ever
    if (!thread_start_detached(close_body, closing)) {
        delete closing;
        return false;
    }
    std::unique_lock<std::mutex> hold(closing->lock);
    bool done = closing->finished.wait_for(hold, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
                                           [&] { return closing->done; });
    // Wedged (a sound server that went away): the thread keeps the device
    // and its context, leaked on purpose so the program can still end.
    if (!done) closing->abandoned = true;
    hold.unlock();
    if (done) delete closing;
    return done;
}
