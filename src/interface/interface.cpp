#include "interface/interface.h"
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
constexpr int WORD_CAPACITY = 128;
constexpr double LINE_HEIGHT = 20;
constexpr double MARGIN = 24;
// The share of full brightness the quieter items are drawn at: on their
// backing they keep a contrast of 4.5:1 over any look.
constexpr double DIM = 0.62;

Rgba light(double alpha) { return {0.949f, 0.949f, 0.949f, (float)alpha}; }

// Text drawn straight on the picture. A faint dark halo keeps light text
// readable where the picture is light too (the ink and inverted looks, a
// bright bloom); over the usual dark picture it is all but invisible.
// The dark edge under light marks drawn on the picture, for the same reason.
Rgba shade(double alpha) { return {0, 0, 0, (float)(0.35 * alpha)}; }

void picture_text(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour) {
    overlay_text_halo(overlay, font, x, y, text, colour, {0, 0, 0, 0.7f * colour.a});
}
Rgba dark(double alpha) { return {0.039f, 0.039f, 0.039f, (float)alpha}; }

double towards(double value, double target, double step) {
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

bool contains(const Control& c, double x, double y) {
    return x >= c.x && x <= c.x + c.width && y >= c.y && y <= c.y + c.height;
}

bool overlaps(const Control& a, const Control& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

void set_control(Interface* interface, int index, double x, double y, double w, double h, bool enabled) {
    interface->controls[index] = {x, y, w, h, (uint8_t)(enabled ? 1 : 0)};
}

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

void slide(Interface* interface, int index) {
    double value = interface_slide_value(interface->controls[index], interface->pointer_x);
    if (index == CONTROL_FLASHES) settings.flashes = value;
    if (index == CONTROL_BEATS) settings.beats = value;
    if (index == CONTROL_SENSITIVITY) settings.sensitivity = value;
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
    playlist_expand(&interface->queue->incoming, path, true);
}

void pick_in_background(Interface* interface) {
    interface->result = dialog_open_file(DIALOG_TITLE, interface->path, sizeof interface->path, &interface->cancel);
    interface->picked.store(1, std::memory_order_release);
}

void open_url(const char* url) { window_open_url(url); }

bool fullscreen(const Interface* interface) { return interface->window && window_fullscreen(interface->window); }

// False for a quit request (Q, Ctrl+Q).
bool key_down(Interface* interface, const InputEvent& key) {
    int32_t code = key.key;
    uint8_t mod = key.modifiers;
    if (code == KEY_Q && !(mod & (INPUT_ALT | INPUT_GUI))) return false;
    if (mod & (INPUT_CTRL | INPUT_ALT | INPUT_GUI)) return true;
    if (code == KEY_ESCAPE && interface->tuning) {
        interface->tuning = 0;
        return true;
    }
    Player* player = interface->player;
    bool wasLocked = player_locked(player);
    player_unlock(player);
    interface->idle = 0;
    // A held key repeats: the switches act once per press, the scene steps
    // keep stepping.
    bool repeat = key.repeat;
    switch (code) {
        case KEY_SPACE:
            if (!wasLocked && !repeat) player_toggle(player);
            break;
        case KEY_RIGHT: canvas_step(interface->canvas, 1); break;
        case KEY_LEFT: canvas_step(interface->canvas, -1); break;
        case KEY_A:
            if (!repeat) canvas_set_auto_cycle(interface->canvas, !settings.auto_cycle);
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
            if (!wasLocked && !repeat) player_toggle(player);
            break;
        case KEY_MEDIA_STOP:
            // Stopped: paused at the track's start.
            if (!repeat && !player_listening(player) && player_has_track(player)) {
                if (player_is_playing(player)) player_toggle(player);
                player_seek(player, 0);
            }
            break;
        case KEY_F:
            if (interface->window && !repeat) window_set_fullscreen(interface->window, !fullscreen(interface));
            break;
        case KEY_ESCAPE:
            if (fullscreen(interface)) window_set_fullscreen(interface->window, false);
            break;
        default:
            if (code >= KEY_1 && code <= KEY_9 && code - KEY_1 < canvas_scene_count(interface->canvas) && !repeat)
                canvas_select(interface->canvas, code - KEY_1);
            break;
    }
    return true;
}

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
        case CONTROL_AUTO: canvas_set_auto_cycle(interface->canvas, !settings.auto_cycle); break;
        case CONTROL_PREVIOUS:
            if (interface->queue) queue_previous(interface->queue, player);
            break;
        case CONTROL_NEXT:
            if (interface->queue) queue_next(interface->queue, player);
            break;
        case CONTROL_REPEAT:
            settings.repeat = settings.repeat ? 0 : 1;
            save_settings(interface);
            break;
        case CONTROL_RESUME:
            if (interface->queue) queue_resume(interface->queue, player);
            break;
        case CONTROL_SETTINGS: interface->tuning = !interface->tuning; break;
        case CONTROL_PLAY:
            if (player_has_track(player) && !player_listening(player)) {
                bool wasLocked = player_locked(player);
                player_unlock(player);
                if (!wasLocked) player_toggle(player);
            }
            break;
        case CONTROL_FLASHES:
        case CONTROL_BEATS:
        case CONTROL_SENSITIVITY:
            interface->dragging = hit;
            slide(interface, hit);
            break;
        case CONTROL_RESOLUTION:
            settings.resolution = settings.resolution ? 0 : 1;
            save_settings(interface);
            break;
        case CONTROL_BOXES:
            settings.boxes_enabled = settings.boxes_enabled ? 0 : 1;
            save_settings(interface);
            break;
        default:
            if (hit >= CONTROL_SCENE && hit < CONTROL_SCENE + canvas_scene_count(interface->canvas))
                canvas_select(interface->canvas, hit - CONTROL_SCENE);
            break;
    }
}

