/*
 * Turns the analysis level and onset counter into one look per frame, held entirely in the
 * caller's Flicker. An update detects an onset, then either lets the mode fix the look or, in
 * flicker mode, judges the strobe, lets the onset replace the queue of timed looks and plays that
 * queue. A signature taken before and after counts visible changes. Init must come before the
 * first update, because reset leaves the settings pointer and the calm flag alone.
 */
#include "scene/flicker.h"

#include "base/settings.h"
#include "gpu/maths.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

constexpr CanvasMode ASCII = MODE_ASCII, PLAIN = MODE_PLAIN, FLICKER = MODE_FLICKER, INK = MODE_INK;

// Packs style, grid and inversion without overlap: style 3, no grid, inverted gives 12 + 0 + 1 =
// 13. The eased ink and invert amounts stay out, so a fade is not counted as a change on every
// frame.
int signature(const Flicker* f) { return f->style * 4 + 2 * (f->ascii > 0.5 ? 1 : 0) + (f->inverted ? 1 : 0); }

// Depends on elapsed time, not frame count: two steps of dt / 2 land where one of dt does. Rate 5
// with dt 0.1 covers 1 - exp(-0.5), about 39% of the gap.
double approach(double value, double target, double rate, double dt) {
    return value + (target - value) * (1 - std::exp(-rate * dt));
}

void replace_queue(Flicker* f, std::initializer_list<FlickerEvent> events) {
    f->count = 0;
    for (const FlickerEvent& e : events)
        if (f->count < FLICKER_QUEUE_CAPACITY) f->queue[f->count++] = e;
}

void strobe_look(Flicker* f) {
    f->ascii = 0;
    f->ink = 1;
    f->invert = f->inverted ? 1 : 0;
    f->style = 2 + (f->inverted ? 1 : 0);
}

// Returns false when the update ends at once (a strobe beat that set the look).
bool new_onset(Flicker* f, double level, double flashes) {
    // The choice generator advances on every onset, flash or not, so the
    // sequence of choices depends only on the onsets.
    f->choice_seed += 0x6D2B79F5u;
    // The gate has its own seed, so its draws never shift the choices. At 0 no draw can pass. A
    // refused onset still returns true, so a queue already playing goes on.
    if (flashes < 1 && !(mulberry32_next(f->gate_seed) < flashes)) return true;
    if (f->strobe) {
        f->strobe_count++;
        f->inverted = !f->inverted;
        if (f->strobe_count % 3 == 0) {
            replace_queue(f, {{0, 0.25, 1}});
            return true;
        }
        f->count = 0;
        strobe_look(f);
        return false;
    }
    double r = mulberry32_mix(f->choice_seed) / 4294967296.0;
    // A burst is four flashes in a third of a second, past the limit on its
    // own: only for a visitor who asked for more flashes than the default.
    bool bursts = flashes > VISITOR_DEFAULTS.flashes;
    // Each event starts as the one before ends, at 0.06, 0.14 and 0.2, and the last ends at 0.34
    // s.
    if (level > settings.burst_level && r < 0.6 && bursts)
        replace_queue(f, {{0, 0.06, 3}, {0.06, 0.08, 1}, {0.14, 0.06, 2}, {0.2, 0.14, 3}});
    else if (level > settings.burst_level) {
        if (level > settings.flash_level) replace_queue(f, {{0, 0.2 * level + 0.12, 3}});
    } else if (level > settings.flash_level)
        replace_queue(f, {r < 0.35 ? FlickerEvent{0, 0.25 * level + 0.3, 1} : FlickerEvent{0, 0.2 * level + 0.12, 3}});
    else if (level > 0.6 * settings.flash_level && r < 0.5)
        replace_queue(f, {r < 0.25 ? FlickerEvent{0, 0.14, 1} : FlickerEvent{0, 0.08, 2}});
    return true;
}

