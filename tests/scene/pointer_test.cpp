// The pointer: smoothing of strength and hold, and the forces values for a
// known camera, including the inputs that must never give NaN.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "scene/pointer.h"
#include "scene/values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double DT = 1.0 / 60;

class PointerTest : public testing::Test {
protected:
    Pointer pointer;
    void SetUp() override {
        settings_reset();
        pointer_init(&pointer);
    }
    // Frames of DT until the predicate holds; the seconds it took, or -1.
    template <typename F>
    double seconds_until(F done, double motion = 1) {
        for (int i = 1; i < 60 * 60; i++) {
            pointer_update(&pointer, DT, motion);
            if (done()) return i * DT;
        }
        return -1;
    }
};

TEST_F(PointerTest, TravelMeasuresInHalfHeightsFromTheCentre) {
    EXPECT_EQ(pointer.aspect, 16.0 / 9.0);
    // The very first move is measured from the centre.
    pointer_move_to(&pointer, 0, 0.5);
    EXPECT_DOUBLE_EQ(pointer.travel, 0.25);
    EXPECT_TRUE(pointer.present);
    // Left edge to right edge along the middle: 0.5 x 2 x 16/9.
    pointer_move_to(&pointer, -1, 0);
    pointer.travel = 0;
    pointer_move_to(&pointer, 1, 0);
    EXPECT_NEAR(pointer.travel, 16.0 / 9.0, 1e-12);
    // About 107 half-heights a second: the goal is 1 and strength rises fast.
    pointer_update(&pointer, DT, 1);
    EXPECT_EQ(pointer.travel, 0);
    EXPECT_NEAR(pointer.strength, 1 - std::exp(-20 * DT), 1e-12);
}

TEST_F(PointerTest, StrengthFallsSlowlyAndBothSaturateAtMotion) {
    pointer.strength = 1;
    pointer_move_to(&pointer, 0, 0);
    pointer.travel = 0;
    // e^(-4 t) < 0.001 after ln(1000) / 4 = 1.73 s.
    double t = seconds_until([&] { return !pointer_active(&pointer); });
    EXPECT_NEAR(t, std::log(1000.0) / 4, 2 * DT);

    // Reduced motion: fast moves and a held button both stop at 0.35.
    pointer.pressed = 1;
    for (int i = 0; i < 300; i++) {
        pointer_move_to(&pointer, i % 2 ? -1 : 1, 0);
        pointer_update(&pointer, DT, 0.35);
    }
    EXPECT_NEAR(pointer.strength, 0.35, 1e-6);
    EXPECT_NEAR(pointer.hold, 0.35, 1e-6);
}

TEST_F(PointerTest, HoldNeedsThePointerInsideAndFallsAtThreeAfterLeaving) {
    // Pressed but never over the window: nothing.
    pointer.pressed = 1;
    for (int i = 0; i < 60; i++) pointer_update(&pointer, DT, 1);
    EXPECT_EQ(pointer.hold, 0);

    // Inside: rises at 6 a second.
    pointer_move_to(&pointer, 0.2, 0.2);
    pointer_update(&pointer, DT, 1);
    EXPECT_NEAR(pointer.hold, 1 - std::exp(-6 * DT), 1e-12);
    for (int i = 0; i < 240; i++) pointer_update(&pointer, DT, 1);
    EXPECT_NEAR(pointer.hold, 1, 1e-6);

    // Leaving with the button down releases it: rate 3, not 6.
    pointer_leave(&pointer);
    EXPECT_FALSE(pointer.pressed);
    EXPECT_FALSE(pointer.present);
    double before = pointer.hold;
    pointer_update(&pointer, DT, 1);
    EXPECT_NEAR(pointer.hold, before * std::exp(-3 * DT), 1e-12);
}

float value(const ValueList& list, const char* name, int i = 0) {
    const NamedValue* v = values_find(&list, name);
    return v ? v->values[i] : NAN;
}

// A camera 5 units out on +z looking at the origin, 16:9.
Camera front_camera(double aspect = 16.0 / 9.0) {
    Camera camera = camera_create(35, 0.05, 100);
    camera.aspect = aspect;
    camera_update_projection(camera);
    camera_look_at(camera, Vec3{0, 0, 5}, Vec3{0, 0, 0});
    return camera;
}

