// The morph from one scene's particles into the next. For now no capture is
// taken, so no transition ever runs and every system draws its own particles.
#pragma once
#include "gpu/color.h"
#include "gpu/maths.h"
#include <webgpu/webgpu.h>
#include <cstdint>
struct Scene;
struct ValueList;
constexpr int MORPH_CAPACITY = 524288;  // particle records
struct Morph {
    float background[18];
    WGPUBuffer buffer;  // "morph", bound as morphSource to every sprite mesh
    int32_t count;      // particles captured by the last capture
    Rgb accent;
    double intensity;
    Mat4 model_view;
    Rgb palette[4];
    double size;
    double progress;  // 1: no transition
};
void morph_init(Morph* morph);
void morph_destroy(Morph* morph);
void morph_capture(Morph* morph, WGPUCommandEncoder encoder, Scene* scene);
double morph_update(Morph* morph, double delta);
// A transition is running: progress below 1 with at least one captured particle.
bool morph_running(const Morph* morph);
void morph_sprite_values(const Morph* morph, int offset, int total, ValueList* list);
