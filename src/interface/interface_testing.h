// For tests and benchmarks only: the interface's record (to look inside
// it) and the pieces of its update and drawing, exposed for checking.
#pragma once

#include "interface/interface_parts.h"

#include <string_view>

// The first enabled control containing (x, y), edges included, in index
// order; -1 when none.
int interface_control_at(const Interface* interface, double x, double y);
// The value slider control i gives for a pointer at x: 0..1 in steps of 0.05.
double interface_slide_value(const Control& control, double x);
// What one frame of dt does to the fading amounts: visibility while idle and
// playing or not, and the panel's openness towards `open`.
double interface_fade_visibility(double visibility, double dt, bool fading);
double interface_fade_panel(double amount, double dt, bool open, bool fading);
// The pause's amount after dt: towards 1 while paused, towards 0 otherwise,
// over PAUSE_SETTLE_TIME either way.
double interface_settle(double amount, double dt, bool paused);
// A line of text cut to at most `width` points in that font, ending in an
// ellipsis when cut; writes into out (size bytes).
void interface_fit_text(const Overlay* overlay, int font, std::string_view text, double width, char* out, size_t size);
