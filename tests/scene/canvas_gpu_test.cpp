// The canvas on the GPU with all eight scenes, fed a synthetic beat: scene
// selection and auto-cycling rules, and no heap allocation by our code per
// frame.
#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/track.h"
#include "gpu/gpu.h"
#include "gpu/shader_testing.h"
#include "scene/canvas_testing.h"
#include "audio/player_testing.h"
#include "interface/interface_testing.h"
#include "interface/overlay.h"
#include "support/allocation_count.h"
#include "support/beat_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Beat = BeatSource;

// Every value the canvas sets must reach a member its shader declares.
std::string undeclared;
void note_undeclared(const Shader* shader, const char* name) {
    std::string entry = std::string(" ") + shader->name + ":" + name;
    if (undeclared.find(entry) == std::string::npos) undeclared += entry;
}

class CanvasOnGpu : public testing::Test {
protected:
    static Beat* beat;
    static Canvas* canvas;
    static WGPUTexture output;
    static WGPUTextureView output_view;

    static void SetUpTestSuite() {
        shader_testing_on_undeclared(note_undeclared);
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        gpu_resize(64, 36);
        beat = new Beat;
        beat_source_init(beat);
        canvas = new Canvas{};
        Source source = beat_source(beat);
        canvas_init(canvas, &source, true, 1.0);
        output = gpu_output_texture(64, 36, "output");
        output_view = wgpuTextureCreateView(output, nullptr);
    }
    static void TearDownTestSuite() {
        wgpuTextureViewRelease(output_view);
        wgpuTextureRelease(output);
        canvas_destroy(canvas);
        delete canvas;
        beat_source_destroy(beat);
        delete beat;
        gpu_destroy();
        shader_testing_on_undeclared(nullptr);
    }
    void SetUp() override {
        settings_reset();
        canvas_set_auto_cycle(canvas, true);
        canvas_set_cycle_seconds(canvas, TUNING.cycle_seconds);
    }

    // Two frames of every look of the post chain, plain and inverted, so each
    // final pass the looks choose has been drawn at least once.
    static void show_every_look() {
        for (int look : {MODE_ASCII, MODE_PLAIN, MODE_FLICKER, MODE_INK})
            for (bool invert : {false, true}) {
                canvas->mode = look;
                flicker_reset(&canvas->flicker, look, invert);
                for (int i = 0; i < 2; i++) beat_frame(beat, canvas, 1.0 / 60, output_view);
            }
    }
    void TearDown() override {
        EXPECT_EQ(gpu_error_count(), 0);
        EXPECT_EQ(undeclared, "") << "values set under names their shaders do not declare";
        undeclared.clear();
    }
};
Beat* CanvasOnGpu::beat;
Canvas* CanvasOnGpu::canvas;
WGPUTexture CanvasOnGpu::output;
WGPUTextureView CanvasOnGpu::output_view;

TEST_F(CanvasOnGpu, StartsOnShellAndSelects) {
    // After start-up only the current scene holds a target.
    EXPECT_EQ(canvas->current, 0);
    for (int i = 0; i < SCENE_COUNT; i++) {
        Scene* scene = canvas->scenes[i];
        ASSERT_NE(scene, nullptr) << i;
        EXPECT_EQ(scene->kind, SCENES[i]) << i;
        EXPECT_EQ(scene->has_target, i == 0) << i;
    }

    // Selecting the current scene changes nothing.
    canvas->cycle_clock = 5;
    canvas_select(canvas, canvas->current);
    EXPECT_EQ(canvas->cycle_clock, 5);

    // One step back from Shell wraps to Nebula.
    canvas_step(canvas, -1);
    EXPECT_EQ(canvas->current, 7);
    EXPECT_EQ(canvas->cycle_clock, 0);
    EXPECT_TRUE(canvas->scenes[canvas->current]->has_target);
    canvas_step(canvas, 1);
    EXPECT_EQ(canvas->current, 0);
    EXPECT_FALSE(canvas->scenes[7]->has_target);
}

