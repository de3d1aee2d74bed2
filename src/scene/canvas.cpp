#include "scene/canvas.h"

#include "audio/analysis.h"
#include "gpu/gpu.h"

#include <cmath>

void canvas_init(Canvas* canvas, const Source* source, bool offline, double motion) {
    *canvas = Canvas{};
    canvas->source = *source;
    canvas->offline = offline;
    canvas->motion = motion;
    canvas->mode = 2;
    resolution_init(&canvas->resolution);
}

void canvas_destroy(Canvas*) { gpu_wait(); }

void canvas_resize(Canvas*, int, int) {}

void canvas_measure(Canvas* canvas, double elapsed) { resolution_update(&canvas->resolution, elapsed); }

void canvas_advance(Canvas* canvas, double delta, WGPUTextureView output) {
    canvas->source.step(canvas->source.context, delta);
    canvas->time += delta;
    if (!output) return;
    const Analysis* a = canvas->source.analysis(canvas->source.context);
    double glow = 0.04 + 0.1 * a->level;
    WGPURenderPassColorAttachment color = {};
    color.view = output;
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    color.clearValue = {glow * 0.6, glow * 0.7, glow + 0.02 * std::sin(canvas->time), 1};
    WGPURenderPassDescriptor pass = {};
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &color;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderEnd(encoderPass);
    wgpuRenderPassEncoderRelease(encoderPass);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
}
