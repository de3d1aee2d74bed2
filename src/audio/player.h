// The interactive audio source: plays one looping track on the default output,
// or listens to the computer's own output or to an input device, keeps a ring
// of the mono samples actually heard and turns the newest 4096 of them into
// the frame's Analysis once per frame.
//
// Threads: the main thread calls every player_ function; the device callbacks
// write the ring; one loading thread decodes files. The mutex guards the
// track, cursor, has_track, locked, paused, listening and input_open; only the
// main thread changes them (under the mutex) and it reads them without it.
// Every push into the ring happens under the mutex and only from the source
// that is current (the track when not listening, the capture when listening),
// so the switch to listening never has two writers. `written` is published
// with release and read with acquire.
#pragma once

#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/system_audio.h"
#include "audio/track.h"

constexpr int PLAYER_RING = 16384;
constexpr int PLAYER_WINDOW = 4096;
constexpr int PLAYER_MESSAGE = 256;

struct Player {
    Analysis analysis;  // first, so a Player's address is its Analysis's
    bool locked;        // loaded, waiting for the visitor's first gesture
    bool listening;     // the source is the computer's output or an input
    bool paused;
    char message[PLAYER_MESSAGE];  // status text for the visitor; "" = none
    char title[256];
    ma_device output;  // stereo f32 at the device's own rate
    ma_device input;   // mono f32, when loopback is not available
    bool output_open;
    bool input_open;
    SystemAudio system;
    bool system_open;
    double silence;  // seconds the loopback has delivered only zeros
    bool heard;      // the loopback delivered a non-zero sample since listening began
    double sample_rate;
    std::mutex mutex;
    Track track;
    uint64_t cursor;  // next frame of track to play
    bool has_track;
    std::atomic<float> ring[PLAYER_RING];  // mono samples heard, by number mod PLAYER_RING
    std::atomic<uint64_t> written;         // samples ever pushed
    std::thread loader;
    bool loading;
    std::atomic<int> loaded;  // 1 once the loading thread has finished
    bool load_ok;
    Track pending;
    char pending_title[256];
    char pending_path[4096];
    char load_error[256];
    bool play_when_loaded;
    Analyser analyser;
    float decibels[PLAYER_WINDOW / 2];
    float window[PLAYER_WINDOW];
    // The context of the chosen backends (null: miniaudio's defaults).
    ma_context* context;
    bool allow_system;  // the loopback may be used (its backend was not excluded)
};

// Zeroes the record, opens the output and initialises the analysis. With a
// backend list, devices are opened only through those backends (and the
// loopback only when the list holds ma_backend_pulseaudio); without one,
// miniaudio's default order. A missing output is reported on standard error
// and the player runs on silence.
void player_init(Player* player, const ma_backend* backends = nullptr, uint32_t backend_count = 0);
void player_destroy(Player* player);

// A file the visitor chose: it plays the moment its decoding has finished.
void player_load(Player* player, const char* path);
// The default track: once decoded it waits for a gesture.
void player_load_default(Player* player, const char* path, const char* title);
void player_unlock(Player* player);
void player_toggle(Player* player);
void player_listen(Player* player);
void player_stop_listening(Player* player);
bool player_has_track(const Player* player);
bool player_is_playing(const Player* player);
// Once per frame: take in a finished load, analyse what was heard.
void player_update(Player* player, double dt);

// Device callbacks, run on the audio threads.
void on_output(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
void on_input(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
void on_system(void* player, const float* samples, uint32_t count);