// What Burst and Nebula build: their systems, rig, roll and warm-up, which a
// slip in a constant would change without anything else failing. A scene
// first selected has run its whole warm-up and its start-up frame.
TEST_F(CanvasOnGpu, BurstAndNebulaAreBuiltAsCatalogued) {
    struct Case {
        int index;
        const char* label;
        int count;
        Rig rig;
        double roll;
        int warm_steps;
        double pulse;
    } cases[] = {
        {6, "burst", 131072, {0, 4.8, 0.4, {0, 0.1, 0}}, -0.22, 60, 0.2},
        {7, "nebula", 262144, {0.6, 4.2, 0.1, {0, 0, 0}}, 0, 240, 0.2},
    };
    for (const Case& c : cases) {
        canvas_select(canvas, c.index);
        Scene* scene = canvas->scenes[c.index];
        ASSERT_EQ(scene->system_count, 1) << c.label;
        ParticleSystem* system = scene->systems[0];
        EXPECT_STREQ(system->name, c.label);
        EXPECT_EQ(system->count, c.count) << c.label;
        EXPECT_TRUE(system->has_links) << c.label;
        EXPECT_FALSE(system->has_reflection) << c.label;
        ASSERT_NE(scene->beat_system, nullptr) << c.label;
        EXPECT_EQ(scene->beat_system->count, 65536) << c.label;
        // The rig the kind builds; the camera then follows the song from it.
        EXPECT_EQ(scene->rest.yaw, c.rig.yaw) << c.label;
        EXPECT_EQ(scene->rest.distance, c.rig.distance) << c.label;
        EXPECT_EQ(scene->rest.pitch, c.rig.pitch) << c.label;
        EXPECT_EQ(scene->rest.target.y, c.rig.target.y) << c.label;
        EXPECT_EQ(scene->transform.rotation.x, 0) << c.label;
        EXPECT_EQ(scene->transform.rotation.z, c.roll) << c.label;
        EXPECT_EQ(scene->pulse, c.pulse) << c.label;
        EXPECT_EQ(scene->warm_steps, c.warm_steps) << c.label;
        EXPECT_EQ(scene->warm_values, nullptr) << c.label;
        EXPECT_EQ(system->frame, (uint32_t)c.warm_steps + 1) << c.label;  // warm-up, then the start-up frame
        EXPECT_FALSE(canvas->unshown[c.index]) << c.label;
    }
    // The roll survives the pulse's recomposition of the transform.
    canvas_select(canvas, 6);
    for (int i = 0; i < 3; i++) beat_frame(beat, canvas, 1.0 / 60, nullptr);
    EXPECT_EQ(canvas->scenes[6]->transform.rotation.z, -0.22);
    canvas_select(canvas, 0);
}

// Interactively only Shell warms before the first frame; the others warm a
// step of the largest system's size after each frame, the next in cycling
// order first, and a scene selected before its turn catches up at once.
TEST_F(CanvasOnGpu, InteractiveStartWarmsTheOtherScenesDuringTheFirstFrames) {
    Canvas* live = new Canvas{};
    Source source = beat_source(beat);
    canvas_init(live, &source, false, 1.0);
    EXPECT_FALSE(live->unshown[0]);
    EXPECT_EQ(live->scenes[0]->warm_values, nullptr);
    EXPECT_EQ(live->scenes[0]->systems[0]->frame, 31u);  // one second, then the start-up frame
    for (int i = 1; i < SCENE_COUNT; i++) {
        EXPECT_TRUE(live->unshown[i]) << i;
        EXPECT_EQ(live->scenes[i]->warm_done, 0) << i;
        EXPECT_EQ(live->scenes[i]->systems[0]->frame, 0u) << i;
    }
    EXPECT_TRUE(canvas_warming(live));

    beat_frame(beat, live, 1.0 / 60, nullptr);
    EXPECT_EQ(live->scenes[1]->warm_done, 1);  // Pulse: 262,144 particles, one step a frame
    EXPECT_EQ(live->scenes[2]->warm_done, 0);

    // Fibers, selected early: its 3 s of warm-up and its start-up frame run
    // before it shows.
    canvas_select(live, 2);
    EXPECT_FALSE(live->unshown[2]);
    EXPECT_EQ(live->scenes[2]->warm_done, 90);
    EXPECT_EQ(live->scenes[2]->systems[0]->frame, 91u);
    EXPECT_TRUE(live->scenes[2]->has_target);
    // Now the scenes after Fibers come first: Swirl's stand-in (131,072
    // particles) runs two steps a frame.
    beat_frame(beat, live, 1.0 / 60, nullptr);
    EXPECT_EQ(live->scenes[3]->warm_done, 2);
    EXPECT_EQ(live->scenes[1]->warm_done, 1);
    canvas_destroy(live);
    delete live;
}

