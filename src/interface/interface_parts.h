// The pieces the interface's files share (interface.cpp: input, updates and
// the frame; interface_text.cpp: the running text; interface_panel.cpp: the
// tuning panel; interface_state.cpp: the window's name and the state
// report). For those files only: interface.h is the interface's contract.
#pragma once

#include "audio/player.h"
#include "interface/interface.h"
#include "interface/overlay.h"
#include "interface/window.h"

#include <algorithm>
#include <string_view>

inline constexpr double LINE_HEIGHT = 20;
inline constexpr double MARGIN = 24;
// The share of full brightness the quieter items are drawn at: on their
// backing they keep a contrast of 4.5:1 over any look.
inline constexpr double DIM = 0.62;

inline Rgba interface_light(double alpha) { return {0.949f, 0.949f, 0.949f, (float)alpha}; }

// The dark edge under light marks drawn on the picture: a faint halo that
// keeps them readable where the picture is light too.
inline Rgba interface_shade(double alpha) { return {0, 0, 0, (float)(0.35 * alpha)}; }

inline Rgba interface_dark(double alpha) { return {0.039f, 0.039f, 0.039f, (float)alpha}; }

inline double interface_towards(double value, double target, double step) {
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

inline bool interface_contains(const Control& c, double x, double y) {
    return x >= c.x && x <= c.x + c.width && y >= c.y && y <= c.y + c.height;
}

inline bool interface_overlaps(const Control& a, const Control& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

inline void interface_set_control(Interface* interface, int index, double x, double y, double w, double h,
                                  bool enabled) {
    interface->controls[index] = {x, y, w, h, (uint8_t)(enabled ? 1 : 0)};
}

// As player_has_track: a file is in, or the player listens.
inline bool interface_shows_track(const PlayerView* player) { return player->has_track || player->listening; }
inline bool interface_fullscreen(const Interface* interface) {
    return interface->window && window_fullscreen(interface->window);
}

// Text drawn straight on the picture. A faint dark halo keeps light text
// readable where the picture is light too (the ink and inverted looks, a
// bright bloom); over the usual dark picture it is all but invisible.
void interface_picture_text(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour);
// A link's underline, growing with its highlight.
void interface_draw_link(Interface* interface, Overlay* overlay, int index, double x, double baseline, double width,
                         const Rgba& colour);
// A soft dark backing under text on the picture (see interface_text.cpp).
void interface_backing(Overlay* overlay, double x, double y, double w, double h, double alpha, double paper);
// The running text at the bottom left, above `H` and left of `right`, kept
// below `top_limit`; under an open panel the panel wins.
void interface_draw_copy(Interface* interface, Overlay* overlay, double H, double right, double a, double b,
                         double top_limit, const Control* panel);
// Draws the panel and returns its rectangle, or nothing when it is closed.
bool interface_draw_panel(Interface* interface, Overlay* overlay, double W, double H, double b, Control* body);
