#include "interface/interface_parts.h"
#include "interface/interface_testing.h"

#include "base/settings.h"
#include "base/util.h"
#include "audio/player.h"
#include "audio/queue.h"
#include "audio/system_audio.h"
#include "interface/overlay.h"
#include "scene/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The running text at the bottom left.

namespace {

constexpr int WORD_CAPACITY = 128;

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

}  // namespace

void interface_picture_text(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour) {
    overlay_text_halo(overlay, font, x, y, text, colour, {0, 0, 0, 0.7f * colour.a});
}

void interface_draw_link(Interface* interface, Overlay* overlay, int index, double x, double baseline, double width,
                         const Rgba& colour) {
    double f = interface->highlight[index];
    if (f < 0.01) return;
    bool active = (interface->hovering && interface->hovered == index) ||
                  index == canvas_current(interface->canvas) + CONTROL_SCENE ||
                  (index == CONTROL_AUTO && canvas_auto_cycle(interface->canvas)) ||
                  (index == CONTROL_REPEAT && visitor.repeat);
    double descent = 0;
    overlay_font_metrics(overlay, 0, nullptr, &descent);
    double left = active ? x : x + (1 - f) * width;
    overlay_fill_rect(overlay, left - 0.5, baseline + 0.75 * descent - 0.5, f * width + 1, 2,
                      interface_shade(colour.a));
    overlay_fill_rect(overlay, left, baseline + 0.75 * descent, f * width, 1, colour);
}

// A soft dark backing under text on the picture: a few nested rectangles,
// each a little wider and fainter, so it has no hard edge. It is dark
// enough that the dim items keep a contrast of 4.5:1 over a bright scene,
// and darker still on paper (paper 1: the ink look, the inverted picture),
// where a light backing would leave light text on a light grey.
void interface_backing(Overlay* overlay, double x, double y, double w, double h, double alpha, double paper) {
    if (alpha < 0.01) return;
    float layer = (float)((0.14 + 0.07 * std::clamp(paper, 0.0, 1.0)) * alpha);
    for (int k = 0; k < 8; k++) {
        double grow = 2 + 1.5 * k;
        overlay_fill_rect(overlay, x - grow, y - grow / 2, w + 2 * grow, h + grow, {0, 0, 0, layer});
    }
}

void interface_draw_copy(Interface* interface, Overlay* overlay, double H, double right, double a, double b,
                         double top_limit, const Control* panel) {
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
        add_word(&words, "(Repeat)", 0, visitor.repeat ? 1 : strong(CONTROL_REPEAT), CONTROL_REPEAT, "", 8);
    }
    if ((named && !player->locked) || steps)
        if (Word* w = add_word(&words, "", 0, 0)) w->line_break = true;
    if (!player->locked && player->loading) {
        snprintf(text, sizeof text, "Loading%s%s…", coming[0] ? " " : "", coming);
        add_words(&words, text, 0, DIM);
    }
    if (!player->locked)
        add_word(&words, interface_shows_track(player) ? "Choose another file." : "Choose audio file.", 1, 1,
                 CONTROL_CHOOSE);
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
    bool auto_strong =
        canvas_auto_cycle(interface->canvas) || (interface->hovering && interface->hovered == CONTROL_AUTO);
    add_word(&words, "(Auto)", 0, auto_strong ? 1 : DIM, CONTROL_AUTO, "", 8);

    // Narrow windows: when the block would climb into the top row, let it use
    // the width beside the e-mail address too.
    int lines = lay_out(&words, overlay, std::min(right - 48, 520.0));
    double wide = interface->frame_width - 72;
    if (H - MARGIN - LINE_HEIGHT * lines < top_limit && wide > right)
        lines = lay_out(&words, overlay, std::min(wide - 48, 520.0));

    for (int i = CONTROL_CHOOSE; i <= CONTROL_AUTO; i++) interface->controls[i].enabled = 0;
    for (int i = CONTROL_PREVIOUS; i <= CONTROL_RESUME; i++) interface->controls[i].enabled = 0;
    double block_top = H - MARGIN - LINE_HEIGHT * lines;
    interface->copy_top = block_top;
    interface->invitation = player->locked ? early : 0;
    if (std::max(q, early) < 0.01 || words.count == 0) return;

    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 0, &ascent, &descent);
    double block_width = 0;
    for (int i = 0; i < words.count; i++)
        if (!words.items[i].line_break) block_width = std::max(block_width, words.items[i].x + words.items[i].extent);
    interface_backing(overlay, MARGIN, block_top, block_width, LINE_HEIGHT * lines, std::max(q, interface->invitation),
                      interface->paper);
    for (int i = 0; i < words.count; i++) {
        const Word& w = words.items[i];
        if (w.line_break) continue;
        double top = block_top + LINE_HEIGHT * w.line;
        double baseline = top + (LINE_HEIGHT - ascent - descent) / 2 + ascent;
        double x = MARGIN + w.x;
        Control area = {x, top, w.extent, LINE_HEIGHT, 1};
        // Under an open tuning panel (only in small windows) the panel wins.
        if (panel && interface_overlaps(area, *panel)) continue;
        Rgba colour = interface_light(w.factor * (w.early ? early : q));
        interface_picture_text(overlay, w.font, x, baseline, w.text, colour);
        if (w.suffix[0]) interface_picture_text(overlay, w.font, x + w.width, baseline, w.suffix, colour);
        if (w.link >= 0 && q >= 0.01) {
            interface_set_control(interface, w.link, x, top, w.width, LINE_HEIGHT, true);
            interface_draw_link(interface, overlay, w.link, x, baseline, w.width, colour);
        }
    }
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