// The synthetic beat looped over a whole track, as a capture's source sees
// it: the same music at every moment, so what differs between two captures
// of it comes from the track's clock.
struct LoopedTrack {
    BeatSource* beat;
    Track track;
    std::vector<float> mono;
    double time;
};
const Analysis* looped_analysis(void* context) { return &((LoopedTrack*)context)->beat->analysis; }
bool looped_playing(void*) { return true; }
void looped_step(void* context, double dt) {
    LoopedTrack* looped = (LoopedTrack*)context;
    looped->time += dt;
    beat_source_step(looped->beat, dt);
}
const Track* looped_track(void* context) { return &((LoopedTrack*)context)->track; }
double looped_position(void* context) { return ((LoopedTrack*)context)->time; }
void looped_seek(void* context, double seconds) {
    LoopedTrack* looped = (LoopedTrack*)context;
    analysis_init(&looped->beat->analysis, 48000, 4096);
    looped->beat->time = std::fmod(seconds, 2.0);
    looped->time = seconds;
}

// A capture poses its scene by the moment of the track it shows: the
// camera's drift stands where the track's clock has taken it, so a still at
// 70 s is not the pose of a still at 20 s; the same moment twice is the
// same pose.
TEST_F(CanvasOnGpu, CapturesPoseTheSceneByTheTracksClock) {
    LoopedTrack looped{beat, {}, {}, 0};
    const size_t loop = beat->samples.size();
    looped.mono.resize(loop * 40);  // 80 seconds
    for (size_t i = 0; i < loop * 40; i++) looped.mono[i] = beat->samples[i % loop];
    looped.track = {loop * 40, looped.mono.data(), 48000, nullptr};
    const Source saved = canvas->source;
    canvas->source = {&looped, looped_analysis, looped_playing, looped_track, looped_position};
    const SourceDrive drive = {looped_seek, looped_step};
    for (int index : {0, 5}) {  // Shell and Orb
        auto pose = [&](double time) {
            canvas_capture(canvas, index, time, 0.5, &drive, output_view);
            const Scene* scene = canvas->scenes[index];
            EXPECT_NEAR(scene->form.time, time, 0.05) << index;
            return scene->rig;
        };
        const Rig early = pose(20), late = pose(70), again = pose(20);
        EXPECT_GT(std::fabs(late.yaw - early.yaw) + std::fabs(late.pitch - early.pitch), 0.3) << index;
        EXPECT_EQ(again.yaw, early.yaw) << index;
        EXPECT_EQ(again.pitch, early.pitch) << index;
        EXPECT_EQ(again.distance, early.distance) << index;
    }
    canvas->source = saved;
    canvas_select(canvas, 0);
}

