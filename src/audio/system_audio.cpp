#include "audio/system_audio.h"

#include <miniaudio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "app/util.h"
#include "audio/audio_device.h"

static void on_loopback(void* target, void*, const void* input, ma_uint32 frame_count) {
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

#ifndef _WIN32
struct MonitorSearch {
    char sink[256];     // default sink's name (or the first sink's)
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

// A context that talks only to a PulseAudio (or PipeWire-Pulse) server and
// never spawns one.
static bool pulse_context(ma_context* context) {
    ma_backend backend = ma_backend_pulseaudio;
    ma_context_config config = ma_context_config_init();
    config.pulse.tryAutoSpawn = MA_FALSE;
    config.pulse.pApplicationName = "Orrelin";
    return ma_context_init(&backend, 1, &config, context) == MA_SUCCESS;
}
#endif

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
    ma_context context;
    bool found = false;
    if (pulse_context(&context)) {
        ma_device_id id;
        found = find_monitor(&context, &id);
        ma_context_uninit(&context);
    }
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

    ma_device_config config;
#ifdef _WIN32
    ma_backend backend = ma_backend_wasapi;
    ma_context* context = audio_device_context(&backend);
    if (!context) return fail(audio, message, size, "Couldn't listen to this computer.");
    config = ma_device_config_init(ma_device_type_loopback);
#else
    ma_context* context = new (std::nothrow) ma_context{};
    if (!context || !pulse_context(context)) {
        delete context;
        return fail(audio, message, size, "Couldn't listen to this computer.");
    }
    ma_device_id monitor;
    if (!find_monitor(context, &monitor)) {
        ma_context_uninit(context);
        delete context;
        return fail(audio, message, size, "Couldn't listen to this computer.");
    }
    config = ma_device_config_init(ma_device_type_capture);
    config.capture.pDeviceID = &monitor;
#endif
    config.capture.format = ma_format_f32;
    config.capture.channels = 0;
    config.sampleRate = 0;
    // The gate stays shut until the rate and channels are known.
    audio->device = audio_device_open(context, config, on_loopback, nullptr);
    if (!audio->device) return fail(audio, message, size, "Couldn't listen to this computer.");
    audio->ready = true;
    audio->sample_rate = (double)audio->device->device.sampleRate;
    audio->channels = audio->device->device.capture.channels;
    audio_device_serve(audio->device, audio);
    if (ma_device_start(&audio->device->device) != MA_SUCCESS)
        return fail(audio, message, size, "Couldn't start listening to this computer.");
    audio->running = true;
    return true;
}
