#include "audio/audio_device.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

#include "app/util.h"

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

ma_context* audio_device_context(const ma_backend* backend, const ma_context_config* config) {
    ma_context* context = new (std::nothrow) ma_context{};
    if (context && ma_context_init(backend, backend ? 1 : 0, config, context) != MA_SUCCESS) {
        delete context;
        context = nullptr;
    }
    return context;
}

AudioDevice* audio_device_open(ma_context* context, ma_device_config config, AudioServe serve, void* target) {
    if (!context) return nullptr;
    AudioDevice* audio = new (std::nothrow) AudioDevice{};
    if (!audio) {
        ma_context_uninit(context);
        delete context;
        return nullptr;
    }
    audio->context = context;
    audio->serve = serve;
    audio->target = target;
    config.dataCallback = on_data;
    config.pUserData = audio;
    if (ma_device_init(context, &config, &audio->device) != MA_SUCCESS) {
        ma_context_uninit(context);
        delete context;
        delete audio;
        return nullptr;
    }
    return audio;
}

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
