/*
 * Turns one rendered scene texture into the output picture: exposure is measured, a bloom pyramid
 * is built from the scene, and a final pass combines them with paper, glyphs and inks.
 * composite_init makes the pipelines, composite_resize must follow it to build the pyramid, and
 * composite_render then records a frame's passes into the caller's encoder. Bind groups that name
 * the scene, the paper or bloom level 0 are rebuilt lazily: a null bound_scene marks them stale.
 * Two exposure targets swap roles by the parity of the frame counter. A reduced frame is drawn
 * small first and stretched at the end, either here or later through composite_upscale.
 */
#include "scene/composite.h"

#include "gpu/timing.h"
#include "base/settings.h"
#include "base/util.h"
#include "gpu/gpu.h"
#include "scene/glyphs.h"
#include "scene/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Takes the handle by reference and nulls it, so releasing twice does no harm and a null handle
// can stand for "not bound yet".
void release_group(WGPUBindGroup& group) {
    if (group) wgpuBindGroupRelease(group);
    group = nullptr;
}

// The given entries plus "uniforms", against layout 0 of the pipeline.
WGPUBindGroup make_group(const Shader* shader, WGPURenderPipeline pipeline, WGPUBuffer uniforms,
                         const BindEntry* entries, int count) {
    // The uniforms take one slot more than the caller's entries, so count must stay below
    // BIND_ENTRY_CAPACITY.
    BindEntry all[BIND_ENTRY_CAPACITY];
    for (int i = 0; i < count; i++) all[i] = entries[i];
    all[count] = {"uniforms", uniforms, nullptr, nullptr};
    // The getter hands back a reference of our own; the group no longer needs it once created, so
    // it is released right after.
    WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroup group = bind_group(shader, layout, all, count + 1, shader->name);
    wgpuBindGroupLayoutRelease(layout);
    return group;
}

// Leaves the pass's own bind_group alone: the caller owns the result, which lets one pass have a
// second group over the same uniforms.
WGPUBindGroup make_group(PostPass* pass, const BindEntry* entries, int count) {
    return make_group(pass->shader, pass->pipeline, pass->uniforms.buffer, entries, count);
}

// Replaces the group the pass holds. The uniform buffer must already exist, because the group
// names it, so pass_setup comes first.
void pass_bind(PostPass* pass, const BindEntry* entries, int count) {
    release_group(pass->bind_group);
    pass->bind_group = make_group(pass, entries, count);
}

// Borrows the shader and the pipeline, which several passes may share; only the uniform block is
// created here. An earlier block has to be cleared beforehand, or it would be lost.
void pass_setup(PostPass* pass, const Shader* shader, WGPURenderPipeline pipeline, const char* label) {
    pass->shader = shader;
    pass->pipeline = pipeline;
    uniforms_init(&pass->uniforms, shader, label);
}

// Releases the group and uniform buffer; the pipeline stays with its owner.
void pass_clear(PostPass* pass) {
    // The reset also forgets the borrowed pipeline pointer, so a caller that still has to release
    // the pipeline must copy it out first, as composite_destroy does.
    release_group(pass->bind_group);
    uniforms_destroy(&pass->uniforms);
    *pass = PostPass{};
}

void draw(WGPUCommandEncoder encoder, WGPURenderPipeline pipeline, WGPUBindGroup group, WGPUTextureView view,
          bool clear) {
    // Without a group no pass is begun at all, so the target keeps its contents even when clear is
    // set.
    if (!group) return;
    WGPURenderPassEncoder render = pass_begin(encoder, view, clear);
    pass_fullscreen(render, pipeline, group);
    wgpuRenderPassEncoderEnd(render);
    wgpuRenderPassEncoderRelease(render);
}

// The group is given separately because the exposure pass alternates between its own group and
// exposure_other.
void draw(WGPUCommandEncoder encoder, const PostPass* pass, WGPUBindGroup group, WGPUTextureView view, bool clear) {
    draw(encoder, pass->pipeline, group, view, clear);
}

// Drops the reference taken in bind_scene. The null left behind differs from any real view, so the
// next composite_render binds again.
void forget_scene(Composite* c) {
    if (c->bound_scene) wgpuTextureViewRelease(c->bound_scene);
    c->bound_scene = nullptr;
}

