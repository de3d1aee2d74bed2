// The play queue around the player: the entries the visitor named play in
// order, each from its start, a track that ends moves on to the next, one
// that can't be decoded is skipped with the player's message, and at the
// end the queue stops (waiting on its first track) or, with the visitor's
// Repeat setting, starts over. A queue of one track loops it, as a single
// track always has. Next and previous step through it, and its place is
// saved for resuming.
//
// Threads: main thread only, beside the player's own calls. Ownership: the
// record owns three playlists (the queue, the one being filled, the saved
// one); queue_init allocates them, queue_destroy frees them. Failure: a
// queue that can't be allocated stays empty and the player plays as without
// one; nothing here stops the program.
#pragma once

#include <cstdint>

#include "base/playlist.h"
#include "audio/player.h"

// P in the first seconds of a track goes to the one before; later it
// restarts the track.
constexpr double QUEUE_RESTART_AFTER = 3.0;

struct Queue {
    Playlist list;      // what plays
    Playlist incoming;  // being filled (a drop, a choice), taken whole by queue_take
    Playlist saved;     // the queue of an earlier run, offered for resuming
    bool ready;         // the playlists were allocated
    int32_t current;    // the entry loading or playing; -1 before the queue starts
    uint32_t number;    // the player's load number for it
    bool waiting;       // its decode is under way
    double start;       // where in it the load starts, seconds
    uint32_t failures;  // entries skipped in a row, so a queue of bad files ends
    bool resumable;     // `saved` holds a queue to resume
    uint32_t saved_index;
    double saved_position;
    char notice[PLAYER_MESSAGE];  // a skipped entry's reason, kept past the next track's start
};

bool queue_init(Queue* queue);
void queue_destroy(Queue* queue);

// The incoming list, emptied, for playlist_expand to fill.
Playlist* queue_incoming(Queue* queue);
// Makes the incoming entries the queue and plays entry `index` from
// `position` seconds; what was skipped on the way is said in the player's
// message. False, the queue as it was, when nothing came in.
bool queue_take(Queue* queue, Player* player, uint32_t index = 0, double position = 0);
// Reads the resume file into `saved`; true when there is something to resume.
bool queue_read_saved(Queue* queue, const char* path);
// Plays the saved queue at its track and position.
bool queue_resume(Queue* queue, Player* player);
// Writes the queue and the place in it to the resume file; false when there
// is no queue or the write failed. Durable for the last save (see
// playlist_save_resume); the periodic saves leave the disk's wait to a thread.
bool queue_save(Queue* queue, Player* player, const char* path, bool durable);

bool queue_active(const Queue* queue);
void queue_next(Queue* queue, Player* player);
void queue_previous(Queue* queue, Player* player);
// Once per frame after player_update: a finished decode, a failed one, a
// track that has ended.
void queue_update(Queue* queue, Player* player);
