// Swirl's and Orb's callbacks, called directly on a scene record without the
// GPU; Orb's backdrop block is reflected from the real background shader.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analysis.h"
#include "gpu/camera.h"
#include "gpu/color.h"
#include "scene/background.h"
#include "scene/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const bool environment_ready = [] {
    setenv("ORL_SHADERS", ORL_SOURCE_DIR "/src/shaders", 1);
    setenv("ORL_NO_DIALOG", "1", 1);
    return true;
}();

double value(const ValueList& list, const char* name, int index = 0) {
    const NamedValue* v = values_find(&list, name);
    EXPECT_NE(v, nullptr) << name;
    return v ? v->values[index] : NAN;
}

TEST(SwirlAndOrb, DescriptorsTakeTheirPlacesInTheSceneTable) {
    EXPECT_EQ(SCENES[3], &SWIRL);
    EXPECT_EQ(SCENES[5], &ORB);
    EXPECT_STREQ(canvas_scene_key(3), "swirl");
    EXPECT_STREQ(canvas_scene_key(5), "orb");
    EXPECT_STREQ(SWIRL.name, "Swirl");
    EXPECT_STREQ(ORB.name, "Orb");
    for (const SceneKind* kind : {&SWIRL, &ORB}) {
        EXPECT_NE(kind->create, nullptr) << kind->name;
        EXPECT_NE(kind->simulation_values, nullptr) << kind->name;
        EXPECT_NE(kind->animate, nullptr) << kind->name;
        EXPECT_NE(kind->appearance, nullptr) << kind->name;
    }
    // Orb has no beat system to emit from, and is the one with state to free.
    EXPECT_NE(SWIRL.emitter, nullptr);
    EXPECT_EQ(SWIRL.destroy, nullptr);
    EXPECT_EQ(ORB.emitter, nullptr);
    EXPECT_NE(ORB.destroy, nullptr);
}

struct Swirl : ::testing::Test {
    std::unique_ptr<Scene> scene = std::make_unique<Scene>();
    std::unique_ptr<Features> analysis = std::make_unique<Features>();
    StepInput input{};

    void SetUp() override {
        settings_reset();
        scene->camera = camera_create(35, 0.05, 100);
        scene->rig.distance = 4.0;  // Swirl's rig
        input = {analysis.get(), 1.0 / 60, 1.0, 1.0, nullptr};
    }
};

TEST_F(Swirl, ExtentIsTheViewAtTheSheetWithAMargin) {
    struct Case {
        double aspect, fov, x, y;
    } cases[] = {
        {16.0 / 9.0, 35, 2.69055, 1.51343},  // about (2.69, 1.51)
        {1.0, 35, 1.51343, 1.51343},
        {0.5, 60, 0.5 * 4.8 * std::tan(M_PI / 6), 4.8 * std::tan(M_PI / 6)},
    };
    for (const Case& c : cases) {
        scene->camera.aspect = c.aspect;
        scene->camera.fov = c.fov;
        ValueList list{};
        SWIRL.simulation_values(scene.get(), &input, &list);
        const NamedValue* extent = values_find(&list, "uExtent");
        ASSERT_NE(extent, nullptr);
        EXPECT_EQ(extent->count, 2);
        EXPECT_NEAR(extent->values[0], c.x, 1e-4) << c.aspect;
        EXPECT_NEAR(extent->values[1], c.y, 1e-4) << c.aspect;
    }
    // The sheet fills the view wherever the composition puts the camera.
    scene->camera.aspect = 1.0;
    scene->camera.fov = 35;
    scene->rig.distance = 3.0;
    ValueList list{};
    SWIRL.simulation_values(scene.get(), &input, &list);
    EXPECT_NEAR(values_find(&list, "uExtent")->values[1], 1.51343 * 0.75, 1e-4);
}

TEST_F(Swirl, ValuesAndTrailsFollowTheSettingsEveryFrame) {
    ValueList list{};
    SWIRL.simulation_values(scene.get(), &input, &list);
    EXPECT_FLOAT_EQ(value(list, "uGold"), 0.5);
    EXPECT_FLOAT_EQ(value(list, "uSpeed"), 0.6);
    SWIRL.animate(scene.get(), &input);
    EXPECT_EQ(scene->persistence, 0.6);

    settings_for_tests().swirl_gold = 0.0;
    settings_for_tests().swirl_speed = 1.4;
    settings_for_tests().swirl_persistence = 0.0;
    SWIRL.simulation_values(scene.get(), &input, &list);
    SWIRL.animate(scene.get(), &input);
    EXPECT_EQ(value(list, "uGold"), 0.0);
    EXPECT_FLOAT_EQ(value(list, "uSpeed"), 1.4);
    EXPECT_EQ(scene->persistence, 0.0);
}

