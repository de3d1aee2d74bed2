/*
 * Drives a player through a list of entries, matching the player's load numbers to learn how each
 * load went. Every load goes through play_entry, which notes the entry, its start and the number
 * the player gave it. queue_update must then run each frame: it settles a pending load as started
 * or failed, and moves on when a track ends. A new list is filled through queue_incoming and taken
 * by queue_take, and a resumed one goes the same way.
 */
#include "audio/queue.h"

#include "base/settings.h"
#include "base/util.h"

#include <cstdio>
#include <cstring>

namespace {

// Until queue_update sees this load's number come back, `waiting` tells the other calls to go by
// `start`, since the player's clock may still belong to the track before.
void play_entry(Queue* queue, Player* player, uint32_t index, double start, bool play) {
    queue->current = (int32_t)index;
    queue->start = start;
    queue->waiting = true;
    // One track loops as a single track always has; a longer queue moves on.
    player_set_looping(player, queue->list.count == 1);
    queue->number = player_load(player, playlist_entry(&queue->list, index), start, play);
}

// The entry after the current one, or the queue's end: with Repeat the
// first plays again, without it the first waits for the visitor.
void advance(Queue* queue, Player* player) {
    // With three entries, current 1 gives 2, which plays; current 2 gives 3, past the end, so
    // entry 0 loads.
    uint32_t next = (uint32_t)(queue->current + 1);
    if (next < queue->list.count)
        play_entry(queue, player, next, 0, true);
    else
        play_entry(queue, player, 0, 0, visitor.repeat != 0);
}

}  // namespace

bool queue_init(Queue* queue) {
    *queue = Queue{};
    queue->current = -1;
    queue->ready = playlist_init(&queue->list) && playlist_init(&queue->incoming) && playlist_init(&queue->saved);
    return queue->ready;
}

void queue_destroy(Queue* queue) {
    playlist_destroy(&queue->list);
    playlist_destroy(&queue->incoming);
    playlist_destroy(&queue->saved);
    *queue = Queue{};
    queue->current = -1;
}

Playlist* queue_incoming(Queue* queue) {
    playlist_clear(&queue->incoming);
    return &queue->incoming;
}

bool queue_take(Queue* queue, Player* player, uint32_t index, double position) {
    char report[PLAYER_MESSAGE];
    playlist_report(&queue->incoming, report, sizeof report);
    if (!queue->ready || queue->incoming.count == 0) {
        if (report[0]) player_say(player, PlayerNote::said, "%s", report);
        return false;
    }
    // The pools swap: the old queue becomes the next list to fill.
    Playlist old = queue->list;
    queue->list = queue->incoming;
    queue->incoming = old;
    playlist_clear(&queue->incoming);
    queue->failures = 0;
    copy_text(queue->notice, sizeof queue->notice, report);
    if (report[0]) player_say(player, PlayerNote::said, "%s", report);
    play_entry(queue, player, index < queue->list.count ? index : 0, position, true);
    return true;
}

bool queue_read_saved(Queue* queue, const char* path) {
    queue->resumable =
        queue->ready && playlist_load_resume(path, &queue->saved, &queue->saved_index, &queue->saved_position);
    return queue->resumable;
}

bool queue_resume(Queue* queue, Player* player) {
    if (!queue->resumable) return false;
    // Cleared before the take, so one read of the file can be resumed only once.
    queue->resumable = false;
    Playlist old = queue->incoming;
    queue->incoming = queue->saved;
    queue->saved = old;
    playlist_clear(&queue->saved);
    return queue_take(queue, player, queue->saved_index, queue->saved_position);
}

bool queue_save(Queue* queue, Player* player, const char* path, bool durable) {
    if (!queue_active(queue)) return false;
    // A track resumed at 90 seconds and still decoding is saved as 90, not as the old track's
    // clock.
    double position = queue->waiting ? queue->start : player_seconds(player);
    return playlist_save_resume(path, &queue->list, (uint32_t)queue->current, position, durable);
}

bool queue_active(const Queue* queue) { return queue->current >= 0 && queue->list.count > 0; }

void queue_next(Queue* queue, Player* player) {
    if (!queue_active(queue)) return;
    queue->failures = 0;
    advance(queue, player);
}

void queue_previous(Queue* queue, Player* player) {
    if (!queue_active(queue)) return;
    queue->failures = 0;
    // While a load is pending this test is skipped, so repeated presses keep stepping back.
    if (!queue->waiting && player_seconds(player) > QUEUE_RESTART_AFTER) {
        player_seek(player, 0);
        return;
    }
    if (queue->current > 0)
        play_entry(queue, player, (uint32_t)(queue->current - 1), 0, true);
    else if (visitor.repeat && queue->list.count > 1)
        play_entry(queue, player, queue->list.count - 1, 0, true);
    else if (queue->waiting)
        play_entry(queue, player, 0, 0, true);
    else
        player_seek(player, 0);
}

void queue_update(Queue* queue, Player* player) {
    if (!queue_active(queue)) return;
    if (queue->waiting) {
        if (player_track_number(player) == queue->number) {
            queue->waiting = false;
            queue->failures = 0;
            // The next track's start clears the player's message; a skip is
            // still worth saying.
            if (queue->notice[0] && player_note(player) == PlayerNote::none)
                player_say(player, PlayerNote::said, "%s", queue->notice);
            queue->notice[0] = 0;
        } else if (player_failed_number(player) == queue->number) {
            // With three entries the third failure in a row reaches the count and ends the queue;
            // the first two move on.
            queue->waiting = false;
            copy_text(queue->notice, sizeof queue->notice, player_message(player));
            // Every entry failed in a row: the queue ends rather than circle.
            if (++queue->failures >= queue->list.count) {
                // The list keeps its entries, but -1 makes queue_active false, so stepping and
                // saving do nothing until the next take.
                queue->current = -1;
                player_set_looping(player, true);  // what still plays is no queue's: it loops as ever
                return;
            }
            advance(queue, player);
        }
        // A pending load hides the old track's end, which would otherwise move the queue past the
        // entry being loaded.
        return;
    }
    if (player_ended(player)) advance(queue, player);
}