// Only the head is examined, so events must be queued in time order. Fresh events lose dt in the
// same frame: with dt 0.1 a new burst drops its first event (-0.1 + 0.06 <= 0) and shows its
// second, which has 0.04 s left.
void run_events(Flicker* f, double dt) {
    for (int i = 0; i < f->count; i++) f->queue[i].delay -= dt;
    while (f->count > 0 && f->queue[0].delay + f->queue[0].duration <= 0) {
        for (int i = 1; i < f->count; i++) f->queue[i - 1] = f->queue[i];
        f->count--;
    }
    if (f->count > 0 && f->queue[0].delay <= 0) {
        int kind = f->queue[0].kind;
        if (kind == 1) {
            f->ascii = 1;
            f->ink = f->strobe ? 1 : 0;
            f->invert = f->inverted ? 1 : 0;
        } else {
            f->ascii = 0;
            f->ink = 1;
            f->invert = kind == 3 ? 1 : 0;
        }
        f->style = kind;
    } else if (f->strobe) {
        strobe_look(f);
    } else {
        f->ascii = 0;
        f->ink = 0;
        f->style = 0;
    }
}

void update_flicker(Flicker* f, double level, bool onset, double dt) {
    double flashes = flicker_flashes(f);
    f->loud_time = level > settings.strobe_level ? f->loud_time + dt : 0;
    if (f->strobe) {
        // The strobe ends at a lower level than it starts, so small dips do not break it off.
        if (level < 0.6 * settings.strobe_level || flashes <= 0) f->strobe = false;
    } else if (f->loud_time > settings.strobe_time && flashes > 0) {
        f->strobe = true;
        f->strobe_count = 0;
        f->count = 0;
    }
    if (onset && !new_onset(f, level, flashes)) return;
    run_events(f, dt);
}

}  // namespace

double flicker_flashes(const Flicker* flicker) { return flicker->calm ? 0.0 : flicker->chosen->flashes; }

void flicker_init(Flicker* flicker) {
    *flicker = Flicker{};
    flicker->gate_seed = 103;
    flicker->choice_seed = 102;
    flicker->chosen = &visitor;
}

void flicker_reset(Flicker* f, int mode, bool invert) {
    f->style_changes = 0;
    f->inverted = invert;
    f->last_onsets = 0;
    f->choice_seed = 102;
    f->gate_seed = 103;
    f->strobe_count = 0;
    f->loud_time = 0;
    f->count = 0;
    f->strobe = false;
    if (mode == INK) {
        f->ascii = 0;
        f->ink = 1;
        f->since_toggle = -std::numeric_limits<double>::infinity();
        f->invert = invert ? 1 : 0;
        f->style = invert ? 3 : 2;
    } else {
        f->ascii = mode == ASCII ? 1 : 0;
        f->ink = 0;
        f->invert = invert ? 1 : 0;
        f->style = mode == ASCII ? 1 : 0;
        f->since_toggle = 0;
    }
}

int flicker_update(Flicker* f, double level, int32_t onsets, double dt, int mode) {
    int before = signature(f);
    // Any difference counts as one onset, however far the counter moved. It is stored in every
    // mode, so a mode switch brings no stale onset.
    bool onset = onsets != f->last_onsets;
    f->last_onsets = onsets;
    if (mode == ASCII || mode == PLAIN) {
        f->strobe = false;
        f->count = 0;
        // The grid switches at once while leftover ink fades out.
        f->ink = approach(f->ink, 0, 8, dt);
        f->ascii = mode == ASCII ? 1 : 0;
        f->style = mode == ASCII ? 1 : 0;
    } else if (mode == INK) {
        f->ascii = 0;
        f->ink = approach(f->ink, 1, 5, dt);
        f->since_toggle += dt;
        if (onset && level > settings.invert_level && f->since_toggle > settings.invert_gap) {
            f->since_toggle = 0;
            f->inverted = !f->inverted;
        }
        f->invert = approach(f->invert, f->inverted ? 1 : 0, 30, dt);
        f->style = 2 + (f->inverted ? 1 : 0);
    } else if (mode == FLICKER) {
        update_flicker(f, level, onset, dt);
    }
    if (signature(f) != before) f->style_changes++;
    return f->style;
}
