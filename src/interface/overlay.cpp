#include "interface/overlay.h"
void overlay_init(Overlay* overlay, WGPUTextureFormat format) { *overlay = Overlay{format, 0, 0, 1}; }
void overlay_destroy(Overlay*) {}
void overlay_begin(Overlay* overlay, double width, double height, double scale) {
    overlay->width = width;
    overlay->height = height;
    overlay->scale = scale;
}
void overlay_end(Overlay*, WGPUCommandEncoder, WGPUTextureView) {}