// --- The running text at the bottom left ----------------------------------

struct Word {
    char text[256];
    int font;
    double factor;  // alpha factor
    int link;       // control index, or -1
    const char* suffix;
    double gap;  // extra space before it
    bool line_break;
    bool early;               // the invitation: shown as the picture fades in, before the rest
    double x, width, extent;  // placed x, text width, width with the suffix
    int line;
};

struct Words {
    Word items[WORD_CAPACITY];
    int count;
};

Word* add_word(Words* words, std::string_view text, int font, double factor, int link = -1, const char* suffix = "",
               double gap = 0) {
    if (words->count >= WORD_CAPACITY) return nullptr;
    Word* w = &words->items[words->count++];
    size_t n = std::min(text.size(), sizeof w->text - 1);
    // Never cut a UTF-8 sequence in half.
    while (n > 0 && n < text.size() && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    memcpy(w->text, text.data(), n);
    w->text[n] = 0;
    w->font = font;
    w->factor = factor;
    w->link = link;
    w->suffix = suffix;
    w->gap = gap;
    w->line_break = false;
    w->early = false;
    return w;
}

void add_words(Words* words, std::string_view text, int font, double factor) {
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') at++;
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) add_word(words, text.substr(at, end - at), font, factor);
        at = end;
    }
}

// Places the words on lines no wider than `available`; a word that alone is
// wider is cut to fit. Returns the number of lines.
int lay_out(Words* words, const Overlay* overlay, double available) {
    double space = overlay_text_width(overlay, 0, " ");
    double x = 0;
    int line = 0;
    bool first = true;
    for (int i = 0; i < words->count; i++) {
        Word* w = &words->items[i];
        if (w->line_break) {
            line++;
            x = 0;
            first = true;
            w->line = line;
            continue;
        }
        double suffix = overlay_text_width(overlay, w->font, w->suffix);
        w->width = overlay_text_width(overlay, w->font, w->text);
        if (w->width + suffix > available) {
            char cut[sizeof w->text];
            interface_fit_text(overlay, w->font, w->text, std::max(available - suffix, 0.0), cut, sizeof cut);
            memcpy(w->text, cut, sizeof cut);
            w->width = overlay_text_width(overlay, w->font, w->text);
        }
        w->extent = w->width + suffix;
        if (first) {
            w->x = 0;
            first = false;
        } else {
            double next = x + w->gap + space;
            if (next + w->extent > available) {
                line++;
                next = 0;
            }
            w->x = next;
        }
        w->line = line;
        x = w->x + w->extent;
    }
    return line + 1;
}

void draw_link(Interface* interface, Overlay* overlay, int index, double x, double baseline, double width,
               const Rgba& colour) {
    double f = interface->highlight[index];
    if (f < 0.01) return;
    bool active = (interface->hovering && interface->hovered == index) ||
                  index == canvas_current(interface->canvas) + CONTROL_SCENE ||
                  (index == CONTROL_AUTO && settings.auto_cycle) || (index == CONTROL_REPEAT && settings.repeat);
    double descent = 0;
    overlay_font_metrics(overlay, 0, nullptr, &descent);
    double left = active ? x : x + (1 - f) * width;
    overlay_fill_rect(overlay, left - 0.5, baseline + 0.75 * descent - 0.5, f * width + 1, 2, shade(colour.a));
    overlay_fill_rect(overlay, left, baseline + 0.75 * descent, f * width, 1, colour);
}

