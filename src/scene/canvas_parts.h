// The canvas's record, for the canvas's own files and the tests and
// benchmarks that look inside it (through canvas_testing.h): canvas.h is the
// canvas's contract.
#pragma once

#include "audio/form.h"
#include "audio/onset_guard.h"
#include "gpu/audio_textures.h"
#include "scene/boxes.h"
#include "scene/canvas.h"
#include "scene/composite.h"
#include "scene/morph.h"
#include "scene/pointer.h"
#include "scene/resolution.h"
#include "scene/values.h"

struct Canvas {
    // The kinds of its scenes, in index order: SCENES unless a test gave
    // its own (see canvas_testing.h).
    const SceneKind* const* kinds = SCENES;
    int32_t scene_count = SCENE_COUNT;
    int32_t current;  // index into kinds
    Flicker flicker;
    Boxes boxes;
    int32_t mode;  // a CanvasMode
    uint8_t invert;
    int32_t last_style_changes;
    double motion;  // 1, or 0.35 under reduced motion
    // 0..1: how far a paused piece has come to rest. The scenes and boxes
    // step at CANVAS_SETTLED_PACE of the time at 1; set by the interactive
    // interface only, so captures never settle.
    double settle;
    Source source;
    Pointer pointer;
    Resolution resolution;
    ResolutionMemory remembered[SCENE_CAPACITY];  // each scene's last budget, by index
    // Seconds a presented frame takes, smoothed over about ten frames; for
    // reports only (the resolution keeps its own average).
    double frame_time;
    double cycle_clock;  // playback seconds since the last scene change
    // The particle budget every scene draws at (see Resolution); 1 offline
    // unless a command asks for less.
    double budget;
    // The final pass draws at the scene size and is upscaled to the output:
    // in the measured mode, and offline when a command asks for a scale.
    uint8_t reduce_output;
    // The upscale of a reduced frame is left to the caller's pass over the
    // output (canvas_upscale): the window's interface pass on a CPU device.
    uint8_t defer_upscale;
    int32_t scene_size[2];
    double time;
    uint8_t offline;
    int32_t last_onsets;  // of `shown`
    // The analysis as the pictures see it: the source's, with the onsets
    // the flashes setting holds back taken out (see OnsetGuard).
    OnsetGuard guard;
    Analysis shown;
    AudioTextures audio_textures;
    Composite composite;
    Morph morph;
    ParticleShared shared;
    Scene* scenes[SCENE_CAPACITY];  // scene_count of them
    ValueList box_values;
    // The inks shown when the last scene change began, which a morph blends
    // into the incoming scene's.
    float inks_from[INK_FLOATS];
    // Offline runs: how many advances remain before the one whose picture is
    // kept (0 on that frame), or -1 when every frame is seen. Scenes skip
    // drawing frames that cannot show in the kept picture.
    int32_t frames_to_output;
    // The flashes setting a capture runs with: 1 unless the render command
    // asks for a visitor's setting.
    double capture_flashes;
    // Whether scenes follow one another by themselves, and after how long:
    // the canvas's own, changed while running by the interface and the
    // video command.
    bool auto_cycle;
    double cycle_seconds;
    // The visitor's settings the frames are drawn with: the visitor's own,
    // or after a capture the capture's fixed ones (`fixed`).
    const VisitorSettings* chosen;
    VisitorSettings fixed;
    // Start-up warms and draws only the first scene; the others follow
    // during the first interactive frames, or at once when selected.
    // `unshown` marks the scenes whose warm-up and start-up frame are still
    // to come.
    uint8_t unshown[SCENE_CAPACITY];
    // The song's form this frame: read from the map of the track playing,
    // or followed live when the source has no whole track.
    SongForm form;
    FormMap form_map;
    FormFollower form_follower;
};
