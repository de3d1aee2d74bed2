// The visitor's pointer acting on the particles. Pointer events become two
// smoothed quantities, `strength` (how fast the pointer moves) and `hold`
// (whether the button is down), and each frame, while either is above 0.001,
// the forces values of the current scene: the ray under the pointer, the
// pointer's drag velocity, and the radius and strength of its influence, all
// in that scene's model space so the forces shader compares them with
// particle positions directly.
//
// The interface feeds it (motion, press, release, leave); canvas_continue
// moves it along a path during captures. Every value handed on is finite:
// a pointer outside the window, a zero-sized window or a degenerate camera
// gives zeros, never NaN.
#pragma once

#include "gpu/camera.h"
#include "gpu/maths.h"

#include <cstdint>

struct ValueList;

struct Pointer {
    double hold;  // smoothed button state, 0..motion
    uint8_t pressed, present;
    double position[2];  // normalised device coordinates: x right, y up, -1..1
    double strength;     // smoothed speed, 0..motion
    double aspect;       // window width / height, 16/9 at start
    Vec3 drag;           // smoothed world velocity under the pointer, scaled by strength
    double travel;       // distance moved since the last update, in half window heights
    Vec3 previous;       // world point under the pointer at the last pointer_values
};

// All zero except aspect = 16/9.
void pointer_init(Pointer* pointer);
// The pointer moved to (x, y) in normalised device coordinates; non-finite
// coordinates are ignored.
void pointer_move_to(Pointer* pointer, double x, double y);
// The pointer left the window: neither pressed nor present.
void pointer_leave(Pointer* pointer);
// Once per frame: speed from the travel, then strength (fast rise, slow
// fall) and hold ease towards their goals, both scaled by motion.
void pointer_update(Pointer* pointer, double delta, double motion);
// Whether the pointer still acts: pressing, moving or fading.
bool pointer_active(const Pointer* pointer);
// Sets uDelta, uDirection, uDrag, uHold, uOrigin, uRadius and uStrength for
// the forces pass of a scene with this camera and model matrix; focus is the
// depth along the ray (the rig's distance) at which the drag is measured.
void pointer_values(Pointer* pointer, const Camera* camera, const Mat4& model, double focus, double delta,
                    ValueList* list);
