// Placeholder: the on-screen controls only answer a quit request for now.
#pragma once
#include <SDL.h>
struct Canvas;
struct Player;
struct Overlay;
struct Interface {
    Canvas* canvas;
    Player* player;
    SDL_Window* window;
};
void interface_init(Interface* interface, Canvas* canvas, Player* player, SDL_Window* window);
bool interface_event(Interface* interface, const SDL_Event* event);
void interface_update(Interface* interface, double dt);
void interface_draw(Interface* interface, Overlay* overlay);
