#include "audio/player.h"

#include "app/util.h"

#include <algorithm>
#ifdef __linux__
#include <dlfcn.h>
#endif
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#ifdef _WIN32
constexpr const char* HEARING_NOTHING =
    "Hearing nothing: play something, or allow System Audio Recording in Privacy & Security.";
#else
constexpr const char* HEARING_NOTHING =
    "Hearing nothing: play something, or make the output you are using the default one in your sound settings.";
#endif

static void copy_text(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// Caller holds the mutex, so pushes never interleave.
static void push(Player* player, const float* samples, uint32_t count) {
    uint64_t written = player->written.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; i++)
        player->ring[(written + i) % PLAYER_RING].store(samples[i], std::memory_order_relaxed);
    player->written.store(written + count, std::memory_order_release);
}

void on_output(void* user, void* output, const void*, ma_uint32 frame_count) {
    Player* player = (Player*)user;
    float* out = (float*)output;
    std::lock_guard<std::mutex> hold(player->mutex);
    const Track& track = player->track;
    if (!player->has_track || player->paused || player->locked || player->listening || track.frames == 0) {
        memset(out, 0, (size_t)frame_count * 2 * sizeof(float));
        return;
    }
    float chunk[1024];
    uint64_t cursor = player->cursor;
    for (ma_uint32 done = 0; done < frame_count;) {
        ma_uint32 n = frame_count - done < 1024 ? frame_count - done : 1024;
        for (ma_uint32 i = 0; i < n; i++) {
            float left = track.samples[2 * cursor], right = track.samples[2 * cursor + 1];
            out[2 * (done + i)] = left;
            out[2 * (done + i) + 1] = right;
            chunk[i] = (right + left) * 0.5f;
            if (++cursor == track.frames) cursor = 0;  // the track loops forever
        }
        push(player, chunk, n);
        done += n;
    }
    player->cursor = cursor;
}

void on_input(void* user, void*, const void* input, ma_uint32 frame_count) {
    Player* player = (Player*)user;
    if (!input) return;
    std::lock_guard<std::mutex> hold(player->mutex);
    if (player->listening) push(player, (const float*)input, frame_count);
}

void on_system(void* user, const float* samples, uint32_t count) {
    Player* player = (Player*)user;
    std::lock_guard<std::mutex> hold(player->mutex);
    if (player->listening) push(player, samples, count);
}

// Puts every member back to its starting value without constructing the
// record again: its mutex, thread and atomics stay the objects they are.
static void reset(Player* player) {
    player->analysis = {};
    player->locked = false;
    player->listening = false;
    player->paused = false;
    player->message[0] = 0;
    player->title[0] = 0;
    player->output = nullptr;
    player->input = nullptr;
    player->output_open = false;
    player->input_open = false;
    player->system = {};
    player->system_open = false;
    player->silence = 0;
    player->heard = false;
    player->sample_rate = 48000;
    player->track = {};
    player->cursor = 0;
    player->has_track = false;
    for (auto& sample : player->ring) sample.store(0, std::memory_order_relaxed);
    player->written.store(0, std::memory_order_relaxed);
    for (PlayerLoad*& load : player->loads) load = nullptr;
    player->loading = false;
    player->load_number = 0;
    player->track_number = 0;
    player->analyser = {};
    for (float& d : player->decibels) d = 0;
    for (float& w : player->window) w = 0;
    player->allow_system = true;
    for (ma_backend& backend : player->backends) backend = ma_backend_null;
    player->backend_count = 0;
    player->output_rank = 0;
    player->output_lost = false;
    player->lost_rank = 0;
    player->retry_at = 0;
    player->reopen = nullptr;
}

// The backend of rank `rank` (null: miniaudio's default order, when no list
// was given); past the list, the silent null backend.
static const ma_backend* backend_of(const Player* player, uint32_t rank) {
    static const ma_backend silent = ma_backend_null;
    if (player->backend_count == 0) return rank == 0 ? nullptr : &silent;
    return rank < player->backend_count ? &player->backends[rank] : &silent;
}

