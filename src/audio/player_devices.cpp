#include "audio/player.h"
#include "audio/player_parts.h"

#include "base/util.h"

#include <algorithm>
#ifdef __linux__
#include <dlfcn.h>
#endif
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// The output: its backends, reopening it when it went away, and noticing
// devices that stopped calling back.

// The backend of rank `rank` (null: the audio library's own order, when no
// list was given); past the list, the silent backend.
const SoundBackend* player_backend_of(const Player* player, uint32_t rank) {
    static const SoundBackend silent = SoundBackend::silent;
    if (player->backend_count == 0) return rank == 0 ? nullptr : &silent;
    return rank < player->backend_count ? &player->backends[rank] : &silent;
}

// Seconds before the next attempt at a device that went away (or never
// answered): soon at first, then less often, so a server that never comes
// costs next to nothing.
double player_retry_interval(uint32_t tries) { return tries < 3 ? 2.0 : tries < 10 ? 5.0 : 15.0; }

// Opens and starts a playback device on a fresh context of `backend`,
// serving `target` (null: silence until it is adopted). `rate` 0 takes the
// device's own rate; otherwise the audio library converts to it.
AudioDevice* player_open_output(const SoundBackend* backend, uint32_t rate, void* target) {
    AudioDeviceConfig config = {.direction = AudioDirection::playback, .backend = backend, .channels = 2, .rate = rate};
    AudioDevice* device = audio_device_open(config, player_on_output, target);
    if (device && !audio_device_start(device)) {
        audio_device_close(device, PLAYER_CLOSE_WAIT);
        device = nullptr;
    }
    return device;
}

#ifdef __linux__
// ALSA's library reports every card it can't find on standard error, dozens
// of lines on a machine without a sound server, though the player only tries
// it and moves on. Its messages go nowhere instead; the player says what
// matters in its own words.
static void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

void player_quiet_alsa() {
    static bool quieted = false;  // main thread only
    if (quieted) return;
    quieted = true;
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!library) return;  // no ALSA here: nothing to quiet (and kept open when there is)
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = (SetHandler)dlsym(library, "snd_lib_error_set_handler")) set(alsa_quiet);
}
#endif

// An attempt to open the output on the preferred backends again, on a thread
// of its own: connecting to a sound server that hangs would block the frame.
// Whichever side finishes last frees it.
struct PlayerReopen {
    SoundBackend backends[PLAYER_BACKENDS];
    uint32_t count;  // 0: the audio library's own order
    uint32_t rate;
    std::mutex lock;
    bool done;
    bool abandoned;
    AudioDevice* device;  // the new output, its gate still shut; or null
    uint32_t rank;
};

static void reopen_body(void* argument) {
    PlayerReopen* reopen = (PlayerReopen*)argument;
    AudioDevice* device = nullptr;
    uint32_t rank = 0;
    uint32_t attempts = reopen->count ? reopen->count : 1;
    for (uint32_t i = 0; i < attempts && !device; i++) {
        if (reopen->count && reopen->backends[i] == SoundBackend::silent) continue;  // the fallback already runs
        device = player_open_output(reopen->count ? &reopen->backends[i] : nullptr, reopen->rate, nullptr);
        rank = i;
        // The library's own order ends in the silent backend: no recovery.
        if (device && audio_device_is_silent(device)) {
            audio_device_close(device, PLAYER_CLOSE_WAIT);
            device = nullptr;
        }
    }
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(reopen->lock);
        reopen->done = true;
        reopen->device = device;
        reopen->rank = rank;
        abandoned = reopen->abandoned;
    }
    if (abandoned) {
        audio_device_close(device, PLAYER_CLOSE_WAIT);
        delete reopen;
    }
}

static void start_reopen(Player* player) {
    PlayerReopen* reopen = new (std::nothrow) PlayerReopen{};
    if (!reopen) return;
    // Only the backend that went away and those preferred to it: the others
    // were passed over at the start (and some complain on every attempt).
    reopen->count = player->backend_count < player->lost_rank + 1 ? player->backend_count : player->lost_rank + 1;
    for (uint32_t i = 0; i < reopen->count; i++) reopen->backends[i] = player->backends[i];
    reopen->rate = (uint32_t)player->sample_rate;
    if (thread_start_detached(reopen_body, reopen))
        player->reopen = reopen;
    else
        delete reopen;
}

// Takes a finished reopen's device, or null while it still runs. With
// `abandon`, a running one is left to free itself.
bool player_finish_reopen(Player* player, AudioDevice** device, uint32_t* rank, bool abandon) {
    PlayerReopen* reopen = player->reopen;
    bool done;
    {
        std::lock_guard<std::mutex> hold(reopen->lock);
        done = reopen->done;
        if (!done && abandon) reopen->abandoned = true;
    }
    if (!done && !abandon) return false;
    player->reopen = nullptr;
    if (!done) return false;
    *device = reopen->device;
    *rank = reopen->rank;
    delete reopen;
    return true;
}

// Notices devices that stopped calling back and replaces or drops them
// without waiting for them.
void player_look_after_devices(Player* player) {
    double t = now();
    AudioDevice* capture = player->system_open ? player->system.device : player->input_open ? player->input : nullptr;
    if (player->listening && capture && audio_device_stalled(capture, t, PLAYER_STALL)) {
        // Still listening: the capture is sought again until the server
        // is back. The scenes hear nothing meanwhile, and the message says why.
        player_close_capture(player, 0);
        player->capture_lost = true;
        player->capture_retry_at = t + PLAYER_RETRY_FIRST;
        player_say(player, PlayerNote::capture_lost, "%s", CAPTURE_LOST);
    }
    if (player->capture) {
        player_take_capture(player);
    } else if (player->listening && player->capture_lost && t >= player->capture_retry_at) {
        player_start_capture(player);
    }

    if (player->output_open && audio_device_stalled(player->output, t, PLAYER_STALL)) {
        audio_device_close(player->output, 0);
        if (!player->output_lost) player->lost_rank = player->output_rank;
        // A silent device at the same rate keeps the track moving in real
        // time, so the scenes go on following it.
        player->output_rank = player->backend_count ? player->backend_count : 1;
        player->output =
            player_open_output(player_backend_of(player, player->output_rank), (uint32_t)player->sample_rate, player);
        player->output_open = player->output != nullptr;
        player_say(player, PlayerNote::output_lost, "%s", OUTPUT_LOST);
        player->output_lost = true;
        player->retry_at = t;
    }

    if (player->output_lost && player->reopen) {
        AudioDevice* device = nullptr;
        uint32_t rank = 0;
        if (player_finish_reopen(player, &device, &rank, false)) {
            if (device) {
                audio_device_close(player->output, 0);
                player->output = device;
                player->output_open = true;
                player->output_rank = rank;
                player->output_lost = false;
                audio_device_serve(device, player);
                player_unsay(player, PlayerNote::output_lost);
            } else {
                player->retry_at = t + player_retry_interval(++player->reopen_tries);
            }
        }
    } else if (player->output_lost && t >= player->retry_at) {
        start_reopen(player);
        player->retry_at = t + player_retry_interval(player->reopen_tries);
    }
    if (!player->output_lost) player->reopen_tries = 0;
}
