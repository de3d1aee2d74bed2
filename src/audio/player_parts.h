// The pieces the player's files share (player.cpp: the callbacks, start,
// update and the transport; player_devices.cpp: the output and its
// replacements; player_loads.cpp: the decodes; player_capture.cpp:
// listening). For those files only: player.h is the player's contract.
#pragma once

#include "audio/player.h"

#include <atomic>
#include <mutex>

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