// Opens and starts a playback device on a fresh context of `backend`,
// serving `target` (null: silence until it is adopted). `rate` 0 takes the
// device's own rate; otherwise miniaudio converts to it.
static AudioDevice* open_output(const ma_backend* backend, uint32_t rate, void* target) {
    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_f32;
    config.playback.channels = 2;
    config.sampleRate = rate;
    AudioDevice* device = audio_device_open(audio_device_context(backend), config, on_output, target);
    if (device && ma_device_start(&device->device) != MA_SUCCESS) {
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

static void quiet_alsa() {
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

void player_init(Player* player, const ma_backend* backends, uint32_t backend_count) {
    reset(player);
#ifdef __linux__
    quiet_alsa();
#endif
    analyser_init(&player->analyser, PLAYER_WINDOW);
    if (backends) {
        player->allow_system = false;
        player->backend_count = backend_count < PLAYER_BACKENDS ? backend_count : PLAYER_BACKENDS;
        for (uint32_t i = 0; i < player->backend_count; i++) {
            player->backends[i] = backends[i];
            if (backends[i] == ma_backend_pulseaudio || backends[i] == ma_backend_wasapi) player->allow_system = true;
        }
    }

    // The list is an order of preference for the output. A miniaudio context
    // settles on the first backend whose library loads (ALSA loads on a
    // machine without a sound card), so each backend gets its own context
    // and the first one that opens a device is kept.
    uint32_t attempts = backends ? player->backend_count : 1;
    for (uint32_t i = 0; i < attempts && !player->output; i++) {
        player->output = open_output(backend_of(player, i), 0, player);
        player->output_rank = i;
    }
    if (player->output) {
        player->output_open = true;
        player->sample_rate = (double)player->output->device.sampleRate;
    } else {
        fputs("No audio output: the scenes run on silence.\n", stderr);
    }
    analysis_init(&player->analysis, player->sample_rate, PLAYER_WINDOW);
}

// An attempt to open the output on the preferred backends again, on a thread
// of its own: connecting to a sound server that hangs would block the frame.
// Whichever side finishes last frees it.
struct PlayerReopen {
    ma_backend backends[PLAYER_BACKENDS];
    uint32_t count;  // 0: miniaudio's default order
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
        if (reopen->count && reopen->backends[i] == ma_backend_null) continue;  // the fallback already runs
        device = open_output(reopen->count ? &reopen->backends[i] : nullptr, reopen->rate, nullptr);
        rank = i;
        // miniaudio's default order ends in the silent backend: no recovery.
        if (device && device->device.pContext->backend == ma_backend_null) {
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
static bool finish_reopen(Player* player, AudioDevice** device, uint32_t* rank, bool abandon) {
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

constexpr const char* OUTPUT_LOST = "The sound device went away: playing silently.";
constexpr const char* CAPTURE_LOST = "The sound device went away: listening stopped.";

// Notices devices that stopped calling back and replaces or drops them
// without waiting for them.
static void look_after_devices(Player* player) {
    double t = now();
    AudioDevice* capture = player->system_open ? player->system.device : player->input_open ? player->input : nullptr;
    if (player->listening && capture && audio_device_stalled(capture, t, PLAYER_STALL)) {
        if (player->system_open) {
            system_audio_stop(&player->system, 0);
            player->system_open = false;
            analysis_configure(&player->analysis, player->sample_rate, PLAYER_WINDOW);
        }
        if (player->input_open) {
            audio_device_close(player->input, 0);
            player->input = nullptr;
        }
        {
            std::lock_guard<std::mutex> hold(player->mutex);
            player->input_open = false;
            player->listening = false;
        }
        copy_text(player->message, sizeof player->message, CAPTURE_LOST);
    }

    if (player->output_open && audio_device_stalled(player->output, t, PLAYER_STALL)) {
        audio_device_close(player->output, 0);
        if (!player->output_lost) player->lost_rank = player->output_rank;
        // A silent device at the same rate keeps the track moving in real
        // time, so the scenes go on following it.
        player->output_rank = player->backend_count ? player->backend_count : 1;
        player->output = open_output(backend_of(player, player->output_rank), (uint32_t)player->sample_rate, player);
        player->output_open = player->output != nullptr;
        copy_text(player->message, sizeof player->message, OUTPUT_LOST);
        player->output_lost = true;
        player->retry_at = t;
    }

    if (player->output_lost && player->reopen) {
        AudioDevice* device = nullptr;
        uint32_t rank = 0;
        if (finish_reopen(player, &device, &rank, false)) {
            if (device) {
                audio_device_close(player->output, 0);
                player->output = device;
                player->output_open = true;
                player->output_rank = rank;
                player->output_lost = false;
                audio_device_serve(device, player);
                if (strcmp(player->message, OUTPUT_LOST) == 0) player->message[0] = 0;
            } else {
                player->retry_at = t + 2;
            }
        }
    } else if (player->output_lost && t >= player->retry_at) {
        start_reopen(player);
        player->retry_at = t + 2;
    }
}

// One decode on a thread of its own. The player forgets a superseded or
// abandoned one at once; whichever side finishes last frees the record.
struct PlayerLoad {
    char path[4096];
    char title[256];
    double rate;
    uint32_t number;  // player->load_number when it started
    bool play;        // plays once decoded (else waits for a gesture)
    std::atomic<bool> cancel;
    std::mutex lock;
    bool done;       // the decode has finished: track, ok and error are set
    bool abandoned;  // the player has let go: the thread frees the record
    bool ok;
    Track track;
    char error[256];
};

static void free_load(PlayerLoad* load) {
    track_destroy(&load->track);
    delete load;
}

static void load_body(void* argument) {
    PlayerLoad* load = (PlayerLoad*)argument;
    Track track;
    char error[sizeof load->error] = "";
    bool ok = track_load(&track, load->path, load->rate, false, error, sizeof error, &load->cancel);
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(load->lock);
        load->track = track;
        load->ok = ok;
        copy_text(load->error, sizeof load->error, error);
        load->done = true;
        abandoned = load->abandoned;
    }
    if (abandoned) free_load(load);
}

// Cancels the slot's decode and lets go of it without waiting.
static void abandon_load(Player* player, int slot) {
    PlayerLoad* load = player->loads[slot];
    if (!load) return;
    player->loads[slot] = nullptr;
    load->cancel.store(true, std::memory_order_relaxed);
    bool done;
    {
        std::lock_guard<std::mutex> hold(load->lock);
        done = load->done;
        load->abandoned = true;
    }
    if (done) free_load(load);
    player->loading = player->loads[0] || player->loads[1];
}

static void start_loading(Player* player, int slot, const char* path, const char* title, bool play) {
    abandon_load(player, slot);
    PlayerLoad* load = new (std::nothrow) PlayerLoad{};
    if (!load) {
        snprintf(player->message, sizeof player->message, "Couldn't decode '%s'.", path);
        return;
    }
    copy_text(load->path, sizeof load->path, path);
    copy_text(load->title, sizeof load->title, title);
    load->rate = player->sample_rate;
    load->number = ++player->load_number;
    load->play = play;
    player->loads[slot] = load;
    player->loading = true;
    // No thread to spare: decode here instead, so the load still completes.
    if (!thread_start_detached(load_body, load)) load_body(load);
}

void player_load(Player* player, const char* path) {
    const char* slash = strrchr(path, '/');
    start_loading(player, PLAYER_SLOT_CHOSEN, path, slash ? slash + 1 : path, true);
}

void player_load_default(Player* player, const char* path, const char* title) {
    start_loading(player, PLAYER_SLOT_DEFAULT, path, title, false);
}

// Takes in the slot's load once its decode has finished.
static void take_load(Player* player, int slot) {
    PlayerLoad* load = player->loads[slot];
    {
        std::lock_guard<std::mutex> hold(load->lock);
        if (!load->done) return;
    }
    player->loads[slot] = nullptr;
    player->loading = player->loads[0] || player->loads[1];
    if (!load->ok) {
        copy_text(player->message, sizeof player->message, load->error);
        // The visitor asked for sound: what is there (or the default still
        // on its way) plays instead.
        if (load->play) {
            if (player->loads[PLAYER_SLOT_DEFAULT]) player->loads[PLAYER_SLOT_DEFAULT]->play = true;
            if (player->has_track && player->locked) {
                std::lock_guard<std::mutex> hold(player->mutex);
                player->locked = false;
                player->paused = false;
            }
        }
        free_load(load);
        return;
    }
    // A later load already gave the track: this one came too late.
    if (load->number < player->track_number) {
        free_load(load);
        return;
    }
    if (load->play && player->listening) player_stop_listening(player);
    Track old;
    {
        std::lock_guard<std::mutex> hold(player->mutex);
        old = player->track;
        player->cursor = 0;
        player->has_track = true;
        player->track = load->track;
        player->locked = !load->play && !player->listening;
        player->paused = !load->play;
    }
    load->track = {};
    player->track_number = load->number;
    track_destroy(&old);
    copy_text(player->title, sizeof player->title, load->title);
    // A failed chosen file's reason stays while the default stands in for it.
    if (slot == PLAYER_SLOT_CHOSEN) player->message[0] = 0;
    free_load(load);
}

void player_update(Player* player, double dt) {
    for (int slot = 0; slot < PLAYER_SLOTS; slot++)
        if (player->loads[slot]) take_load(player, slot);
    look_after_devices(player);

    if (player->listening || (player->has_track && !player->paused && !player->locked)) {
        // A frame longer than the analysis step (a slow device) is analysed
        // in steps of 1/60 s of the sound heard since the last frame, as far
        // back as the ring holds: onsets then land as they do at 60 frames a
        // second and in captures, instead of most falling between frames.
        int stride = std::max((int)std::lround(player->sample_rate / 60.0), 1);
        int reach = (PLAYER_RING - PLAYER_WINDOW - PLAYER_RING / 8) / stride + 1;
        int steps = 1;
        double step_time = dt;
        int span = PLAYER_WINDOW;
        {
            // Every push holds the mutex: a block can't overwrite the span
            // (a loopback block is up to the whole ring) while it is copied.
            std::lock_guard<std::mutex> hold(player->mutex);
            uint64_t written = player->written.load(std::memory_order_acquire);
            uint64_t fresh = written - std::min(player->analysed, written);
            player->analysed = written;
            if (dt > 1.5 / 60.0) {
                steps = (int)std::min<uint64_t>((fresh + stride / 2) / stride, (uint64_t)reach);
                steps = std::max(steps, 1);
                if (steps > 1) step_time = stride / player->sample_rate;
            }
            span = PLAYER_WINDOW + (steps - 1) * stride;
            for (int k = 0; k < span; k++) {
                int64_t index = (int64_t)written - span + k;
                player->span[k] = index < 0 ? 0.0f : player->ring[index % PLAYER_RING].load(std::memory_order_relaxed);
            }
        }
        for (int step = 0; step < steps; step++) {
            memcpy(player->window, player->span + step * stride, sizeof player->window);
            analyser_read(&player->analyser, player->window, player->decibels);
            if (step + 1 < steps) analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, step_time);
        }
        if (player->system_open) {
            bool any = false;
            for (float sample : player->window) any = any || sample != 0;
            if (any) {
                if (!player->heard && player->message[0]) player->message[0] = 0;
                player->heard = true;
                player->silence = 0;
            } else {
                player->silence += dt;
                if (!player->heard && player->silence > 3 && !player->message[0])
                    copy_text(player->message, sizeof player->message, HEARING_NOTHING);
            }
        }
        analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, step_time);
        return;
    }
    for (float& d : player->decibels) d = -std::numeric_limits<float>::infinity();
    analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, dt);
}

static bool listen_to_input(Player* player) {
    // The input comes through the output's backend; without an output only
    // miniaudio's default order (when no list was given) is left to try.
    // A silent output standing in for the backends asked for (none answered,
    // or the one in use went away) has no input either: its capture would
    // only pretend to listen. Only a list that asks for silence first gets it.
    bool silent = player->output_open && player->output->device.pContext->backend == ma_backend_null;
    bool standin = silent && !(player->backend_count > 0 && player->output_rank == 0);
    if ((!player->output_open && player->backend_count > 0) || standin) {
        copy_text(player->message, sizeof player->message, "No input to listen to.");
        return false;
    }
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.capture.format = ma_format_f32;
    config.capture.channels = 1;
    config.sampleRate = (ma_uint32)player->sample_rate;
    const ma_backend* backend = player->output_open ? backend_of(player, player->output_rank) : nullptr;
    player->input = audio_device_open(audio_device_context(backend), config, on_input, player);
    if (!player->input) {
        copy_text(player->message, sizeof player->message, "No input to listen to.");
        return false;
    }
    if (ma_device_start(&player->input->device) != MA_SUCCESS) {
        audio_device_close(player->input, PLAYER_CLOSE_WAIT);
        player->input = nullptr;
        copy_text(player->message, sizeof player->message, "Couldn't start listening.");
        return false;
    }
    return true;
}

void player_listen(Player* player) {
    if (player->listening) return;
    player->message[0] = 0;
    bool input = false;
    // The server's last answer, asked when the menu showed: asking it here
    // could hold the frame for as long as a wedged server takes. A fresh
    // answer is asked for next time.
    bool system = player->allow_system && system_audio_is_available();
    if (player->allow_system) system_audio_ask();
    if (system) {
        if (!system_audio_start(&player->system, on_system, player, player->message, sizeof player->message))
            return;
        player->system_open = true;
        analysis_configure(&player->analysis, player->system.sample_rate, PLAYER_WINDOW);
    } else {
        if (!listen_to_input(player)) return;
        input = true;
    }
    // Capture callbacks push only once this is set, and the playback callback
    // stops pushing in the same step: one writer at a time. The ring is
    // cleared in that step too (`written` keeps counting), so it holds only
    // what the capture delivers from here on.
    std::lock_guard<std::mutex> hold(player->mutex);
    for (auto& sample : player->ring) sample.store(0, std::memory_order_relaxed);
    player->input_open = input;
    player->locked = false;
    player->listening = true;
    player->silence = 0;
    player->heard = false;
}

void player_stop_listening(Player* player) {
    if (!player->listening) return;
    if (player->system_open) {
        system_audio_stop(&player->system);
        player->system_open = false;
        analysis_configure(&player->analysis, player->sample_rate, PLAYER_WINDOW);
    }
    if (player->input_open) {
        audio_device_close(player->input, PLAYER_CLOSE_WAIT);
        player->input = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(player->mutex);
        player->input_open = false;
        player->listening = false;
    }
    player->message[0] = 0;
}

void player_toggle(Player* player) {
    if (player->listening || !player->has_track) return;
    std::lock_guard<std::mutex> hold(player->mutex);
    if (player->paused || player->locked) {
        player->paused = false;
        player->locked = false;
    } else {
        player->paused = true;
    }
}

void player_unlock(Player* player) {
    if (player->listening) return;
    if (player->loads[PLAYER_SLOT_DEFAULT]) player->loads[PLAYER_SLOT_DEFAULT]->play = true;
    if (player->loading) return;
    if (player->locked && player->has_track) {
        std::lock_guard<std::mutex> hold(player->mutex);
        player->locked = false;
        player->paused = false;
    }
}

bool player_has_track(const Player* player) { return player->has_track || player->listening; }

bool player_is_playing(const Player* player) {
    if (player->listening) return true;
    return player->has_track && !player->paused && !player->locked;
}

void player_destroy(Player* player) {
    // The piece is quitting: a decode still running is not wanted.
    for (int slot = 0; slot < PLAYER_SLOTS; slot++) abandon_load(player, slot);

    // One bounded wait for all the devices: a sound server that went away can
    // leave one that never closes, and the program must still end.
    double deadline = now() + PLAYER_CLOSE_WAIT;
    auto left = [&] { return deadline - now(); };
    if (player->listening) {
        if (player->system_open) system_audio_stop(&player->system, left());
        player->system_open = false;
        if (player->input_open) audio_device_close(player->input, left());
        player->input = nullptr;
        std::lock_guard<std::mutex> hold(player->mutex);
        player->input_open = false;
        player->listening = false;
    }
    if (player->reopen) {
        AudioDevice* device = nullptr;
        uint32_t rank = 0;
        if (finish_reopen(player, &device, &rank, true)) audio_device_close(device, left());
    }
    audio_device_close(player->output, left());
    player->output = nullptr;
    player->output_open = false;
    player->output_lost = false;
    {
        std::lock_guard<std::mutex> hold(player->mutex);
        track_destroy(&player->track);
        player->has_track = false;
    }
    analyser_destroy(&player->analyser);
}
