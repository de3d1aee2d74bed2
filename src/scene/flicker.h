// The flicker: which look the final pass shows from frame to frame (the
// character grid, ink on paper, inversion). In the flicker mode some onsets
// cut briefly to a flash look, loud passages get short sequences and a
// sustained loud passage a strobe; the visitor's `flashes` setting is the
// chance that an onset may flash at all. The other modes fix one look.
#pragma once

#include <cstdint>

struct VisitorSettings;

// The looks of the post chain: 0 character grid, 1 plain, 2 flicker, 3 ink.
enum CanvasMode : int32_t { MODE_ASCII = 0, MODE_PLAIN = 1, MODE_FLICKER = 2, MODE_INK = 3 };

// One queued look: starts after `delay`, lasts `duration` seconds.
struct FlickerEvent {
    double delay;
    double duration;
    int32_t kind;  // 1 character grid, 2 ink, 3 inverted ink
};

constexpr int FLICKER_QUEUE_CAPACITY = 4;

struct Flicker {
    double ascii;           // character-grid amount, 0..1 -> uAscii
    double ink;             // ink-on-paper amount, 0..1 -> uInk
    int32_t style_changes;  // changes of the visible state so far
    double invert;          // inversion amount, 0..1 -> uInvert
    int32_t style;          // 0 idle, 1/2/3 an event of that kind, 2/3 in a strobe, or fixed by the mode
    int32_t strobe_count;   // onsets counted in the current strobe
    double loud_time;       // seconds in a row above strobe_level
    FlickerEvent queue[FLICKER_QUEUE_CAPACITY];
    int32_t count;
    uint32_t gate_seed;  // applies the flashes chance
    bool strobe;
    bool inverted;
    int32_t last_onsets;
    uint32_t choice_seed;  // chooses the flash
    double since_toggle;   // seconds since the ink mode's last inversion toggle
    // Reduced motion in the interactive piece: the flashes setting counts as
    // 0, because people who ask for less animation include people flashes harm.
    bool calm;
    // The visitor's settings in effect: the visitor's own, or a capture's.
    const VisitorSettings* chosen;
};

void flicker_init(Flicker* flicker);
// Starts a capture run from a known state: the same audio then gives the
// same looks.
void flicker_reset(Flicker* flicker, int mode, bool invert);  // mode: a CanvasMode
// One frame with the analysis envelope and onset counter; returns `style`.
int flicker_update(Flicker* flicker, double level, int32_t onsets, double dt, int mode);
// The flashes chance in force: the setting, or 0 when calm.
double flicker_flashes(const Flicker* flicker);
