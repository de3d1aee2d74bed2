#include "interface/interface.h"
void interface_init(Interface* interface, Canvas* canvas, Player* player, SDL_Window* window) {
    *interface = Interface{canvas, player, window};
}
bool interface_event(Interface*, const SDL_Event* event) { return event->type != SDL_QUIT; }
void interface_update(Interface*, double) {}
void interface_draw(Interface*, Overlay*) {}