TEST_F(CanvasOnGpu, OnsetsFireBeatsAndKickThePulse) {
    Scene* scene = canvas->scenes[canvas->current];
    ASSERT_NE(scene->beat_system, nullptr);
    Analysis analysis = beat->analysis;
    analysis.envelope = 0.8;
    SceneContext context = {};
    context.beat_drive = 1;
    context.beats = 1;
    context.motion = 1;
    context.morph = &canvas->morph;
    context.pointer = &canvas->pointer;
    context.shared = &canvas->shared;
    context.budget = 1;
    context.frames_to_output = -1;
    auto value = [&](const char* name) {
        const NamedValue* v = values_find(&scene->beat_values, name);
        return v ? v->values[0] : -1.0f;
    };
    struct Case {
        int32_t onsets;
        float fire, batch;
    } cases[] = {{17, 1, 1}, {17, 0, 1}, {32, 1, 0}, {-3, 1, -3}};
    for (const Case& c : cases) {
        analysis.onsets = c.onsets;
        double velocity = scene->pulse_spring.velocity;
        bool kicked = c.onsets != scene->last_kick_onsets;
        context.features = analysis_features(&analysis);
        scene_step(scene, &context, 1.0 / 60);
        EXPECT_EQ(value("uFire"), c.fire) << c.onsets;
        EXPECT_EQ(value("uBatch"), c.batch) << c.onsets;
        if (kicked) {
            EXPECT_GT(scene->pulse_spring.velocity, velocity + 1) << c.onsets;
        }
    }
    // With the beats setting at 0 nothing is thrown and nothing zooms.
    context.beat_drive = 0;
    analysis.onsets = 40;
    context.features = analysis_features(&analysis);
    scene_step(scene, &context, 1.0 / 60);
    EXPECT_EQ(value("uFire"), 1);
    EXPECT_EQ(value("uEmitSpeed"), 0);
    EXPECT_EQ(values_find(&scene->simulation, "uOnset")->values[0], 0);
}

TEST_F(CanvasOnGpu, AutoCycleWaitsForPlaybackTimeAndOnsets) {
    canvas_set_cycle_seconds(canvas, 0.5);
    canvas->current = 0;
    canvas->cycle_clock = 0;
    canvas->frames_to_output = 1;  // nothing here needs the pictures

    // Paused: the clock stands still and onsets change nothing.
    beat->playing = false;
    for (int i = 0; i < 90; i++) beat_frame(beat, canvas, 1.0 / 60, nullptr);
    EXPECT_EQ(canvas->cycle_clock, 0);
    EXPECT_EQ(canvas->current, 0);

    // Mid-transition: no change either.
    beat->playing = true;
    canvas->morph.count = 1;
    canvas->morph.progress = 0;
    settings_for_tests().morph_seconds = 1000;
    int onsets = canvas->last_onsets;
    for (int i = 0; i < 90; i++) beat_frame(beat, canvas, 1.0 / 60, nullptr);
    EXPECT_GT(canvas->last_onsets, onsets) << "the synthetic beat gave no onsets";
    EXPECT_EQ(canvas->current, 0);

    // Transition over: the next onset moves on.
    canvas->morph.progress = 1;
    canvas->morph.count = 0;
    for (int i = 0; i < 90 && canvas->current == 0; i++) beat_frame(beat, canvas, 1.0 / 60, nullptr);
    EXPECT_NE(canvas->current, 0);
    canvas->frames_to_output = -1;
    canvas_select(canvas, 0);
}