// A soft dark backing under text on the picture: a few nested rectangles,
// each a little wider and fainter, so it has no hard edge. It is dark
// enough that the dim items keep a contrast of 4.5:1 over a bright scene,
// and darker still on paper (paper 1: the ink look, the inverted picture),
// where a light backing would leave light text on a light grey.
void backing(Overlay* overlay, double x, double y, double w, double h, double alpha, double paper) {
    if (alpha < 0.01) return;
    float layer = (float)((0.14 + 0.07 * std::clamp(paper, 0.0, 1.0)) * alpha);
    for (int k = 0; k < 8; k++) {
        double grow = 2 + 1.5 * k;
        overlay_fill_rect(overlay, x - grow, y - grow / 2, w + 2 * grow, h + grow, {0, 0, 0, layer});
    }
}

// As player_has_track: a file is in, or the player listens.
bool shows_track(const PlayerView* player) { return player->has_track || player->listening; }

// How light the look on screen is: ink on paper, or the inverted picture
// (both together are light marks on a dark sheet again).
double look_paper(const Canvas* canvas) { return canvas ? canvas_paper(canvas) : 0; }

void draw_copy(Interface* interface, Overlay* overlay, double H, double right, double a, double b, double top_limit,
               const Control* panel) {
    const PlayerView* player = &interface->shown;
    double q = b * interface->visibility;
    double early = a * interface->visibility;
    Words words;
    words.count = 0;
    char text[PLAYER_MESSAGE + 64];
    const Queue* queue = interface->queue;
    bool queued = queue && queue_active(queue);
    bool named = player->has_track && !player->listening && player->title[0];
    // The steps through a queue only where there is somewhere to step.
    bool steps = queued && !player->listening && queue->list.count > 1;
    char coming[sizeof player->coming];
    text_clean(player->coming, coming, sizeof coming);
    if (coming[0] && player->locked) {
        // A file named is on its way: it, not the track standing in, is what
        // the visitor waits for.
        snprintf(text, sizeof text, "Loading %s…", coming);
        int first = words.count;
        add_words(&words, text, 1, 1);
        for (int i = first; i < words.count; i++) words.items[i].early = true;
    } else if (player->locked) {
        snprintf(text, sizeof text, "Click to play %s.", player->title);
        int first = words.count;
        add_words(&words, text, 1, 1);
        if (queue && queue->resumable && !queued) add_word(&words, "Resume the last queue.", 1, 1, CONTROL_RESUME);
        for (int i = first; i < words.count; i++) words.items[i].early = true;
    } else if (named) {
        // The title line: what plays, on one line (cut when too long).
        add_word(&words, player->title, 1, 1, -1, ".");
        if (player->paused) add_word(&words, "Paused.", 0, 1);
    }
    // In a queue, its place and the steps through it, beside the title.
    if (steps) {
        snprintf(text, sizeof text, "(%d of %u)", queue->current + 1, (unsigned)queue->list.count);
        add_word(&words, text, 0, DIM);
        auto strong = [&](int link) { return interface->hovering && interface->hovered == link ? 1.0 : DIM; };
        add_word(&words, "Previous", 0, strong(CONTROL_PREVIOUS), CONTROL_PREVIOUS, ",");
        add_word(&words, "Next", 0, strong(CONTROL_NEXT), CONTROL_NEXT, ".");
        add_word(&words, "(Repeat)", 0, settings.repeat ? 1 : strong(CONTROL_REPEAT), CONTROL_REPEAT, "", 8);
    }
    if ((named && !player->locked) || steps)
        if (Word* w = add_word(&words, "", 0, 0)) w->line_break = true;
    if (!player->locked && player->loading) {
        snprintf(text, sizeof text, "Loading%s%s…", coming[0] ? " " : "", coming);
        add_words(&words, text, 0, DIM);
    }
    if (!player->locked)
        add_word(&words, shows_track(player) ? "Choose another file." : "Choose audio file.", 1, 1, CONTROL_CHOOSE);
    add_word(&words,
             player->listening             ? "Stop listening."
             : system_audio_is_available() ? "Listen to this computer."
                                           : "Listen to input.",
             1, 1, CONTROL_LISTEN);
    char message[PLAYER_MESSAGE];
    text_clean(player->message, message, sizeof message);  // names in it are outside text
    if (message[0]) add_words(&words, message, 0, DIM);
    if (Word* w = add_word(&words, "", 0, 0)) w->line_break = true;
    const Canvas* canvas = interface->canvas;
    int count = canvas_scene_count(canvas);
    for (int i = 0; i < count; i++) {
        int link = CONTROL_SCENE + i;
        bool strong = i == canvas_current(canvas) || (interface->hovering && interface->hovered == link);
        add_word(&words, canvas_kind(canvas, i)->name, 0, strong ? 1 : DIM, link, i == count - 1 ? "." : ",");
    }
    bool autoStrong = settings.auto_cycle || (interface->hovering && interface->hovered == CONTROL_AUTO);
    add_word(&words, "(Auto)", 0, autoStrong ? 1 : DIM, CONTROL_AUTO, "", 8);

    // Narrow windows: when the block would climb into the top row, let it use
    // the width beside the e-mail address too.
    int lines = lay_out(&words, overlay, std::min(right - 48, 520.0));
    double wide = interface->frame_width - 72;
    if (H - MARGIN - LINE_HEIGHT * lines < top_limit && wide > right)
        lines = lay_out(&words, overlay, std::min(wide - 48, 520.0));

    for (int i = CONTROL_CHOOSE; i <= CONTROL_AUTO; i++) interface->controls[i].enabled = 0;
    for (int i = CONTROL_PREVIOUS; i <= CONTROL_RESUME; i++) interface->controls[i].enabled = 0;
    double blockTop = H - MARGIN - LINE_HEIGHT * lines;
    interface->copy_top = blockTop;
    interface->invitation = player->locked ? early : 0;
    if (std::max(q, early) < 0.01 || words.count == 0) return;

    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 0, &ascent, &descent);
    double blockWidth = 0;
    for (int i = 0; i < words.count; i++)
        if (!words.items[i].line_break) blockWidth = std::max(blockWidth, words.items[i].x + words.items[i].extent);
    backing(overlay, MARGIN, blockTop, blockWidth, LINE_HEIGHT * lines, std::max(q, interface->invitation),
            interface->paper);
    for (int i = 0; i < words.count; i++) {
        const Word& w = words.items[i];
        if (w.line_break) continue;
        double top = blockTop + LINE_HEIGHT * w.line;
        double baseline = top + (LINE_HEIGHT - ascent - descent) / 2 + ascent;
        double x = MARGIN + w.x;
        Control area = {x, top, w.extent, LINE_HEIGHT, 1};
        // Under an open tuning panel (only in small windows) the panel wins.
        if (panel && overlaps(area, *panel)) continue;
        Rgba colour = light(w.factor * (w.early ? early : q));
        picture_text(overlay, w.font, x, baseline, w.text, colour);
        if (w.suffix[0]) picture_text(overlay, w.font, x + w.width, baseline, w.suffix, colour);
        if (w.link >= 0 && q >= 0.01) {
            set_control(interface, w.link, x, top, w.width, LINE_HEIGHT, true);
            draw_link(interface, overlay, w.link, x, baseline, w.width, colour);
        }
    }
}

