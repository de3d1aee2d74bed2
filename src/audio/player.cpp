#include "audio/player.h"
#include <cstring>
void player_init(Player* player) { memset(player, 0, sizeof *player); }
void player_destroy(Player*) {}
void player_load(Player*, const char*) {}
void player_load_default(Player*, const char*, const char*) {}
void player_listen(Player* player) { player->listening = true; }
bool player_is_playing(Player* player) { return player->listening; }
void player_update(Player*, double) {}
