#include "audio/player.h"
#include "audio/player_parts.h"

#include "base/util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// Listening: a capture opened on a thread of its own, taken in by
// player_update.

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
    player->capture_retry_at = now() + player_retry_interval(3);
    player_say(player, PlayerNote::capture_waiting, "%s", CAPTURE_WAITING);
    return true;
}

void player_start_capture(Player* player) {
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
        player->capture_retry_at = now() + player_retry_interval(3);
        return;
    }
    PlayerCapture* capture = new (std::nothrow) PlayerCapture{};
    if (!capture) return;
    capture->try_system = system;
    capture->try_input = input;
    // The output's backend, or the library's own order without an output.
    const SoundBackend* backend = player->output_open ? player_backend_of(player, player->output_rank) : nullptr;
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
void player_abandon_capture(Player* player, double wait) {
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
void player_take_capture(Player* player) {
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
        player->capture_retry_at = now() + player_retry_interval(3);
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
void player_close_capture(Player* player, double wait) {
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
    player_start_capture(player);
}

void player_stop_listening(Player* player) {
    if (!player->listening) return;
    player_abandon_capture(player, PLAYER_CLOSE_WAIT);
    player_close_capture(player, PLAYER_CLOSE_WAIT);
    player->capture_lost = false;
    player->capture_wait = false;
    {
        PlayerChange change(player);
        player->listening = false;
    }
    player_unsay(player, PlayerNote::none);
}
