// The desktop shell's input: SDL's events in the interface's terms.
#pragma once

#include "interface/interface.h"

#include <SDL.h>

// The InputEvent an SDL event makes; false for an event the interface does
// not take. A drop's path stays SDL's (the caller frees it after the call).
bool sdl_input(const SDL_Event& event, InputEvent* out);
// The interface's key for an SDL scancode; KEY_OTHER for the rest.
int32_t sdl_input_key(SDL_Scancode code);
