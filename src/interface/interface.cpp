/*
 * Turns window events into actions on the player, the canvas and the queue, and keeps the eased
 * amounts the interface is drawn with. After interface_init, events change state at once,
 * interface_update moves the fades by dt and collects a finished file dialog, and interface_draw
 * lays out the frame and places the controls. Hit tests therefore work on the rectangles of the
 * last frame drawn. Settings live in the shared visitor record, changed in place and then saved.
 * The dialog runs on a second thread, which hands over its result and path through the picked
 * flag.
 */
#include "interface/interface.h"
#include "interface/interface_parts.h"
#include "interface/interface_testing.h"

#include "base/settings.h"
#include "base/util.h"
#include "base/playlist.h"
#include "audio/player.h"
#include "audio/queue.h"
#include "audio/system_audio.h"
#include "audio/track.h"
#include "interface/dialog.h"
#include "interface/overlay.h"
#include "interface/window.h"
#include "scene/canvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>

static_assert(CONTROL_SCENES >= SCENE_CAPACITY, "a control for every scene a canvas may hold");

namespace {

constexpr const char* DIALOG_TITLE = "Choose audio file.";

// The frame size in points: the window's when there is one, else the last
// frame drawn.
void frame_size(const Interface* interface, double* width, double* height) {
    if (interface->window) {
        int w = 0, h = 0;
        window_size(interface->window, &w, &h);
        *width = w;
        *height = h;
    } else {
        *width = interface->frame_width;
        *height = interface->frame_height;
    }
}

// Turns points, counted from the top left, into canvas coordinates from -1 to 1 with y upwards. In
// a frame of 800 x 600, (600, 150) gives 2 * 600 / 800 - 1 = 0.5 and 1 - 2 * 150 / 600 = 0.5.
// While the size is 0 just the position is kept, as there is nothing to divide by.
void move_pointer(Interface* interface, double x, double y, bool sweep) {
    double w = 0, h = 0;
    frame_size(interface, &w, &h);
    interface->pointer_inside = 1;
    interface->pointer_x = x;
    interface->pointer_y = y;
    if (w > 0 && h > 0) {
        canvas_pointer_move(interface->canvas, 2 * x / w - 1, 1 - 2 * y / h, w / h, sweep);
    }
}

// Reads pointer_x, so move_pointer has to come first. The setting takes effect at once but is not
// saved here; that waits for the release, so a drag does not write the file at each motion.
void slide(Interface* interface, int index) {
    double value = interface_slide_value(interface->controls[index], interface->pointer_x);
    if (index == CONTROL_FLASHES) visitor.flashes = value;
    if (index == CONTROL_BEATS) visitor.beats = value;
    if (index == CONTROL_SENSITIVITY) visitor.sensitivity = value;
}

// The visitor's settings stay as set either way; a failed write is said
// where the player's messages show.
void save_settings(Interface* interface) {
    if (!visitor_save()) player_say(interface->player, PlayerNote::said, "Settings could not be saved.");
}

// A chosen or dropped file: audio is loaded (a decoding failure then shows
// the player's message); anything else says why nothing happened.
void load_chosen(Interface* interface, const char* path) {
    if (!path[0]) return;
    if (path_is_audio(path)) {
        player_load(interface->player, path);
        return;
    }
    char name[PATH_CAPACITY];
    player_say(interface->player, PlayerNote::said, "Couldn't play '%s': not an audio file.",
               path_file_name(name, sizeof name, path));
}

// A drop's or a choice's paths go into the queue being filled; a plain file
// that is not audio keeps the message it always had.
void gather(Interface* interface, const char* path) {
    if (!path[0]) return;
    if (!is_directory(path) && playlist_kind(path) == PlaylistKind::none && !path_is_audio(path)) {
        char name[PATH_CAPACITY];
        player_say(interface->player, PlayerNote::said, "Couldn't play '%s': not an audio file.",
                   path_file_name(name, sizeof name, path));
        return;
    }
    // Needs a queue, which both callers make sure of. They call queue_incoming before the first
    // path and queue_take after the last, so one drop goes in as a whole.
    playlist_expand(&interface->queue->incoming, path, true);
}

void pick_in_background(Interface* interface) {
    // Runs on the picker thread. Until picked is set, result and path belong to this thread; the
    // release store then publishes them to the main thread's acquire load.
    interface->result = dialog_open_file(DIALOG_TITLE, interface->path, sizeof interface->path, &interface->cancel);
    interface->picked.store(1, std::memory_order_release);
}

void open_url(const char* url) { window_open_url(url); }

// False for a quit request (Q, Ctrl+Q).
bool key_down(Interface* interface, const InputEvent& key) {
    int32_t code = key.key;
    uint8_t mod = key.modifiers;
    // Tested before the chords are dropped below, so Ctrl+Q quits like Q alone, while Alt+Q and Q
    // with the GUI key do not.
    if (code == KEY_Q && !(mod & (INPUT_ALT | INPUT_GUI))) return false;
    // Other chords do nothing here: they neither unlock the player nor bring back a faded menu.
    if (mod & (INPUT_CTRL | INPUT_ALT | INPUT_GUI)) return true;
    // Escape undoes one thing at a time: the first press closes the panel, and the next one can
    // leave full screen.
    if (code == KEY_ESCAPE && interface->tuning) {
        interface->tuning = 0;
        return true;
    }
    Player* player = interface->player;
    // Read before the unlock, which would hide it. On the press that unlocks the player, the space
    // and play keys do not toggle as well.
    bool was_locked = player_locked(player);
    player_unlock(player);
    interface->idle = 0;
    // A held key repeats: the switches act once per press, the scene steps
    // keep stepping.
    bool repeat = key.repeat;
    switch (code) {
        case KEY_SPACE:
            if (!was_locked && !repeat) player_toggle(player);
            break;
        case KEY_RIGHT: canvas_step(interface->canvas, 1); break;
        case KEY_LEFT: canvas_step(interface->canvas, -1); break;
        case KEY_A:
            if (!repeat) canvas_set_auto_cycle(interface->canvas, !canvas_auto_cycle(interface->canvas));
            break;
        case KEY_N:
        case KEY_MEDIA_NEXT:
            if (interface->queue && !repeat) queue_next(interface->queue, player);
            break;
        case KEY_P:
        case KEY_MEDIA_PREVIOUS:
            if (interface->queue && !repeat) queue_previous(interface->queue, player);
            break;
        case KEY_MEDIA_PLAY:
            if (!was_locked && !repeat) player_toggle(player);
            break;
        case KEY_MEDIA_STOP:
            // Stopped: paused at the track's start.
            if (!repeat && !player_listening(player) && player_has_track(player)) {
                // The toggle works both ways, so on a paused track it would start playing instead
                // of stopping.
                if (player_is_playing(player)) player_toggle(player);
                player_seek(player, 0);
            }
            break;
        case KEY_F:
            if (interface->window && !repeat)
                window_set_fullscreen(interface->window, !interface_fullscreen(interface));
            break;
        case KEY_ESCAPE:
            if (interface_fullscreen(interface)) window_set_fullscreen(interface->window, false);
            break;
        default:
            // The digit 1 is scene 0. With 5 scenes the key 5 picks index 4, and 6 does nothing
            // because 5 < 5 fails.
            if (code >= KEY_1 && code <= KEY_9 && code - KEY_1 < canvas_scene_count(interface->canvas) && !repeat)
                canvas_select(interface->canvas, code - KEY_1);
            break;
    }
    return true;
}

// Moves the pointer first, since a slider takes its value from pointer_x. A press beside the
// controls goes to the canvas and unlocks the player; one on a control is not reported to the
// canvas as a press.
void button_down(Interface* interface, double x, double y) {
    move_pointer(interface, x, y, true);
    interface->idle = 0;
    Player* player = interface->player;
    int hit = interface_control_at(interface, x, y);
    if (hit < 0) {
        canvas_pointer_press(interface->canvas, true);
        player_unlock(player);
        return;
    }
    switch (hit) {
        case CONTROL_LOGO: open_url(ORL_WEB_ADDRESS); break;
        case CONTROL_EMAIL: open_url("mailto:" ORL_EMAIL_ADDRESS); break;
        case CONTROL_CHOOSE: interface_choose(interface); break;
        case CONTROL_LISTEN:
            if (player_listening(player))
                player_stop_listening(player);
            else
                player_listen(player);
            break;
        case CONTROL_AUTO: canvas_set_auto_cycle(interface->canvas, !canvas_auto_cycle(interface->canvas)); break;
        case CONTROL_PREVIOUS:
            if (interface->queue) queue_previous(interface->queue, player);
            break;
        case CONTROL_NEXT:
            if (interface->queue) queue_next(interface->queue, player);
            break;
        case CONTROL_REPEAT:
            visitor.repeat = visitor.repeat ? 0 : 1;
            save_settings(interface);
            break;
        case CONTROL_RESUME:
            if (interface->queue) queue_resume(interface->queue, player);
            break;
        case CONTROL_SETTINGS: interface->tuning = !interface->tuning; break;
        case CONTROL_PLAY:
            if (player_has_track(player) && !player_listening(player)) {
                // As with the space key, the press that unlocks the player must not toggle it too.
                bool was_locked = player_locked(player);
                player_unlock(player);
                if (!was_locked) player_toggle(player);
            }
            break;
        case CONTROL_FLASHES:
        case CONTROL_BEATS:
        case CONTROL_SENSITIVITY:
            // Kept until the release, so the slider follows the pointer even when it has left the
            // control. The value jumps to the pressed place at once.
            interface->dragging = hit;
            slide(interface, hit);
            break;
        case CONTROL_RESOLUTION:
            visitor.resolution = visitor.resolution ? 0 : 1;
            save_settings(interface);
            break;
        case CONTROL_BOXES:
            visitor.boxes_enabled = visitor.boxes_enabled ? 0 : 1;
            save_settings(interface);
            break;
        default:
            if (hit >= CONTROL_SCENE && hit < CONTROL_SCENE + canvas_scene_count(interface->canvas))
                canvas_select(interface->canvas, hit - CONTROL_SCENE);
            break;
    }
}

// How light the look on screen is: ink on paper, or the inverted picture
// (both together are light marks on a dark sheet again).
double look_paper(const Canvas* canvas) { return canvas ? canvas_paper(canvas) : 0; }

}  // namespace

