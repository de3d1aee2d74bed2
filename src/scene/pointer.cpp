/*
 * Accumulates pointer travel between frames, turns it into eased strengths, then projects the
 * pointer into the scene to write the force uniforms. Any number of moves may arrive in a frame;
 * pointer_update spends their sum once, and pointer_values scales its drag by the strength left
 * there, so the update comes first. pointer_values also changes state: it stores the world point
 * and eased drag that its next call starts from.
 */
#include "scene/pointer.h"

#include "base/settings.h"
#include "scene/values.h"

#include <algorithm>
#include <cmath>

namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
Vec3 finite_or_zero(Vec3 v) { return finite(v) ? v : Vec3{0, 0, 0}; }
double finite_or_zero(double x) { return std::isfinite(x) ? x : 0; }

}  // namespace

void pointer_init(Pointer* pointer) {
    *pointer = Pointer{};
    pointer->aspect = 16.0 / 9.0;
}

void pointer_move_to(Pointer* pointer, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // A window of zero height would give an infinite aspect; treat it as square.
    double aspect = std::isfinite(pointer->aspect) && pointer->aspect > 0 ? pointer->aspect : 1;
    double dx = (x - pointer->position[0]) * aspect, dy = y - pointer->position[1];
    // The window is 2 units high in these coordinates, so halving gives window heights: a move
    // from y = -1 to y = 1 adds 1.
    pointer->travel += 0.5 * std::sqrt(dx * dx + dy * dy);
    pointer->present = 1;
    pointer->position[0] = x;
    pointer->position[1] = y;
}

void pointer_leave(Pointer* pointer) {
    pointer->pressed = 0;
    pointer->present = 0;
}

void pointer_update(Pointer* pointer, double delta, double motion) {
    double speed = delta > 0 ? pointer->travel / delta : 0;
    pointer->travel = 0;
    // Full strength is reached at 2.5 per second: travel of 0.025 in 0.02 s is a speed of 1.25, a
    // goal of 0.5.
    double goal = pointer->present ? std::min(std::max(speed / 2.5, 0.0), 1.0) : 0;
    double rate = goal > pointer->strength ? -20 : -4;
    pointer->strength += (goal * motion - pointer->strength) * (1 - std::exp(rate * delta));

    // Release fades at rate 3, halving hold in about 0.23 s; a press eases in twice as fast.
    double k = -3, target = 0;
    if (pointer->pressed) {
        k = -6;
        target = pointer->present ? motion : 0;
    }
    pointer->hold += (1 - std::exp(k * delta)) * (target - pointer->hold);
    // Each value is eased from its last one, so a NaN left here would persist in every later
    // frame.
    pointer->strength = finite_or_zero(pointer->strength);
    pointer->hold = finite_or_zero(pointer->hold);
}

// Exponential easing only approaches zero, hence a threshold.
bool pointer_active(const Pointer* pointer) { return pointer->strength > 0.001 || pointer->hold > 0.001; }

void pointer_values(Pointer* pointer, const Camera* camera, const Mat4& model, double focus, double delta,
                    ValueList* list) {
    Mat4 inverse;
    mat4_invert(inverse, model);

    Vec3 eye = camera->position;
    Vec3 far = camera_unproject(*camera, Vec3{pointer->position[0], pointer->position[1], 1});
    Vec3 ray = far - eye;
    double length = vec3_length(ray);
    // A degenerate ray gives a zero direction, which puts the world point at the eye.
    Vec3 dir = finite(ray) && length > 1e-5 ? ray * (1 / length) : Vec3{0, 0, 0};
    Vec3 world = finite_or_zero(eye + dir * focus);

    if (delta > 0) {
        Vec3 velocity = (world - pointer->previous) * (1 / delta);
        // Easing by elapsed time keeps the smoothing independent of frame rate.
        double k = 1 - std::exp(-12 * delta);
        pointer->drag = finite_or_zero(pointer->drag + (velocity * pointer->strength - pointer->drag) * k);
    }
    pointer->previous = world;

    Vec3 origin, direction, drag;
    mat4_transform_point(origin, inverse, eye);
    mat4_transform_direction(direction, inverse, world - eye);
    mat4_transform_direction(drag, inverse, pointer->drag);
    drag = drag * (vec3_length(pointer->drag) * settings.pointer_strength);
    origin = finite_or_zero(origin);
    direction = finite_or_zero(direction);
    drag = finite_or_zero(drag);

    // Caps the shader's step on long frames: 0.1 s is passed as 1/30, though the drag above used
    // the full delta.
    values_f(list, "uDelta", std::min(delta, 1.0 / 30.0));
    values_v4(list, "uDirection", direction.x, direction.y, direction.z, 0);
    values_v4(list, "uDrag", drag.x, drag.y, drag.z, 0);
    values_f(list, "uHold", pointer->hold);
    values_v4(list, "uOrigin", origin.x, origin.y, origin.z, 0);
    values_f(list, "uRadius", settings.pointer_radius);
    values_f(list, "uStrength", pointer->strength * settings.pointer_strength);
}
