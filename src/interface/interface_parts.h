// The pieces the interface's files share (interface.cpp: input, updates and
// the frame; interface_text.cpp: the running text; interface_panel.cpp: the
// tuning panel; interface_state.cpp: the window's name and the state
// report), and the record itself for them and for the tests and benchmarks
// that look inside it (through interface_testing.h). For those alone:
// interface.h is the interface's contract.
#pragma once

#include "audio/player.h"
#include "interface/interface.h"
#include "interface/overlay.h"
#include "interface/window.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

// A clickable rectangle in points, rebuilt by every interface_draw.
struct Control {
    double x, y, width, height;
    uint8_t enabled;
};

// Phase offsets of the four play-indicator bars, seconds.
constexpr double DELAYS[4] = {0, -0.45, -0.2, -0.7};

struct Interface {
    Canvas* canvas;
    Player* player;               // what its input acts on; null in a capture run
    Queue* queue;                 // the play queue, set after interface_init; null: files load one at a time
    ShellWindow* window;          // null in a capture run
    PlayerView shown;             // the player as the last update was given it
    double idle;                  // seconds since the last key, pointer movement or press
    uint8_t tuning;               // the tuning panel is open
    double age;                   // seconds since interface_init
    double visibility;            // 0..1, how present the fading elements are
    double tuning_amount;         // 0..1, animated openness of the panel
    double resolution_amount;     // 0..1, animated "Full Resolution" switch (1 on)
    double boxes_amount;          // 0..1, animated "Boxes" switch (1 on)
    double pause_amount;          // 0..1, how far a paused track has settled and dimmed
    double paper;                 // 0..1, how light the look beneath the text is (ink, inverted)
    double invitation;            // 0..1, how present "Click to play" was at the last draw
    double copy_top;              // the text block's top at the last draw, points
    double box_field[2];          // where the boxes may go: top and bottom, points (both 0 before a draw)
    double clock;                 // animation clock of the play indicator
    double pointer_x, pointer_y;  // points
    uint8_t pointer_inside;
    int32_t hovered;   // control under the pointer (0 when none)
    uint8_t hovering;  // a control is under the pointer
    int32_t dragging;  // slider being dragged, -1 when none
    Control controls[CONTROL_COUNT];
    double highlight[CONTROL_COUNT];   // 0..1, animated emphasis (underlines)
    double bars[4];                    // play-indicator heights, 0..1
    double frame_width, frame_height;  // the last frame drawn, points
    uint8_t cursor_hidden;
    uint8_t menu_shown;  // the menu was in view at the last update
    uint8_t dropping;    // between a drop's begin and complete events: its files gather in one queue
    // The shell's own file picker (a browser's), used instead of the
    // dialog thread when set; its choice comes back through interface_open.
    void (*choose)(void* context);
    void* choose_context;
    // The file picker: a dialog thread runs while `picking`; it writes
    // `path` and `result`, then sets `picked`. `cancel` asks it to give up.
    std::thread picker;
    uint8_t picking;
    std::atomic<int> picked;
    std::atomic<bool> cancel;
    uint8_t abandoned;  // the dialog thread outlived the close: the record must stay
    int32_t result;     // a DialogResult
    char path[16384];   // the chosen paths, one a line
    // ORL_STATE: a file the visible state is written to whenever it changes
    // (for tests driving a real window). Empty: none.
    char state_path[1024];
    char state[4096];          // what was last written
    const char* report_extra;  // lines the owner adds to the state (not owned), or null
};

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