// Every look of the post chain, inverted or not, then a 1 x 1 output and a new
// aspect ratio: no validation error (checked in TearDown).
// A ninth kind, only the tests': a table of any length plays as the eight
// do. The interface shows it and its key (9) chooses it, the canvas morphs
// into it, and stepping, wrapping and automatic cycling count nine scenes.
TEST_F(CanvasOnGpu, ANinthKindIsSelectableCycledToAndMorphedTo) {
    static SceneKind ninth = SHELL;
    ninth.name = "Ninth";
    ninth.warm = 0;
    static const SceneKind* const NINE[] = {&SHELL, &PULSE, &FIBERS, &SWIRL, &DUST, &ORB, &BURST, &NEBULA, &ninth};
    auto nine = std::make_unique<Canvas>();
    Source source = beat_source(beat);
    canvas_init_with_kinds(nine.get(), &source, true, 1.0, SPRITES_AUTO, NINE, 9);
    auto player = std::make_unique<Player>();
    auto interface = std::make_unique<Interface>();
    interface_init(interface.get(), nine.get(), player.get(), nullptr);
    interface->age = 10;
    auto overlay = std::make_unique<Overlay>();
    overlay_init(overlay.get(), WGPUTextureFormat_BGRA8Unorm);
    auto draw = [&] {
        PlayerView shown = player_view(player.get());
        interface_update(interface.get(), 1.0 / 60, &shown);
        overlay_begin(overlay.get(), 960, 540, 1);
        interface_draw(interface.get(), overlay.get());
    };
    auto press = [&](InputKind kind, int key, double x = 0, double y = 0) {
        InputEvent event{};
        event.kind = kind;
        event.key = key;
        event.x = x;
        event.y = y;
        interface_event(interface.get(), &event);
    };
    draw();
    EXPECT_TRUE(interface->controls[CONTROL_SCENE + 8].enabled);
    EXPECT_FALSE(interface->controls[CONTROL_SCENE + 9].enabled);

    press(InputKind::key, KEY_9);
    ASSERT_EQ(nine->current, 8);
    EXPECT_TRUE(morph_running(&nine->morph));
    settings_for_tests().morph_seconds = 0.1;
    for (int i = 0; i < 12; i++) beat_frame(beat, nine.get(), 1.0 / 60, output_view);
    EXPECT_FALSE(morph_running(&nine->morph));
    EXPECT_TRUE(nine->scenes[8]->has_target);
    EXPECT_EQ(nine->scenes[8]->kind, &ninth);

    // The wraps: on from the ninth to Shell, back from Shell to the ninth.
    canvas_step(nine.get(), 1);
    EXPECT_EQ(nine->current, 0);
    canvas_step(nine.get(), -1);
    EXPECT_EQ(nine->current, 8);

    // Clicking a scene's name, and automatic cycling from the ninth on.
    draw();
    const Control& shell = interface->controls[CONTROL_SCENE];
    ASSERT_TRUE(shell.enabled);
    press(InputKind::press, 0, shell.x + shell.width / 2, shell.y + shell.height / 2);
    press(InputKind::release, 0, shell.x + shell.width / 2, shell.y + shell.height / 2);
    EXPECT_EQ(nine->current, 0);
    canvas_select(nine.get(), 8);
    canvas_set_auto_cycle(nine.get(), true);
    canvas_set_cycle_seconds(nine.get(), 0.05);
    beat->playing = true;
    nine->frames_to_output = 1;
    for (int i = 0; i < 240 && nine->current == 8; i++) beat_frame(beat, nine.get(), 1.0 / 60, nullptr);
    EXPECT_EQ(nine->current, 0);
    nine->frames_to_output = -1;

    // The piece's own eight: key 9 chooses nothing.
    canvas_select(canvas, 0);
    Interface* own = new Interface{};
    interface_init(own, canvas, player.get(), nullptr);
    InputEvent nine_key{};
    nine_key.kind = InputKind::key;
    nine_key.key = KEY_9;
    interface_event(own, &nine_key);
    EXPECT_EQ(canvas->current, 0);
    interface_destroy(own);
    delete own;

    interface_destroy(interface.get());
    overlay_destroy(overlay.get());
    canvas_destroy(nine.get());
}

// The audio moves on once a frame, stepped by whoever runs the frames: a
// shell before canvas_advance, which never steps it itself, and an offline
// run through its drive, once before each frame it advances.
int drive_steps = 0;
void counted_step(void* context, double dt) {
    drive_steps++;
    beat_source_step((BeatSource*)context, dt);
}
void beat_seek(void* context, double seconds) {
    BeatSource* beat = (BeatSource*)context;
    analysis_init(&beat->analysis, 48000, 4096);
    beat->time = std::fmod(seconds, 2.0);
}