// The scene-dependent groups: exposure (one per target read), bloom down 0
// and final (one per exposure target written).
void bind_scene(Composite* c, const Target* scene) {
    PostPass* exposure = &c->passes[PASS_EXPOSURE];
    PostPass* final = &c->passes[PASS_FINAL];
    // Group 0 reads exposure target 0 and serves the even frames; the second group differs only in
    // reading target 1 and serves the odd ones.
    BindEntry read0[] = {{"sceneSampler", nullptr, c->sampler, nullptr},
                         {"tPrevious", nullptr, nullptr, c->exposure_targets[0].view},
                         {"tScene", nullptr, nullptr, scene->view}};
    pass_bind(exposure, read0, 3);
    BindEntry read1[] = {read0[0], {"tPrevious", nullptr, nullptr, c->exposure_targets[1].view}, read0[2]};
    release_group(c->exposure_other);
    c->exposure_other = make_group(exposure, read1, 3);

    // Bloom level 0 is the one level that reads the scene itself; the deeper levels read their
    // larger neighbour and were bound in composite_resize.
    BindEntry source[] = {{"bloomSampler", nullptr, c->sampler, nullptr}, {"tSource", nullptr, nullptr, scene->view}};
    pass_bind(&c->passes[PASS_BLOOM_DOWN], source, 2);

    // Entry 2 is the exposure slot, which the loop over the looks overwrites for each target.
    // Anything that moves the entries must also move that index and the ones the plain arrays
    // pick.
    BindEntry written0[] = {{"sceneSampler", nullptr, c->sampler, nullptr},
                            {"tBloom", nullptr, nullptr, c->bloom_targets[0].view},
                            {"tExposure", nullptr, nullptr, c->exposure_targets[0].view},
                            {"tGlyphs", nullptr, nullptr, c->glyphs_view},
                            {"tPaper", nullptr, nullptr, c->paper.view},
                            {"tScene", nullptr, nullptr, scene->view}};
    // The plain pass reads neither the glyphs nor the paper.
    BindEntry plain0[] = {written0[0], written0[1], written0[2], written0[5]};
    BindEntry plain1[] = {
        plain0[0], plain0[1], {"tExposure", nullptr, nullptr, c->exposure_targets[1].view}, plain0[3]};
    // Group i reads exposure target i. Both name the final pass's uniform buffer, so one upload
    // serves whichever pipeline the frame picks.
    for (int i = 0; i < 2; i++) {
        release_group(c->final_plain_groups[i]);
        c->final_plain_groups[i] =
            make_group(c->final_plain_shader, c->final_plain, final->uniforms.buffer, i == 0 ? plain0 : plain1, 4);
    }
    // The looks read what the full pass reads (their unused branches still
    // name the glyphs and the paper).
    for (FinalLook* look : {&c->final_looks[0], &c->final_looks[1], &c->final_looks[2], &c->final_boxes})
        for (int i = 0; i < 2; i++) {
            written0[2].view = c->exposure_targets[i].view;
            release_group(look->groups[i]);
            look->groups[i] = make_group(look->shader, look->pipeline, final->uniforms.buffer, written0, 6);
        }

    // The reference keeps the view alive while it is remembered. Otherwise a new view could appear
    // at a freed view's address, and the comparison in composite_render would take it for the old
    // one.
    forget_scene(c);
    wgpuTextureViewAddRef(scene->view);
    c->bound_scene = scene->view;
}

// The reduced frame brought up to the output.
void upscale(Composite* c, WGPUCommandEncoder encoder, WGPUTextureView output) {
    timing_mark(encoder, "upscale");
    draw(encoder, c->upscale, c->upscale_group, output, true);
}

}  // namespace

// Chooses the pyramid's depth so that the smallest level's short side is about 8 to 16 pixels,
// unless the clamp steps in. A short side of 1080 has a floored log2 of 10, giving 7 levels before
// the clamp, the last being 1080 / 128, about 8 pixels. A side of 10 would give 0 and is raised to
// 1; the inner maximum keeps the logarithm away from zero.
int composite_levels(int width, int height) {
    int side = std::max(std::min(width, height), 1);
    int levels = (int)std::floor(std::log2((double)side)) - 3;
    return std::clamp(levels, 1, BLOOM_LEVELS);
}