// Where enabled controls overlap, the lowest index wins. A disabled one lets the press through to
// whatever lies under it; -1 means none was hit.
int interface_control_at(const Interface* interface, double x, double y) {
    for (int i = 0; i < CONTROL_COUNT; i++)
        if (interface->controls[i].enabled && interface_contains(interface->controls[i], x, y)) return i;
    return -1;
}

// The value at x, 0 to 1 in steps of 0.05. The outer 3.5 points on either side are left out, so
// both ends can be reached inside the control. With x 0 and width 107 the span is 100; a pointer
// at 40 gives 0.365, times 20 is 7.3, rounded 7, so 0.35. A control no wider than 7 gives 0.
double interface_slide_value(const Control& control, double x) {
    double span = control.width - 7;
    double t = span > 0 ? std::clamp((x - control.x - 3.5) / span, 0.0, 1.0) : 0;
    return std::round(t * 20) / 20;
}

// Goes out in 0.6 s and comes back in 1.2 s, in even steps that stop at 0 and 1. A dt of 0.03 s
// takes 0.05 off or adds 0.025.
double interface_fade_visibility(double visibility, double dt, bool fading) {
    return fading ? std::max(visibility - dt / 0.6, 0.0) : std::min(visibility + dt / 1.2, 1.0);
}

