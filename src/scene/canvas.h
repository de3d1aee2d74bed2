// The host of the image side: owns the scenes and everything they
// share, pulls the audio forward once per frame, decides on scene changes,
// steps and renders the current scene and composites it onto the output.
#pragma once

#include "base/settings.h"
#include "base/source.h"
#include "scene/flicker.h"
#include "scene/kinds/kinds.h"
#include "scene/particle_system.h"
#include "scene/scene.h"

#include <webgpu/webgpu.h>

#include <cstdint>
#include <iterator>

// The kinds in index order; the number of scenes follows this table.
inline constexpr const SceneKind* SCENES[] = {&SHELL, &PULSE, &FIBERS, &SWIRL, &DUST, &ORB, &BURST, &NEBULA};
inline constexpr int SCENE_COUNT = (int)std::size(SCENES);
// Room for scenes in one canvas: the table's, or a test's longer one.
constexpr int SCENE_CAPACITY = 16;
static_assert(SCENE_COUNT <= SCENE_CAPACITY);

struct PointerPath {
    double from[2];
    double to[2];
    uint8_t pressed;
};

// The canvas's state is its own: the record is opaque outside the scene
// layer's canvas files, and the others change it only through the functions
// below. A holder keeps one for the program's life: canvas_alloc makes the
// storage once at start-up, canvas_init and canvas_destroy run on it (any
// number of times, in pairs), canvas_free gives it back.
struct Canvas;
struct Boxes;
Canvas* canvas_alloc();
void canvas_free(Canvas* canvas);

// Particle updates of warm-up run after each interactive frame while scenes
// are unshown: one step of the largest system.
constexpr int64_t CANVAS_WARM_BUDGET = 262144;
// Seconds of a frame the window spends mapping a new track's form.
constexpr double CANVAS_FORM_STEP = 0.003;
// The share of time a fully settled piece's scenes still step: slow drift,
// not a frozen picture.
constexpr double CANVAS_SETTLED_PACE = 0.15;

void canvas_init(Canvas* canvas, const Source* source, bool offline, double motion, SpritePath sprites = SPRITES_AUTO);
void canvas_destroy(Canvas* canvas);
// Output size in pixels; the scene targets follow, capped and scaled.
void canvas_resize(Canvas* canvas, int width, int height);
// Hands the last frame's duration to the adaptive resolution (not while
// scenes are still warming: those frames carry extra work; in the measured
// mode they are measured too, since on a CPU device warming takes minutes).
void canvas_measure(Canvas* canvas, double elapsed);
// Offline: draws every frame from now on at this scale and particle budget,
// the final pass at the scaled size, as a slow device's window shows them.
void canvas_set_quality(Canvas* canvas, double scale, double budget);
// One frame on the source as its owner last stepped it (the canvas never
// steps it); the output view may be null (nothing composited).
void canvas_advance(Canvas* canvas, double delta, WGPUTextureView output);
// Records the deferred upscale of the last frame into an open pass over the
// output; nothing when the frame was not reduced or the upscale not deferred.
void canvas_upscale(void* canvas, WGPURenderPassEncoder pass);
// Switches scenes with a transition; the index wraps modulo the count. The
// outgoing particles are captured for the morph as they were drawn, and the
// incoming scene starts from the outgoing scene's last picture, so a change
// at any moment (mid-way through another, or several before a frame) starts
// from what is on screen.
void canvas_select(Canvas* canvas, int index);
void canvas_step(Canvas* canvas, int offset);
// The inks the final pass prints this frame with: the current scene's,
// reached from the outgoing scene's over a morph.
void canvas_inks(const Canvas* canvas, float out[INK_FLOATS]);
void canvas_set_auto_cycle(Canvas* canvas, bool on);
bool canvas_auto_cycle(const Canvas* canvas);
// Playback seconds a scene holds before cycling moves on (at first the
// built-in cycle_seconds).
void canvas_set_cycle_seconds(Canvas* canvas, double seconds);
const VisitorSettings* canvas_chosen(const Canvas* canvas);
// Prepares and renders one deterministic frame of scene `index` at `time`,
// simulating from max(time - warm, 0).
// The drive rewinds the source, then steps it once before each frame.
void canvas_capture(Canvas* canvas, int index, double time, double warm, const SourceDrive* drive,
                    WGPUTextureView output);
