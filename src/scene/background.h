// A scene's backdrop: a vertical gradient from a bottom to a top colour, a
// soft glow at a chosen position and an optional cloud amount. A Stage
// describes it; a Background holds it as uniforms of the shared background
// shader, drawn by the scene as one full-screen pass. While one scene morphs
// into the next, the incoming background is blended for one frame at a time
// from the outgoing one's values.
#pragma once

#include "gpu/color.h"
#include "gpu/shader.h"

#include <webgpu/webgpu.h>

// Floats of a background in uniform layout: uBottom (4), uClouds (1),
// uGlow (4), uGlowPosition (4), uGlowSize (1), uTop (4).
constexpr int BACKGROUND_VALUES = 18;

struct Stage {
    Rgb bottom;  // colour at the bottom of the gradient
    double clouds;
    Rgb glow;                 // glow colour, already times its strength
    double glow_position[2];  // normalised screen coordinates
    double glow_size;         // radius
    Rgb top;                  // colour at the top of the gradient
};

struct Background {
    float values[BACKGROUND_VALUES];  // the stage, as written by background_update
    WGPUBindGroup bind_group;         // "uniforms" only
    UniformBlock uniforms;
};

// bottom oklch(0.15, 0.02, hue), no clouds, glow strength x oklch(0.2, 0.05,
// hue) at (x, y) with the given size, top oklch(0.1, 0.015, hue).
void stage(Stage* out, double hue, double strength, double x, double y, double size);
// stage with strength 1 at (0.78, 0.3), size 0.75.
void stage_default(Stage* out, double hue);

// Creates the uniform block and bind group on the shared background shader
// and pipeline and writes the stage into the block (colours with w = 1, the
// glow position with z = w = 0).
void background_init(Background* background, const Shader* shader, WGPURenderPipeline pipeline, const Stage* stage);
// Rewrites the stage into the block, then uAlpha and uTime; the caller uploads.
void background_update(Background* background, double alpha, double time);
// The six stage members as they stand in the block, this frame's blend included.
void background_read(float out[BACKGROUND_VALUES], const Background* background);
// Writes from + (current - from) x t into the block only: t = 0 shows from,
// t = 1 this background.
void background_blend(Background* background, const float from[BACKGROUND_VALUES], double t);
void background_destroy(Background* background);
