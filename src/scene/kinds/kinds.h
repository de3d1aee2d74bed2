// The scene kinds. Each is a constant descriptor of callbacks that the scene
// framework calls; SCENES lists them in scene order.
#pragma once

#include "gpu/maths.h"
#include "gpu/spring.h"
#include "scene/scene.h"

#include <cmath>
#include <cstdint>

extern const SceneKind DUST;
extern const SceneKind SHELL;
extern const SceneKind PULSE;
extern const SceneKind FIBERS;
extern const SceneKind SWIRL;
extern const SceneKind ORB;
extern const SceneKind BURST;
extern const SceneKind NEBULA;

// Helpers for the kinds' readings of the song's form.
// A number in [0, 1) that holds through one section and is drawn afresh at
// the next; `salt` keeps the kinds' draws apart.
inline double form_pick(const SongForm& form, uint32_t salt) {
    uint32_t state = (uint32_t)form.section * 0x9E3779B9u + salt;
    return mulberry32_next(state);
}
// From the value a break wants (energy 0) to the one a drop wants (1).
inline double form_mix(const SongForm& form, double quiet, double loud) { return quiet + (loud - quiet) * form.energy; }

// As form_pick, drawn afresh at each shot.
inline double form_shot(const SongForm& form, uint32_t salt) {
    uint32_t state = (uint32_t)form.section * 0x9E3779B9u + (uint32_t)form_shot_index(form) * 0x85EBCA6Bu + salt;
    return mulberry32_next(state);
}
// One of `count` framings, taken in turn from shot to shot, so the next
// shot is always another; `salt` sets where a kind starts.
inline int form_shot_turn(const SongForm& form, uint32_t salt, int count) {
    return (int)(((uint32_t)form.section + (uint32_t)form_shot_index(form) + salt) % (uint32_t)count);
}
// -1 or 1, changing side from each shot to the next; `salt` 0 or 1 sets a
// kind's side.
inline double form_shot_side(const SongForm& form, uint32_t salt) { return form_shot_turn(form, salt, 2) ? -1.0 : 1.0; }

// A framing: how far the camera stands and how it leans (radians, > 0 from
// above), and where the subject sits in the frame, from -1 to 1 between its
// edges (the thirds at ±1/3).
struct View {
    double distance, pitch, x, y;
};

// The frame's half height at unit distance (the scenes' 35° lens) and its
// width for height at the shape pictures are usually made (16:9).
constexpr double VIEW_HALF_HEIGHT = 0.31529878;  // tan(17.5°)
constexpr double VIEW_ASPECT = 16.0 / 9.0;

// Aims the camera between the view a break wants and the one a drop wants,
// by the passage's energy, keeping its yaw: `subject` is seen at the view's
// place in the frame, mirrored when `side` is -1.
inline void form_view(Rig* aim, const SongForm& form, const View& quiet, const View& loud, double side, Vec3 subject) {
    aim->distance = form_mix(form, quiet.distance, loud.distance);
    aim->pitch = form_mix(form, quiet.pitch, loud.pitch);
    const double x = side * form_mix(form, quiet.x, loud.x), y = form_mix(form, quiet.y, loud.y);
    const double half_height = aim->distance * VIEW_HALF_HEIGHT, half_width = half_height * VIEW_ASPECT;
    const double cp = std::cos(aim->pitch), sp = std::sin(aim->pitch);
    const double cy = std::cos(aim->yaw), sy = std::sin(aim->yaw);
    // The camera's right and up, as the rig aims it.
    const Vec3 right = {cy, 0.0, -sy}, up = {-sp * sy, cp, -sp * cy};
    aim->target = subject - right * (x * half_width) - up * (y * half_height);
}

// One of Dust's five orbiting balls.
struct DustOrbit {
    double radius;  // relative to the core's size
    double phase;   // radians
    double speed;   // radians per second, signed
    double tilt;    // radians
    double roll;    // radians
    Spring spring;  // outward kick on onsets
};

// Dust's private state: the core and the five balls as they go to the
// simulate shader, the drifting core centre and the orbits.
struct DustState {
    float balls[6][4];  // x, y, z, radius; entry 0 the core
    Vec3 center;
    DustOrbit orbits[5];
    int32_t last_onsets;  // the onset counter seen on the last kick
};

// A fresh Dust state: the core at (0.3, 0, 0), balls not yet placed, and the
// five orbits drawn from a mulberry32 generator started at 304 (six draws
// each: radius, phase, speed, direction of turn, tilt, roll).
void dust_state_init(DustState* state);

// Burst's private state: where the display is centred and what answers
// the loudest onsets with the great bloom there.
struct BurstState {
    Vec3 focus;         // model space, gliding to where the form puts it
    double peak;        // the loudest recent onset's strength, decaying
    double last_bloom;  // scene time of the last great bloom
    int32_t last_onsets;
    uint8_t placed;  // the focus has been set once (it glides from then on)
};
// The state of a fresh Burst: no bloom yet, so the first onset opens one.
void burst_state_init(BurstState* state);

// Orb's private state.
struct OrbState {
    double radius;  // the orb's relative radius: 1 at rest, swelling with the envelope
};