TEST_F(Swirl, LookAndEmitter) {
    scene->rig.distance = 4.0;
    Look looks[SCENE_LOOK_CAPACITY] = {};
    EXPECT_EQ(SWIRL.appearance(scene.get(), looks), 1);
    EXPECT_EQ(looks[0].intensity, 0.3);
    EXPECT_EQ(looks[0].streak, 0.04);
    EXPECT_EQ(looks[0].size, 0.0035);    // the default
    EXPECT_EQ(looks[0].aperture, 0.03);  // the default
    EXPECT_EQ(looks[0].focus, 4.0);

    // A synthetic beat changes nothing the emitter says: it spins its batch
    // about the view axis whatever the music.
    for (int onsets : {0, 1, 17}) {
        analysis->onsets = onsets;
        analysis->onset = onsets ? 1.0 : 0.0;
        analysis->envelope = 0.9;
        Emitter e = emitter_create(0.0);
        SWIRL.emitter(scene.get(), &input, &e);
        EXPECT_TRUE(e.axis == (Vec3{0, 0, 1}));
        EXPECT_EQ(e.drag, 1.2);
        EXPECT_EQ(e.inherit, 0.9);
        EXPECT_EQ(e.life, 1.8);
        EXPECT_EQ(e.speed, 0.6);
        EXPECT_EQ(e.swirl, 0.8);
        EXPECT_EQ(e.turbulence, 0.6);  // defaults kept
        EXPECT_EQ(e.intensity, 1.0);
        EXPECT_EQ(e.bias, 0.0);
        EXPECT_TRUE(e.center == (Vec3{0, 0, 0}));
    }
}

struct Orb : ::testing::Test {
    std::unique_ptr<Scene> scene = std::make_unique<Scene>();
    std::unique_ptr<Features> analysis = std::make_unique<Features>();
    OrbState state{1.0};
    Shader* backdrop = nullptr;
    StepInput input{};

    void SetUp() override {
        settings_reset();
        scene->state = &state;
        scene->camera = camera_create(35, 0.05, 100);
        scene->camera.aspect = 16.0 / 9.0;
        camera_update_projection(scene->camera);
        scene->rig = {0.0, 5.0, 0.0, {0.0, 0.0, 0.0}};
        rig_update(scene->rig, scene->camera);
        // Without a device only the reflected CPU copy of the block exists.
        backdrop = shader_create("background.wgsl");
        uniforms_init(&scene->background.uniforms, backdrop, "background");
        // Orb's stage as it stands in the backdrop: a glow of strength 0 at
        // the centre (uGlow from 5, uGlowPosition from 9).
        const float glow[8] = {0, 0, 0, 1, 0.5f, 0.5f, 0, 0};
        memcpy(scene->background.values + 5, glow, sizeof glow);
        input = {analysis.get(), 1.0 / 60, 1.0, 1.0, nullptr};
    }
    void TearDown() override {
        uniforms_destroy(&scene->background.uniforms);
        shader_destroy(backdrop);
    }

    void glow(float colour[4], float position[4]) {
        ASSERT_TRUE(uniforms_get(&scene->background.uniforms, "uGlow", colour, 4));
        ASSERT_TRUE(uniforms_get(&scene->background.uniforms, "uGlowPosition", position, 4));
    }
};

TEST_F(Orb, SilenceGivesARestingOrbAndAHalfGlowAtTheCentre) {
    ORB.animate(scene.get(), &input);
    EXPECT_EQ(state.radius, 1.0);
    EXPECT_EQ(scene->persistence, 0.3);
    Rgb expected;
    oklch(expected, 0.75, 0.04, 230);
    float colour[4], position[4];
    glow(colour, position);
    EXPECT_FLOAT_EQ(colour[0], 0.5 * expected.r);
    EXPECT_FLOAT_EQ(colour[1], 0.5 * expected.g);
    EXPECT_FLOAT_EQ(colour[2], 0.5 * expected.b);
    EXPECT_EQ(colour[3], 1.0f);
    // The camera looks straight at the origin.
    EXPECT_NEAR(position[0], 0.5, 1e-6);
    EXPECT_NEAR(position[1], 0.5, 1e-6);
    EXPECT_EQ(position[2], 0.0f);
    EXPECT_EQ(position[3], 0.0f);
}