TEST_F(CanvasOnGpu, EachFrameStepsTheAudioOnceAndTheCanvasNever) {
    canvas_set_auto_cycle(canvas, false);
    const double time = beat->time;
    const int32_t onsets = beat->analysis.onsets;
    for (int i = 0; i < 30; i++) canvas_advance(canvas, 1.0 / 60, nullptr);
    EXPECT_EQ(beat->time, time);
    EXPECT_EQ(beat->analysis.onsets, onsets);

    const SourceDrive drive = {beat_seek, counted_step};
    drive_steps = 0;
    canvas_capture(canvas, 0, 1.0, 0.5, &drive, output_view);
    EXPECT_EQ(drive_steps, canvas_capture_frames(1.0, 0.5, nullptr));
    EXPECT_NEAR(beat->time, 1.0, 1e-9);
    drive_steps = 0;
    canvas_continue(canvas, 0.25, nullptr, &drive, output_view);
    EXPECT_EQ(drive_steps, canvas_continue_frames(0.25));
    EXPECT_NEAR(beat->time, 1.25, 1e-9);
}

// A capture draws with choices of its own (full beats, its flashes, boxes
// with the flicker) and leaves the visitor's settings as they were, for the
// panel to show and the file to keep.
TEST_F(CanvasOnGpu, CaptureFixesItsChoicesAndLeavesTheVisitorsAlone) {
    visitor.beats = 0.25;
    visitor.flashes = 0.5;
    visitor.boxes_enabled = 0;
    const VisitorSettings before = visitor;
    canvas->mode = MODE_FLICKER;
    canvas->capture_flashes = 0.75;
    const SourceDrive drive = {beat_seek, counted_step};
    canvas_capture(canvas, 0, 1.0, 0.25, &drive, output_view);
    EXPECT_EQ(visitor.beats, before.beats);
    EXPECT_EQ(visitor.flashes, before.flashes);
    EXPECT_EQ(visitor.boxes_enabled, before.boxes_enabled);
    EXPECT_EQ(canvas_chosen(canvas)->beats, 1);
    EXPECT_GT(canvas->boxes.count, 0) << "the capture's boxes are on";
    EXPECT_EQ(flicker_flashes(&canvas->flicker), 0.75);
    EXPECT_FALSE(canvas_auto_cycle(canvas));
}

TEST_F(CanvasOnGpu, EveryLookAndSizeRendersCleanly) {
    canvas_set_auto_cycle(canvas, false);
    show_every_look();
    canvas->mode = MODE_FLICKER;
    struct Size {
        int width, height;
    } sizes[] = {{1, 1}, {48, 64}, {64, 36}};
    for (const Size& size : sizes) {
        gpu_resize(size.width, size.height);
        canvas_resize(canvas, size.width, size.height);
        beat_frame(beat, canvas, 1.0 / 60, output_view);
    }
    gpu_wait();
}

// Every shipped shader the canvas draws with receives its scene's values:
// each scene morphed into with the pointer held and swept (the forces' own
// values), a few frames of every look (the post chain's, the boxes'), and
// onsets firing the beats. TearDown fails on any name not declared.
TEST_F(CanvasOnGpu, EveryValueReachesAMemberItsShaderDeclares) {
    canvas_set_auto_cycle(canvas, false);
    canvas_set_quality(canvas, 1.0, 0.25);
    canvas->pointer.aspect = 16.0 / 9.0;
    canvas->pointer.pressed = 1;
    for (int i = 1; i <= SCENE_COUNT; i++) {
        canvas_select(canvas, i % SCENE_COUNT);
        for (int k = 0; k < 4; k++) {
            pointer_move_to(&canvas->pointer, std::sin(k * 0.7) * 0.8, std::cos(k * 0.3) * 0.5);
            beat_frame(beat, canvas, 1.0 / 60, output_view);
        }
    }
    pointer_init(&canvas->pointer);
    int mode = canvas->mode;
    show_every_look();
    canvas->mode = mode;
    flicker_reset(&canvas->flicker, mode, false);
    canvas_set_quality(canvas, 1.0, 1.0);
    gpu_wait();
    EXPECT_GT(canvas->shown.onsets, 0);
}