// Level 0 is already half size. For 1920 by 1080, level 0 is 960 by 540 and level 3 is 120 by 68,
// since 67.5 rounds up. Neither side falls below one pixel.
void composite_level_size(int width, int height, int level, int32_t out[2]) {
    double divisor = std::ldexp(1.0, level + 1);
    out[0] = (int32_t)std::max(std::lround(width / divisor), 1L);
    out[1] = (int32_t)std::max(std::lround(height / divisor), 1L);
}

// Overwrites the record without releasing anything, so it must be fresh or already destroyed. The
// device and gpu.format have to be ready, because the pipelines are built against them.
void composite_init(Composite* c) {
    *c = Composite{};
    c->bloom_down_shader = shader_create("post/bloom-down.wgsl");
    c->bloom_up_shader = shader_create("post/bloom-up.wgsl");
    c->exposure_shader = shader_create("post/exposure.wgsl");
    c->final_shader = shader_create("post/final.wgsl");
    c->final_plain_shader = shader_create("post/final-plain.wgsl");
    c->final_looks[FINAL_GRID].shader = shader_create("post/final-grid.wgsl");
    c->final_looks[FINAL_INK].shader = shader_create("post/final-ink.wgsl");
    c->final_looks[FINAL_GRID_INK].shader = shader_create("post/final-grid-ink.wgsl");
    // One uniform block feeds every final pass.
    for (const Shader* shader :
         {c->final_plain_shader, c->final_looks[0].shader, c->final_looks[1].shader, c->final_looks[2].shader})
        if (shader->uniform_size != c->final_shader->uniform_size)
            fatal("The final passes disagree on their uniforms.");
    c->paper_shader = shader_create("post/paper.wgsl");
    c->upscale_shader = shader_create("post/upscale.wgsl");
    c->upscale = pipeline_render(c->upscale_shader, LAYOUT_TRIANGLE, gpu.format, BLEND_NONE);
    c->bloom_down = pipeline_render(c->bloom_down_shader, LAYOUT_TRIANGLE, WGPUTextureFormat_RGBA16Float, BLEND_NONE);
    // Additive blending lets each upward step add to what the downward pass left in the same
    // target.
    c->bloom_up = pipeline_render(c->bloom_up_shader, LAYOUT_TRIANGLE, WGPUTextureFormat_RGBA16Float, BLEND_ADD);
    pass_setup(&c->passes[PASS_EXPOSURE], c->exposure_shader,
               pipeline_render(c->exposure_shader, LAYOUT_TRIANGLE, WGPUTextureFormat_RGBA16Float, BLEND_NONE),
               "exposure");
    // The full pass is drawn over the boxes only (final_boxes); this pass
    // holds the uniforms every final pass reads.
    pass_setup(&c->passes[PASS_FINAL], c->final_shader, nullptr, "final");
    c->final_plain = pipeline_render(c->final_plain_shader, LAYOUT_TRIANGLE, gpu.format, BLEND_NONE);
    for (FinalLook& look : c->final_looks)
        look.pipeline = pipeline_render(look.shader, LAYOUT_TRIANGLE, gpu.format, BLEND_NONE);
    c->final_boxes.shader = c->final_shader;  // owned by the composite, not by this record
    c->final_boxes.pipeline = pipeline_render_from(c->final_shader, "vs_box", LAYOUT_TRIANGLE, gpu.format, BLEND_NONE);
    pass_setup(&c->passes[PASS_PAPER], c->paper_shader,
               pipeline_render(c->paper_shader, LAYOUT_TRIANGLE, WGPUTextureFormat_R16Float, BLEND_NONE), "paper");
    // The paper needs nothing but its uniforms, so this group lasts for the composite's life,
    // whatever the size.
    pass_bind(&c->passes[PASS_PAPER], nullptr, 0);
    // A single pixel holds the exposure for the whole picture. These targets do not depend on the
    // output size, so the adapted value survives composite_resize.
    target_create(&c->exposure_targets[0], 1, 1, WGPUTextureFormat_RGBA16Float, "exposure-0");
    target_create(&c->exposure_targets[1], 1, 1, WGPUTextureFormat_RGBA16Float, "exposure-1");
    c->glyphs = glyphs_create();
    c->glyphs_view = wgpuTextureCreateView(c->glyphs, nullptr);
    c->sampler = sampler_create(WGPUAddressMode_ClampToEdge, WGPUAddressMode_ClampToEdge, "composite");
}

