// Placeholder canvas until the scenes land: steps the audio and clears the
// output to a colour that follows the music.
#pragma once
#include "app/source.h"
#include "scene/resolution.h"
#include "scene/boxes.h"
#include <webgpu/webgpu.h>
struct Canvas {
    int32_t current;
    Boxes boxes;
    int32_t mode;
    uint8_t invert;
    double motion;
    Source source;
    Resolution resolution;
    double time;
    uint8_t offline;
};
void canvas_init(Canvas* canvas, const Source* source, bool offline, double motion);
void canvas_destroy(Canvas* canvas);
void canvas_resize(Canvas* canvas, int width, int height);
void canvas_measure(Canvas* canvas, double elapsed);
void canvas_advance(Canvas* canvas, double delta, WGPUTextureView output);
