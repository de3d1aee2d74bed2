// Placeholder: the 2-D overlay draws nothing yet.
#pragma once
#include <webgpu/webgpu.h>
struct Overlay {
    WGPUTextureFormat format;
    double width, height, scale;
};
void overlay_init(Overlay* overlay, WGPUTextureFormat format);
void overlay_destroy(Overlay* overlay);
void overlay_begin(Overlay* overlay, double width, double height, double scale);
void overlay_end(Overlay* overlay, WGPUCommandEncoder encoder, WGPUTextureView target);
