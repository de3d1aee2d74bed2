/*
 * Keeps a set of boxes alive from frame to frame and turns them into shader values. boxes_update
 * advances the clock first, because births, deaths, flashes and blinks are all measured against
 * it, then answers an onset, steps the spring, drops finished boxes and writes the arrays.
 * Placement, fills and onset answers share one random stream, so adding, removing or reordering a
 * draw changes every later choice. A removed box is only marked as dying and keeps its item until
 * its time has run out.
 */
#include "scene/boxes.h"

#include "base/settings.h"
#include "gpu/maths.h"
#include "scene/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double YOUTH = 0.14;  // seconds a new box settles and blinks

double draw(Boxes* boxes) { return mulberry32_next(boxes->seed); }

// Halves away from zero.
long nearest(double v) { return std::lround(v); }

// Weighted choice: the draw is scaled to the weights' sum and each weight is taken off until
// nothing is left. Styles 0 to 2, and 3 upwards, each make one fill rare. With style 0 the sum is
// 3.42, so a draw of 0.5 gives 1.71, then 0.71, then -0.09 at the second weight: fill 1.
int pick_fill(Boxes* boxes, int style) {
    double weights[5] = {1, 0.8, 0.8, 0.8, 0.7};
    if (style == 0) weights[2] *= 0.15;
    if (style == 1) weights[0] *= 0.15;
    if (style == 2) weights[1] *= 0.15;
    if (style >= 3) weights[3] = 0.12;
    double sum = 0;
    for (double w : weights) sum += w;
    double rest = draw(boxes) * sum;
    constexpr int FILLS[5] = {3, 1, 0, 2, 4};
    for (int i = 0; i < 5; i++) {
        rest -= weights[i];
        if (rest <= 0) return FILLS[i];
    }
    // Reached only if rounding leaves a sliver after the last weight.
    return 3;
}

// Takes five draws whichever size comes out. A large box is 3 to 5 columns by 2 to 3 rows, a small
// one 1 to 3 by 1 to 2. The position is drawn from what the size leaves: at width 3, x is 0 to 9,
// so x + w stays within 12. Resetting birth makes a moved box blink and settle like a new one.
void place(Boxes* boxes, Box* box) {
    double r1 = draw(boxes), r2 = draw(boxes), r3 = draw(boxes), r4 = draw(boxes), r5 = draw(boxes);
    bool large = r1 < 0.2;
    box->w = (int32_t)std::max(nearest(large ? 3 + 2 * r2 : 1 + 2 * r2), 1L);
    box->h = (int32_t)std::max(nearest(large ? 2 + r3 : 1 + r3), 1L);
    box->x = (int32_t)std::floor(r4 * (BOX_COLUMNS + 1 - box->w));
    box->y = (int32_t)std::floor(r5 * (BOX_ROWS + 1 - box->h));
    box->birth = boxes->clock;
    // The white pop of a box that lands is a flash: the setting's share of it.
    box->flash_until = boxes->clock + 0.09 * boxes->chosen->flashes;
}

// At capacity it returns before any draw, leaving the stream where it was.
void create(Boxes* boxes, int style) {
    if (boxes->count >= BOX_CAPACITY) return;
    Box* box = &boxes->items[boxes->count++];
    *box = Box{};
    box->band = 0.85 * draw(boxes);
    box->fill = pick_fill(boxes, style);
    box->corners = draw(boxes) < 0.5;
    box->solid_corners = draw(boxes) < 0.5;
    box->size_label = draw(boxes) < 0.4;
    box->label_side = (int32_t)std::floor(4 * draw(boxes));
    box->outline = (int32_t)std::floor(4 * draw(boxes));
    place(boxes, box);
}

// The k-th box not dying, counting from the first.
Box* alive_at(Boxes* boxes, int k) {
    // k counts down only on live boxes, since the dying test short-circuits it.
    for (int i = 0; i < boxes->count; i++)
        if (!boxes->items[i].dying && k-- == 0) return &boxes->items[i];
    return nullptr;
}

void answer_onset(Boxes* boxes, const BoxAudio* audio, int style) {
    double envelope = audio->envelope;
    // The kick goes into the velocity, so the swelling builds up as the spring is stepped later in
    // the same update.
    boxes->pulse.velocity += envelope * settings.box_kick * boxes->chosen->beats * 10;
    for (int i = 0; i < boxes->count; i++) {
        Box* box = &boxes->items[i];
        if (box->dying) continue;
        // One draw decides each live box: at envelope 1, 35% move, 45% get a new fill and 20% stay
        // as they are.
        double r = draw(boxes);
        if (r < 0.35 * envelope) {
            place(boxes, box);
        } else if (r < 0.8 * envelope) {
            box->fill = pick_fill(boxes, style);
            box->flash_until = boxes->clock + 0.09 * boxes->chosen->flashes;
        }
    }
    double d = std::clamp(1.4 * audio->level + 0.6 * envelope, 0.0, 1.0);
    int minimum = settings.boxes_minimum;
    // With a minimum of 2, a maximum of 10 and d = 0.72 the target is 7.76, rounded to 8. Each
    // onset moves the number by one box at most.
    long target = nearest((std::min(settings.boxes_maximum, BOX_SLOTS) - minimum) * d + minimum);
    target = std::max(target, 0L);
    int alive = boxes_alive(boxes);
    if (target > alive) {
        create(boxes, style);
    } else if (target < alive) {
        int k = (int)std::floor(draw(boxes) * alive);
        if (Box* box = alive_at(boxes, std::min(k, alive - 1))) {
            box->dying = true;
            box->death = boxes->clock;
        }
    }
}

}  // namespace

