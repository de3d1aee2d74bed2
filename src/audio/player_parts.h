// The pieces the player's files share (player.cpp: the callbacks, start,
// update and the transport; player_devices.cpp: the output and its
// replacements; player_loads.cpp: the decodes; player_capture.cpp:
// listening). For those files only: player.h is the player's contract.
#pragma once

#include "audio/analyser.h"
#include "audio/player.h"
#include "audio/system_audio.h"

#include <atomic>
#include <mutex>

struct PlayerReopen;
struct PlayerLoad;
struct PlayerCapture;

// Which source pushes into the ring: at most one at a time.
enum class PlayerFeed : uint8_t {
    none,     // nothing sounds: no track, or it is paused or waiting for a gesture
    track,    // the output plays the track
    capture,  // listening: the capture callbacks push, the output is silent
};

// What the main thread shares with the device callbacks, every member
// guarded by `mutex`: the callbacks read it and push into the ring only
// while holding it, and the main thread changes it only under it. `feed`
// and `track`, which only the main thread writes, it also reads without.
struct PlayerShared {
    std::mutex mutex;
    PlayerFeed feed;
    Track track;
    uint64_t cursor;                       // next frame of track to play
    bool looping;                          // the track starts again at its end (else it ends)
    bool ended;                            // not looping, and the track has played to its end: silence since
    std::atomic<float> ring[PLAYER_RING];  // mono samples heard, by number mod PLAYER_RING
    std::atomic<uint64_t> written;         // samples ever pushed
};

// The main thread's part of the player, copied whole from its starting value
// when the player is initialised again, so no member can be missed.
struct PlayerState {
    Analysis analysis;
    bool locked;     // loaded, waiting for the visitor's first gesture
    bool listening;  // the source is the computer's output or an input
    bool paused;
    char message[PLAYER_MESSAGE];  // status text for the visitor; "" = none; written by player_say alone
    PlayerNote note;               // why it shows
    char title[256];               // the line shown: "Artist - Title" from the tags, else the file name
    TrackTags tags;                // the track's own tags, its length from the decode
    AudioDevice* output;           // stereo f32 at the device's own rate
    AudioDevice* input;            // mono f32, when loopback is not available
    bool output_open;
    bool input_open;
    SystemAudio system;
    bool system_open;
    double silence;  // seconds the loopback has delivered only zeros
    bool heard;      // the loopback delivered a non-zero sample since listening began
    double sample_rate = 48000;
    bool has_track;                   // shared.track holds a decoded file
    PlayerLoad* loads[PLAYER_SLOTS];  // decodes under way, or null
    bool loading;                     // some slot holds a load
    char coming[256];                 // the title of the file being loaded (the chosen slot's), or ""
    uint32_t load_number;             // loads started so far
    uint32_t track_number;            // the number of the load that gave the track
    uint32_t failed_number;           // the number of the last load that failed, 0 for none
    Analyser analyser;
    float decibels[PLAYER_WINDOW / 2];
    float window[PLAYER_WINDOW];
    // A slow frame's stretch of the ring, analysed in steps (see
    // player_update), and `written` as the last update saw it.
    float span[PLAYER_RING];
    uint64_t analysed;
    bool allow_system = true;                // the loopback may be used (its backend was not excluded)
    SoundBackend backends[PLAYER_BACKENDS];  // the output's order of preference
    uint32_t backend_count;                  // 0: the audio library's own order
    uint32_t output_rank;                    // index in backends of the output's; backend_count: the silent fallback
    bool output_lost;                        // the output went away: its backend and better ones are tried again
    uint32_t lost_rank;                      // output_rank of the output that went away
    double retry_at;                         // when to try them next (now() seconds)
    PlayerReopen* reopen;                    // an attempt running on its own thread, or null
    uint32_t reopen_tries;                   // attempts since the output was last where it belongs
    PlayerCapture* capture;                  // listening: a capture being opened on its own thread, or null
    bool capture_lost;                       // listening, and the capture went away: a new one is sought
    bool capture_wait;                       // listening asked for at the start: kept until a capture is had
    double capture_retry_at;                 // when to seek it next (now() seconds)
};

struct Player : PlayerState {
    PlayerShared shared;
};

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

inline constexpr const char* OUTPUT_LOST = "The sound device went away: playing silently.";
inline constexpr const char* CAPTURE_LOST = "The sound device went away: listening again once it is back.";
inline constexpr const char* CAPTURE_WAITING = "Waiting for an input to listen to.";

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

// Caller holds the mutex, so pushes never interleave.
void player_push(PlayerShared* shared, const float* samples, uint32_t count);
// Puts every member back to its starting value (see player.cpp).
void player_reset(Player* player);
// The backend of rank `rank` (null: the audio library's own order, when no
// list was given); past the list, the silent backend.
const SoundBackend* player_backend_of(const Player* player, uint32_t rank);
// Seconds before the next attempt at a device that went away.
double player_retry_interval(uint32_t tries);
// Opens and starts a playback device on a fresh context of `backend`.
AudioDevice* player_open_output(const SoundBackend* backend, uint32_t rate, void* target);
#ifdef __linux__
void player_quiet_alsa();
#endif
// Notices devices that stopped calling back and replaces or drops them.
void player_look_after_devices(Player* player);
// Takes in (or, with `abandon`, leaves) an attempt at reopening the output.
bool player_finish_reopen(Player* player, AudioDevice** device, uint32_t* rank, bool abandon);
// Takes in the load of a slot once its decode has finished.
void player_take_load(Player* player, int slot);
// Forgets the load of a slot, leaving its thread to end on its own.
void player_abandon_load(Player* player, int slot);
void player_start_capture(Player* player);
void player_take_capture(Player* player);
void player_close_capture(Player* player, double wait);
void player_abandon_capture(Player* player, double wait);