// Rebuilds the pyramid for a new size. Every possible level is cleared, not just those in use,
// since the new depth may be smaller than the old.
void composite_resize(Composite* c, int width, int height) {
    for (int k = 0; k < BLOOM_LEVELS; k++) {
        target_destroy(&c->bloom_targets[k]);
        pass_clear(&c->passes[PASS_BLOOM_DOWN + k]);
        pass_clear(&c->passes[PASS_BLOOM_UP + k]);
    }
    // The final pass reads bloom level 0: bound again on the next frame.
    forget_scene(c);
    c->levels = composite_levels(width, height);
    for (int k = 0; k < c->levels; k++) {
        char label[24];
        snprintf(label, sizeof label, "bloom-%d", k);
        int32_t size[2];
        composite_level_size(width, height, k, size);
        target_create(&c->bloom_targets[k], size[0], size[1], WGPUTextureFormat_RGBA16Float, label);
    }
    // A second loop is needed because upward pass k reads level k + 1, so all the targets must
    // exist before any binding.
    for (int k = 0; k < c->levels; k++) {
        PostPass* down = &c->passes[PASS_BLOOM_DOWN + k];
        pass_setup(down, c->bloom_down_shader, c->bloom_down, "bloom-down");
        // Level 0 is left without a group here; bind_scene supplies it once the scene's view is
        // known.
        if (k >= 1) {
            BindEntry entries[] = {{"bloomSampler", nullptr, c->sampler, nullptr},
                                   {"tSource", nullptr, nullptr, c->bloom_targets[k - 1].view}};
            pass_bind(down, entries, 2);
        }
        // The smallest level has nothing below it to add, so five levels have upward passes 0 to 3
        // and a single level has none.
        if (k <= c->levels - 2) {
            PostPass* up = &c->passes[PASS_BLOOM_UP + k];
            pass_setup(up, c->bloom_up_shader, c->bloom_up, "bloom-up");
            BindEntry entries[] = {{"bloomSampler", nullptr, c->sampler, nullptr},
                                   {"tSource", nullptr, nullptr, c->bloom_targets[k + 1].view}};
            pass_bind(up, entries, 2);
        }
    }
}