void boxes_init(Boxes* boxes) {
    *boxes = Boxes{};
    spring_create(boxes->pulse, 11, 140);
    boxes->seed = BOX_SEED;
    boxes->label_seed = BOX_LABEL_SEED;
    boxes->chosen = &visitor;
    boxes->field[2] = boxes->field[3] = 1;
}

// boxes_init points chosen back at the visitor's settings, so the pointer in effect is saved and
// restored.
void boxes_clear(Boxes* boxes) {
    const VisitorSettings* chosen = boxes->chosen;
    boxes_init(boxes);
    boxes->chosen = chosen;
}

void boxes_follow_field(Boxes* boxes, double top, double height, double dt) {
    double* field = boxes->field;
    // A field still at its initial top and height counts as never set.
    bool first = field[1] == 0 && field[3] == 1;
    double follow = first ? 1 : 1 - std::exp(-6 * dt);
    field[0] = 0;
    field[2] = 1;
    field[1] += (top - field[1]) * follow;
    field[3] += (height - field[3]) * follow;
}

int boxes_alive(const Boxes* boxes) {
    int alive = 0;
    for (int i = 0; i < boxes->count; i++) alive += !boxes->items[i].dying;
    return alive;
}

void box_rectangle(const Boxes* boxes, const Box* box, float out[4]) {
    double age = std::min((boxes->clock - box->birth) / YOUTH, 1.0);
    // A settled box at level 0 with the pulse at rest has scale 0.85, a newly placed one 1.1.
    double scale =
        std::max(0.35 * box->level * settings.box_response + 0.85 + boxes->pulse.value + (1 - age) * 0.25, 0.6);
    // std::max passes a NaN first argument through, so the lower limit of 0.6 does not catch it.
    if (!std::isfinite(scale)) scale = 1;
    double width = box->w / (double)BOX_COLUMNS * scale, height = box->h / (double)BOX_ROWS * scale;
    double left = (box->x + box->w / 2.0) / BOX_COLUMNS - width / 2;
    double top = (box->y + box->h / 2.0) / BOX_ROWS - height / 2;
    // Swollen past an edge, a box is cut at it: the field holds every box.
    double right = std::min(left + width, 1.0), bottom = std::min(top + height, 1.0);
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    const double* f = boxes->field;
    out[0] = (float)(f[0] + left * f[2]);
    out[1] = (float)(f[1] + top * f[3]);
    out[2] = (float)(std::max(right - left, 0.0) * f[2]);
    out[3] = (float)(std::max(bottom - top, 0.0) * f[3]);
}

double box_alpha(const Boxes* boxes, const Box* box) {
    bool young = boxes->clock - box->birth < YOUTH;
    if (!young && !box->dying) return 1;
    // The parity flips every 1/40 second of the boxes' clock, so the blink slows when the caller
    // passes shorter frame times.
    return (long long)std::floor(40 * boxes->clock) % 2 != 0 ? 1 : 0.3;
}

void boxes_shuffle(Boxes* boxes, double amount, int style) {
    for (int i = 0; i < boxes->count; i++) {
        Box* box = &boxes->items[i];
        if (box->dying) continue;
        if (draw(boxes) < amount) {
            place(boxes, box);
            box->fill = pick_fill(boxes, style);
        }
    }
}

void boxes_update(Boxes* boxes, double delta, const BoxAudio* audio, int style, ValueList* values) {
    boxes->clock += delta;
    if (!boxes->chosen->boxes_enabled) {
        boxes->count = 0;
    } else {
        while (boxes_alive(boxes) < settings.boxes_minimum && boxes->count < BOX_CAPACITY) create(boxes, style);
        if (audio->onsets != boxes->last_onsets) answer_onset(boxes, audio, style);
    }
    // Recorded even with boxes off, so switching them on does not answer an old onset.
    boxes->last_onsets = audio->onsets;
    spring_update(boxes->pulse, 0, delta);

    // Compacts in place: kept never passes i, and the order is preserved.
    int kept = 0;
    for (int i = 0; i < boxes->count; i++) {
        const Box& box = boxes->items[i];
        if (box.dying && boxes->clock - box.death >= YOUTH) continue;
        boxes->items[kept++] = box;
    }
    boxes->count = kept;

    float rectangles[BOX_SLOTS * 4] = {};
    float fills[BOX_SLOTS * 4] = {};
    double follow = 1 - std::exp(-12 * delta);
    int slots = 0;
    for (int i = 0; i < boxes->count; i++) {
        Box* box = &boxes->items[i];
        double goal = 0;
        // The highest band, just under 0.85, reads index 217. Without a spectrum the goal stays 0
        // and the level fades.
        if (audio->spectrum) goal = audio->spectrum[std::min((int)std::floor(box->band * 256), 255)];
        box->level += (goal - box->level) * follow;
        if (boxes->clock - box->birth < BOX_LABEL_YOUTH)
            for (int32_t& n : box->noise) n = (int32_t)(mulberry32_next(boxes->label_seed) * 3000);
        // Boxes past the slots have still had their level and noise updated above.
        if (i >= BOX_SLOTS) continue;
        box_rectangle(boxes, box, &rectangles[slots * 4]);
        fills[slots * 4 + 0] = (float)box->fill;
        fills[slots * 4 + 1] = (float)box_alpha(boxes, box);
        fills[slots * 4 + 2] = boxes->clock < box->flash_until ? 1.0f : 0.0f;
        fills[slots * 4 + 3] = 0;
        slots++;
    }
    values_f(values, "uBoxCount", slots);
    values_set(values, "uBoxFills", fills, VALUE_FLOATS);
    values_set(values, "uBoxes", rectangles, VALUE_FLOATS);
}
