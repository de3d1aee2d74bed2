#include "scene/composite.h"

#include "app/settings.h"
#include "gpu/gpu.h"

void composite_init(Composite* composite) {
    *composite = Composite{};
    composite->final_shader = shader_create("post/final.wgsl");
    composite->final_pipeline = pipeline_render(composite->final_shader, LAYOUT_TRIANGLE, gpu.format, BLEND_NONE);
    uniforms_init(&composite->final_uniforms, composite->final_shader, "final");
    composite->sampler = sampler_create(WGPUAddressMode_ClampToEdge, WGPUAddressMode_ClampToEdge, "composite");
}

void composite_resize(Composite*, int, int) {}

void composite_render(Composite* composite, WGPUCommandEncoder encoder, WGPUTextureView output, int width, int height,
                      const CompositeInput* input) {
    // The scene target may have been recreated since the last frame (a
    // resize, a scene change), so the final pass is bound afresh each frame.
    {
        if (composite->final_group) wgpuBindGroupRelease(composite->final_group);
        BindEntry entries[] = {
            {"sceneSampler", nullptr, composite->sampler, nullptr},
            {"tScene", nullptr, nullptr, input->scene->view},
            {"uniforms", composite->final_uniforms.buffer, nullptr, nullptr},
        };
        WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(composite->final_pipeline, 0);
        composite->final_group = bind_group(composite->final_shader, layout, entries, 3, "post/final.wgsl");
        wgpuBindGroupLayoutRelease(layout);
    }
    UniformBlock* u = &composite->final_uniforms;
    uniforms_v2(u, "resolution", width, height);
    uniforms_f(u, "uExposure", settings.exposure);
    uniforms_f(u, "uVignette", settings.vignette);
    uniforms_f(u, "uInk", input->ink);
    uniforms_f(u, "uInvert", input->invert);
    uniforms_f(u, "uTime", input->time);
    uniforms_f(u, "uGrain", settings.grain * (1 + input->ink));
    uniforms_upload(u);
    WGPURenderPassEncoder pass = pass_begin(encoder, output, true);
    pass_fullscreen(pass, composite->final_pipeline, composite->final_group);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
}

void composite_destroy(Composite* composite) {
    if (composite->final_group) wgpuBindGroupRelease(composite->final_group);
    uniforms_destroy(&composite->final_uniforms);
    if (composite->final_pipeline) wgpuRenderPipelineRelease(composite->final_pipeline);
    shader_destroy(composite->final_shader);
    if (composite->sampler) wgpuSamplerRelease(composite->sampler);
    *composite = Composite{};
}
