#include "audio/player.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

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

void on_output(ma_device* device, void* output, const void*, ma_uint32 frame_count) {
    Player* player = (Player*)device->pUserData;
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

void on_input(ma_device* device, void*, const void* input, ma_uint32 frame_count) {
    Player* player = (Player*)device->pUserData;
    if (!input) return;
    std::lock_guard<std::mutex> hold(player->mutex);
    if (player->listening) push(player, (const float*)input, frame_count);
}

void on_system(void* user, const float* samples, uint32_t count) {
    Player* player = (Player*)user;
    std::lock_guard<std::mutex> hold(player->mutex);
    if (player->listening) push(player, samples, count);
}

void player_init(Player* player, const ma_backend* backends, uint32_t backend_count) {
    new (player) Player{};
    player->sample_rate = 48000;
    analyser_init(&player->analyser, PLAYER_WINDOW);
    player->allow_system = true;
    if (backends) {
        player->allow_system = false;
        for (uint32_t i = 0; i < backend_count; i++)
            if (backends[i] == ma_backend_pulseaudio || backends[i] == ma_backend_wasapi) player->allow_system = true;
    }

    // The list is an order of preference for the output. A miniaudio context
    // settles on the first backend whose library loads (ALSA loads on a
    // machine without a sound card), so each backend gets its own context
    // and the first one that opens a device is kept.
    bool opened = false;
    uint32_t attempts = backends ? backend_count : 1;
    for (uint32_t i = 0; i < attempts && !opened; i++) {
        if (backends) {
            player->context = new (std::nothrow) ma_context{};
            if (player->context && ma_context_init(&backends[i], 1, nullptr, player->context) != MA_SUCCESS) {
                delete player->context;
                player->context = nullptr;
            }
            if (!player->context) continue;
        }
        ma_device_config config = ma_device_config_init(ma_device_type_playback);
        config.playback.format = ma_format_f32;
        config.playback.channels = 2;
        config.sampleRate = 0;
        config.dataCallback = on_output;
        config.pUserData = player;
        if (ma_device_init(player->context, &config, &player->output) == MA_SUCCESS) {
            if (ma_device_start(&player->output) == MA_SUCCESS)
                opened = true;
            else
                ma_device_uninit(&player->output);
        }
        if (!opened && player->context) {
            ma_context_uninit(player->context);
            delete player->context;
            player->context = nullptr;
        }
    }
    if (opened) {
        player->output_open = true;
        player->sample_rate = (double)player->output.sampleRate;
    } else {
        fputs("No audio output: the scenes run on silence.\n", stderr);
    }
    analysis_init(&player->analysis, player->sample_rate, PLAYER_WINDOW);
}

static void load_body(Player* player) {
    player->load_ok = track_load(&player->pending, player->pending_path, player->sample_rate, false,
                                 player->load_error, sizeof player->load_error);
    player->loaded.store(1, std::memory_order_release);
}

static void start_loading(Player* player, const char* path, const char* title, bool play) {
    if (player->loading) {
        if (player->loader.joinable()) player->loader.join();
        track_destroy(&player->pending);
        player->loaded.store(0);
    }
    copy_text(player->pending_path, sizeof player->pending_path, path);
    copy_text(player->pending_title, sizeof player->pending_title, title);
    player->load_error[0] = 0;
    player->play_when_loaded = play;
    player->loading = true;
    try {
        player->loader = std::thread(load_body, player);
    } catch (const std::system_error&) {
        // No thread to spare: decode here instead, so the load still completes.
        load_body(player);
    }
}

void player_load(Player* player, const char* path) {
    const char* slash = strrchr(path, '/');
    start_loading(player, path, slash ? slash + 1 : path, true);
}

void player_load_default(Player* player, const char* path, const char* title) {
    start_loading(player, path, title, false);
}

static void take_load(Player* player) {
    if (player->loader.joinable()) player->loader.join();
    player->loading = false;
    player->loaded.store(0);
    if (!player->load_ok) {
        copy_text(player->message, sizeof player->message, player->load_error);
        return;
    }
    if (player->play_when_loaded && player->listening) player_stop_listening(player);
    Track old;
    {
        std::lock_guard<std::mutex> hold(player->mutex);
        old = player->track;
        player->cursor = 0;
        player->has_track = true;
        player->track = player->pending;
        player->locked = !player->play_when_loaded && !player->listening;
        player->paused = !player->play_when_loaded;
    }
    player->pending = {};
    track_destroy(&old);
    copy_text(player->title, sizeof player->title, player->pending_title);
    player->message[0] = 0;
}

void player_update(Player* player, double dt) {
    if (player->loading && player->loaded.load(std::memory_order_acquire) == 1) take_load(player);

    if (player->listening || (player->has_track && !player->paused && !player->locked)) {
        uint64_t written = player->written.load(std::memory_order_acquire);
        for (int k = 0; k < PLAYER_WINDOW; k++) {
            int64_t index = (int64_t)written - PLAYER_WINDOW + k;
            player->window[k] = index < 0 ? 0.0f : player->ring[index % PLAYER_RING].load(std::memory_order_relaxed);
        }
        analyser_read(&player->analyser, player->window, player->decibels);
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
    } else {
        for (float& d : player->decibels) d = -std::numeric_limits<float>::infinity();
    }
    analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, dt);
}

static bool listen_to_input(Player* player) {
    ma_device_config config = ma_device_config_init(ma_device_type_capture);
    config.capture.format = ma_format_f32;
    config.capture.channels = 1;
    config.sampleRate = (ma_uint32)player->sample_rate;
    config.dataCallback = on_input;
    config.pUserData = player;
    // Backends were chosen but none of them came up: no device to open.
    if (player->context == nullptr && !player->allow_system) {
        copy_text(player->message, sizeof player->message, "No input to listen to.");
        return false;
    }
    if (ma_device_init(player->context, &config, &player->input) != MA_SUCCESS) {
        copy_text(player->message, sizeof player->message, "No input to listen to.");
        return false;
    }
    if (ma_device_start(&player->input) != MA_SUCCESS) {
        ma_device_uninit(&player->input);
        copy_text(player->message, sizeof player->message, "Couldn't start listening.");
        return false;
    }
    return true;
}

void player_listen(Player* player) {
    if (player->listening) return;
    player->message[0] = 0;
    bool input = false;
    if (player->allow_system && system_audio_probe()) {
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
    if (player->input_open) ma_device_uninit(&player->input);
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
    if (player->loading) {
        player->play_when_loaded = true;
        return;
    }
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
    if (player->loading) {
        if (player->loader.joinable()) player->loader.join();
        player->loading = false;
        player->loaded.store(0);
    }
    track_destroy(&player->pending);
    player_stop_listening(player);
    if (player->output_open) {
        ma_device_uninit(&player->output);
        player->output_open = false;
    }
    {
        std::lock_guard<std::mutex> hold(player->mutex);
        track_destroy(&player->track);
        player->has_track = false;
    }
    analyser_destroy(&player->analyser);
    if (player->context) {
        ma_context_uninit(player->context);
        delete player->context;
        player->context = nullptr;
    }
}
