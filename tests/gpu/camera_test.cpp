/*
 * Checks the camera, the orbiting rig and the transform against results reached another way: the
 * mat4 functions called directly, positions worked out by hand, or a projection undone again.
 * Changed fields reach the matrices through an update call, so the tests set aspect or position
 * first, then update, then compare. Matrices are compared exactly, points within a tolerance. The
 * camera looks along negative z, and depth runs from 0 at the near plane to 1 at the far plane.
 */
#include "gpu/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

void expect_vec(Vec3 actual, Vec3 expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Mat4 product(const Mat4& a, const Mat4& b) {
    Mat4 out;
    mat4_multiply(out, a, b);
    return out;
}

}  // namespace

TEST(Camera, CreateAndUpdateProjectionKeepMatricesConsistent) {
    // The angle is given in degrees here, while mat4_perspective below takes radians.
    Camera camera = camera_create(35, 0.05, 100);
    EXPECT_EQ(camera.aspect, 1);
    EXPECT_EQ(camera.position, (Vec3{0, 0, 0}));
    Mat4 identity, projection;
    mat4_identity(identity);
    EXPECT_EQ(camera.world, identity);
    EXPECT_EQ(camera.view, identity);
    mat4_perspective(projection, 35 * PI / 180, 1, 0.05, 100);
    EXPECT_EQ(camera.projection, projection);
    // Exact, because the view is still the identity.
    EXPECT_EQ(camera.view_projection, camera.projection);

    camera_look_at(camera, {1, 2, 3}, {0, 0, 0});
    // The camera has already been aimed, so the update has to combine the new projection with the
    // existing view, not with an identity.
    camera.aspect = 2;
    camera_update_projection(camera);
    mat4_perspective(projection, 35 * PI / 180, 2, 0.05, 100);
    EXPECT_EQ(camera.projection, projection);
    EXPECT_EQ(camera.view_projection, product(camera.projection, camera.view));
}

TEST(Camera, LookAtPutsTheTargetOnTheViewAxis) {
    Camera camera = camera_create(50, 0.1, 20);
    const Vec3 eye{1, 2, 3}, target{-1, 0.5, 2};
    camera_look_at(camera, eye, target);
    EXPECT_EQ(camera.position, eye);
    Vec3 in_view, on_screen;
    mat4_transform_point(in_view, camera.view, target);
    // The target is sqrt(4 + 2.25 + 1), about 2.69, away and so has to land at z = -2.69.
    expect_vec(in_view, {0, 0, -vec3_length(target - eye)}, 1e-5);
    mat4_transform_point(on_screen, camera.view_projection, target);
    EXPECT_NEAR(on_screen.x, 0, 1e-5);
    EXPECT_NEAR(on_screen.y, 0, 1e-5);
    EXPECT_GT(on_screen.z, 0);
    EXPECT_LT(on_screen.z, 1);
}

TEST(Camera, UnprojectOnTheViewAxis) {
    Camera camera = camera_create(35, 0.05, 100);
    camera.aspect = 1.5;
    camera_update_projection(camera);
    const Vec3 eye{1, 2, 3}, target{-1, 0.5, 2};
    camera_look_at(camera, eye, target);
    const Vec3 axis = (target - eye) * (1 / vec3_length(target - eye));

    struct Case {
        double depth;
        double distance;
    };
    // Distance is near * far / (far - depth * (far - near)). Depth 0.5 gives 5 / 50.025, about
    // 0.1: half the depth range is used up just past the near plane.
    for (Case c : {Case{0, 0.05}, Case{0.5, 0.05 * 100 / (100 - 0.5 * 99.95)}, Case{1, 100}}) {
        const Vec3 p = camera_unproject(camera, {0, 0, c.depth});
        const Vec3 from_eye = p - eye;
        // With a unit axis, the cross product's length is the distance off the axis and the dot
        // product the distance along it. The tolerance grows with the distance, which spans 0.05
        // to 100.
        EXPECT_NEAR(vec3_length(cross(from_eye, axis)), 0, 1e-4 * c.distance) << c.depth;
        EXPECT_NEAR(dot(from_eye, axis), c.distance, 1e-4 * c.distance) << c.depth;
    }
}

TEST(Camera, UnprojectUndoesProjection) {
    Camera camera = camera_create(60, 0.1, 50);
    camera.aspect = 0.75;
    camera_update_projection(camera);
    camera_look_at(camera, {4, -1, 2}, {0, 0.5, 0});
    for (Vec3 world : {Vec3{0.5, 0.2, -0.3}, Vec3{-1, 1, 1}, Vec3{0, 0.5, 0}}) {
        Vec3 ndc;
        mat4_transform_point(ndc, camera.view_projection, world);
        expect_vec(camera_unproject(camera, ndc), world, 1e-3);
    }
}

TEST(Rig, EyePositions) {
    struct Case {
        double yaw, pitch;
        Vec3 offset;
    };
    // Offsets at distance 2.5. In the last row the pitch leaves 2.5 * cos 45° = 1.77 level, which
    // the yaw splits into 1.25 on x and on z.
    const Case cases[] = {
        {0, 0, {0, 0, 2.5}},
        {PI / 2, 0, {2.5, 0, 0}},
        {PI, 0, {0, 0, -2.5}},
        {0, PI / 2, {0, 2.5, 0}},
        {PI / 4, -PI / 4, {1.25, -2.5 * std::sqrt(0.5), 1.25}},
    };
    const Vec3 target{0.3, -0.2, 1};
    for (const Case& c : cases) {
        Camera camera = camera_create(35, 0.05, 100);
        // The distance stands between yaw and pitch in this initialiser.
        rig_update(Rig{c.yaw, 2.5, c.pitch, target}, camera);
        expect_vec(camera.position, target + c.offset, 1e-12);
        Mat4 world;
        mat4_aim_camera(world, camera.position, target);
        EXPECT_EQ(camera.world, world);
        EXPECT_EQ(camera.view_projection, product(camera.projection, camera.view));
    }
}

TEST(Transform, CreateAndUpdate) {
    Transform t = transform_create();
    Mat4 identity;
    mat4_identity(identity);
    EXPECT_EQ(t.matrix, identity);
    EXPECT_EQ(t.scale, (Vec3{1, 1, 1}));
    transform_update(t);
    EXPECT_EQ(t.matrix, identity);

    t.position = {1, 2, 3};
    t.rotation = {0, 0, -0.22};
    t.scale = {2, 2, 2};
    transform_update(t);
    Mat4 composed;
    mat4_compose(composed, t.position, t.rotation, t.scale);
    EXPECT_EQ(t.matrix, composed);
}
