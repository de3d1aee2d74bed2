/*
 * Turns one SDL event into the interface's InputEvent, keeping no state between calls. The event's
 * type picks the kind, and only the fields that kind needs are filled in; a key press also goes
 * through the scancode lookup. The return value tells the caller whether there is an input to act
 * on.
 */
#include "app/sdl_input.h"

// Scancodes name physical positions, so the letters stay at their US-layout places whatever layout
// is active.
int32_t sdl_input_key(SDL_Scancode code) {
    static constexpr struct {
        SDL_Scancode code;
        int32_t key;
    } KEYS[] = {
        {SDL_SCANCODE_SPACE, KEY_SPACE},
        {SDL_SCANCODE_LEFT, KEY_LEFT},
        {SDL_SCANCODE_RIGHT, KEY_RIGHT},
        {SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
        {SDL_SCANCODE_A, KEY_A},
        {SDL_SCANCODE_F, KEY_F},
        {SDL_SCANCODE_N, KEY_N},
        {SDL_SCANCODE_P, KEY_P},
        {SDL_SCANCODE_Q, KEY_Q},
        {SDL_SCANCODE_AUDIONEXT, KEY_MEDIA_NEXT},
        {SDL_SCANCODE_AUDIOPREV, KEY_MEDIA_PREVIOUS},
        {SDL_SCANCODE_AUDIOPLAY, KEY_MEDIA_PLAY},
        {SDL_SCANCODE_AUDIOSTOP, KEY_MEDIA_STOP},
    };
    for (const auto& entry : KEYS)
        if (entry.code == code) return entry.key;
    // SDL numbers 1 to 9 in a row with 0 after 9: SDL_SCANCODE_3 gives KEY_1 + 2, while 0 ends as
    // KEY_OTHER. The interface's digit keys must be consecutive too.
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return KEY_1 + (code - SDL_SCANCODE_1);
    return KEY_OTHER;
}

// The record is reset first, so even a false return overwrites what the caller had in it.
bool sdl_input(const SDL_Event& event, InputEvent* out) {
    *out = InputEvent{};
    switch (event.type) {
        case SDL_QUIT: out->kind = InputKind::quit; return true;
        case SDL_WINDOWEVENT:
            if (event.window.event != SDL_WINDOWEVENT_LEAVE) return false;
            out->kind = InputKind::leave;
            return true;
        case SDL_KEYDOWN: {
            out->kind = InputKind::key;
            out->key = sdl_input_key(event.key.keysym.scancode);
            uint16_t mod = event.key.keysym.mod;
            // Each KMOD mask covers the left and right key alike.
            out->modifiers = (uint8_t)(((mod & KMOD_SHIFT) ? INPUT_SHIFT : 0) | ((mod & KMOD_CTRL) ? INPUT_CTRL : 0) |
                                       ((mod & KMOD_ALT) ? INPUT_ALT : 0) | ((mod & KMOD_GUI) ? INPUT_GUI : 0));
            out->repeat = event.key.repeat != 0;
            return true;
        }
        case SDL_MOUSEMOTION:
            out->kind = InputKind::motion;
            out->x = event.motion.x;
            out->y = event.motion.y;
            // SDL gives this id to mouse motion it synthesizes from a finger.
            out->touch = event.motion.which == SDL_TOUCH_MOUSEID;
            return true;
        // The button is not looked at, so a right or middle press counts like a left one.
        case SDL_MOUSEBUTTONDOWN:
            out->kind = InputKind::press;
            out->x = event.button.x;
            out->y = event.button.y;
            return true;
        case SDL_MOUSEBUTTONUP:
            out->kind = InputKind::release;
            out->x = event.button.x;
            out->y = event.button.y;
            return true;
        case SDL_FINGERUP: out->kind = InputKind::finger_up; return true;
        case SDL_DROPBEGIN: out->kind = InputKind::drop_begin; return true;
        case SDL_DROPFILE:
            out->kind = InputKind::drop_file;
            out->path = event.drop.file;
            return true;
        case SDL_DROPCOMPLETE: out->kind = InputKind::drop_complete; return true;
        default: return false;
    }
}
