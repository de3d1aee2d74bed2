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
// load never waits for another and no thread is ever joined. What the device
// callbacks see is the PlayerShared record, all of it guarded by its mutex;
// everything else is the main thread's alone. The callbacks learn which
// source feeds the ring from `feed`, which the main thread derives from its
// own flags whenever it changes them, so every push happens under the mutex
// and only from the source that is current (the track when not listening,
// the capture when listening): the switch to listening never has two
// writers. `written` is published with release and read with acquire; the
// frame's window is copied under the mutex too, so no block can land in the
// middle of the copy.
//
// Devices are opened on threads of their own, since connecting to a wedged
// sound server can block: the output's replacements and every capture (a
// listening player holds no capture until its attempt lands in
// player_update). A device whose callbacks stop (its sound server went away)
// is noticed by player_update, left behind without waiting for it, and
// replaced: the output by a silent device that keeps time, then by the
// preferred backends again once they answer; the capture by a new one once
// the server is back, listening all the while. An output that started below
// the first backend it was offered (no server yet) keeps trying that one
// now and then, so a server that starts later is picked up. Closing waits a
// bounded time.
#pragma once

#include <cstdint>

#include "audio/analysis.h"
#include "audio/audio_device.h"
#include "audio/tags.h"
#include "audio/track.h"
#include "base/source.h"

constexpr int PLAYER_RING = 16384;
constexpr int PLAYER_WINDOW = 4096;
constexpr int PLAYER_MESSAGE = 256;
constexpr int PLAYER_BACKENDS = 8;
// Seconds without a callback after which a device counts as gone.
constexpr double PLAYER_STALL = 2.0;
// Seconds before a device that went away (or hasn't come yet) is first
// sought again.
constexpr double PLAYER_RETRY_FIRST = 2.0;
// Seconds the shutdown waits for devices to close before leaving them.
constexpr double PLAYER_CLOSE_WAIT = 2.0;

enum PlayerSlot : int { PLAYER_SLOT_DEFAULT = 0, PLAYER_SLOT_CHOSEN = 1, PLAYER_SLOTS = 2 };

// Why the player's message shows, so that a cause going away clears its own
// message and never another's.
enum class PlayerNote : uint8_t {
    none,             // no message
    said,             // a reason the visitor must read; it stays until replaced or cleared
    output_lost,      // the output went away: playing silently
    capture_lost,     // listening, and the capture went away
    capture_waiting,  // listening asked for at the start, and no capture yet
    hearing_nothing,  // listening, and nothing heard since it began
};

// The player's state is its own: the record is opaque outside the player's
// files. A holder keeps one for the program's life: player_alloc makes the
// storage once at start-up, player_init and player_destroy run on it (any
// number of times, in pairs), player_free gives it back.
struct Player;
Player* player_alloc();
void player_free(Player* player);

// Resets a constructed record (fresh, or destroyed), opens the output and
// initialises the analysis. Devices are opened only through the backends
// listed, in that order of preference (at most PLAYER_BACKENDS; the
// loopback only when the list holds SoundBackend::pulse or ::wasapi);
// without a list, this platform's order: on Linux PulseAudio (also
// PipeWire's), then ALSA, then a silent device that still keeps time; on
// Windows the audio library's own. A missing output is reported on
// standard error and the player runs on silence.
void player_init(Player* player, const SoundBackend* backends = nullptr, uint32_t backend_count = 0);
// Frees everything; the record can be initialised again. Decodes under way
// are cancelled and left to end on their own; devices that don't close
// within PLAYER_CLOSE_WAIT seconds in all are left behind.
void player_destroy(Player* player);