TEST_F(CanvasOnGpu, FramesAllocateNothing) {
    canvas_set_auto_cycle(canvas, false);
    for (int i = 0; i < 5; i++) beat_frame(beat, canvas, 1.0 / 60, output_view);  // settle lazy set-up
    allocation_count_start();
    for (int i = 0; i < 240; i++) {
        canvas->frames_to_output = i % 24 == 0 ? 0 : 1;
        beat_frame(beat, canvas, 1.0 / 60, canvas->frames_to_output == 0 ? output_view : nullptr);
    }
    int allocations = allocation_count_stop();
    canvas->frames_to_output = -1;
    gpu_wait();
    EXPECT_EQ(allocations, 0) << "heap allocations by our code in 240 frames, from" << allocation_count_callers();
}

long resident_kilobytes() {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long kilobytes = -1;
    while (status && fgets(line, sizeof line, status))
        if (strncmp(line, "VmRSS:", 6) == 0) kilobytes = atol(line + 6);
    if (status) fclose(status);
    return kilobytes;
}

// Resident memory less what the allocator holds free. Chunks freed by the
// driver's threads stay in their arenas, resident, and how many depends on
// how the threads interleave: on a loaded machine the arenas grew by 70 MB
// over these frames with nothing more in use. A leak grows what is in use.
long held_kilobytes() {
    struct mallinfo2 heap = mallinfo2();
    return resident_kilobytes() - (long)(heap.fordblks / 1024);
}

// Memory held by the driver must not grow with the frames drawn (a shader
// whose branches depend on uniforms alone once grew the process by megabytes
// a frame on Mesa's CPU driver). Every scene is drawn and composited.
TEST_F(CanvasOnGpu, MemoryStaysFlatOverDrawnFrames) {
    canvas_set_auto_cycle(canvas, false);
    // The fault grew with the frames, not the particles: a quarter of them
    // keeps the eight warm-ups short.
    canvas_set_quality(canvas, 1.0, 0.25);
    // Scene changes start morphs, and a held pointer swept across the
    // picture feeds the forces pass new values every frame.
    canvas->pointer.aspect = 16.0 / 9.0;
    canvas->pointer.pressed = 1;
    auto frames = [](int n) {
        for (int i = 0; i < SCENE_COUNT; i++) {
            canvas_select(canvas, i);
            for (int k = 0; k < n; k++) {
                pointer_move_to(&canvas->pointer, std::sin(k * 0.7) * 0.8, std::cos(k * 0.3) * 0.5);
                beat_frame(beat, canvas, 1.0 / 60, output_view);
            }
        }
        gpu_wait();
    };
    // Each final pass the looks choose is compiled on its first frame.
    int mode = canvas->mode;
    show_every_look();
    canvas->mode = mode;
    flicker_reset(&canvas->flicker, mode, false);
    frames(3);  // pipelines, caches and first-use allocations settle
    // The fault grew the process by one to three megabytes every drawn
    // frame, so by 50 MB or more in each stretch of 48 frames below. What is
    // held otherwise stays flat but for a few one-off steps of 16 to 36 MB
    // on a loaded machine: when its threads fall behind, the driver keeps
    // more frames in flight and keeps the memory each of them took. A step
    // lands in one stretch; the fault grows every stretch, so the test
    // bounds the least growth of five.
    constexpr int stretches = 5;
    long held[stretches + 1];
    held[0] = held_kilobytes();
    for (int k = 1; k <= stretches; k++) {
        frames(6);
        held[k] = held_kilobytes();
    }
    ASSERT_GT(resident_kilobytes(), 0);
    long least = held[1] - held[0];
    std::string trace = std::to_string(held[0] / 1024);
    for (int k = 1; k <= stretches; k++) {
        least = std::min(least, held[k] - held[k - 1]);
        trace += " " + std::to_string(held[k] / 1024);
    }
    EXPECT_LT(least, 24 * 1024) << "memory held after each stretch of drawn frames, MB: " << trace;
    pointer_init(&canvas->pointer);
    canvas_select(canvas, 0);
    canvas_set_quality(canvas, 1.0, 1.0);
}

}  // namespace