// --- The tuning panel -----------------------------------------------------

// Draws the panel and returns its rectangle, or nothing when it is closed.
bool draw_panel(Interface* interface, Overlay* overlay, double W, double H, double b, Control* body) {
    for (int i = CONTROL_FLASHES; i <= CONTROL_RESOLUTION; i++) interface->controls[i].enabled = 0;
    interface->controls[CONTROL_BOXES].enabled = 0;
    double p = b * interface->tuning_amount;
    if (p < 0.01) return false;

    // Three sliders, then two switches; each row is a control of its own.
    constexpr int ROWS = 5;
    static constexpr const char* LABELS[ROWS] = {"Flashes", "Beats", "Sensitivity", "Full Resolution", "Boxes"};
    static constexpr int ROW_CONTROLS[ROWS] = {CONTROL_FLASHES, CONTROL_BEATS, CONTROL_SENSITIVITY, CONTROL_RESOLUTION,
                                               CONTROL_BOXES};
    const double values[3] = {settings.flashes, settings.beats, settings.sensitivity};
    const bool switches[2] = {settings.resolution == 0, settings.boxes_enabled != 0};
    const double amounts[2] = {interface->resolution_amount, interface->boxes_amount};
    double L = 0;
    for (const char* label : LABELS) L = std::max(L, overlay_text_width(overlay, 0, label));
    double P = L + 218;
    double height = 18 + 28 * ROWS;
    // Kept inside the window however narrow it is.
    double x0 = W - 56 - P;
    if (x0 < 8) x0 = std::max((W - P) / 2, 0.0);
    double y0 = std::max(H - 56 - height, 8.0);
    if (interface->tuning_amount < 1) y0 += 4 * std::pow(2.0, -10 * interface->tuning_amount);

    overlay_fill_rect(overlay, x0, y0, P, height, dark(0.72 * p));
    overlay_stroke_rect(overlay, x0 + 0.5, y0 + 0.5, P - 1, height - 1, 1, light(0.16 * p), 0);
    const double corners[4][2] = {{x0 + 0.5, y0 + 0.5},
                                  {x0 + P - 0.5, y0 + 0.5},
                                  {x0 + P - 0.5, y0 + height - 0.5},
                                  {x0 + 0.5, y0 + height - 0.5}};
    for (const auto& c : corners) overlay_fill_rect(overlay, c[0] - 2, c[1] - 2, 4, 4, light(p));

    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 0, &ascent, &descent);
    double s = x0 + 17 + L + 16;
    for (int k = 0; k < ROWS; k++) {
        double r = y0 + 13 + 28 * k;
        double baseline = r + (20 - ascent - descent) / 2 + ascent;
        bool inside = interface->pointer_inside && interface->pointer_x >= x0 + 17 &&
                      interface->pointer_x < x0 + P - 17 && interface->pointer_y >= r && interface->pointer_y < r + 20;
        bool active = inside || interface->dragging == ROW_CONTROLS[k];
        overlay_text(overlay, 0, x0 + 17, baseline, LABELS[k], light(active ? p : 0.6 * p));
        char value[16];
        if (k < 3)
            snprintf(value, sizeof value, "%d%%", (int)std::round(100 * values[k]));
        else
            snprintf(value, sizeof value, "%s", switches[k - 3] ? "On" : "Off");
        overlay_text(overlay, 0, x0 + P - 17 - overlay_text_width(overlay, 0, value), baseline, value, light(p));
        if (k < 3) {
            double kx = s + 3.5 + 105 * values[k];
            overlay_line(overlay, s, r + 10, kx, r + 10, 1, light(p));
            overlay_line(overlay, kx, r + 10, s + 112, r + 10, 1, light(0.2 * p));
            overlay_fill_rect(overlay, kx - 3.5, r + 7, 7, 7, light(p));
            set_control(interface, ROW_CONTROLS[k], s, r, 112, 20, true);
        } else {
            double amount = amounts[k - 3];
            double e = amount < 1 ? 1 - std::pow(2.0, -10 * amount) : 1;
            overlay_stroke_rect(overlay, s + 0.5, r + 4, 24, 12, 1, light((0.4 + 0.6 * e) * p), 0);
            overlay_fill_rect(overlay, s + 4 + 13 * e, r + 7.5, 5, 5, light((0.6 + 0.4 * e) * p));
            set_control(interface, ROW_CONTROLS[k], x0 + 17, r, P - 34, 20, true);
        }
    }
    *body = {x0, y0, P, height, 1};
    return true;
}

}  // namespace

