#include "audio/player.h"
#include "audio/player_parts.h"

#include "base/settings.h"
#include "base/util.h"

#include <algorithm>
#ifdef __linux__
#include <dlfcn.h>
#endif
#include <cmath>
#include <cstdarg>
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

constexpr const char* HEARING_NOTHING_INPUT = "Hearing nothing: check that the input is connected and not muted.";

// Caller holds the mutex, so pushes never interleave.
void player_push(PlayerShared* shared, const float* samples, uint32_t count) {
    uint64_t written = shared->written.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; i++)
        shared->ring[(written + i) % PLAYER_RING].store(samples[i], std::memory_order_relaxed);
    shared->written.store(written + count, std::memory_order_release);
}

void player_on_output(void* user, void* output, const void*, uint32_t frame_count) {
    PlayerShared* shared = &((Player*)user)->shared;
    float* out = (float*)output;
    std::lock_guard<std::mutex> hold(shared->mutex);
    const Track& track = shared->track;
    if (shared->feed != PlayerFeed::track || shared->ended || track.frames == 0) {
        memset(out, 0, (size_t)frame_count * 2 * sizeof(float));
        return;
    }
    float chunk[1024];
    uint64_t cursor = shared->cursor;
    for (uint32_t done = 0; done < frame_count;) {
        uint32_t n = frame_count - done < 1024 ? frame_count - done : 1024;
        uint32_t i = 0;
        for (; i < n; i++) {
            if (cursor >= track.frames) {
                if (!shared->looping) break;
                cursor = 0;
            }
            float left = track.samples[2 * cursor] / 32767.0f, right = track.samples[2 * cursor + 1] / 32767.0f;
            out[2 * (done + i)] = left;
            out[2 * (done + i) + 1] = right;
            chunk[i] = (right + left) * 0.5f;
            cursor++;
        }
        player_push(shared, chunk, i);
        if (i < n) {
            // The end of a track that doesn't loop: silence from here.
            memset(out + 2 * (done + i), 0, (size_t)(frame_count - done - i) * 2 * sizeof(float));
            shared->ended = true;
            break;
        }
        done += n;
    }
    shared->cursor = cursor;
}

void player_on_input(void* user, void*, const void* input, uint32_t frame_count) {
    PlayerShared* shared = &((Player*)user)->shared;
    if (!input) return;
    std::lock_guard<std::mutex> hold(shared->mutex);
    if (shared->feed == PlayerFeed::capture) player_push(shared, (const float*)input, frame_count);
}

void player_on_system(void* user, const float* samples, uint32_t count) {
    PlayerShared* shared = &((Player*)user)->shared;
    std::lock_guard<std::mutex> hold(shared->mutex);
    if (shared->feed == PlayerFeed::capture) player_push(shared, samples, count);
}

// Puts every member back to its starting value without constructing the
// record again: its mutex and atomics stay the objects they are.
void player_reset(Player* player) {
    // A static fresh copy: the state is too large for a temporary on a small stack.
    static const PlayerState FRESH{};
    static_cast<PlayerState&>(*player) = FRESH;
    PlayerShared& shared = player->shared;
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.feed = PlayerFeed::none;
    shared.track = {};
    shared.cursor = 0;
    shared.looping = true;
    shared.ended = false;
    for (auto& sample : shared.ring) sample.store(0, std::memory_order_relaxed);
    shared.written.store(0, std::memory_order_relaxed);
}

Player* player_alloc() { return new Player{}; }

void player_free(Player* player) { delete player; }

