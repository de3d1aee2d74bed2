#include "audio/player.h"
#include "audio/player_parts.h"

#include "base/util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// Loads: decodes on threads of their own, one slot each, taken in by
// player_update.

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
void player_abandon_load(Player* player, int slot) {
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
    player_abandon_load(player, slot);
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
void player_take_load(Player* player, int slot) {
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
