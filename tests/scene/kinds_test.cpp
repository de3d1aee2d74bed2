// The first four scene kinds' callbacks, called directly on a zeroed scene
// record without the GPU.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analysis.h"
#include "gpu/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

// Calls the scene kinds' function pointers directly and checks what they write into the scene, a
// list of named shader values, looks, emitters and camera rigs. The fixture's SetUp restores the
// default settings, gives the scene a fresh dust state and aims the shared step input at its own
// analysis record; tests then change that analysis, input or the settings before a call. Order
// matters where one callback reads what another stored, as when Dust's animate places the balls
// that its simulation values pass on. The later suites build their own scenes and check framing
// against a song form, ending with the limit on particle systems.
struct SceneKinds : ::testing::Test {
    std::unique_ptr<Scene> scene = std::make_unique<Scene>();
    std::unique_ptr<Features> analysis = std::make_unique<Features>();
    DustState dust{};
    StepInput input{};

    void SetUp() override {
        settings_reset();
        dust_state_init(&dust);
        scene->state = &dust;
        // The second member is the frame's delta. At 0 the springs do not advance, so a kick can
        // be read back as an exact velocity. Motion and beat drive start at full strength, and
        // there is no song form.
        input = {analysis.get(), 0.0, 1.0, 1.0, nullptr};
    }

    // Looks a value up by name. A missing name is reported by the expectation and then yields NAN,
    // which equals nothing, so the caller's comparison fails too instead of reading through a null
    // pointer.
    double value(const ValueList& list, const char* name, int index = 0) {
        const NamedValue* v = values_find(&list, name);
        EXPECT_NE(v, nullptr) << name;
        return v ? v->values[index] : NAN;
    }