void player_init(Player* player, const SoundBackend* backends, uint32_t backend_count) {
    player_reset(player);
#ifdef __linux__
    player_quiet_alsa();
    // JACK is left out: probing it for a server that is almost never there
    // only prints noise.
    static const SoundBackend platform[] = {SoundBackend::pulse, SoundBackend::alsa, SoundBackend::silent};
    if (!backends) {
        backends = platform;
        backend_count = 3;
    }
#endif
    analyser_init(&player->analyser, PLAYER_WINDOW);
    if (backends) {
        player->allow_system = false;
        player->backend_count = backend_count < PLAYER_BACKENDS ? backend_count : PLAYER_BACKENDS;
        for (uint32_t i = 0; i < player->backend_count; i++) {
            player->backends[i] = backends[i];
            if (backends[i] == SoundBackend::pulse || backends[i] == SoundBackend::wasapi) player->allow_system = true;
        }
    }

    // The list is an order of preference for the output. A library context
    // settles on the first backend whose library loads (ALSA loads on a
    // machine without a sound card), so each backend gets its own context
    // and the first one that opens a device is kept.
    uint32_t attempts = backends ? player->backend_count : 1;
    for (uint32_t i = 0; i < attempts && !player->output; i++) {
        player->output = player_open_output(player_backend_of(player, i), 0, player);
        player->output_rank = i;
    }
    if (player->output) {
        player->output_open = true;
        player->sample_rate = (double)audio_device_rate(player->output);
        // No server yet (the first backend didn't answer, and the one that
        // did is a stand-in): look for it now and then, quietly, so one that
        // starts later is picked up. Only the first is sought again.
        if (player->output_rank > 0 && player->backends[0] != SoundBackend::silent) {
            player->output_lost = true;
            player->lost_rank = 0;
            player->retry_at = now() + PLAYER_RETRY_FIRST;
        }
    } else {
        fputs("No audio output: the scenes run on silence.\n", stderr);
    }
    analysis_init(&player->analysis, player->sample_rate, PLAYER_WINDOW);
}

void player_update(Player* player, double dt) {
    player->analysis.sensitivity = visitor.sensitivity;
    for (int slot = 0; slot < PLAYER_SLOTS; slot++)
        if (player->loads[slot]) player_take_load(player, slot);
    player_look_after_devices(player);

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
            PlayerChange change(player);
            uint64_t written = player->shared.written.load(std::memory_order_acquire);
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
                player->span[k] =
                    index < 0 ? 0.0f : player->shared.ring[index % PLAYER_RING].load(std::memory_order_relaxed);
            }
        }
        for (int step = 0; step < steps; step++) {
            memcpy(player->window, player->span + step * stride, sizeof player->window);
            analyser_read(&player->analyser, player->window, player->decibels);
            if (step + 1 < steps) analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, step_time);
        }
        if (player->system_open || player->input_open) {
            const char* hint = player->system_open ? HEARING_NOTHING : HEARING_NOTHING_INPUT;
            bool any = false;
            for (float sample : player->window) any = any || sample != 0;
            if (any) {
                if (!player->heard) player_unsay(player, PlayerNote::hearing_nothing);
                player->heard = true;
                player->silence = 0;
            } else {
                player->silence += dt;
                if (!player->heard && player->silence > 3 && player->note == PlayerNote::none)
                    player_say(player, PlayerNote::hearing_nothing, "%s", hint);
            }
        }
        analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, step_time);
        return;
    }
    for (float& d : player->decibels) d = -std::numeric_limits<float>::infinity();
    analysis_update(&player->analysis, player->decibels, PLAYER_WINDOW / 2, dt);
}

void player_toggle(Player* player) {
    if (player->listening || !player->has_track) return;
    PlayerChange change(player);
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
        PlayerChange change(player);
        player->locked = false;
        player->paused = false;
    }
}

void player_say(Player* player, PlayerNote note, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(player->message, sizeof player->message, format, arguments);
    va_end(arguments);
    player->note = player->message[0] ? note : PlayerNote::none;
}

void player_unsay(Player* player, PlayerNote note) {
    if (note != PlayerNote::none && note != player->note) return;
    player->message[0] = 0;
    player->note = PlayerNote::none;
}