void composite_render(Composite* c, WGPUCommandEncoder encoder, WGPUTextureView output, int width, int height,
                      const CompositeInput* input) {
    // Cleared before the early return, so a frame that draws nothing cannot leave the previous
    // frame's upscale pending.
    c->upscale_pending = false;
    if (!input->scene || !input->scene->view || c->levels == 0) return;
    width = std::max(width, 1);
    height = std::max(height, 1);

    // A reduced frame: every pass below draws at the reduced size, into a
    // target of the output's format, and the upscale finishes the frame.
    WGPUTextureView window = output;
    // Compares areas, in 64 bits so that large sizes cannot overflow. 1280 by 720 against 1920 by
    // 1080 is reduced; an equal size is drawn straight to the output.
    bool reduced = input->reduced[0] > 0 && input->reduced[1] > 0 &&
                   (int64_t)input->reduced[0] * input->reduced[1] < (int64_t)width * height;
    if (reduced) {
        // A smaller area can still have one longer side: 3000 by 100 passes the test against 1920
        // by 1080 and becomes 1920 by 100.
        width = std::min(input->reduced[0], width);
        height = std::min(input->reduced[1], height);
        // The upscale group names the reduced target's view, so both are replaced together, and
        // only when the size changes.
        if (!c->reduced.texture || c->reduced.width != width || c->reduced.height != height) {
            release_group(c->upscale_group);
            target_destroy(&c->reduced);
            target_create(&c->reduced, width, height, gpu.format, "reduced");
            BindEntry entries[] = {{"upscaleSampler", nullptr, c->sampler, nullptr},
                                   {"tSource", nullptr, nullptr, c->reduced.view}};
            WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(c->upscale, 0);
            c->upscale_group = bind_group(c->upscale_shader, layout, entries, 2, "upscale");
            wgpuBindGroupLayoutRelease(layout);
        }
        // From here on the passes see the reduced target as the output; `window` keeps the real
        // one for the upscale.
        output = c->reduced.view;
    }

    // Paper first, so the final pass can be bound to it: drawn once per
    // output size.
    if (!c->paper.texture || c->paper.width != width || c->paper.height != height) {
        // The size compared is the one the final pass draws at, so a change of the reduced size
        // redraws the paper as well.
        target_destroy(&c->paper);
        target_create(&c->paper, width, height, WGPUTextureFormat_R16Float, "paper");
        forget_scene(c);  // the final pass reads the paper too
        PostPass* paper = &c->passes[PASS_PAPER];
        uniforms_v2(&paper->uniforms, "resolution", width, height);
        uniforms_upload(&paper->uniforms);
        draw(encoder, paper, paper->bind_group, c->paper.view, true);
    }
    // Runs when another scene's target comes in, or after a resize or new paper cleared
    // bound_scene; a steady scene keeps its groups. It must come after both the paper and the
    // pyramid exist.
    if (input->scene->view != c->bound_scene) bind_scene(c, input->scene);

    // Exposure: read one target, write the other.
    int read = c->frame % 2, written = (c->frame + 1) % 2;
    bool first = c->frame == 0;
    c->frame++;
    timing_mark(encoder, "exposure");
    PostPass* exposure = &c->passes[PASS_EXPOSURE];
    // The factor is 1 - exp(-2 * delta): about 0.033 for a sixtieth of a second and 0.63 for half
    // a second. The exponential makes two short frames leave the same remainder as one long one.
    // The first frame has no earlier value to ease from and offline frames should not lean on one,
    // so both use 1.
    double adaptation = input->offline || first ? 1.0 : 1 - std::exp(-3 * input->delta / 1.5);
    uniforms_f(&exposure->uniforms, "uAdaptation", adaptation);
    uniforms_upload(&exposure->uniforms);
    draw(encoder, exposure, read == 0 ? exposure->bind_group : c->exposure_other, c->exposure_targets[written].view,
         true);

    // Bloom down the pyramid, then back up, each level adding the smaller.
    timing_mark(encoder, "bloom");
    // Each level reads the one before it, so the order is fixed. The texel size is the source's,
    // not the target's, and the prefilter is switched on for the scene alone.
    for (int k = 0; k < c->levels; k++) {
        PostPass* down = &c->passes[PASS_BLOOM_DOWN + k];
        const Target* source = k == 0 ? input->scene : &c->bloom_targets[k - 1];
        uniforms_f(&down->uniforms, "uPrefilter", k == 0 ? 1 : 0);
        uniforms_v2(&down->uniforms, "uTexel", 1.0 / source->width, 1.0 / source->height);
        uniforms_f(&down->uniforms, "uThreshold", settings.bloom_threshold);
        uniforms_upload(&down->uniforms);
        draw(encoder, down, down->bind_group, c->bloom_targets[k].view, true);
    }
    // Walks from the second smallest level up to level 0, the one the final pass reads. The
    // targets are not cleared, since their downward result is what the blend adds to.
    for (int k = c->levels - 2; k >= 0; k--) {
        PostPass* up = &c->passes[PASS_BLOOM_UP + k];
        const Target* source = &c->bloom_targets[k + 1];
        uniforms_f(&up->uniforms, "uRadius", settings.bloom_radius);
        uniforms_v2(&up->uniforms, "uTexel", 1.0 / source->width, 1.0 / source->height);
        uniforms_upload(&up->uniforms);
        draw(encoder, up, up->bind_group, c->bloom_targets[k].view, false);
    }

    // Final: the order matters, an extra may change only the first two.
    timing_mark(encoder, "final");
    PostPass* final = &c->passes[PASS_FINAL];
    UniformBlock* u = &final->uniforms;
    double beats = input->beats, motion = input->motion;
    uniforms_v2(u, "resolution", width, height);
    // Colour fringing follows the motion and beat settings and fades out as ink comes in, reaching
    // zero at full ink.
    uniforms_f(u, "uAberration", settings.aberration * motion * beats * (1 - input->ink));
    // Extras are written in list order, and the values set after this loop overwrite any of the
    // same name.
    if (input->extras)
        for (int i = 0; i < input->extras->count; i++) {
            const NamedValue& value = input->extras->entries[i];
            uniforms_set(u, value.name, value.values, value.count);
        }
    uniforms_f(u, "uAscii", input->ascii);
    uniforms_f(u, "uAsciiRows", settings.ascii_rows);
    uniforms_f(u, "uBeat", input->beat);
    uniforms_f(u, "uBloom", settings.bloom);
    // The envelope lifts the base exposure. A pulse setting of 0.2 with an envelope of 0.5, and
    // motion and beats at 1, gives 1.1 times the base; with motion or beats at 0 the base remains.
    uniforms_f(u, "uExposure", (motion * input->envelope * settings.exposure_pulse * beats + 1) * settings.exposure);
    uniforms_f(u, "uKey", settings.exposure_key);
    uniforms_f(u, "uMaximum", settings.exposure_maximum);
    uniforms_f(u, "uMinimum", settings.exposure_minimum);
    // Grain doubles at full ink.
    uniforms_f(u, "uGrain", settings.grain * (1 + input->ink));
    uniforms_f(u, "uHalftone", settings.halftone);
    uniforms_f(u, "uInk", input->ink);
    uniforms_f(u, "uInvert", input->invert);
    uniforms_f(u, "uOnset", input->onset);
    uniforms_f(u, "uTime", input->time);
    uniforms_f(u, "uVignette", settings.vignette);
    // A slate ink and the plain negative when the caller names no inks.
    static constexpr float SLATE[8] = {0.006f, 0.007f, 0.012f, 0, 0.05f, 0.055f, 0.07f, 1};
    // One non-zero number among the eight is enough to count as named. The first four are the deep
    // ink, the last four the light one, so the set is taken or replaced as a whole.
    bool named = std::any_of(input->inks, input->inks + 8, [](float v) { return v != 0; });
    const float* inks = named ? input->inks : SLATE;
    uniforms_set(u, "uInkDeep", inks, 4);
    uniforms_set(u, "uInkLight", inks + 4, 4);
    uniforms_upload(u);
    // Any amount above zero selects the look's pass, so a partly faded look already uses it and
    // the plain pass is left to frames with neither.
    bool grid = input->ascii > 0, ink = input->ink > 0;
    // The pass for the frame's looks (or the plain one) everywhere, then the
    // full pass over each painted box only, which covers a small part of the
    // frame. A pixel the full pass repeats outside a box comes out as the
    // frame's own pass gives it, so the picture is the full pass's, for a
    // fraction of the work on a CPU device.
    WGPURenderPipeline pipeline = c->final_plain;
    // Indexed by the target written this frame, so the picture uses the exposure just measured
    // rather than the previous one.
    WGPUBindGroup group = c->final_plain_groups[written];
    if (grid || ink) {
        const FinalLook& look = c->final_looks[grid && ink ? FINAL_GRID_INK : grid ? FINAL_GRID : FINAL_INK];
        pipeline = look.pipeline;
        group = look.groups[written];
    }
    if (!group) return;
    WGPURenderPassEncoder render = pass_begin(encoder, output, true);
    pass_fullscreen(render, pipeline, group);
    // The boxes share the uniform block uploaded above, so their pass needs no upload of its own.
    int count = composite_box_count(input->extras);
    WGPUBindGroup boxes = c->final_boxes.groups[written];
    if (count > 0 && boxes) {
        // Two triangles a box; the full-screen triangle's buffer stays bound.
        timing_mark_pass(render, "boxes");
        wgpuRenderPassEncoderSetPipeline(render, c->final_boxes.pipeline);
        wgpuRenderPassEncoderSetBindGroup(render, 0, boxes, 0, nullptr);
        // Each triangle is an instance of three vertices: five boxes make ten instances.
        wgpuRenderPassEncoderDraw(render, 3, 2 * (uint32_t)count, 0, 0);
    }
    // The pass must end before the upscale, which opens another on the same encoder and samples
    // the target just drawn.
    wgpuRenderPassEncoderEnd(render);
    wgpuRenderPassEncoderRelease(render);
    // When deferred, the output view stays untouched here, and the caller has to finish the frame
    // with composite_upscale.
    if (reduced && input->defer_upscale)
        c->upscale_pending = true;
    else if (reduced)
        upscale(c, encoder, window);
}