TEST_F(PointerTest, TheRayIsInTheScenesModelSpace) {
    Camera camera = front_camera();
    pointer.strength = 0.5;
    pointer.hold = 0.25;
    struct Case {
        const char* what;
        Vec3 position, scale;
        Vec3 origin;  // the eye in model space
        double x;     // the pointer
        Vec3 direction;
    } cases[] = {
        // The centre of the screen looks down the view axis.
        {"identity", {0, 0, 0}, {1, 1, 1}, {0, 0, 5}, 0, {0, 0, -1}},
        // Shifted and doubled: the eye lands at (0, -1, 2.5) in model units.
        {"moved and scaled", {0, 1, 0}, {2, 2, 2}, {0, -0.5, 2.5}, 0, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        Transform transform = transform_create();
        transform.position = c.position;
        transform.scale = c.scale;
        transform_update(transform);
        pointer.position[0] = c.x;
        pointer.position[1] = 0;
        ValueList list;
        values_clear(&list);
        pointer_values(&pointer, &camera, transform.matrix, 5, DT, &list);
        EXPECT_NEAR(value(list, "uOrigin", 0), c.origin.x, 1e-5) << c.what;
        EXPECT_NEAR(value(list, "uOrigin", 1), c.origin.y, 1e-5) << c.what;
        EXPECT_NEAR(value(list, "uOrigin", 2), c.origin.z, 1e-5) << c.what;
        EXPECT_EQ(value(list, "uOrigin", 3), 0) << c.what;
        EXPECT_NEAR(value(list, "uDirection", 0), c.direction.x, 1e-5) << c.what;
        EXPECT_NEAR(value(list, "uDirection", 1), c.direction.y, 1e-5) << c.what;
        EXPECT_NEAR(value(list, "uDirection", 2), c.direction.z, 1e-5) << c.what;
        // The world point at the focus depth: the origin at distance 5.
        EXPECT_NEAR(pointer.previous.z, 0, 1e-5) << c.what;
        EXPECT_FLOAT_EQ(value(list, "uHold"), 0.25f) << c.what;
        EXPECT_FLOAT_EQ(value(list, "uStrength"), (float)(0.5 * settings.pointer_strength)) << c.what;
        EXPECT_FLOAT_EQ(value(list, "uRadius"), (float)settings.pointer_radius) << c.what;
        EXPECT_FLOAT_EQ(value(list, "uDelta"), (float)DT) << c.what;
    }
}

TEST_F(PointerTest, DragFollowsThePointSweptAcrossTheFocusPlane) {
    Camera camera = front_camera();
    Transform transform = transform_create();
    pointer.strength = 1;
    ValueList list;
    values_clear(&list);
    // Rightwards across the screen: the drag points along +x in model space.
    for (int i = 0; i <= 30; i++) {
        pointer.position[0] = -0.5 + i / 30.0;
        pointer_values(&pointer, &camera, transform.matrix, 5, DT, &list);
    }
    EXPECT_GT(pointer.drag.x, 0.5);
    EXPECT_NEAR(pointer.drag.y, 0, 1e-6);
    EXPECT_GT(value(list, "uDrag", 0), 0.5f);
    // A zero delta leaves the drag as it was.
    Vec3 drag = pointer.drag;
    pointer.position[0] = 0.9;
    pointer_values(&pointer, &camera, transform.matrix, 5, 0, &list);
    EXPECT_EQ(pointer.drag, drag);
}

// Pointers outside the window, windows of zero width or height, degenerate
// cameras and models: every value stays finite.
TEST_F(PointerTest, NoInputGivesNaN) {
    struct Case {
        const char* what;
        double aspect;  // the window's, as the interface would set it
        double x, y;
        bool singular_model;
        bool eye_on_target;
    } cases[] = {
        {"far outside", 16.0 / 9.0, -40, 25, false, false}, {"zero height", INFINITY, 0.5, 0.5, false, false},
        {"zero width", 0, 0.5, 0.5, false, false},          {"zero by zero", NAN, 0.5, 0.5, false, false},
        {"not a number", 1, NAN, INFINITY, false, false},   {"flattened scene", 1, 0.2, 0.1, true, false},
        {"eye on the target", 1, 0.2, 0.1, false, true},
    };
    for (const Case& c : cases) {
        pointer_init(&pointer);
        pointer.aspect = c.aspect;
        pointer.pressed = 1;
        Camera camera = front_camera(c.aspect);
        if (c.eye_on_target) camera_look_at(camera, Vec3{0, 0, 0}, Vec3{0, 0, 0});
        Transform transform = transform_create();
        if (c.singular_model) transform.scale = Vec3{0, 0, 0};
        transform_update(transform);
        ValueList list;
        values_clear(&list);
        for (int i = 0; i < 4; i++) {
            pointer_move_to(&pointer, c.x * (i + 1), c.y);
            pointer_update(&pointer, i == 2 ? 0 : DT, 1);
            pointer_values(&pointer, &camera, transform.matrix, 5, i == 2 ? 0 : DT, &list);
        }
        ASSERT_EQ(list.count, 7) << c.what;
        for (int e = 0; e < list.count; e++)
            for (int k = 0; k < list.entries[e].count; k++)
                EXPECT_TRUE(std::isfinite(list.entries[e].values[k])) << c.what << ": " << list.entries[e].name;
        EXPECT_TRUE(std::isfinite(pointer.strength) && std::isfinite(pointer.hold)) << c.what;
    }
}

}  // namespace