// Keeps going for `duration` seconds, the drive stepping the source once
// before each frame; the pointer follows the path if given.
void canvas_continue(Canvas* canvas, double duration, const PointerPath* path, const SourceDrive* drive,
                     WGPUTextureView output);
// Reads the song's form for the source's present moment (after its step);
// `delta` is the time the live follower advances.
void canvas_update_form(Canvas* canvas, double delta);
// Whether some scene still waits for its warm-up or start-up frame.
bool canvas_warming(const Canvas* canvas);
// The lower-case key of a scene of SCENES, such as "shell"; "" for an index
// outside the table.
const char* canvas_scene_key(int index);

// What the shells and the interface change, each through the canvas.
// How far a paused piece has come to rest, 0..1 (its scenes step slower,
// down to CANVAS_SETTLED_PACE); the interactive interface's alone, so
// captures never settle.
void canvas_settle(Canvas* canvas, double amount);
// The band of the picture the beat boxes keep to, normalised top and height
// (see boxes_follow_field).
void canvas_follow_box_field(Canvas* canvas, double top, double height, double dt);
// The pointer at (x, y) in normalised device coordinates over a window of
// that aspect (width / height). Without `sweep` (a finger landing) the move
// does not count as travel across the particles unless a button is held.
void canvas_pointer_move(Canvas* canvas, double x, double y, double aspect, bool sweep);
void canvas_pointer_press(Canvas* canvas, bool pressed);
void canvas_pointer_leave(Canvas* canvas);
// The look (a CanvasMode) and whether the picture is inverted.
void canvas_set_look(Canvas* canvas, int mode, bool invert);
// The flashes setting a capture runs with: 1 unless the render command
// asks for a visitor's setting.
void canvas_set_capture_flashes(Canvas* canvas, double flashes);
// Leaves the upscale of a reduced frame to the caller (canvas_upscale).
void canvas_defer_upscale(Canvas* canvas, bool defer);
// Offline: how many advances remain before the one whose picture is kept
// (0 on that frame), or -1 when every frame is seen; scenes skip drawing
// frames that cannot show in the kept picture.
void canvas_set_frames_to_output(Canvas* canvas, int frames);
// Whether particles are drawn as splats (else as quads).
void canvas_set_splat(Canvas* canvas, bool splat);
// Forgets the adaptive resolution's measurements: a frame time measured
// across a pause means nothing.
void canvas_reset_resolution(Canvas* canvas);

// What the others read.
int canvas_current(const Canvas* canvas);
int canvas_scene_count(const Canvas* canvas);
// The kind of scene `index` (0..canvas_scene_count - 1).
const SceneKind* canvas_kind(const Canvas* canvas, int index);
const Scene* canvas_scene(const Canvas* canvas, int index);
double canvas_motion(const Canvas* canvas);
const Boxes* canvas_boxes(const Canvas* canvas);
bool canvas_defers_upscale(const Canvas* canvas);
bool canvas_splat(const Canvas* canvas);
// The adaptive resolution's scale, the particle budget and the smoothed
// frame time (seconds), for reports.
double canvas_scale(const Canvas* canvas);
double canvas_budget(const Canvas* canvas);
double canvas_frame_time(const Canvas* canvas);
// The scene targets' size in pixels.
void canvas_target_size(const Canvas* canvas, int32_t out[2]);
// How light the look on screen is, 0..1: ink on paper, or the inverted
// picture (both together are light marks on a dark sheet again).
double canvas_paper(const Canvas* canvas);

// Arithmetic the canvas is made of, exposed for checking.
// The scene target size for an output size and an adaptive scale.
void canvas_scene_size(int width, int height, double scale, int32_t out[2]);
// Frames a capture advances and where it starts.
int canvas_capture_frames(double time, double warm, double* start);
// Frames canvas_continue advances for a duration.
int canvas_continue_frames(double duration);
