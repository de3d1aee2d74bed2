/*
 * Flattens a Stage into 18 floats and moves them in and out of a uniform block through one table
 * of names and offsets. The floats are kept twice: the values array holds the stage unchanged
 * after init, while the block holds what is shown. background_update copies the array over the
 * block, so a blend must follow the update of its frame and is gone at the next one.
 */
#include "scene/background.h"

#include "gpu/pipeline.h"

#include <cstring>

namespace {

struct Member {
    const char* name;
    int offset;  // into the 18 values
    int count;
};

// Each offset is the sum of the counts before it, so uGlow starts at 4 + 1 = 5. The array in
// background_init must keep the same order.
constexpr Member MEMBERS[6] = {
    {"uBottom", 0, 4},       {"uClouds", 4, 1},    {"uGlow", 5, 4},
    {"uGlowPosition", 9, 4}, {"uGlowSize", 13, 1}, {"uTop", 14, 4},
};

void write(UniformBlock* block, const float values[BACKGROUND_VALUES]) {
    for (const Member& m : MEMBERS) uniforms_set(block, m.name, values + m.offset, m.count);
}

}  // namespace

void stage(Stage* out, double hue, double strength, double x, double y, double size) {
    Rgb glow;
    oklch(out->bottom, 0.15, 0.02, hue);
    out->clouds = 0;
    out->glow = strength * oklch(glow, 0.2, 0.05, hue);
    out->glow_position[0] = x;
    out->glow_position[1] = y;
    out->glow_size = size;
    oklch(out->top, 0.1, 0.015, hue);
}

void stage_default(Stage* out, double hue) { stage(out, hue, 1.0, 0.78, 0.3, 0.75); }

void background_init(Background* background, const Shader* shader, WGPURenderPipeline pipeline, const Stage* stage) {
    const Stage& s = *stage;
    *background = {};
    uniforms_init(&background->uniforms, shader, "background");
    WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(pipeline, 0);
    const BindEntry entry = {"uniforms", background->uniforms.buffer, nullptr, nullptr};
    background->bind_group = bind_group(shader, layout, &entry, 1, "background");
    // The layout getter hands over a reference, released here once the bind group is made.
    wgpuBindGroupLayoutRelease(layout);

    const float values[BACKGROUND_VALUES] = {
        (float)s.bottom.r,
        (float)s.bottom.g,
        (float)s.bottom.b,
        1.0f,
        (float)s.clouds,
        (float)s.glow.r,
        (float)s.glow.g,
        (float)s.glow.b,
        1.0f,
        (float)s.glow_position[0],
        (float)s.glow_position[1],
        0.0f,
        0.0f,
        (float)s.glow_size,
        (float)s.top.r,
        (float)s.top.g,
        (float)s.top.b,
        1.0f,
    };
    memcpy(background->values, values, sizeof values);
    write(&background->uniforms, background->values);
}

void background_update(Background* background, double alpha, double time) {
    // All six members go out again, not only alpha and time, because background_blend may have
    // left mixed values in the block.
    write(&background->uniforms, background->values);
    uniforms_f(&background->uniforms, "uAlpha", alpha);
    uniforms_f(&background->uniforms, "uTime", time);
}

void background_read(float out[BACKGROUND_VALUES], const Background* background) {
    memset(out, 0, sizeof(float) * BACKGROUND_VALUES);
    for (const Member& m : MEMBERS) uniforms_get(&background->uniforms, m.name, out + m.offset, m.count);
}

void background_blend(Background* background, const float from[BACKGROUND_VALUES], double t) {
    float current[BACKGROUND_VALUES];
    // Starts from the block, so a second blend before the next update mixes the first one's result
    // again. With from 0.2, current 0.6 and t 0.25 a float becomes 0.3.
    background_read(current, background);
    for (int i = 0; i < BACKGROUND_VALUES; i++)
        current[i] = (float)((double)from[i] + ((double)current[i] - (double)from[i]) * t);
    write(&background->uniforms, current);
}

void background_destroy(Background* background) {
    if (background->bind_group) wgpuBindGroupRelease(background->bind_group);
    uniforms_destroy(&background->uniforms);
    *background = {};
}