    // Straight-line distance between the centres of a ball and ball 0, the core. Orbit i drives
    // ball i + 1, so orbits[2] is measured as ball 3.
    double distance_from_core(int ball) {
        const double dx = dust.balls[ball][0] - dust.balls[0][0];
        const double dy = dust.balls[ball][1] - dust.balls[0][1];
        const double dz = dust.balls[ball][2] - dust.balls[0][2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
};

TEST_F(SceneKinds, DescriptorsHaveTheirCallbacks) {
    EXPECT_STREQ(DUST.name, "Dust");
    EXPECT_STREQ(SHELL.name, "Shell");
    EXPECT_STREQ(PULSE.name, "Pulse");
    EXPECT_STREQ(FIBERS.name, "Fibers");
    for (const SceneKind* kind : {&DUST, &SHELL, &PULSE, &FIBERS}) {
        EXPECT_NE(kind->create, nullptr) << kind->name;
        EXPECT_NE(kind->simulation_values, nullptr) << kind->name;
        EXPECT_NE(kind->appearance, nullptr) << kind->name;
        EXPECT_NE(kind->emitter, nullptr) << kind->name;
        // Two-way check: Shell must have no animate and the other three must have one. The next
        // line does the same for destroy, which only Dust has among these four.
        EXPECT_EQ(kind->animate == nullptr, kind == &SHELL) << kind->name;
        EXPECT_EQ(kind->destroy != nullptr, kind == &DUST) << kind->name;
    }
}

TEST_F(SceneKinds, DustOrbitsAreFixedByTheGenerator) {
    DustState again{};
    dust_state_init(&again);
    for (int i = 0; i < 5; i++) {
        const DustOrbit& o = dust.orbits[i];
        EXPECT_EQ(o.radius, again.orbits[i].radius);
        EXPECT_EQ(o.speed, again.orbits[i].speed);
        // Radius is 0.95 + 0.55 times a draw in [0, 1), which gives the half-open range up to 1.5.
        // Speed is bounded by magnitude because its sign may go either way.
        EXPECT_GE(o.radius, 0.95);
        EXPECT_LT(o.radius, 1.5);
        EXPECT_GE(std::fabs(o.speed), 0.25);
        EXPECT_LT(std::fabs(o.speed), 0.7);
        EXPECT_EQ(o.spring.damping, 3.5);
        EXPECT_EQ(o.spring.stiffness, 7.0);
    }
    // The first orbit takes the generator's first six draws from state 304.
    uint32_t state = 304;
    // The draws are taken in separate statements because their order matters: the first sets the
    // radius and the second the phase. Reordering the draws in the initialiser changes the orbits
    // and fails here.
    const double r1 = mulberry32_next(state);
    const double r2 = mulberry32_next(state);
    EXPECT_DOUBLE_EQ(dust.orbits[0].radius, 0.95 + 0.55 * r1);
    EXPECT_DOUBLE_EQ(dust.orbits[0].phase, 2.0 * std::numbers::pi * r2);
    EXPECT_EQ(dust.center.x, 0.3);
}

TEST_F(SceneKinds, DustOnsetsKickTheirOrbit) {
    struct Case {
        int onsets;
        int orbit;
    };
    // The kicked orbit is the count modulo 5, wrapped to be non-negative: 11 gives 1, and -3 gives
    // 2, where C++'s own remainder would be -3 and index outside the array.
    for (Case c :
         {Case{5, 0}, Case{10, 0}, Case{15, 0}, Case{1, 1}, Case{6, 1}, Case{11, 1}, Case{4, 4}, Case{-3, 2}}) {
        // Starting again from rest removes the previous case's kick, so the four other orbits must
        // read exactly 0.
        dust_state_init(&dust);
        analysis->onsets = c.onsets;
        analysis->envelope = 0.5;
        DUST.animate(scene.get(), &input);
        for (int i = 0; i < 5; i++) {
            // A kick at full beat drive adds five times the envelope: 5 x 0.5 = 2.5.
            EXPECT_DOUBLE_EQ(dust.orbits[i].spring.velocity, i == c.orbit ? 2.5 : 0.0)
                << "onsets " << c.onsets << " orbit " << i;
        }
        EXPECT_EQ(dust.last_onsets, c.onsets);
    }
}

TEST_F(SceneKinds, DustKicksOnlyOnANewCountAndAddsToAMovingSpring) {
    analysis->envelope = 0.4;
    analysis->onsets = 5;
    DUST.animate(scene.get(), &input);
    DUST.animate(scene.get(), &input);  // same counter: no second kick
    EXPECT_DOUBLE_EQ(dust.orbits[0].spring.velocity, 2.0);
    // Counts 5 and 10 both pick orbit 0, so the second kick lands on a spring that still moves at
    // 2.0 and must add another 5 x 0.4 instead of replacing it.
    analysis->onsets = 10;
    DUST.animate(scene.get(), &input);
    EXPECT_DOUBLE_EQ(dust.orbits[0].spring.velocity, 4.0);
}

TEST_F(SceneKinds, DustWithoutBeatsTurnsAndSwellsButIsNotKicked) {
    input.beat_drive = 0.0;
    analysis->onsets = 7;
    analysis->envelope = 1.0;
    DUST.animate(scene.get(), &input);
    for (const DustOrbit& o : dust.orbits) {
        EXPECT_EQ(o.spring.velocity, 0.0);
    }
    // The count is recorded even though nothing was kicked, so this onset cannot cause a late kick
    // once the beat drive comes back.
    EXPECT_EQ(dust.last_onsets, 7);
    EXPECT_FLOAT_EQ(dust.balls[0][3], 0.34 * 1.1);  // the envelope still swells the core
    // An orbiting ball is 0.62 of the core's swollen size: 0.34 x 1.1 = 0.374 for the core, about
    // 0.232 for the ball.
    EXPECT_FLOAT_EQ(dust.balls[1][3], 0.62 * 0.34 * 1.1);

    // Copied out because the next animate overwrites the balls in place.
    const float before[3] = {dust.balls[1][0], dust.balls[1][1], dust.balls[1][2]};
    // Delta is still 0, so any movement must come from the scene's clock and not from stepping the
    // springs.
    scene->time = 2.0;
    DUST.animate(scene.get(), &input);
    EXPECT_NE(dust.balls[1][0], before[0]);  // the orbits still turn
}

TEST_F(SceneKinds, DustSpringNeverPullsABallInsideItsOrbit) {
    analysis->mid = 0.5;
    dust.orbits[2].spring.value = -0.3;  // a spring swinging back past rest
    // A real frame length, so the spring is stepped before the balls are placed.
    input.delta = 1.0 / 60.0;
    DUST.animate(scene.get(), &input);
    // Makes sure the step did not carry the spring past rest. Otherwise the distance below would
    // not show that a negative value is held at zero.
    EXPECT_LT(dust.orbits[2].spring.value, 0.0);
    const double c = 0.34;
    // With mid at 0.5 the orbit is widened by 1.3, and the envelope of 0 leaves the core at 0.34.
    // The negative spring value takes nothing off that distance.
    EXPECT_NEAR(distance_from_core(3), 1.3 * dust.orbits[2].radius * c, 1e-5);

    dust.orbits[2].spring.value = 0.2;
    // The step above left the spring with some velocity; clearing it makes this second half depend
    // on the positive value alone.
    dust.orbits[2].spring.velocity = 0.0;
    DUST.animate(scene.get(), &input);
    EXPECT_GT(distance_from_core(3), 1.3 * dust.orbits[2].radius * c + 0.1);
}

TEST_F(SceneKinds, ReducedMotionSlowsDustAndScalesPulse) {
    scene->time = 10.0;
    input.motion = 0.35;
    input.beat_drive = 0.35;
    DUST.animate(scene.get(), &input);
    // Motion scales the clock: 10 s x 0.35 = 3.5 s. The core's drift is a function of that scaled
    // time.
    const double t = 3.5;
    EXPECT_FLOAT_EQ(dust.balls[0][0], 0.3 + 0.12 * std::sin(0.31 * t));
    EXPECT_FLOAT_EQ(dust.balls[0][1], 0.08 * std::sin(0.47 * t));
    EXPECT_FLOAT_EQ(dust.balls[0][2], 0.15 * std::sin(0.23 * t));

    analysis->envelope = 0.8;
    ValueList list{};
    PULSE.simulation_values(scene.get(), &input, &list);
    // Beat drive scales the envelope: 0.35 x 0.8 = 0.28. The radius follows as 0.6 x (1 + 2 x
    // 0.28) = 0.936, while the turbulence stays at its setting.
    EXPECT_FLOAT_EQ(value(list, "uExpansion"), 0.35 * 0.8);
    EXPECT_FLOAT_EQ(value(list, "uRadius"), 0.6 * (1.0 + 2.0 * 0.35 * 0.8));
    EXPECT_FLOAT_EQ(value(list, "uTurbulence"), 0.4);
}

TEST_F(SceneKinds, SimulationValuesFollowSettingsAndBeats) {
    ValueList list{};
    SHELL.simulation_values(scene.get(), &input, &list);
    EXPECT_FLOAT_EQ(value(list, "uImpulse"), 2.4);
    EXPECT_FLOAT_EQ(value(list, "uCurl"), 0.9);
    input.beat_drive = 0.0;
    // The same list is filled again, so a name written twice must be found with its latest value:
    // uImpulse was 2.4 and has to read 0 now.
    SHELL.simulation_values(scene.get(), &input, &list);
    EXPECT_EQ(value(list, "uImpulse"), 0.0);

    settings_for_tests().fibers_speed = 1.7;
    FIBERS.simulation_values(scene.get(), &input, &list);
    EXPECT_FLOAT_EQ(value(list, "uSpeed"), 1.7);
    EXPECT_FLOAT_EQ(value(list, "uCurl"), 1.3);

    // Animate comes first because it computes the ball positions and sizes that simulation_values
    // then copies.
    DUST.animate(scene.get(), &input);
    DUST.simulation_values(scene.get(), &input, &list);
    const NamedValue* balls = values_find(&list, "uBalls");
    ASSERT_NE(balls, nullptr);
    // Six balls of four floats, x, y, z and size, packed one after another. Ball 0's size is at
    // index 3 and ball 5's at 5 x 4 + 3 = 23.
    EXPECT_EQ(balls->count, 24);
    EXPECT_EQ(balls->values[3], dust.balls[0][3]);
    EXPECT_EQ(balls->values[23], dust.balls[5][3]);
    EXPECT_FLOAT_EQ(value(list, "uFloor"), -0.9);
    EXPECT_FLOAT_EQ(value(list, "uTurbulence"), 0.8);
}

TEST_F(SceneKinds, TrailsFollowTheirSettingEveryFrame) {
    PULSE.animate(scene.get(), &input);
    EXPECT_EQ(scene->persistence, 0.35);
    FIBERS.animate(scene.get(), &input);
    EXPECT_EQ(scene->persistence, 0.6);
    // Changed between two calls on the same scene, so a persistence read once at creation would
    // fail here.
    settings_for_tests().fibers_persistence = 0.0;
    FIBERS.animate(scene.get(), &input);
    EXPECT_EQ(scene->persistence, 0.0);
}

TEST_F(SceneKinds, DustFocusesOnItsCore) {
    // The rig distance of 4.1 differs from the camera's distance to the core, 4.1 - 1.1 = 3.0, so
    // focusing by the rig's distance would be caught.
    scene->rig.distance = 4.1;
    scene->camera.position = {0.3, 0.0, 4.1};
    dust.center = {0.3, 0.0, 1.1};
    Look looks[SCENE_LOOK_CAPACITY] = {};
    EXPECT_EQ(DUST.appearance(scene.get(), looks), 1);
    EXPECT_DOUBLE_EQ(looks[0].focus, 3.0);
    EXPECT_EQ(looks[0].mirror, 0.3);
    EXPECT_EQ(looks[0].floor, -0.9);

    Emitter emitter = emitter_create(0.0);
    DUST.emitter(scene.get(), &input, &emitter);
    // The emitter takes the core's current centre, so its particles follow the core as it drifts.
    EXPECT_EQ(emitter.center.z, 1.1);
    EXPECT_EQ(emitter.speed, 0.8);
}

TEST_F(SceneKinds, BurstAndNebulaHaveTheirCallbacks) {
    EXPECT_STREQ(BURST.name, "Burst");
    EXPECT_STREQ(NEBULA.name, "Nebula");
    for (const SceneKind* kind : {&BURST, &NEBULA}) {
        EXPECT_NE(kind->create, nullptr) << kind->name;
        EXPECT_NE(kind->simulation_values, nullptr) << kind->name;
        EXPECT_NE(kind->appearance, nullptr) << kind->name;
        EXPECT_NE(kind->emitter, nullptr) << kind->name;
    }
    EXPECT_NE(BURST.destroy, nullptr);  // its focal point and great bloom
    EXPECT_EQ(NEBULA.destroy, nullptr);
    EXPECT_NE(BURST.animate, nullptr);
    EXPECT_EQ(NEBULA.animate, nullptr);  // Nebula keeps persistence 0: cleared every frame
}

// On a synthetic beat: Burst's impulse is the setting whatever the beat drive
// (unlike Shell's), Nebula passes its settings on; neither depends on the
// analysis.
TEST_F(SceneKinds, BurstAndNebulaValuesOnABeat) {
    // The analysis is filled with strong beat values so that a kind which mixed them into its
    // settings would miss the expected numbers.
    analysis->onsets = 9;
    analysis->onset = 1.0;
    analysis->envelope = 0.9;
    analysis->bass = 0.8;
    BurstState burst{};
    burst_state_init(&burst);
    // Burst's callbacks read the state as a BurstState, so the dust state installed by SetUp must
    // be replaced before they are called.
    scene->state = &burst;
    for (double drive : {1.0, 0.35, 0.0}) {
        input.beat_drive = drive;
        // A new list for each drive keeps the count below to one pass of both kinds. Each kind
        // appends its own values, and together they make 5.
        ValueList list{};
        BURST.simulation_values(scene.get(), &input, &list);
        EXPECT_FLOAT_EQ(value(list, "uImpulse"), 3.0) << drive;
        NEBULA.simulation_values(scene.get(), &input, &list);
        EXPECT_FLOAT_EQ(value(list, "uSpeed"), 0.5) << drive;
        EXPECT_FLOAT_EQ(value(list, "uTurbulence"), 0.6) << drive;
        EXPECT_EQ(list.count, 5) << drive;
    }
    settings_for_tests().burst_impulse = 1.25;
    settings_for_tests().nebula_speed = 0.8;
    settings_for_tests().nebula_turbulence = 0.1;
    ValueList list{};
    BURST.simulation_values(scene.get(), &input, &list);
    NEBULA.simulation_values(scene.get(), &input, &list);
    EXPECT_FLOAT_EQ(value(list, "uImpulse"), 1.25);
    EXPECT_FLOAT_EQ(value(list, "uSpeed"), 0.8);
    EXPECT_FLOAT_EQ(value(list, "uTurbulence"), 0.1);
}

TEST_F(SceneKinds, BurstTrailsAndLooksFollowTheirSettings) {
    BURST.animate(scene.get(), &input);
    EXPECT_EQ(scene->persistence, 0.35);
    settings_for_tests().burst_persistence = 0.0;
    BURST.animate(scene.get(), &input);
    EXPECT_EQ(scene->persistence, 0.0);

    scene->rig.distance = 4.8;
    oklch(scene->accent, 0.8, 0.13, 320);
    Look looks[SCENE_LOOK_CAPACITY] = {};
    EXPECT_EQ(BURST.appearance(scene.get(), looks), 1);
    EXPECT_EQ(looks[0].intensity, 0.24);
    EXPECT_EQ(looks[0].streak, 0.03);
    EXPECT_EQ(looks[0].aperture, 0.03);  // the defaults stay
    EXPECT_EQ(looks[0].size, 0.0035);
    // Burst focuses at the rig's distance, unlike Dust, which measures to its core.
    EXPECT_EQ(looks[0].focus, 4.8);
    EXPECT_EQ(looks[0].accent.r, scene->accent.r);
    settings_for_tests().burst_streak = 0.07;
    BURST.appearance(scene.get(), looks);
    EXPECT_EQ(looks[0].streak, 0.07);

    settings_for_tests().nebula_aperture = 0.05;
    // The same look still holds Burst's streak of 0.07 and size of 0.0035, so Nebula has to write
    // these members itself and cannot rely on a blank entry.
    EXPECT_EQ(NEBULA.appearance(scene.get(), looks), 1);
    EXPECT_EQ(looks[0].aperture, 0.05);
    EXPECT_EQ(looks[0].intensity, 0.3);
    EXPECT_EQ(looks[0].size, 0.003);
    EXPECT_EQ(looks[0].streak, 0.02);
}

TEST_F(SceneKinds, BurstAndNebulaEmitters) {
    struct Case {
        const SceneKind* kind;
        double drag, inherit, intensity, life, speed, turbulence;
    };
    for (Case c : {Case{&BURST, 0.6, 0.5, 0.3, 1.4, 1.3, 0.2}, Case{&NEBULA, 1.2, 0.5, 0.5, 1.4, 0.9, 0.8}}) {
        // Starts from the defaults for each kind, since the callback sets only some members and
        // the rest are checked for being left alone.
        Emitter e = emitter_create(0.0);
        c.kind->emitter(scene.get(), &input, &e);
        EXPECT_EQ(e.drag, c.drag) << c.kind->name;
        EXPECT_EQ(e.inherit, c.inherit) << c.kind->name;
        EXPECT_EQ(e.intensity, c.intensity) << c.kind->name;
        EXPECT_EQ(e.life, c.life) << c.kind->name;
        EXPECT_EQ(e.speed, c.speed) << c.kind->name;
        EXPECT_EQ(e.turbulence, c.turbulence) << c.kind->name;
        // Untouched members keep their defaults.
        EXPECT_EQ(e.axis.y, 1.0) << c.kind->name;
        EXPECT_EQ(e.center.x, 0.0) << c.kind->name;
        EXPECT_EQ(e.gravity.y, 0.0) << c.kind->name;
        EXPECT_EQ(e.swirl, 0.0) << c.kind->name;
        EXPECT_EQ(e.bias, 0.0) << c.kind->name;
    }
}

// Every kind reads the song's form into its composition: a break and a
// drop are framed apart, and the same passage at two moments of the track
// is seen from another pose, since the camera's drift runs on the track's
// clock.
TEST(SceneCompose, BreaksDropsAndTheTrackClockMoveTheCamera) {
    // Without the fixture there is no SetUp, and settings changed by earlier tests in the same
    // process would otherwise carry over.
    settings_reset();
    for (const SceneKind* kind : {&SHELL, &PULSE, &FIBERS, &SWIRL, &DUST, &ORB, &BURST, &NEBULA}) {
        ASSERT_NE(kind->compose, nullptr) << kind->name;
        Scene scene{};
        scene.kind = kind;
        scene.rest = {0.2, 5.0, 0.1, {0.0, 0.0, 0.0}};
        // Starts each time from the resting rig, so the poses do not build on one another and can
        // be compared. The track is taken as 200 s long, and the moment is always 5 s into its
        // section.
        auto aim = [&](double time, double energy, int section) {
            SongForm form = {time, time / 200, energy, 0, 0, section, 5};
            // No analysis is passed, so compose has to work from the song form alone here.
            StepInput input = {nullptr, 1.0 / 60, 1.0, 1.0, &form};
            Rig rig = scene.rest;
            kind->compose(&scene, &input, &rig);
            return rig;
        };
        // The two poses differ only in energy. The distance for the quiet one must be more than
        // 1.4 times the loud one's: against 4.0 it would need over 5.6.
        Rig calm = aim(70, 0.05, 2), full = aim(70, 0.95, 2);
        // Breaks stand back, drops come in close.
        EXPECT_GT(calm.distance, full.distance * 1.4) << kind->name;
        // Energy and section are equal, so only the track's clock can account for the turn.
        Rig early = aim(20, 0.6, 1), late = aim(70, 0.6, 1);
        // Yaw and pitch changes are summed, so a kind may drift on either axis.
        EXPECT_GT(std::fabs(early.yaw - late.yaw) + std::fabs(early.pitch - late.pitch), 0.05) << kind->name;
        // Swirl and Burst face their picture and compose inside it (below).
        if (kind == &SWIRL || kind == &BURST) continue;
        // The others frame a break elsewhere than a drop.
        EXPECT_GT(std::hypot(calm.target.x - full.target.x, calm.target.y - full.target.y), 0.3) << kind->name;
        // A new section turns the camera somewhere else.
        Rig next = aim(70, 0.6, 2);
        EXPECT_GT(std::fabs(next.yaw - late.yaw) + std::fabs(next.pitch - late.pitch) +
                      std::fabs(next.target.x - late.target.x),
                  0.1)
            << kind->name;
    }
}

// A long loud section is not one pose: each phrase-long shot frames the
// scene anew (closer or further, from above or below, the subject
// elsewhere), the same whenever that moment is reached.
TEST(SceneCompose, ALongSectionMovesOnFromShotToShot) {
    settings_reset();
    Features analysis{};
    for (const SceneKind* kind : {&SHELL, &PULSE, &FIBERS, &SWIRL, &DUST, &ORB, &BURST, &NEBULA}) {
        Scene scene{};
        scene.kind = kind;
        scene.rest = {0.2, 5.0, 0.1, {0.0, 0.0, 0.0}};
        // Moves the track time and the time into the section together, holding energy and section
        // fixed, so a change of framing can come only from time passing.
        auto aim = [&](double since) {
            SongForm form = {100 + since, 0.6, 0.95, 0, 0, 4, since};
            StepInput input = {&analysis, 1.0 / 60, 1.0, 1.0, &form};
            Rig rig = scene.rest;
            kind->compose(&scene, &input, &rig);
            return rig;
        };
        // Each start is 2 s past a multiple of the shot length, so a sample 4 s later is still in
        // the same shot and one shot length later is at the same place in the next.
        for (double since : {2.0, 2.0 + SHOT_SECONDS, 2.0 + 2 * SHOT_SECONDS}) {
            Rig shot = aim(since), later = aim(since + SHOT_SECONDS);
            // Within a shot only the slow drift moves.
            EXPECT_NEAR(aim(since + 4).distance, shot.distance, 1e-9) << kind->name;
            // Yaw is not counted: a new shot that only swung the camera round would not pass.
            EXPECT_GT(std::fabs(later.distance - shot.distance) + std::fabs(later.pitch - shot.pitch) +
                          std::hypot(later.target.x - shot.target.x, later.target.y - shot.target.y),
                      0.3)
                << kind->name << " at " << since;
        }
    }
}

// A view puts its subject where it asks in a 16:9 frame, whatever way the
// camera faces: on the thirds, at the edge, above or below.
TEST(SceneCompose, AViewSetsItsSubjectWhereItAsks) {
    Camera camera = camera_create(35, 0.05, 100);
    camera.aspect = 16.0 / 9.0;
    // The aspect was set by hand, so the projection has to be rebuilt before anything is projected
    // through it.
    camera_update_projection(camera);
    struct Case {
        double yaw, pitch, distance, x, y, side;
        Vec3 subject;
    } cases[] = {
        {0.0, 0.0, 5.0, 1.0 / 3, 0.0, 1, {}},
        {0.0, 0.0, 5.0, 1.0 / 3, 0.0, -1, {}},
        {2.4, 0.8, 8.5, 0.36, -0.2, 1, {}},
        {-1.3, -0.5, 3.0, 0.6, 0.3, -1, {0.3, 0.9, -0.2}},
        {4.0, 1.15, 3.8, 0.0, 0.33, 1, {1.0, 0.0, 2.0}},
        {0.7, 0.3, 11.5, 0.9, -0.9, 1, {}},
    };
    for (const Case& c : cases) {
        const View view = {c.distance, c.pitch, c.x, c.y};
        SongForm quiet = {};
        Rig rig = {c.yaw, 1.0, 0.0, {}};
        // The same view is given for both ends, so whatever the form's energy the result must be
        // that view. The rig's own distance of 1 is replaced, while its yaw is the direction the
        // view is built for.
        form_view(&rig, quiet, view, view, c.side, c.subject);
        EXPECT_DOUBLE_EQ(rig.distance, c.distance);
        // Moves the camera to the rig's new pose and must come before the transform, which reads
        // the camera's combined matrix.
        rig_update(rig, camera);
        Vec3 seen;
        mat4_transform_point(seen, camera.view_projection, c.subject);
        // Projected coordinates run from -1 to 1 across the frame, so 1/3 is a line of thirds.
        // Side mirrors x only: the second case lands at -1/3.
        EXPECT_NEAR(seen.x, c.side * c.x, 1e-4) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(seen.y, c.y, 1e-4) << c.yaw << " " << c.pitch;
    }
}

// Swirl's two great eyes stand by the thirds of the view on either side of
// it, and Burst's focal point on a third; both change places between
// sections.
TEST(SceneCompose, SwirlsEyesAndBurstsFocusStandOnTheThirds) {
    settings_reset();
    Features analysis{};
    // Note which arrangements turn up over the eight sections; a bool used as the index picks the
    // slot.
    bool diagonals[2] = {}, sides[2] = {};
    for (int section = 0; section < 8; section++) {
        SongForm form = {30.0 + 9 * section, 0.3, 0.6, 0.4, 0, section, 5};
        StepInput input = {&analysis, 1.0 / 60, 1.0, 1.0, &form};
        Scene scene{};
        scene.rig.distance = 5.0;
        ValueList list{};
        SWIRL.simulation_values(&scene, &input, &list);
        const NamedValue* eyes = values_find(&list, "uEyes");
        ASSERT_NE(eyes, nullptr);
        for (int k = 0; k < 2; k++) {
            // Shares of the extent, which is a fifth wider than the view.
            const double x = 1.2 * eyes->values[2 * k], y = 1.2 * eyes->values[2 * k + 1];
            // Absolute values fold the four crossings of the thirds into one, so an eye may stand
            // near whichever it likes. A share of 0.28 gives 1.2 x 0.28 = 0.336, close to 1/3.
            EXPECT_LT(std::hypot(std::fabs(x) - 1.0 / 3, std::fabs(y) - 1.0 / 3), 0.3) << section << " " << k;
        }
        EXPECT_LT(eyes->values[0] * eyes->values[2], 0) << section;  // either side
        // The sign of x times y tells which diagonal the first eye is on, and the eyes trading
        // diagonals flips it.
        diagonals[eyes->values[0] * eyes->values[1] > 0] = true;

        BurstState burst{};
        burst_state_init(&burst);
        scene.state = &burst;
        // The list is reused for Burst, so the eyes are read for the last time above this clear.
        values_clear(&list);
        BURST.simulation_values(&scene, &input, &list);
        const NamedValue* focus = values_find(&list, "uFocus");
        ASSERT_NE(focus, nullptr);
        // A third of the half-width at the camera's distance (35 degrees, 16:9).
        const double third = 5.0 * std::tan(17.5 * std::numbers::pi / 180) * 16 / 9 / 3;
        EXPECT_NEAR(std::fabs(focus->values[0]), third, 0.2) << section;
        sides[focus->values[0] > 0] = true;
    }
    // Both slots must be set, so a layout that stayed the same through all eight sections fails.
    EXPECT_TRUE(diagonals[0] && diagonals[1]);
    EXPECT_TRUE(sides[0] && sides[1]);
}

// A scene holds four particle systems; asking for a fifth stops the program
// with the scene's name instead of leaking one that never draws.
TEST(SceneSystems, AFifthSystemIsFatal) {
    SceneKind kind = {};
    kind.name = "Crowded";
    Scene scene{};
    scene.kind = &kind;
    // Fills the count directly instead of creating four systems, so the limit is reached without
    // any GPU work.
    scene.system_count = SCENE_SYSTEM_CAPACITY;
    ParticleConfig config = {};
    // Set before the exit test so that the child process running the statement inherits it.
    setenv("ORL_NO_DIALOG", "1", 1);
    // The statement runs in a child process, which must exit with code 1 and print the message to
    // stderr. The 4 in the text is the capacity, so changing SCENE_SYSTEM_CAPACITY means changing
    // this pattern too.
    EXPECT_EXIT(scene_create_system(&scene, &config), testing::ExitedWithCode(1),
                "Scene 'Crowded' asks for more than 4 particle systems.");
}

}  // namespace
