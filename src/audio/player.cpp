#include "audio/player.h"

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
static void push(PlayerShared* shared, const float* samples, uint32_t count) {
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
        push(shared, chunk, i);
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
    if (shared->feed == PlayerFeed::capture) push(shared, (const float*)input, frame_count);
}

void player_on_system(void* user, const float* samples, uint32_t count) {
    PlayerShared* shared = &((Player*)user)->shared;
    std::lock_guard<std::mutex> hold(shared->mutex);
    if (shared->feed == PlayerFeed::capture) push(shared, samples, count);
}

// Holds the shared record's mutex for a change the main thread makes; as it
// lets go it derives the callbacks' feed from the flags as they now stand,
// so no change of them can leave the callbacks behind.
struct PlayerChange {
    Player* player;
    std::lock_guard<std::mutex> hold;
    explicit PlayerChange(Player* player) : player(player), hold(player->shared.mutex) {}
    ~PlayerChange() {
        player->shared.feed = player->listening                                         ? PlayerFeed::capture
                              : player->has_track && !player->paused && !player->locked ? PlayerFeed::track
                                                                                        : PlayerFeed::none;
    }
};

// Puts every member back to its starting value without constructing the
// record again: its mutex and atomics stay the objects they are.
static void reset(Player* player) {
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

// The backend of rank `rank` (null: the audio library's own order, when no
// list was given); past the list, the silent backend.
static const SoundBackend* backend_of(const Player* player, uint32_t rank) {
    static const SoundBackend silent = SoundBackend::silent;
    if (player->backend_count == 0) return rank == 0 ? nullptr : &silent;
    return rank < player->backend_count ? &player->backends[rank] : &silent;
}

// Seconds before the next attempt at a device that went away (or never
// answered): soon at first, then less often, so a server that never comes
// costs next to nothing.
static double retry_interval(uint32_t tries) { return tries < 3 ? 2.0 : tries < 10 ? 5.0 : 15.0; }

// Opens and starts a playback device on a fresh context of `backend`,
// serving `target` (null: silence until it is adopted). `rate` 0 takes the
// device's own rate; otherwise the audio library converts to it.
static AudioDevice* open_output(const SoundBackend* backend, uint32_t rate, void* target) {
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

void player_init(Player* player, const SoundBackend* backends, uint32_t backend_count) {
    reset(player);
#ifdef __linux__
    quiet_alsa();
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
        player->output = open_output(backend_of(player, i), 0, player);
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
        device = open_output(reopen->count ? &reopen->backends[i] : nullptr, reopen->rate, nullptr);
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
constexpr const char* CAPTURE_LOST = "The sound device went away: listening again once it is back.";
constexpr const char* CAPTURE_WAITING = "Waiting for an input to listen to.";

static void start_capture(Player* player);
static void take_capture(Player* player);
static void close_capture(Player* player, double wait);

// Notices devices that stopped calling back and replaces or drops them
// without waiting for them.
static void look_after_devices(Player* player) {
    double t = now();
    AudioDevice* capture = player->system_open ? player->system.device : player->input_open ? player->input : nullptr;
    if (player->listening && capture && audio_device_stalled(capture, t, PLAYER_STALL)) {
        // Still listening: the capture is sought again until the server
        // is back. The scenes hear nothing meanwhile, and the message says why.
        close_capture(player, 0);
        player->capture_lost = true;
        player->capture_retry_at = t + PLAYER_RETRY_FIRST;
        player_say(player, PlayerNote::capture_lost, "%s", CAPTURE_LOST);
    }
    if (player->capture) {
        take_capture(player);
    } else if (player->listening && player->capture_lost && t >= player->capture_retry_at) {
        start_capture(player);
    }

    if (player->output_open && audio_device_stalled(player->output, t, PLAYER_STALL)) {
        audio_device_close(player->output, 0);
        if (!player->output_lost) player->lost_rank = player->output_rank;
        // A silent device at the same rate keeps the track moving in real
        // time, so the scenes go on following it.
        player->output_rank = player->backend_count ? player->backend_count : 1;
        player->output = open_output(backend_of(player, player->output_rank), (uint32_t)player->sample_rate, player);
        player->output_open = player->output != nullptr;
        player_say(player, PlayerNote::output_lost, "%s", OUTPUT_LOST);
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
                player_unsay(player, PlayerNote::output_lost);
            } else {
                player->retry_at = t + retry_interval(++player->reopen_tries);
            }
        }
    } else if (player->output_lost && t >= player->retry_at) {
        start_reopen(player);
        player->retry_at = t + retry_interval(player->reopen_tries);
    }
    if (!player->output_lost) player->reopen_tries = 0;
}

// One decode on a thread of its own. The player forgets a superseded or
// abandoned one at once; whichever side finishes last frees the record.
struct PlayerLoad {
    char path[4096];
    char title[256];
    TrackTags tags;
    bool tagged;  // the title comes from the file's tags (else it is given)
    double rate;
    double start;     // seconds into the track to start at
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
    // Read after the decode, so a file that can't play costs no tag reading.
    if (ok && load->tagged) {
        tags_read(load->path, &load->tags);
        tags_title_line(&load->tags, load->path, load->title, sizeof load->title);
    }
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
    if (!player->loads[PLAYER_SLOT_CHOSEN]) player->coming[0] = 0;
}

// A new load in the slot, superseding the one there; null (with the
// reason said) when there is no memory for it.
static PlayerLoad* new_load(Player* player, int slot, const char* path, const char* title, bool play, double start,
                            bool tagged) {
    abandon_load(player, slot);
    uint32_t number = ++player->load_number;
    PlayerLoad* load = new (std::nothrow) PlayerLoad{};
    if (!load) {
        player_say(player, PlayerNote::said, "Couldn't decode '%s'.", path);
        player->failed_number = number;
        return nullptr;
    }
    copy_text(load->path, sizeof load->path, path);
    copy_text(load->title, sizeof load->title, title);
    if (slot == PLAYER_SLOT_CHOSEN) copy_text(player->coming, sizeof player->coming, title);
    load->tagged = tagged;
    load->rate = player->sample_rate;
    load->start = start;
    load->number = number;
    load->play = play;
    player->loads[slot] = load;
    player->loading = true;
    return load;
}

static uint32_t start_loading(Player* player, int slot, const char* path, const char* title, bool play, double start,
                              bool tagged) {
    PlayerLoad* load = new_load(player, slot, path, title, play, start, tagged);
    if (!load) return player->load_number;
    uint32_t number = load->number;
    // No thread to spare: decode here instead, so the load still completes.
    if (!thread_start_detached(load_body, load)) load_body(load);
    return number;
}

uint32_t player_give(Player* player, Track* track, const char* title, bool play) {
    PlayerLoad* load = new_load(player, PLAYER_SLOT_CHOSEN, title, title, play, 0, false);
    if (!load) {
        track_destroy(track);
        return player->load_number;
    }
    // Already decoded: taken in by the next player_update like any other.
    load->track = *track;
    *track = {};
    load->ok = true;
    load->done = true;
    return load->number;
}

uint32_t player_load(Player* player, const char* path, double start, bool play) {
    char title[256];
    tags_title_line(nullptr, path, title, sizeof title);
    return start_loading(player, PLAYER_SLOT_CHOSEN, path, title, play, start, true);
}

void player_load_default(Player* player, const char* path, const char* title) {
    start_loading(player, PLAYER_SLOT_DEFAULT, path, title, false, 0, false);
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
    if (slot == PLAYER_SLOT_CHOSEN) player->coming[0] = 0;
    if (!load->ok) {
        player_say(player, PlayerNote::said, "%s", load->error);
        player->failed_number = load->number;
        // The visitor asked for sound: what is there (or the default still
        // on its way) plays instead.
        if (load->play) {
            if (player->loads[PLAYER_SLOT_DEFAULT]) player->loads[PLAYER_SLOT_DEFAULT]->play = true;
            if (player->has_track && player->locked) {
                PlayerChange change(player);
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
        PlayerChange change(player);
        old = player->shared.track;
        double start = load->start * load->track.rate;
        player->shared.cursor =
            start > 0 && load->track.frames > 0 ? (uint64_t)std::min(start, (double)(load->track.frames - 1)) : 0;
        player->has_track = true;
        player->shared.ended = false;
        player->shared.track = load->track;
        player->locked = !load->play && !player->listening;
        player->paused = !load->play;
    }
    load->track = {};
    player->track_number = load->number;
    track_destroy(&old);
    copy_text(player->title, sizeof player->title, load->title);
    player->tags = load->tags;
    if (!load->tagged) {
        // The default's title is given whole; the record keeps it as the title.
        player->tags = {};
        copy_text(player->tags.title, sizeof player->tags.title, load->title);
    }
    player->tags.length = player->shared.track.rate > 0 ? player->shared.track.frames / player->shared.track.rate : 0;
    // A failed chosen file's reason stays while the default stands in for it.
    if (slot == PLAYER_SLOT_CHOSEN) player_unsay(player, PlayerNote::none);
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

// A capture being opened on a thread of its own: the computer's output,
// else an input. Its devices start with their gates shut, so nothing reaches
// the player before player_update takes them in. Whichever side finishes
// last frees it.
struct PlayerCapture {
    bool try_system;     // the computer's output first
    bool try_input;      // then an input through the output's backend
    bool default_order;  // that backend is the audio library's own order
    SoundBackend backend;
    uint32_t rate;
    std::mutex lock;
    bool done;
    bool abandoned;
    SystemAudio system;            // a running loopback, or zeroed
    AudioDevice* input;            // a running input, or null
    char message[PLAYER_MESSAGE];  // why neither opened
};

static void ignore_samples(void*, const float*, uint32_t) {}

static AudioDevice* open_input(PlayerCapture* capture) {
    AudioDeviceConfig config = {.direction = AudioDirection::capture,
                                .backend = capture->default_order ? nullptr : &capture->backend,
                                .channels = 1,
                                .rate = capture->rate};
    AudioDevice* input = audio_device_open(config, player_on_input, nullptr);
    if (!input) {
        copy_text(capture->message, sizeof capture->message, "No input to listen to.");
        return nullptr;
    }
    if (!audio_device_start(input)) {
        audio_device_close(input, PLAYER_CLOSE_WAIT);
        copy_text(capture->message, sizeof capture->message, "Couldn't start listening.");
        return nullptr;
    }
    return input;
}

static void capture_body(void* argument) {
    PlayerCapture* capture = (PlayerCapture*)argument;
    char message[PLAYER_MESSAGE] = "";
    SystemAudio system{};
    bool ok = capture->try_system && system_audio_start(&system, ignore_samples, nullptr, message, sizeof message);
    // The loopback's callback serves the record it was started in: it moves
    // to the shared record before this thread's copy goes.
    std::unique_lock<std::mutex> hold(capture->lock);
    if (ok) system_audio_move(&capture->system, &system, ignore_samples, nullptr);
    hold.unlock();
    AudioDevice* input = nullptr;
    if (!ok && capture->try_input)
        input = open_input(capture);
    else if (!ok)
        copy_text(capture->message, sizeof capture->message, "No input to listen to.");
    hold.lock();
    capture->input = input;
    capture->done = true;
    bool abandoned = capture->abandoned;
    hold.unlock();
    if (abandoned) {
        system_audio_stop(&capture->system, PLAYER_CLOSE_WAIT);
        audio_device_close(capture->input, PLAYER_CLOSE_WAIT);
        delete capture;
    }
}

// Whether an input can be had through the output's backend. It comes through
// that backend; without an output only the library's own order (when no
// list was given) is left to try. A silent output standing in for the
// backends asked for (none answered, or the one in use went away) has no
// input either: its capture would only pretend to listen. Only a list that
// asks for silence first gets it.
static bool input_possible(const Player* player) {
    bool silent = player->output_open && audio_device_is_silent(player->output);
    bool standin = silent && !(player->backend_count > 0 && player->output_rank == 0);
    return !((!player->output_open && player->backend_count > 0) || standin);
}

// A first capture that could not be had, when listening was asked for
// with nothing else: sought again as a lost one is, and said so. False
// when listening should end instead.
static bool wait_for_capture(Player* player) {
    if (!player->capture_wait || player->capture_lost) return false;
    player->capture_lost = true;
    player->capture_retry_at = now() + retry_interval(3);
    player_say(player, PlayerNote::capture_waiting, "%s", CAPTURE_WAITING);
    return true;
}

static void start_capture(Player* player) {
    bool system = player->allow_system;
    bool input = input_possible(player);
    // Nothing to try: said at once.
    if (!system && !input && wait_for_capture(player)) return;
    if (!system && !input) {
        if (!player->capture_lost) {
            PlayerChange change(player);
            player->listening = false;
        }
        if (!player->capture_lost) player_say(player, PlayerNote::said, "No input to listen to.");
        player->capture_retry_at = now() + retry_interval(3);
        return;
    }
    PlayerCapture* capture = new (std::nothrow) PlayerCapture{};
    if (!capture) return;
    capture->try_system = system;
    capture->try_input = input;
    // The output's backend, or the library's own order without an output.
    const SoundBackend* backend = player->output_open ? backend_of(player, player->output_rank) : nullptr;
    capture->default_order = backend == nullptr;
    if (backend) capture->backend = *backend;
    capture->rate = (uint32_t)player->sample_rate;
    if (thread_start_detached(capture_body, capture)) {
        player->capture = capture;
    } else {
        capture_body(capture);  // no thread to spare: opened here instead
        player->capture = capture;
    }
}

// Lets go of an attempt still running; the thread closes what it opens.
static void abandon_capture(Player* player, double wait) {
    PlayerCapture* capture = player->capture;
    if (!capture) return;
    player->capture = nullptr;
    bool done;
    {
        std::lock_guard<std::mutex> hold(capture->lock);
        done = capture->done;
        capture->abandoned = true;
    }
    if (done) {
        system_audio_stop(&capture->system, wait);
        audio_device_close(capture->input, wait);
        delete capture;
    }
}

// Takes in a finished attempt: its capture starts feeding the ring, or its
// failure ends the listening (a first attempt) or waits for the next try
// (after a lost capture).
static void take_capture(Player* player) {
    PlayerCapture* capture = player->capture;
    {
        std::lock_guard<std::mutex> hold(capture->lock);
        if (!capture->done) return;
    }
    player->capture = nullptr;
    bool system = capture->system.device != nullptr;
    if (system || capture->input) {
        if (system) {
            system_audio_move(&player->system, &capture->system, player_on_system, player);
            player->system_open = true;
            analysis_configure(&player->analysis, player->system.sample_rate, PLAYER_WINDOW);
        } else {
            player->input = capture->input;
            audio_device_serve(player->input, player);
        }
        {
            PlayerChange change(player);
            player->input_open = !system;
        }
        if (player->capture_lost) {
            player_unsay(player, PlayerNote::capture_lost);
            player_unsay(player, PlayerNote::capture_waiting);
        }
        player->capture_lost = false;
        player->capture_wait = false;
        player->silence = 0;
        player->heard = false;
    } else if (player->capture_lost) {
        player->capture_retry_at = now() + retry_interval(3);
    } else if (!wait_for_capture(player)) {
        {
            PlayerChange change(player);
            player->listening = false;
        }
        player_say(player, PlayerNote::said, "%s", capture->message);
    }
    delete capture;
}

// Closes the capture in use (waiting at most `wait` seconds); listening
// itself is left as it is.
static void close_capture(Player* player, double wait) {
    if (player->system_open) {
        system_audio_stop(&player->system, wait);
        player->system_open = false;
        analysis_configure(&player->analysis, player->sample_rate, PLAYER_WINDOW);
    }
    if (player->input_open) {
        audio_device_close(player->input, wait);
        player->input = nullptr;
        PlayerChange change(player);
        player->input_open = false;
    }
}

void player_listen(Player* player, bool waiting) {
    if (player->listening) return;
    player_unsay(player, PlayerNote::none);
    // A fresh answer for the menu that offers listening.
    if (player->allow_system) system_audio_ask();
    {
        // Capture callbacks push only while this is set, and the playback
        // callback stops pushing in the same step: one writer at a time. The
        // ring is cleared in that step too (`written` keeps counting), so it
        // holds only what the capture delivers from here on.
        PlayerChange change(player);
        for (auto& sample : player->shared.ring) sample.store(0, std::memory_order_relaxed);
        player->locked = false;
        player->listening = true;
    }
    player->capture_lost = false;
    player->capture_wait = waiting;
    player->silence = 0;
    player->heard = false;
    start_capture(player);
}

void player_stop_listening(Player* player) {
    if (!player->listening) return;
    abandon_capture(player, PLAYER_CLOSE_WAIT);
    close_capture(player, PLAYER_CLOSE_WAIT);
    player->capture_lost = false;
    player->capture_wait = false;
    {
        PlayerChange change(player);
        player->listening = false;
    }
    player_unsay(player, PlayerNote::none);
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
    for (int slot = 0; slot < PLAYER_SLOTS; slot++) abandon_load(player, slot);

    // One bounded wait for all the devices: a sound server that went away can
    // leave one that never closes, and the program must still end.
    double deadline = now() + PLAYER_CLOSE_WAIT;
    auto left = [&] { return deadline - now(); };
    abandon_capture(player, left());
    if (player->listening) {
        close_capture(player, left());
        player->capture_lost = false;
        PlayerChange change(player);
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