// A beat's envelope swells the orb (less under reduced motion) and brightens
// the glow (whatever the motion); simulation values and looks follow.
TEST_F(Orb, TheEnvelopeSwellsTheOrbAndBrightensTheGlow) {
    Rgb base;
    oklch(base, 0.75, 0.04, 230);
    struct Case {
        double envelope, motion, radius, brightness;
    } cases[] = {
        {1.0, 1.0, 1.12, 2.0},
        {0.5, 1.0, 1.06, 1.25},
        {1.0, 0.35, 1.0 + 0.12 * 0.35, 2.0},
        {0.0, 0.35, 1.0, 0.5},
    };
    for (const Case& c : cases) {
        analysis->envelope = c.envelope;
        analysis->onsets++;
        input.motion = c.motion;
        input.beat_drive = c.motion;
        ORB.animate(scene.get(), &input);
        EXPECT_DOUBLE_EQ(state.radius, c.radius) << c.envelope << " " << c.motion;
        float colour[4], position[4];
        glow(colour, position);
        EXPECT_FLOAT_EQ(colour[1], c.brightness * base.g) << c.envelope << " " << c.motion;

        ValueList list{};
        ORB.simulation_values(scene.get(), &input, &list);
        EXPECT_FLOAT_EQ(value(list, "uRadius"), c.radius);
        EXPECT_FLOAT_EQ(value(list, "uCorona"), 0.9);
        EXPECT_FLOAT_EQ(value(list, "uSwirl"), 0.7);

        // Two looks, so the corona is not drawn with the body's.
        Look looks[SCENE_LOOK_CAPACITY] = {};
        ASSERT_EQ(ORB.appearance(scene.get(), looks), 2);
        const double focus = 5.0 - 0.5 * c.radius;
        EXPECT_DOUBLE_EQ(looks[0].focus, focus);
        EXPECT_DOUBLE_EQ(looks[1].focus, focus);
    }
}

TEST_F(Orb, LooksOfTheBodyAndTheCorona) {
    Look looks[SCENE_LOOK_CAPACITY] = {};
    ASSERT_EQ(ORB.appearance(scene.get(), looks), 2);
    EXPECT_EQ(looks[0].aperture, 0.03);  // the default
    EXPECT_EQ(looks[0].intensity, 0.3);
    EXPECT_EQ(looks[0].size, 0.003);
    EXPECT_EQ(looks[0].streak, 0.04);
    EXPECT_EQ(looks[1].aperture, 0.04);
    EXPECT_EQ(looks[1].intensity, 0.22);
    EXPECT_EQ(looks[1].size, 0.003);
    EXPECT_EQ(looks[1].streak, 0.03);
    EXPECT_EQ(looks[0].focus, 4.5);
}

// The glow follows the orb when the orb is not in the middle of the view,
// and lasts one frame: the next backdrop update puts the stage back.
TEST_F(Orb, TheGlowFollowsTheOrbForOneFrame) {
    scene->rig = {0.3, 5.0, 0.2, {0.6, -0.4, 0.0}};
    rig_update(scene->rig, scene->camera);
    ORB.animate(scene.get(), &input);
    Vec3 ndc;
    mat4_transform_point(ndc, scene->camera.view_projection, {0.0, 0.0, 0.0});
    float colour[4], position[4];
    glow(colour, position);
    EXPECT_LT(position[0], 0.5);  // the target lies right of the origin: the orb shows left
    EXPECT_LT(position[1], 0.5);  // and below it: the orb shows higher up
    EXPECT_NEAR(position[0], 0.5 + 0.5 * ndc.x, 1e-6);
    EXPECT_NEAR(position[1], 0.5 - 0.5 * ndc.y, 1e-6);

    // Only the block was written: the next update restores the stage.
    EXPECT_EQ(scene->background.values[6], 0.0f);
    background_update(&scene->background, 1.0, 0.0);
    glow(colour, position);
    EXPECT_EQ(colour[0], 0.0f);
    EXPECT_EQ(colour[2], 0.0f);
    EXPECT_EQ(position[0], 0.5f);
}

TEST_F(Orb, DestroyReleasesTheState) {
    scene->state = new OrbState{1.0};
    ORB.destroy(scene.get());
    EXPECT_EQ(scene->state, nullptr);
}

}  // namespace
