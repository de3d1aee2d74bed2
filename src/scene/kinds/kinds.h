// The scene kinds. Each is a constant descriptor of callbacks that the scene
// framework calls; SCENES lists them in scene order.
#pragma once

#include "gpu/maths.h"
#include "gpu/spring.h"
#include "scene/scene.h"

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
// -1 or 1, changing side from one section to the next.
inline double form_side(const SongForm& form) { return (form.section & 1) ? -1.0 : 1.0; }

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