// The step is dt as a share of PAUSE_SETTLE_TIME. The clamp holds the amount in 0..1 even when a
// stall makes that step larger than 1.
double interface_settle(double amount, double dt, bool paused) {
    return std::clamp(interface_towards(amount, paused ? 1 : 0, dt / PAUSE_SETTLE_TIME), 0.0, 1.0);
}

// Fading wins over open: the panel goes away with the menu while tuning stays set, so it returns
// when the menu does. A dt of 0.04 s is a step of 0.1.
double interface_fade_panel(double amount, double dt, bool open, bool fading) {
    if (fading) return std::max(amount - dt / 0.4, 0.0);
    return std::clamp(interface_towards(amount, open ? 1 : 0, dt / 0.4), 0.0, 1.0);
}

Interface* interface_alloc() { return new Interface{}; }

void interface_free(Interface* interface) { delete interface; }

// Placement new starts the fields afresh without destroying what was there, so the record must not
// hold a running picker. window may be null; sizes then come from the last frame drawn.
void interface_init(Interface* interface, Canvas* canvas, Player* player, ShellWindow* window) {
    new (interface) Interface{};
    interface->canvas = canvas;
    interface->player = player;
    interface->window = window;
    interface->dragging = -1;
    interface->visibility = 1;
    // The eased amounts start at their goals, so the switches do not glide into place when the
    // piece opens.
    interface->resolution_amount = visitor.resolution == 0 ? 1 : 0;
    interface->boxes_amount = visitor.boxes_enabled ? 1 : 0;
    for (double& bar : interface->bars) bar = 0.2;
    const char* state = window ? getenv("ORL_STATE") : nullptr;
    if (state) snprintf(interface->state_path, sizeof interface->state_path, "%s", state);
}

