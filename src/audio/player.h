// Placeholder until the player lands: silence, never playing.
#pragma once
#include "audio/analysis.h"
struct Player {
    Analysis analysis;
    bool locked, listening, paused;
    char message[256];
    char title[256];
};
void player_init(Player* player);
void player_destroy(Player* player);
void player_load(Player* player, const char* path);
void player_load_default(Player* player, const char* path, const char* title);
void player_listen(Player* player);
bool player_is_playing(Player* player);
void player_update(Player* player, double dt);
