// The visitor's pointer acting on the particles. Not wired yet: it never
// becomes active, so scenes send uHold = uStrength = 0 to the forces pass.
#pragma once
#include "gpu/camera.h"
#include "gpu/maths.h"
#include <cstdint>
struct ValueList;
struct Pointer {
    double hold;
    uint8_t pressed, present;
    double position[2];
    double strength;
    double aspect;
    Vec3 drag;
    double travel;
    Vec3 previous;
};
void pointer_init(Pointer* pointer);
void pointer_move_to(Pointer* pointer, double x, double y);
void pointer_leave(Pointer* pointer);
void pointer_update(Pointer* pointer, double delta, double motion);
void pointer_values(Pointer* pointer, const Camera* camera, const Mat4& model, double focus, double delta,
                    ValueList* list);
