// The interactive audio source: plays one looping track on the default output,
// or listens to the computer's own output or to an input device, keeps a ring
// of the mono samples actually heard and turns the newest 4096 of them into
// the frame's Analysis once per frame.
//
// Threads: the main thread calls every player_ function; the device callbacks
// write the ring; loading threads decode files, each into a load record of
// its own. There are two load slots, the default track's and the visitor's:
// a new load in a slot cancels the one it supersedes and leaves it behind
// without waiting (whichever side finishes last frees the record), so a
// load never waits for another and no thread is ever joined. The mutex guards the
// track, cursor, has_track, locked, paused, listening and input_open; only the
// main thread changes them (under the mutex) and it reads them without it.
// Every push into the ring happens under the mutex and only from the source
// that is current (the track when not listening, the capture when listening),
// so the switch to listening never has two writers. `written` is published
// with release and read with acquire; the frame's window is copied under the
// mutex too, so no block can land in the middle of the copy.
//
// A device whose callbacks stop (its sound server went away) is noticed by
// player_update, left behind without waiting for it, and replaced: the
// output by a silent device that keeps time, then by the preferred backends
// again once they answer (tried on a thread of their own, since connecting to
// a wedged server can block); listening stops. Closing waits a bounded time.
#pragma once

#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/audio_device.h"
#include "audio/system_audio.h"
#include "audio/track.h"

constexpr int PLAYER_RING = 16384;
constexpr int PLAYER_WINDOW = 4096;
constexpr int PLAYER_MESSAGE = 256;
constexpr int PLAYER_BACKENDS = 8;
// Seconds without a callback after which a device counts as gone.
constexpr double PLAYER_STALL = 2.0;
// Seconds the shutdown waits for devices to close before leaving them.
constexpr double PLAYER_CLOSE_WAIT = 2.0;

struct PlayerReopen;
struct PlayerLoad;

enum PlayerSlot : int { PLAYER_SLOT_DEFAULT = 0, PLAYER_SLOT_CHOSEN = 1, PLAYER_SLOTS = 2 };

struct Player {
    Analysis analysis;  // first, so a Player's address is its Analysis's
    bool locked;        // loaded, waiting for the visitor's first gesture
    bool listening;     // the source is the computer's output or an input
    bool paused;
    char message[PLAYER_MESSAGE];  // status text for the visitor; "" = none
    char title[256];
    AudioDevice* output;  // stereo f32 at the device's own rate
    AudioDevice* input;   // mono f32, when loopback is not available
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
    PlayerLoad* loads[PLAYER_SLOTS];  // decodes under way, or null
    bool loading;                     // some slot holds a load
    uint32_t load_number;             // loads started so far
    uint32_t track_number;            // the number of the load that gave the track
    Analyser analyser;
    float decibels[PLAYER_WINDOW / 2];
    float window[PLAYER_WINDOW];
    // A slow frame's stretch of the ring, analysed in steps (see
    // player_update), and `written` as the last update saw it.
    float span[PLAYER_RING];
    uint64_t analysed;
    bool allow_system;  // the loopback may be used (its backend was not excluded)
    ma_backend backends[PLAYER_BACKENDS];  // the output's order of preference
    uint32_t backend_count;                // 0: miniaudio's default order
    uint32_t output_rank;      // index in backends of the output's; backend_count: the silent fallback
    bool output_lost;          // the output went away: its backend and better ones are tried again
    uint32_t lost_rank;        // output_rank of the output that went away
    double retry_at;           // when to try them next (now() seconds)
    PlayerReopen* reopen;      // an attempt running on its own thread, or null
};

// Resets a constructed record (fresh, or destroyed), opens the output and
// initialises the analysis. With a backend list (at most PLAYER_BACKENDS),
// devices are opened only through those backends (and the loopback only when
// the list holds ma_backend_pulseaudio); without one, miniaudio's default
// order. A missing output is reported on standard error and the player runs
// on silence.
void player_init(Player* player, const ma_backend* backends = nullptr, uint32_t backend_count = 0);
// Frees everything; the record can be initialised again. Decodes under way
// are cancelled and left to end on their own; devices that don't close
// within PLAYER_CLOSE_WAIT seconds in all are left behind.
void player_destroy(Player* player);

// A file the visitor chose: it plays the moment its decoding has finished,
// unless a later load has given a track first. One that can't be played
// leaves what plays (or the default, once decoded) playing, with the reason
// in `message`.
void player_load(Player* player, const char* path);
// The default track: once decoded it waits for a gesture; a chosen file that
// decodes first wins over it.
void player_load_default(Player* player, const char* path, const char* title);
void player_unlock(Player* player);
void player_toggle(Player* player);
void player_listen(Player* player);
void player_stop_listening(Player* player);
bool player_has_track(const Player* player);
bool player_is_playing(const Player* player);
// Once per frame: take in a finished load, look after lost devices, analyse
// what was heard.
void player_update(Player* player, double dt);

// Device callbacks, run on the audio threads; `player` is the Player.
void on_output(void* player, void* output, const void* input, ma_uint32 frame_count);
void on_input(void* player, void* output, const void* input, ma_uint32 frame_count);
void on_system(void* player, const float* samples, uint32_t count);