int interface_control_at(const Interface* interface, double x, double y) {
    for (int i = 0; i < CONTROL_COUNT; i++)
        if (interface->controls[i].enabled && contains(interface->controls[i], x, y)) return i;
    return -1;
}

double interface_slide_value(const Control& control, double x) {
    double span = control.width - 7;
    double t = span > 0 ? std::clamp((x - control.x - 3.5) / span, 0.0, 1.0) : 0;
    return std::round(t * 20) / 20;
}

double interface_fade_visibility(double visibility, double dt, bool fading) {
    return fading ? std::max(visibility - dt / 0.6, 0.0) : std::min(visibility + dt / 1.2, 1.0);
}

double interface_settle(double amount, double dt, bool paused) {
    return std::clamp(towards(amount, paused ? 1 : 0, dt / PAUSE_SETTLE_TIME), 0.0, 1.0);
}

double interface_fade_panel(double amount, double dt, bool open, bool fading) {
    if (fading) return std::max(amount - dt / 0.4, 0.0);
    return std::clamp(towards(amount, open ? 1 : 0, dt / 0.4), 0.0, 1.0);
}

void interface_fit_text(const Overlay* overlay, int font, std::string_view text, double width, char* out, size_t size) {
    if (size == 0) return;
    if (overlay_text_width(overlay, font, text) <= width) {
        snprintf(out, size, "%.*s", (int)std::min(text.size(), size - 1), text.data());
        return;
    }
    static constexpr std::string_view ELLIPSIS = "…";
    double room = width - overlay_text_width(overlay, font, ELLIPSIS);
    // Whole code points only, as many as fit before the ellipsis.
    size_t at = 0, keep = 0;
    double used = 0;
    uint32_t code = 0;
    while (overlay_next_code_point(text, &at, &code)) {
        used += overlay_text_width(overlay, font, text.substr(keep, at - keep));
        if (used > room) break;
        keep = at;
    }
    keep = std::min(keep, size - 1 - std::min(size - 1, ELLIPSIS.size()));
    while (keep > 0 && keep < text.size() && ((unsigned char)text[keep] & 0xC0) == 0x80) keep--;
    snprintf(out, size, "%.*s%s", (int)keep, text.data(), room > 0 ? "…" : "");
}