// A file the visitor chose: it plays the moment its decoding has finished
// (from `start` seconds in), unless a later load has given a track first;
// without `play` it waits for a gesture instead. Its title comes from its
// tags, read beside the decode. One that can't be played leaves what plays
// (or the default, once decoded) playing, with the reason in the message
// and its number as player_failed_number. Returns the load's number, which
// player_track_number gives once its track is in.
uint32_t player_load(Player* player, const char* path, double start = 0, bool play = true);
// A track decoded elsewhere (by a browser), at the player's sample_rate:
// taken over (the record is left empty) and played as a chosen file is,
// titled `title`. Returns the load's number.
uint32_t player_give(Player* player, Track* track, const char* title, bool play = true);
// The default track: once decoded it waits for a gesture; a chosen file that
// decodes first wins over it.
void player_load_default(Player* player, const char* path, const char* title);
void player_unlock(Player* player);
void player_toggle(Player* player);
// Listens from now on: the computer's output where it can be captured, else
// an input through the output's backend. The capture opens on a thread of
// its own and is taken in by player_update; one that can't open stops the
// listening with the reason in the message ("No input to listen to." when
// there is nothing to open). Waiting (the visitor asked for nothing else,
// as --listen does): one that can't open keeps the listening on and is
// sought again every few seconds, as a lost capture is, with "Waiting for an
// input to listen to." meanwhile.
void player_listen(Player* player, bool waiting = false);
void player_stop_listening(Player* player);
bool player_has_track(const Player* player);
// What the shells read of the player (the interface reads a PlayerView).
bool player_locked(const Player* player);
bool player_listening(const Player* player);
bool player_paused(const Player* player);
// The line shown for what plays, and the track's own tags.
const char* player_title(const Player* player);
const TrackTags* player_tags(const Player* player);
// The message shown, "" for none, and why it shows.
const char* player_message(const Player* player);
PlayerNote player_note(const Player* player);
// The number of the load that gave the track, and of the last load that
// failed (0 for none): the loads' own numbers, as player_load returns them.
uint32_t player_track_number(const Player* player);
uint32_t player_failed_number(const Player* player);
double player_sample_rate(const Player* player);
// The decibel spectrum of the last analysed window (PLAYER_WINDOW / 2 bins).
const float* player_decibels(const Player* player);
// Shows the message (printf-style), for the reason `note`; every message the
// visitor reads goes through here, whoever has something to say.
void player_say(Player* player, PlayerNote note, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// Clears the message when it shows for `note`; PlayerNote::none clears
// whatever shows.
void player_unsay(Player* player, PlayerNote note);
// Whether the track plays to its end and stops there (false) or starts again
// (true, as it starts).
void player_set_looping(Player* player, bool looping);
// Whether a track that doesn't loop has played to its end.
bool player_ended(Player* player);
// Moves within the track to `seconds` (clamped to it); a track that had
// ended plays again from there.
void player_seek(Player* player, double seconds);
// Seconds into the track; 0 without one.
double player_seconds(Player* player);
bool player_is_playing(const Player* player);
// Once per frame: take in a finished load, look after lost devices, analyse
// what was heard.
void player_update(Player* player, double dt);

// What the visitor is shown of a player, copied out once a frame: the
// interface reads this, never the player, so a capture run (which has no
// player) hands it one of its own making.
struct PlayerView {
    bool has_track;  // a decoded file is in
    bool locked;     // loaded, waiting for the visitor's first gesture
    bool listening;
    bool paused;
    bool loading;
    bool playing;                  // player_is_playing
    double seconds;                // player_seconds
    char title[256];               // what plays
    char coming[256];              // the title of the file being loaded, or ""
    char message[PLAYER_MESSAGE];  // "" = none
};
PlayerView player_view(Player* player);

// The player as a canvas's audio: its analysis, whether it plays, the track
// when one plays whole, and its position. The shell updates the player.
Source player_source(Player* player);

// Device callbacks, run on the audio threads; `player` is the Player.
void player_on_output(void* player, void* output, const void* input, uint32_t frame_count);
void player_on_input(void* player, void* output, const void* input, uint32_t frame_count);
void player_on_system(void* player, const float* samples, uint32_t count);
