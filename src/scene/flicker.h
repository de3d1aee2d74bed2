// The flicker: which look the final pass shows from frame to frame (the
// character grid, ink on paper, inversion). For now it holds its initial,
// calm state; the flash sequences come later.
#pragma once
#include <cstdint>
struct Flicker {
    double ascii;   // character-grid amount, 0..1
    double ink;     // ink-on-paper amount, 0..1
    double invert;  // inversion amount, 0..1
    int32_t style;  // current style code
    int32_t style_changes;
    int32_t mode;
};
void flicker_init(Flicker* flicker);
void flicker_reset(Flicker* flicker, int mode, bool invert);
void flicker_update(Flicker* flicker, double envelope, int32_t onsets, double delta, int mode);
