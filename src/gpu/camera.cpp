/*
 * Builds camera, object and orbit matrices from plain parameters, with each setter refreshing the
 * matrices that depend on what it changed. rig_update feeds camera_look_at, which leaves
 * projection alone, while camera_update_projection leaves view alone.
 */
#include "gpu/camera.h"

#include <cmath>
#include <numbers>

Camera camera_create(double fov, double near, double far) {
    Camera camera{};
    camera.aspect = 1.0;
    camera.far = far;
    camera.fov = fov;
    camera.near = near;
    mat4_identity(camera.world);
    mat4_identity(camera.view);
    // Comes after the identities because it multiplies projection by view.
    camera_update_projection(camera);
    return camera;
}

void camera_update_projection(Camera& camera) {
    mat4_perspective(camera.projection, camera.fov * std::numbers::pi / 180.0, camera.aspect, camera.near, camera.far);
    mat4_multiply(camera.view_projection, camera.projection, camera.view);
}

void camera_look_at(Camera& camera, Vec3 eye, Vec3 target) {
    camera.position = eye;
    mat4_aim_camera(camera.world, eye, target);
    mat4_invert(camera.view, camera.world);
    mat4_multiply(camera.view_projection, camera.projection, camera.view);
}

Vec3 camera_unproject(const Camera& camera, Vec3 ndc) {
    Mat4 inverse;
    // Inverting projection alone is enough, since world already undoes view.
    mat4_invert(inverse, camera.projection);
    Vec3 view_point;
    mat4_transform_point(view_point, inverse, ndc);
    Vec3 world_point;
    mat4_transform_point(world_point, camera.world, view_point);
    return world_point;
}

Transform transform_create() {
    Transform transform{};
    transform.scale = {1.0, 1.0, 1.0};
    mat4_identity(transform.matrix);
    return transform;
}

void transform_update(Transform& transform) {
    mat4_compose(transform.matrix, transform.position, transform.rotation, transform.scale);
}

void rig_update(const Rig& rig, Camera& camera) {
    const double horizontal = std::cos(rig.pitch);
    // A unit vector: yaw 0 and pitch 0 give (0, 0, 1), so distance 5 puts the eye 5 along +z from
    // the target.
    const Vec3 direction{std::sin(rig.yaw) * horizontal, std::sin(rig.pitch), std::cos(rig.yaw) * horizontal};
    camera_look_at(camera, rig.target + rig.distance * direction, rig.target);
}