void interface_set_queue(Interface* interface, Queue* queue) { interface->queue = queue; }

void interface_set_chooser(Interface* interface, void (*choose)(void* context), void* context) {
    interface->choose = choose;
    interface->choose_context = context;
}

void interface_set_report(Interface* interface, const char* extra) { interface->report_extra = extra; }
// True after interface_destroy gave up waiting. The picker thread may then still write its result
// and path into this record, so the memory has to stay.
bool interface_abandoned(const Interface* interface) { return interface->abandoned != 0; }

void interface_pose(Interface* interface, bool idle, bool tuning) {
    interface->age = interface->clock = 10;
    interface->idle = idle ? 10 : 0;
    interface->visibility = idle ? 0 : 1;
    interface->tuning = tuning;
}

// A chooser that was set takes the place of the dialog. Otherwise the dialog is started on the
// picker thread and this returns at once; interface_update takes up the answer in a later frame.
void interface_choose(Interface* interface) {
    if (interface->choose) {
        interface->choose(interface->choose_context);
        return;
    }
    // One picker at a time: a second would share path and result with the first, and assigning to
    // a std::thread that is still joinable ends the program.
    if (interface->picking || interface->abandoned) return;
    // The fields are reset before the thread starts, because from then until picked is set they
    // are the thread's to write.
    interface->path[0] = 0;
    interface->result = DIALOG_CANCELLED;
    interface->cancel.store(false);
    interface->picked.store(0);
    try {
        interface->picker = std::thread(pick_in_background, interface);
        // Set after the thread exists, so a failed start leaves picking at 0 and the next press
        // can try again.
        interface->picking = 1;
    } catch (const std::system_error&) {
        player_say(interface->player, PlayerNote::said,
                   "No file chooser here: drop an audio file on the window instead.");
    }
}

// Without a queue just the first path is played and the others are left. With one, the paths are
// gathered into a single incoming list before the queue takes it.
void interface_open(Interface* interface, const char* const* paths, int count) {
    if (!interface->queue) {
        if (count > 0) load_chosen(interface, paths[0]);
        return;
    }
    queue_incoming(interface->queue);
    for (int i = 0; i < count; i++) gather(interface, paths[i]);
    queue_take(interface->queue, interface->player);
}

