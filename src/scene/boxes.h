// The beat boxes: rectangular frames laid over the picture on a 12 x 8 grid.
// Their number follows the loudness, onsets move them and change their
// fills, and each pulses with one spectrum band; a spring swells them all
// together on every onset.
//
// Two halves: boxes_update writes the first six boxes' rectangles and fills
// into the canvas's value list as "uBoxCount", "uBoxFills" and "uBoxes" for
// the composite's final pass, which paints the fills; boxes_draw draws every
// box's outline, corner marks and coordinate label through the overlay.
//
// Every random choice draws from one mulberry32 stream seeded with 203 at
// init and clear, so the same audio gives the same boxes. Rectangles are in
// normalised picture coordinates (x right, y down) and always lie inside the
// picture, whatever its aspect ratio: a box swelling past an edge is cut at
// it. The grid covers the field, the whole picture unless the interactive
// interface keeps its rows clear of boxes. Nothing is allocated after init.
#pragma once

#include "gpu/spring.h"

#include <cstdint>

struct VisitorSettings;

struct ValueList;

constexpr int BOX_COLUMNS = 12;
constexpr int BOX_ROWS = 8;
constexpr int BOX_CAPACITY = 24;  // boxes in use at most
constexpr int BOX_SLOTS = 12;     // boxes described per frame; the final pass receives six
constexpr uint32_t BOX_SEED = 203;
constexpr uint32_t BOX_LABEL_SEED = 307;
constexpr double BOX_LABEL_YOUTH = 0.4;  // seconds a new box's label shows random numbers

// What the boxes read of the audio this frame.
struct BoxAudio {
    double envelope, level;
    int32_t onsets;
    const float* spectrum;  // 256 bands, or null
};

struct Box {
    int32_t x, w, y, h;  // grid column and width, row and height: x + w <= 12, y + h <= 8
    double band;         // 0..0.85: follows spectrum band floor(band x 256)
    double level;        // smoothed value of that band
    double birth;        // clock when last placed
    double death;        // clock when it started to vanish
    bool dying;
    int32_t fill;  // 0 plain, 1 ink, 2 inverted, 3 character grid, 4 dot screen
    double flash_until;
    bool corners;        // draw corner marks
    bool solid_corners;  // filled squares instead of outlines
    bool size_label;     // the label shows the size instead of the centre
    int32_t label_side;  // 0 above, 1 below, 2 right, 3 no label
    int32_t outline;     // 0 solid, 1 dashed, 2 corner brackets, 3 faint solid
    int32_t noise[2];    // a young box's label numbers, drawn anew by each update
};

struct Boxes {
    Box items[BOX_CAPACITY];
    int32_t count;  // boxes in use
    double clock;   // sum of the frame times
    int32_t last_onsets;
    Spring pulse;  // damping 11, stiffness 140; added to every box's scale
    uint32_t seed;
    uint32_t label_seed;  // the young labels' numbers: a stream of their own, so
                          // the boxes' places never depend on what the labels drew
    // The part of the picture the grid covers, normalised (left, top, width,
    // height); 0, 0, 1, 1 after init and clear.
    double field[4];
    // The visitor's settings in effect: the visitor's own, or a capture's.
    const VisitorSettings* chosen;
};

// Zero everything, the pulse spring, the stream at 203 (the labels' at its
// own fixed seed). Clear is used when a
// capture run starts, so every capture draws the same boxes.
void boxes_init(Boxes* boxes);
void boxes_clear(Boxes* boxes);
// Moves the field towards the band from `top` to `top + height` (normalised,
// the full width), gliding over about a sixth of a second so that a band that
// grows or shrinks by a line never makes the grid jump; the first band after
// init is taken at once.
void boxes_follow_field(Boxes* boxes, double top, double height, double dt);
// Moves and refills each box that is not dying with probability `amount`
// (a scene change, a new flicker style).
void boxes_shuffle(Boxes* boxes, double amount, int style);
// One frame: keeps at least the minimum alive, answers a new onset (pulse,
// moves, fills, one box more or fewer towards the loudness's target), drops
// boxes that have finished vanishing, follows the bands, and writes the
// three values. With the boxes setting off no box is kept and the values say
// so.
void boxes_update(Boxes* boxes, double delta, const BoxAudio* audio, int style, ValueList* values);

// A box's rectangle (left, top, width, height), grown from its centre by its
// band, its youth and the pulse, and cut to the field.
void box_rectangle(const Boxes* boxes, const Box* box, float out[4]);
// 1, or while the box is young or dying a 20 Hz blink between 1 and 0.3.
double box_alpha(const Boxes* boxes, const Box* box);
// Boxes not dying.
int boxes_alive(const Boxes* boxes);
