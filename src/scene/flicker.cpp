#include "scene/flicker.h"
// The looks follow the canvas mode: the ink mode shows ink, the character-grid
// mode the grid; the flash sequences of the flicker mode are not built yet.
static void apply_mode(Flicker* flicker, int mode) {
    flicker->mode = mode;
    flicker->ascii = mode == 0 ? 1 : 0;
    flicker->ink = mode == 3 ? 1 : 0;
}
void flicker_init(Flicker* flicker) { *flicker = Flicker{}; }
void flicker_reset(Flicker* flicker, int mode, bool invert) {
    *flicker = Flicker{};
    apply_mode(flicker, mode);
    flicker->invert = invert ? 1 : 0;
}
void flicker_update(Flicker* flicker, double, int32_t, double, int mode) { apply_mode(flicker, mode); }
