// The 3-D scene maths above the matrix library: a perspective camera that
// keeps its projection, view and combined matrices consistent, a transform for
// scene objects, and an orbit rig that places a camera on a sphere around a
// target. Each update recomputes view_projection last, from the current
// projection and view.
#pragma once

#include "gpu/maths.h"

struct Camera {
    double aspect;         // width / height; set by the owner, then camera_update_projection
    double far;            // far plane distance
    double fov;            // vertical field of view in degrees
    double near;           // near plane distance
    Vec3 position;         // eye of the last look-at
    Mat4 projection;       // perspective of fov, aspect, near, far
    Mat4 view_projection;  // projection * view
    Mat4 view;             // inverse of world
    Mat4 world;            // camera to world
};

struct Transform {
    Vec3 position;  // (0, 0, 0) at creation
    Vec3 rotation;  // Euler angles in radians, (0, 0, 0) at creation
    Vec3 scale;     // (1, 1, 1) at creation
    Mat4 matrix;    // the model matrix, identity at creation
};

// An orbit around target: the eye sits at distance along the direction given
// by yaw (about the y axis, 0 = +z) and pitch (up from the horizontal plane).
struct Rig {
    double yaw;  // radians
    double distance;
    double pitch;  // radians
    Vec3 target;
};

// Aspect 1, position at the origin, world and view identity, projection
// computed and view_projection = projection.
Camera camera_create(double fov, double near, double far);

// Recomputes projection after aspect, fov, near or far changed.
void camera_update_projection(Camera& camera);

// Places the camera at eye looking at target.
void camera_look_at(Camera& camera, Vec3 eye, Vec3 target);

// World-space point of a point in normalised device coordinates (x, y, depth
// 0..1): through the inverse projection with the perspective divide, then
// through world.
Vec3 camera_unproject(const Camera& camera, Vec3 ndc);

Transform transform_create();

// matrix = compose(position, rotation, scale).
void transform_update(Transform& transform);

// Puts the camera on the rig's sphere and looks at the rig's target.
void rig_update(const Rig& rig, Camera& camera);