void interface_destroy(Interface* interface) {
    if (interface->picker.joinable()) {
        interface->cancel.store(true, std::memory_order_release);
        // Polls picked instead of joining straight away, since a join cannot be given up once the
        // time has run out.
        double deadline = now() + INTERFACE_CLOSE_WAIT;
        while (!interface->picked.load(std::memory_order_acquire) && now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (interface->picked.load(std::memory_order_acquire)) {
            // Setting picked is the thread's last act, so this join hardly waits.
            interface->picker.join();
        } else {
            // Left running, never detached (a thread detached after it has
            // ended can corrupt the next one MinGW starts): its handle is
            // kept for the life of the process.
            // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks): kept on purpose, see above
            if (!new (std::nothrow) std::thread(std::move(interface->picker))) interface->picker.detach();
            interface->abandoned = 1;
            // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
        }
    }
    interface->picking = 0;
    // The cursor may have been hidden by the fade; the window gets it back before the interface
    // goes.
    if (interface->cursor_hidden && interface->window) window_show_cursor(interface->window, true);
}

// False asks the caller to quit, for a quit event or the Q key. Other events give true, whether or
// not they had any effect.
bool interface_event(Interface* interface, const InputEvent* event) {
    switch (event->kind) {
        case InputKind::quit: return false;
        case InputKind::leave:
            interface->pointer_inside = 0;
            canvas_pointer_leave(interface->canvas);
            break;
        case InputKind::key:
            if (!key_down(interface, *event)) return false;
            break;
        case InputKind::motion: {
            // A finger lands wherever it lands: the synthetic motion that
            // brings the pointer there is no sweep across the particles.
            move_pointer(interface, event->x, event->y, !event->touch);
            interface->idle = 0;
            if (interface->dragging >= 0) slide(interface, interface->dragging);
            break;
        }
        case InputKind::press: button_down(interface, event->x, event->y); break;
        case InputKind::release:
            if (interface->dragging >= 0) {
                interface->dragging = -1;
                save_settings(interface);
            }
            // Sent for a release over a control too, because a press that began on the canvas can
            // end there.
            canvas_pointer_press(interface->canvas, false);
            break;
        case InputKind::finger_up:
            player_unlock(interface->player);
            // A lifted finger no longer points anywhere.
            canvas_pointer_leave(interface->canvas);
            break;
        case InputKind::drop_begin:
            if (interface->queue) {
                queue_incoming(interface->queue);
                interface->dropping = 1;
            }
            break;
        case InputKind::drop_file:
            player_unlock(interface->player);
            if (event->path) {
                const char* path = event->path;
                // dropping is set only when there is a queue, so gather has its list. A file that
                // comes outside such a bracket is opened by itself.
                if (interface->dropping)
                    gather(interface, path);
                else
                    interface_open(interface, &path, 1);
            }
            break;
        case InputKind::drop_complete:
            if (interface->dropping) {
                interface->dropping = 0;
                queue_take(interface->queue, interface->player);
            }
            break;
    }
    return true;
}

// Meant to run once a frame before interface_draw, which draws from the copy of the player's state
// taken here.
void interface_update(Interface* interface, double dt, const PlayerView* player) {
    interface->shown = *player;
    interface->clock += dt;
    interface->idle += dt;
    interface->age += dt;
    // The backing darkens at once when the look turns light and lightens
    // again over a moment, so a fast flicker does not make it flicker too.
    double paper = look_paper(interface->canvas);
    interface->paper = paper > interface->paper ? paper : interface_towards(interface->paper, paper, dt / 0.4);

    // The acquire load makes result and path visible as the thread left them. The join frees the
    // thread object for the next dialog.
    if (interface->picking && interface->picked.load(std::memory_order_acquire)) {
        interface->picker.join();
        interface->picking = 0;
        interface->picked.store(0, std::memory_order_release);
        player_unlock(interface->player);
        if (interface->result == DIALOG_CHOSEN) {
            // One path a line when several were chosen: room for every
            // line the answer can hold (each at least "/" and its break), so none is
            // left out unsaid. Main thread only.
            static const char* paths[sizeof interface->path / 2 + 1];
            int count = 0;
            // Splits path in place: "/a\n/b" becomes two texts with paths pointing at each, and
            // empty lines are passed over. The pointers are good until the next dialog clears
            // path.
            for (char* at = interface->path; *at && count < (int)std::size(paths);) {
                char* end = strchr(at, '\n');
                if (end) *end = 0;
                if (*at) paths[count++] = at;
                if (!end) break;
                at = end + 1;
            }
            interface_open(interface, paths, count);
        } else if (interface->result == DIALOG_UNAVAILABLE) {
            player_say(interface->player, PlayerNote::said,
                       "No file chooser here: drop an audio file on the window instead.");
        }
    }

    // The menu goes after 2.5 s without a key, motion or press, but only while something plays;
    // paused or stopped, it stays.
    bool fading = interface->idle > 2.5 && player->playing;
    // The menu offers listening to this computer when a sound server can
    // give its output: asked each time the menu comes into view.
    if (interface->window && !fading && !interface->menu_shown) system_audio_ask();
    interface->menu_shown = !fading;
    interface->visibility = interface_fade_visibility(interface->visibility, dt, fading);
    interface->tuning_amount = interface_fade_panel(interface->tuning_amount, dt, interface->tuning, fading);
    // Tells the window on a change alone, not in each frame.
    if (interface->window && (bool)interface->cursor_hidden != fading) {
        window_show_cursor(interface->window, !fading);
        interface->cursor_hidden = fading;
    }
    interface->resolution_amount = std::clamp(
        interface_towards(interface->resolution_amount, visitor.resolution == 0 ? 1 : 0, dt / 0.4), 0.0, 1.0);
    interface->boxes_amount =
        std::clamp(interface_towards(interface->boxes_amount, visitor.boxes_enabled ? 1 : 0, dt / 0.4), 0.0, 1.0);

    // Paused (not waiting for the first gesture): the picture comes to rest
    // and dims, and wakes the same way.
    bool paused = player->has_track && player->paused && !player->locked && !player->listening;
    interface->pause_amount = interface_settle(interface->pause_amount, dt, paused);
    // pause_amount is stored unshaped, and smooth is applied where it is used, here and for the
    // dimming in interface_draw, so the two keep in step.
    canvas_settle(interface->canvas, smooth(interface->pause_amount));

    // The boxes' field follows the interface's rows, gliding rather than
    // jumping when the text block gains or loses a line. A capture keeps the
    // whole picture, so its boxes stay where they always were.
    double H = interface->frame_height;
    // box_field comes from interface_draw in points and is passed on as a share of the frame. With
    // H 800, a field from 80 to 560 gives top 0.1 and height 0.6. Before the first frame, or when
    // the field is empty, the canvas is not told.
    if (interface->window && H > 0 && interface->box_field[1] > interface->box_field[0]) {
        double top = interface->box_field[0] / H, height = (interface->box_field[1] - interface->box_field[0]) / H;
        canvas_follow_box_field(interface->canvas, top, height, dt);
    }

    if (interface->pointer_inside) {
        int hit = interface_control_at(interface, interface->pointer_x, interface->pointer_y);
        interface->hovered = hit < 0 ? 0 : hit;
        interface->hovering = hit >= 0;
    } else {
        // 0 is also the index of a real control, so hovered means something only together with
        // hovering.
        interface->hovered = 0;
        interface->hovering = 0;
    }

    // The share of the remaining gap that closes in dt: at 1/60 s, 1 - exp(-0.15) is about 0.14.
    // Being exponential, two half steps end where one whole step does, whatever the frame rate.
    double ease = 1 - std::exp(-9 * dt);
    for (int i = 0; i < CONTROL_COUNT; i++) {
        bool on = i == canvas_current(interface->canvas) + CONTROL_SCENE ||
                  (i == CONTROL_AUTO && canvas_auto_cycle(interface->canvas)) ||
                  (i == CONTROL_REPEAT && visitor.repeat) || (interface->hovering && i == interface->hovered);
        interface->highlight[i] += ((on ? 1 : 0) - interface->highlight[i]) * ease;
    }

    bool playing = player->playing;
    for (int k = 0; k < 4; k++) {
        if (!playing) {
            interface->bars[k] += (0.2 - interface->bars[k]) * (1 - std::exp(-8 * dt));
        } else if (canvas_motion(interface->canvas) < 1) {
            // With canvas motion below 1 the bars stand still, but higher than the 0.2 they rest
            // at, so playing can still be told from silence.
            interface->bars[k] = 0.7;
        } else {
            double t = interface->clock - DELAYS[k];
            // p runs from 0 to 2 in 1.8 s and its second half is folded back, so a bar rises for
            // 0.9 s and falls for 0.9 s. At t = 1.35 p is 1.5, folded to 0.5; the curve gives 0.5
            // and the bar 0.2 + 0.8 * 0.5 = 0.6.
            double p = std::fmod(t, 1.8) / 0.9;
            if (p >= 1) p = 2 - p;
            // For a negative t, where the bar's delay has not passed yet, fmod is negative as
            // well; the clamp then holds the bar at 0.2.
            double s = std::clamp(p, 0.0, 1.0);
            interface->bars[k] = 0.2 + 0.8 * s * s * (3 - 2 * s);
        }
    }
}

// Draws from back to front and places the controls along the way, each with its rectangle and
// whether it can be pressed in this frame. The size is kept for the next update and, without a
// window, for the pointer.
void interface_draw(Interface* interface, Overlay* overlay) {
    const double W = overlay->width, H = overlay->height;
    interface->frame_width = W;
    interface->frame_height = H;
    const PlayerView* player = &interface->shown;
    // a uncovers the picture during the first 1.2 s; b brings in the interface 0.6 s later and is
    // done at 1.8 s.
    double a = smooth(interface->age / 1.2), b = smooth((interface->age - 0.6) / 1.2);
    if (a < 1) overlay_fill_rect(overlay, 0, 0, W, H, {0, 0, 0, (float)(1 - a)});
    // A paused piece dims under the interface, boxes' frames included.
    double dim = PAUSE_DIM * smooth(interface->pause_amount);
    if (dim > 0.001) overlay_fill_rect(overlay, 0, 0, W, H, {0, 0, 0, (float)dim});

    // The logo; without an image there is nothing to see, so nothing to click.
    double logo_width = 0;
    bool has_logo = overlay->logo_width > 1 || overlay->logo_height > 1;
    if (has_logo) logo_width = overlay_logo(overlay, MARGIN, MARGIN, 22, {1, 1, 1, (float)b});
    // Set in each frame even when there is no logo, so that no rectangle from an earlier frame
    // stays open to presses.
    interface_set_control(interface, CONTROL_LOGO, MARGIN, MARGIN, logo_width, 22, has_logo && b > 0.01);

    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 0, &ascent, &descent);
    double email_width = overlay_text_width(overlay, 0, ORL_EMAIL_ADDRESS);
    double email_x = W - MARGIN - email_width;
    interface_backing(overlay, email_x, MARGIN, email_width, ascent + descent, b, interface->paper);
    interface_picture_text(overlay, 0, email_x, MARGIN + ascent, ORL_EMAIL_ADDRESS, interface_light(b));
    interface_set_control(interface, CONTROL_EMAIL, email_x, MARGIN, email_width, ascent + descent, b > 0.01);
    interface_draw_link(interface, overlay, CONTROL_EMAIL, email_x, MARGIN + ascent, email_width, interface_light(b));

    // On paper the cog and the play indicator get a backing of their own.
    interface_backing(overlay, W - 74, H - 42, 60, 20, b * interface->paper, 1);

    // The settings button: a small cog.
    bool cog_hovered = interface->hovering && interface->hovered == CONTROL_SETTINGS;
    double cog_alpha = interface->visibility * b * (interface->tuning || cog_hovered ? 1 : DIM);
    double cx = W - 64, cy = H - 32;
    for (int pass = 0; pass < 2; pass++) {
        // First the dark edge, one point wider all round, then the cog.
        double grow = pass == 0 ? 1 : 0;
        Rgba colour = pass == 0 ? interface_shade(cog_alpha) : interface_light(cog_alpha);
        // Four lines through the centre, at 90, 135, 180 and 225 degrees, are drawn to both sides
        // and make eight teeth. They start 1.925 points out, which keeps the middle free.
        for (int k = 0; k < 4; k++) {
            double angle = std::numbers::pi / 2 + k * std::numbers::pi / 4;
            double dx = std::cos(angle), dy = std::sin(angle);
            for (double sign : {1.0, -1.0})
                overlay_line(overlay, cx + sign * dx * 1.925, cy + sign * dy * 1.925, cx + sign * dx * (6.5625 + grow),
                             cy + sign * dy * (6.5625 + grow), 2.275 + 2 * grow, colour);
        }
        overlay_ring(overlay, cx, cy, 1.925 - grow, 4.55 + grow, colour);
    }
    // 28 points square and centred on the cog, as W - 78 + 14 = W - 64, so the target is larger
    // than the drawing.
    interface_set_control(interface, CONTROL_SETTINGS, W - 78, H - 46, 28, 28, interface->visibility * b > 0.01);

    // The play indicator.
    double play_alpha = interface_shows_track(player) && !player->listening ? b : 0.3 * b;
    for (int k = 0; k < 4; k++) {
        // The bars grow upwards from H - 26: 0.2 gives 2.4 points and 1 gives 12. The shade
        // reaches one point further on each side, and at 4 points wide it just meets the next
        // bar's shade without covering a lit bar.
        double h = 12 * interface->bars[k];
        overlay_fill_rect(overlay, W - 40 + 4 * k, H - 27 - h, 4, h + 2, interface_shade(play_alpha));
        overlay_fill_rect(overlay, W - 39 + 4 * k, H - 26 - h, 2, h, interface_light(play_alpha));
    }
    // Unlike the cog this does not depend on visibility, so playing can still be switched here
    // after the menu has faded.
    interface_set_control(interface, CONTROL_PLAY, W - 46, H - 46, 28, 28, b > 0.01);

    Control panel = {};
    // Comes before the text block, because the e-mail test, the text block and the boxes' field
    // below all take the panel's rectangle.
    bool panel_shown = interface_draw_panel(interface, overlay, W, H, b, &panel);
    // In a tiny window the open panel may reach the e-mail address: the panel wins.
    if (panel_shown && interface_overlaps(interface->controls[CONTROL_EMAIL], panel))
        interface->controls[CONTROL_EMAIL].enabled = 0;
    double top_limit = MARGIN + ascent + descent + 8;
    interface_draw_copy(interface, overlay, H, std::min(email_x, W - 72), a, b, top_limit,
                        panel_shown ? &panel : nullptr);

    // The boxes keep to the band between the top row and the text block (or
    // the panel, as it opens), with room for their labels on either side.
    double label_ascent = 0, label_descent = 0;
    overlay_font_metrics(overlay, 2, &label_ascent, &label_descent);
    double label_room = label_ascent + label_descent + 6;
    double bottom = interface->copy_top;
    // Glides from the text block's top to the panel's as it opens: with 500 and 400, halfway gives
    // 500 - 100 * 0.5 = 450. The min keeps a panel that starts lower from stretching the field.
    if (panel_shown) bottom = std::min(bottom, bottom + (panel.y - bottom) * smooth(interface->tuning_amount));
    // The top stays within the upper half of the frame and the bottom is not let above it. In a
    // tiny window the field closes to nothing, and interface_update then leaves the canvas as it
    // is.
    interface->box_field[0] = std::min(top_limit + label_room, H / 2);
    interface->box_field[1] = std::max(bottom - label_room, interface->box_field[0]);
    // Comes last, when the controls and the boxes' field of this frame are set.
    interface_report(interface);
}