// Draws into a pass the caller has opened over the output and will end itself; the result tells
// whether anything was drawn. The pending mark stays set until the next composite_render, so the
// same frame can be brought up again.
bool composite_upscale(Composite* c, WGPURenderPassEncoder pass) {
    if (!c->upscale_pending || !c->upscale_group) return false;
    timing_mark_pass(pass, "upscale");
    pass_fullscreen(pass, c->upscale, c->upscale_group);
    return true;
}

// Reads the count from the extras, giving 0 when there is none. The negated comparison turns away
// NaN along with zero and negative values, and the cap is applied before the conversion so a huge
// float cannot overflow the int. A count of 2.9 becomes 2.
int composite_box_count(const ValueList* extras) {
    const NamedValue* count = extras ? values_find(extras, "uBoxCount") : nullptr;
    if (!count || count->count < 1 || !(count->values[0] > 0)) return 0;
    return (int)std::min(count->values[0], (float)COMPOSITE_BOX_SLOTS);
}

// Releases all the composite owns and resets the record, after which composite_init may run on it
// again.
void composite_destroy(Composite* c) {
    for (int k = 0; k < BLOOM_LEVELS; k++) {
        target_destroy(&c->bloom_targets[k]);
        // Clearing leaves the two bloom pipelines alone: the levels share them, and they are
        // released once further down.
        pass_clear(&c->passes[PASS_BLOOM_DOWN + k]);
        pass_clear(&c->passes[PASS_BLOOM_UP + k]);
    }
    release_group(c->exposure_other);
    for (WGPUBindGroup& group : c->final_plain_groups) release_group(group);
    if (c->final_plain) wgpuRenderPipelineRelease(c->final_plain);
    for (FinalLook& look : c->final_looks) {
        for (WGPUBindGroup& group : look.groups) release_group(group);
        if (look.pipeline) wgpuRenderPipelineRelease(look.pipeline);
        shader_destroy(look.shader);
    }
    // Groups and pipeline only: the shader here is final_shader, which is destroyed once under its
    // own name below.
    for (WGPUBindGroup& group : c->final_boxes.groups) release_group(group);
    if (c->final_boxes.pipeline) wgpuRenderPipelineRelease(c->final_boxes.pipeline);
    forget_scene(c);
    release_group(c->upscale_group);
    target_destroy(&c->reduced);
    if (c->upscale) wgpuRenderPipelineRelease(c->upscale);
    shader_destroy(c->upscale_shader);
    for (int p : {PASS_EXPOSURE, PASS_FINAL, PASS_PAPER}) {
        // Copied out first because pass_clear wipes the record. The final pass holds no pipeline,
        // hence the null check.
        WGPURenderPipeline pipeline = c->passes[p].pipeline;
        pass_clear(&c->passes[p]);
        if (pipeline) wgpuRenderPipelineRelease(pipeline);
    }
    target_destroy(&c->exposure_targets[0]);
    target_destroy(&c->exposure_targets[1]);
    target_destroy(&c->paper);
    if (c->bloom_down) wgpuRenderPipelineRelease(c->bloom_down);
    if (c->bloom_up) wgpuRenderPipelineRelease(c->bloom_up);
    shader_destroy(c->bloom_down_shader);
    shader_destroy(c->bloom_up_shader);
    shader_destroy(c->exposure_shader);
    shader_destroy(c->final_shader);
    shader_destroy(c->final_plain_shader);
    shader_destroy(c->paper_shader);
    if (c->glyphs_view) wgpuTextureViewRelease(c->glyphs_view);
    // Destroying frees the texture's memory at once; releasing then gives up the handle.
    if (c->glyphs) {
        wgpuTextureDestroy(c->glyphs);
        wgpuTextureRelease(c->glyphs);
    }
    if (c->sampler) wgpuSamplerRelease(c->sampler);
    *c = Composite{};
}
