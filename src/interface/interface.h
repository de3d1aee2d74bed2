// The on-screen controls drawn over the piece: the logo and e-mail address at
// the top, a block of running text at the bottom left that doubles as the
// menu (choose a file, listen, the scene names, automatic cycling; with
// a play queue its title, previous, next and Repeat; resuming), a
// settings button and play indicator at the bottom right, and a tuning panel
// with three sliders and two switches. The block's first line names what
// plays, and says "Paused" while it is paused, when the picture also comes
// to rest and dims; the beat boxes are kept out of the interface's rows.
// Turns input events into actions on the player, the canvas and its pointer,
// edits the visitor's settings, fades itself out while music plays
// untouched and draws through the overlay.
// Input arrives as InputEvent records, which each shell makes from its own
// (the desktop from SDL's, a browser tab from the page's). Touch arrives as
// mouse events marked `touch`: a finger landing moves the pointer there
// without sweeping the particles, and lifting it leaves.
//
// Main thread only, called in the order interface_event (each event),
// interface_update, interface_draw (between overlay_begin and overlay_end).
// The file dialog runs on a thread of its own; its answer is taken in by
// interface_update. What it shows of the player comes to interface_update
// as a PlayerView, which a shell takes from its player each frame; a capture
// run, with no window and no player, hands one of its own making (and never
// sends an event) and poses the interface with interface_pose.
#pragma once

#include "audio/player.h"

#include <cstddef>
#include <cstdint>

struct Canvas;
struct Overlay;
struct Queue;
struct ShellWindow;

// One input event, in the interface's own terms.
enum class InputKind : uint8_t {
    quit,           // the window was closed
    leave,          // the pointer left the window
    key,            // a key went down (`key`, `modifiers`, `repeat`)
    motion,         // the pointer moved to (x, y); `touch` when a finger moved it
    press,          // a button went down at (x, y)
    release,        // a button went up
    finger_up,      // a finger left the screen
    drop_begin,     // files are about to be dropped: they gather in one queue
    drop_file,      // one dropped file (`path`, the caller's for the call)
    drop_complete,  // the drop is over
};
// The keys the piece answers to; everything else is KEY_OTHER.
enum InputKey : int32_t {
    KEY_OTHER = 0,
    KEY_SPACE,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_ESCAPE,
    KEY_A,
    KEY_F,
    KEY_N,
    KEY_P,
    KEY_Q,
    KEY_MEDIA_NEXT,
    KEY_MEDIA_PREVIOUS,
    KEY_MEDIA_PLAY,
    KEY_MEDIA_STOP,
    KEY_1,  // KEY_1..KEY_9 in order: the first nine scenes
    KEY_9 = KEY_1 + 8,
};
enum InputModifier : uint8_t { INPUT_SHIFT = 1, INPUT_CTRL = 2, INPUT_ALT = 4, INPUT_GUI = 8 };
struct InputEvent {
    InputKind kind;
    int32_t key;        // an InputKey
    uint8_t modifiers;  // InputModifier bits
    bool repeat;        // a held key's repetition
    bool touch;         // motion made by a finger
    double x, y;        // points
    const char* path;   // drop_file only
};

// Two settings of the build: the web address the logo opens and the e-mail
// address shown at the top right (opened as a mailto: link).
#ifndef ORL_WEB_ADDRESS
#define ORL_WEB_ADDRESS "https://orrelin.art"
#endif
#ifndef ORL_EMAIL_ADDRESS
#define ORL_EMAIL_ADDRESS "studio@orrelin.art"
#endif

// Room for one control per scene: as many as a canvas may hold.
constexpr int CONTROL_SCENES = 16;
enum ControlIndex : int {
    CONTROL_LOGO = 0,
    CONTROL_EMAIL = 1,
    CONTROL_CHOOSE = 2,
    CONTROL_LISTEN = 3,
    CONTROL_SCENE = 4,  // one per scene of the canvas, in its order; the rest of the room unused
    CONTROL_AUTO = CONTROL_SCENE + CONTROL_SCENES,
    CONTROL_SETTINGS,
    CONTROL_PLAY,
    CONTROL_FLASHES,
    CONTROL_BEATS,
    CONTROL_SENSITIVITY,
    CONTROL_RESOLUTION,
    CONTROL_PREVIOUS,  // the play queue's previous and next track, beside its title
    CONTROL_NEXT,
    CONTROL_REPEAT,
    CONTROL_RESUME,  // the queue of an earlier run, on the start screen
    CONTROL_BOXES,
    CONTROL_COUNT,
};

// How far a paused piece dims its picture (the share of black laid over it)
// and how long it takes to come to rest, seconds.
constexpr double PAUSE_DIM = 0.45;
constexpr double PAUSE_SETTLE_TIME = 0.5;

// The interface's state is its own: the record is opaque outside the
// interface's files. A holder keeps one for the program's life:
// interface_alloc makes the storage once at start-up, interface_init and
// interface_destroy run on it, interface_free gives it back (unless
// interface_abandoned: then it must outlive the process).
struct Interface;
Interface* interface_alloc();
void interface_free(Interface* interface);

// Starts on a fresh record (from interface_alloc). window may be null.
void interface_init(Interface* interface, Canvas* canvas, Player* player, ShellWindow* window);
// What the shell adds after interface_init: the play queue (without one,
// files load one at a time), its own file picker in place of the dialog
// thread (its choice comes back through interface_open), and lines of its
// own for the state file (not owned; null for none).
void interface_set_queue(Interface* interface, Queue* queue);
void interface_set_chooser(Interface* interface, void (*choose)(void* context), void* context);
void interface_set_report(Interface* interface, const char* extra);
// Seconds interface_destroy waits for a file dialog's thread to give up.
constexpr double INTERFACE_CLOSE_WAIT = 2.0;

// Asks a file dialog that is still open to close and joins its thread,
// waiting at most INTERFACE_CLOSE_WAIT seconds; a thread still running then
// is left behind (see interface_abandoned).
void interface_destroy(Interface* interface);
// Whether a dialog thread outlived interface_destroy: the record must then
// outlive the process.
bool interface_abandoned(const Interface* interface);
// False only for a quit request.
bool interface_event(Interface* interface, const InputEvent* event);
// `player` is what the interface shows of the player until the next update.
void interface_update(Interface* interface, double dt, const PlayerView* player);
// As if it had been running a while: faded in, and when `idle` untouched long
// enough to have faded out again; the tuning panel open or not.
void interface_pose(Interface* interface, bool idle, bool tuning);
void interface_draw(Interface* interface, Overlay* overlay);
// Opens the file dialog on its thread, as the "Choose" link does, unless one
// is open already.
void interface_choose(Interface* interface);
// What the visitor names (files, folders, playlists; several dropped or
// chosen at once) becomes the play queue, or without a queue plays alone.
void interface_open(Interface* interface, const char* const* paths, int count);

// The name of the window (or the browser's tab): "Artist - Title — Orrelin",
// "Listening — Orrelin", or "Orrelin" before anything plays.
void interface_title(const Interface* interface, char* out, size_t size);
// The state a test checks, as key=value lines (see interface_report).
void interface_state(Interface* interface, char* text, size_t size);
// With ORL_STATE set: writes the state a test checks (whether the interface
// is ready for input, the scene, the adaptive resolution's scale, the
// player's flags and title, fullscreen, the tuning panel, the invitation's
// and the pause's amounts, the control rectangles, then report_extra) when
// it differs from what was last written.
void interface_report(Interface* interface);
