// The post-processing chain from the current scene's linear light to the
// canvas: exposure measured and smoothed in a pair of 1 x 1 targets, a bloom
// pyramid of up to six levels, a paper texture kept per output size, and one
// final pass that combines them with the glyph atlas and the look values
// (character grid, ink, inversion, grain, vignette, the boxes' fills). A
// frame with no grid and no ink takes a plain final pass without that code,
// which gives the same picture for far less work on a CPU device, and runs
// the full pass only inside the boxes.
//
// Bind groups are made when their inputs change (a resize, a new scene
// target, a new paper), never per frame: the exposure and final passes keep
// one group for each of the two exposure targets.
#pragma once

#include "gpu/pipeline.h"
#include "gpu/shader.h"

#include <webgpu/webgpu.h>

#include <cstdint>

struct ValueList;

constexpr int BLOOM_LEVELS = 6;
constexpr int PASS_BLOOM_DOWN = 0;  // + level
constexpr int PASS_BLOOM_UP = 6;    // + level
constexpr int PASS_EXPOSURE = 12;
constexpr int PASS_FINAL = 13;
constexpr int PASS_PAPER = 14;
constexpr int PASS_COUNT = 15;

// One full-screen pass; all zero while not in use.
struct PostPass {
    WGPUBindGroup bind_group;     // a pass without one is skipped
    const Shader* shader;         // not owned
    WGPURenderPipeline pipeline;  // owned for exposure, final and paper; shared for bloom
    UniformBlock uniforms;
};

struct CompositeInput {
    bool offline;
    const ValueList* extras;  // named values for the final pass (the boxes)
    double ascii;
    int32_t beat;  // the onsets counter
    double beats;  // the beats setting
    double delta, envelope, ink, invert, motion, onset;
    // The scene's inks for the ink look and the inverted picture: linear
    // deep rgb and its share in the inverted picture, then linear light rgb
    // and the inverted picture's density exponent (the scene's Inks). All
    // zero: a slate ink and the plain negative.
    float inks[8];
    const Target* scene;
    double time;
    // Above 0 and smaller than the output: the final pass draws at this size
    // and one upscale brings it to the output (a CPU device's reduced frames).
    int32_t reduced[2];
    // The upscale is left to the caller's own pass over the output
    // (composite_upscale), which the interface's pass is: one full-window
    // pass fewer.
    bool defer_upscale;
};

// A final pass with a pipeline and groups of its own: one whole-frame look
// and nothing else, for frames that show only that look, or the full pass
// drawn over the boxes alone.
struct FinalLook {
    Shader* shader;
    WGPURenderPipeline pipeline;
    WGPUBindGroup groups[2];  // by the exposure target written
};
constexpr int FINAL_GRID = 0;
constexpr int FINAL_INK = 1;
constexpr int FINAL_GRID_INK = 2;
constexpr int FINAL_LOOKS = 3;

struct Composite {
    Shader* bloom_down_shader;
    Shader* bloom_up_shader;
    Shader* exposure_shader;
    Shader* final_shader;        // with the looks and the boxes
    Shader* final_plain_shader;  // without them; the same uniforms
    Shader* paper_shader;
    WGPURenderPipeline bloom_down, bloom_up;
    PostPass passes[PASS_COUNT];
    Target exposure_targets[2];
    int32_t frame;  // which exposure target is read and which written
    WGPUTexture glyphs;
    WGPUTextureView glyphs_view;
    Target bloom_targets[BLOOM_LEVELS];
    int32_t levels;  // 1..6; 0 before the first resize
    Target paper;
    WGPUSampler sampler;
    // The exposure pass's second group (the first is the pass's own
    // bind_group), for the other target read.
    WGPUBindGroup exposure_other;
    // The plain final pass: its pipeline and its two groups (the final
    // pass's uniform buffer is shared: the layouts are the same).
    WGPURenderPipeline final_plain;
    WGPUBindGroup final_plain_groups[2];
    // The grid alone, ink alone and the two together, on the final pass's
    // uniforms.
    FinalLook final_looks[FINAL_LOOKS];
    // The full pass drawn over the painted boxes only (vertex entry vs_box).
    FinalLook final_boxes;
    // The scene view the cached groups were made for, with a reference of
    // our own: while we hold it no new view can take its address, so an
    // equal pointer is the same view. Null: bind afresh on the next frame.
    WGPUTextureView bound_scene;
    // The reduced frame: the final pass's own target and the upscale to the
    // output, whose group is made with the target.
    Target reduced;
    Shader* upscale_shader;
    WGPURenderPipeline upscale;
    WGPUBindGroup upscale_group;
    bool upscale_pending;  // the last frame was reduced and its upscale deferred
};

void composite_init(Composite* composite);
// The scene target size; rebuilds the bloom pyramid.
void composite_resize(Composite* composite, int width, int height);
// Records every pass of the frame into the encoder; the caller submits.
void composite_render(Composite* composite, WGPUCommandEncoder encoder, WGPUTextureView output, int width, int height,
                      const CompositeInput* input);
void composite_destroy(Composite* composite);
// Draws the deferred upscale of the last frame into an open pass over the
// output; false when there is none.
bool composite_upscale(Composite* composite, WGPURenderPassEncoder pass);

// The boxes the final pass paints.
constexpr int COMPOSITE_BOX_SLOTS = 6;

// How many boxes the final pass paints for the frame's extras ("uBoxCount"),
// as the shader reads it: clamped to the painted slots, then truncated; 0
// without extras or for a count that is not a number.
int composite_box_count(const ValueList* extras);

// floor(log2(min(width, height))) - 3, clamped to 1..6.
int composite_levels(int width, int height);
// The size of bloom level k for a scene of width x height.
void composite_level_size(int width, int height, int level, int32_t out[2]);