bool player_has_track(const Player* player) { return player->has_track || player->listening; }
bool player_locked(const Player* player) { return player->locked; }
bool player_listening(const Player* player) { return player->listening; }
bool player_paused(const Player* player) { return player->paused; }
const char* player_title(const Player* player) { return player->title; }
const TrackTags* player_tags(const Player* player) { return &player->tags; }
const char* player_message(const Player* player) { return player->message; }
PlayerNote player_note(const Player* player) { return player->note; }
uint32_t player_track_number(const Player* player) { return player->track_number; }
uint32_t player_failed_number(const Player* player) { return player->failed_number; }
double player_sample_rate(const Player* player) { return player->sample_rate; }
const float* player_decibels(const Player* player) { return player->decibels; }

void player_set_looping(Player* player, bool looping) {
    PlayerChange change(player);
    player->shared.looping = looping;
}

bool player_ended(Player* player) {
    PlayerChange change(player);
    return player->has_track && player->shared.ended;
}

void player_seek(Player* player, double seconds) {
    PlayerChange change(player);
    if (!player->has_track || player->shared.track.frames == 0) return;
    double frame = std::max(seconds, 0.0) * player->shared.track.rate;
    player->shared.cursor = (uint64_t)std::min(frame, (double)(player->shared.track.frames - 1));
    player->shared.ended = false;
}

double player_seconds(Player* player) {
    PlayerChange change(player);
    return player->has_track && player->shared.track.rate > 0
               ? (double)player->shared.cursor / player->shared.track.rate
               : 0.0;
}

bool player_is_playing(const Player* player) {
    if (player->listening) return true;
    return player->has_track && !player->paused && !player->locked;
}

PlayerView player_view(Player* player) {
    PlayerView view = {};
    view.has_track = player->has_track;
    view.locked = player->locked;
    view.listening = player->listening;
    view.paused = player->paused;
    view.loading = player->loading;
    view.playing = player_is_playing(player);
    view.seconds = player_seconds(player);
    snprintf(view.title, sizeof view.title, "%s", player->title);
    snprintf(view.coming, sizeof view.coming, "%s", player->coming);
    snprintf(view.message, sizeof view.message, "%s", player->message);
    return view;
}

void player_destroy(Player* player) {
    // The piece is quitting: a decode still running is not wanted.
    for (int slot = 0; slot < PLAYER_SLOTS; slot++) player_abandon_load(player, slot);

    // One bounded wait for all the devices: a sound server that went away can
    // leave one that never closes, and the program must still end.
    double deadline = now() + PLAYER_CLOSE_WAIT;
    auto left = [&] { return deadline - now(); };
    player_abandon_capture(player, left());
    if (player->listening) {
        player_close_capture(player, left());
        player->capture_lost = false;
        PlayerChange change(player);
        player->listening = false;
    }
    if (player->reopen) {
        AudioDevice* device = nullptr;
        uint32_t rank = 0;
        if (player_finish_reopen(player, &device, &rank, true)) audio_device_close(device, left());
    }
    audio_device_close(player->output, left());
    player->output = nullptr;
    player->output_open = false;
    player->output_lost = false;
    {
        PlayerChange change(player);
        track_destroy(&player->shared.track);
        player->has_track = false;
    }
    analyser_destroy(&player->analyser);
}

namespace {
const Analysis* source_analysis(void* context) { return &((Player*)context)->analysis; }
bool source_playing(void* context) { return player_is_playing((Player*)context); }
const Track* source_track(void* context) {
    Player* player = (Player*)context;
    return player->has_track && !player->listening ? &player->shared.track : nullptr;
}
double source_position(void* context) {
    Player* player = (Player*)context;
    PlayerChange change(player);
    return player->shared.track.rate > 0 ? (double)player->shared.cursor / player->shared.track.rate : 0.0;
}
}  // namespace

Source player_source(Player* player) {
    return {player, source_analysis, source_playing, source_track, source_position};
}