void interface_init(Interface* interface, Canvas* canvas, Player* player, ShellWindow* window) {
    new (interface) Interface{};
    interface->canvas = canvas;
    interface->player = player;
    interface->window = window;
    interface->dragging = -1;
    interface->visibility = 1;
    interface->resolution_amount = settings.resolution == 0 ? 1 : 0;
    interface->boxes_amount = settings.boxes_enabled ? 1 : 0;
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
bool interface_abandoned(const Interface* interface) { return interface->abandoned != 0; }

void interface_pose(Interface* interface, bool idle, bool tuning) {
    interface->age = interface->clock = 10;
    interface->idle = idle ? 10 : 0;
    interface->visibility = idle ? 0 : 1;
    interface->tuning = tuning;
}

void interface_title(const Interface* interface, char* out, size_t size) {
    const PlayerView* player = &interface->shown;
    if (player->listening)
        snprintf(out, size, "Listening — Orrelin");
    else if (player->title[0])
        snprintf(out, size, "%s — Orrelin", player->title);
    else
        snprintf(out, size, "Orrelin");
}

void interface_state(Interface* interface, char* text, size_t size) {
    const PlayerView* player = &interface->shown;
    const Canvas* canvas = interface->canvas;
    char message[PLAYER_MESSAGE];
    text_clean(player->message, message, sizeof message);  // one line, as shown
    bool full = fullscreen(interface);
    int n = snprintf(text, size,
                     "ready=%d\nscene=%s\nscale=%.2f\nbudget=%.2f\nframe=%.0f\nfps=%.1f\n"
                     "locked=%d\nplaying=%d\nlistening=%d\ntitle=%s\nmessage=%s\nqueue=%d %u\nposition=%.0f\n"
                     "fullscreen=%d\ntuning=%d\ninvitation=%.2f\npaused=%.2f\nboxes=%d\nflashes=%.2f\n",
                     interface->age >= 1.8 ? 1 : 0, canvas_scene_key(canvas_current(canvas)), canvas_scale(canvas),
                     canvas_budget(canvas), canvas_frame_time(canvas) * 1000,
                     canvas_frame_time(canvas) > 0 ? 1 / canvas_frame_time(canvas) : 0.0, player->locked ? 1 : 0,
                     player->playing ? 1 : 0, player->listening ? 1 : 0, player->title, message,
                     interface->queue ? interface->queue->current : -1,
                     interface->queue ? (unsigned)interface->queue->list.count : 0u, floor(player->seconds),
                     full ? 1 : 0, interface->tuning, interface->invitation, interface->pause_amount,
                     settings.boxes_enabled, settings.flashes);
    for (int i = 0; i < CONTROL_COUNT && n > 0 && n < (int)size; i++) {
        const Control& c = interface->controls[i];
        n += snprintf(text + n, size - n, "control%d=%d %.1f %.1f %.1f %.1f\n", i, c.enabled, c.x, c.y, c.width,
                      c.height);
    }
    if (interface->report_extra && n > 0 && n < (int)size) snprintf(text + n, size - n, "%s", interface->report_extra);
}

void interface_report(Interface* interface) {
    if (!interface->state_path[0]) return;
    char text[sizeof interface->state];
    interface_state(interface, text, sizeof text);
    if (strcmp(text, interface->state) == 0) return;
    memcpy(interface->state, text, sizeof text);
    char temporary[sizeof interface->state_path + 8];
    snprintf(temporary, sizeof temporary, "%s.new", interface->state_path);
    FILE* file = open_file(temporary, "w");
    if (!file) return;
    fputs(text, file);
    if (fclose(file) == 0) replace_file(temporary, interface->state_path);
}

void interface_choose(Interface* interface) {
    if (interface->choose) {
        interface->choose(interface->choose_context);
        return;
    }
    if (interface->picking || interface->abandoned) return;
    interface->path[0] = 0;
    interface->result = DIALOG_CANCELLED;
    interface->cancel.store(false);
    interface->picked.store(0);
    try {
        interface->picker = std::thread(pick_in_background, interface);
        interface->picking = 1;
    } catch (const std::system_error&) {
        player_say(interface->player, PlayerNote::said,
                   "No file chooser here: drop an audio file on the window instead.");
    }
}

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
        double deadline = now() + INTERFACE_CLOSE_WAIT;
        while (!interface->picked.load(std::memory_order_acquire) && now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (interface->picked.load(std::memory_order_acquire)) {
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
    if (interface->cursor_hidden && interface->window) window_show_cursor(interface->window, true);
}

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

void interface_update(Interface* interface, double dt, const PlayerView* player) {
    interface->shown = *player;
    interface->clock += dt;
    interface->idle += dt;
    interface->age += dt;
    // The backing darkens at once when the look turns light and lightens
    // again over a moment, so a fast flicker does not make it flicker too.
    double paper = look_paper(interface->canvas);
    interface->paper = paper > interface->paper ? paper : towards(interface->paper, paper, dt / 0.4);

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

    bool fading = interface->idle > 2.5 && player->playing;
    // The menu offers listening to this computer when a sound server can
    // give its output: asked each time the menu comes into view.
    if (interface->window && !fading && !interface->menu_shown) system_audio_ask();
    interface->menu_shown = !fading;
    interface->visibility = interface_fade_visibility(interface->visibility, dt, fading);
    interface->tuning_amount = interface_fade_panel(interface->tuning_amount, dt, interface->tuning, fading);
    if (interface->window && (bool)interface->cursor_hidden != fading) {
        window_show_cursor(interface->window, !fading);
        interface->cursor_hidden = fading;
    }
    interface->resolution_amount =
        std::clamp(towards(interface->resolution_amount, settings.resolution == 0 ? 1 : 0, dt / 0.4), 0.0, 1.0);
    interface->boxes_amount =
        std::clamp(towards(interface->boxes_amount, settings.boxes_enabled ? 1 : 0, dt / 0.4), 0.0, 1.0);

    // Paused (not waiting for the first gesture): the picture comes to rest
    // and dims, and wakes the same way.
    bool paused = player->has_track && player->paused && !player->locked && !player->listening;
    interface->pause_amount = interface_settle(interface->pause_amount, dt, paused);
    canvas_settle(interface->canvas, smooth(interface->pause_amount));

    // The boxes' field follows the interface's rows, gliding rather than
    // jumping when the text block gains or loses a line. A capture keeps the
    // whole picture, so its boxes stay where they always were.
    double H = interface->frame_height;
    if (interface->window && H > 0 && interface->box_field[1] > interface->box_field[0]) {
        double top = interface->box_field[0] / H, height = (interface->box_field[1] - interface->box_field[0]) / H;
        canvas_follow_box_field(interface->canvas, top, height, dt);
    }

    if (interface->pointer_inside) {
        int hit = interface_control_at(interface, interface->pointer_x, interface->pointer_y);
        interface->hovered = hit < 0 ? 0 : hit;
        interface->hovering = hit >= 0;
    } else {
        interface->hovered = 0;
        interface->hovering = 0;
    }

    double ease = 1 - std::exp(-9 * dt);
    for (int i = 0; i < CONTROL_COUNT; i++) {
        bool on = i == canvas_current(interface->canvas) + CONTROL_SCENE ||
                  (i == CONTROL_AUTO && settings.auto_cycle) || (i == CONTROL_REPEAT && settings.repeat) ||
                  (interface->hovering && i == interface->hovered);
        interface->highlight[i] += ((on ? 1 : 0) - interface->highlight[i]) * ease;
    }

    bool playing = player->playing;
    for (int k = 0; k < 4; k++) {
        if (!playing) {
            interface->bars[k] += (0.2 - interface->bars[k]) * (1 - std::exp(-8 * dt));
        } else if (canvas_motion(interface->canvas) < 1) {
            interface->bars[k] = 0.7;
        } else {
            double t = interface->clock - DELAYS[k];
            double p = std::fmod(t, 1.8) / 0.9;
            if (p >= 1) p = 2 - p;
            double s = std::clamp(p, 0.0, 1.0);
            interface->bars[k] = 0.2 + 0.8 * s * s * (3 - 2 * s);
        }
    }
}

void interface_draw(Interface* interface, Overlay* overlay) {
    const double W = overlay->width, H = overlay->height;
    interface->frame_width = W;
    interface->frame_height = H;
    const PlayerView* player = &interface->shown;
    double a = smooth(interface->age / 1.2), b = smooth((interface->age - 0.6) / 1.2);
    if (a < 1) overlay_fill_rect(overlay, 0, 0, W, H, {0, 0, 0, (float)(1 - a)});
    // A paused piece dims under the interface, boxes' frames included.
    double dim = PAUSE_DIM * smooth(interface->pause_amount);
    if (dim > 0.001) overlay_fill_rect(overlay, 0, 0, W, H, {0, 0, 0, (float)dim});

    // The logo; without an image there is nothing to see, so nothing to click.
    double logoWidth = 0;
    bool hasLogo = overlay->logo_width > 1 || overlay->logo_height > 1;
    if (hasLogo) logoWidth = overlay_logo(overlay, MARGIN, MARGIN, 22, {1, 1, 1, (float)b});
    set_control(interface, CONTROL_LOGO, MARGIN, MARGIN, logoWidth, 22, hasLogo && b > 0.01);

    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 0, &ascent, &descent);
    double emailWidth = overlay_text_width(overlay, 0, ORL_EMAIL_ADDRESS);
    double emailX = W - MARGIN - emailWidth;
    backing(overlay, emailX, MARGIN, emailWidth, ascent + descent, b, interface->paper);
    picture_text(overlay, 0, emailX, MARGIN + ascent, ORL_EMAIL_ADDRESS, light(b));
    set_control(interface, CONTROL_EMAIL, emailX, MARGIN, emailWidth, ascent + descent, b > 0.01);
    draw_link(interface, overlay, CONTROL_EMAIL, emailX, MARGIN + ascent, emailWidth, light(b));

    // On paper the cog and the play indicator get a backing of their own.
    backing(overlay, W - 74, H - 42, 60, 20, b * interface->paper, 1);

    // The settings button: a small cog.
    bool cogHovered = interface->hovering && interface->hovered == CONTROL_SETTINGS;
    double cogAlpha = interface->visibility * b * (interface->tuning || cogHovered ? 1 : DIM);
    double cx = W - 64, cy = H - 32;
    for (int pass = 0; pass < 2; pass++) {
        // First the dark edge, one point wider all round, then the cog.
        double grow = pass == 0 ? 1 : 0;
        Rgba colour = pass == 0 ? shade(cogAlpha) : light(cogAlpha);
        for (int k = 0; k < 4; k++) {
            double angle = std::numbers::pi / 2 + k * std::numbers::pi / 4;
            double dx = std::cos(angle), dy = std::sin(angle);
            for (double sign : {1.0, -1.0})
                overlay_line(overlay, cx + sign * dx * 1.925, cy + sign * dy * 1.925, cx + sign * dx * (6.5625 + grow),
                             cy + sign * dy * (6.5625 + grow), 2.275 + 2 * grow, colour);
        }
        overlay_ring(overlay, cx, cy, 1.925 - grow, 4.55 + grow, colour);
    }
    set_control(interface, CONTROL_SETTINGS, W - 78, H - 46, 28, 28, interface->visibility * b > 0.01);

    // The play indicator.
    double playAlpha = shows_track(player) && !player->listening ? b : 0.3 * b;
    for (int k = 0; k < 4; k++) {
        double h = 12 * interface->bars[k];
        overlay_fill_rect(overlay, W - 40 + 4 * k, H - 27 - h, 4, h + 2, shade(playAlpha));
        overlay_fill_rect(overlay, W - 39 + 4 * k, H - 26 - h, 2, h, light(playAlpha));
    }
    set_control(interface, CONTROL_PLAY, W - 46, H - 46, 28, 28, b > 0.01);

    Control panel = {};
    bool panelShown = draw_panel(interface, overlay, W, H, b, &panel);
    // In a tiny window the open panel may reach the e-mail address: the panel wins.
    if (panelShown && overlaps(interface->controls[CONTROL_EMAIL], panel))
        interface->controls[CONTROL_EMAIL].enabled = 0;
    double topLimit = MARGIN + ascent + descent + 8;
    draw_copy(interface, overlay, H, std::min(emailX, W - 72), a, b, topLimit, panelShown ? &panel : nullptr);

    // The boxes keep to the band between the top row and the text block (or
    // the panel, as it opens), with room for their labels on either side.
    double labelAscent = 0, labelDescent = 0;
    overlay_font_metrics(overlay, 2, &labelAscent, &labelDescent);
    double labelRoom = labelAscent + labelDescent + 6;
    double bottom = interface->copy_top;
    if (panelShown) bottom = std::min(bottom, bottom + (panel.y - bottom) * smooth(interface->tuning_amount));
    interface->box_field[0] = std::min(topLimit + labelRoom, H / 2);
    interface->box_field[1] = std::max(bottom - labelRoom, interface->box_field[0]);
    interface_report(interface);
}
