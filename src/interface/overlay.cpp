/*
 * Collects text, rectangles, lines, rings and the logo as coloured triangles on the CPU, then
 * draws them in one call over an existing picture. Callers work in points; quad turns them into
 * pixels with the frame's scale. Glyphs come from an atlas baked for one scale. After
 * overlay_init, each frame runs overlay_begin, which rebakes the atlas if the scale has moved and
 * empties the list, then the drawing calls, then overlay_end or overlay_end_over, which uploads
 * and submits. Without a GPU device the fonts are still baked, so text can be measured and laid
 * out.
 */
#include "interface/overlay.h"

#include <stb_rect_pack.h>  // before the font loader's stb_truetype, which packs with it

#include "base/font.h"
#include "base/util.h"
#include "gpu/gpu.h"
#include "gpu/pipeline.h"
#include "gpu/timing.h"

#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

// The fonts as the text drawing reads them, kept out of the header.
struct OverlayFonts {
    // Rewritten by each bake; offsets and advances are in pixels at the baked scale, not in
    // points.
    stbtt_packedchar glyphs[FONT_COUNT][GLYPH_CAPACITY];
    stbtt_fontinfo info[FONT_COUNT];
    // The matching info entry reads from these bytes, so they must live as long as it does.
    unsigned char* data[FONT_COUNT];  // owned
};

namespace {

// One pipeline serves all shapes, and u picks the source: below -0.5 is plain colour, 0 to 1 reads
// coverage from the atlas, and 2 to 3 reads the logo at u - 2. Positions arrive in pixels with y
// growing downwards, hence the flipped clip y: pixel y 0 becomes -1, then +1, the top edge. The
// colour leaves multiplied by its alpha, as the pipeline's premultiplied blending expects.
constexpr const char* SOURCE = R"(
struct Uniforms {
    resolution: vec2f,
}

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var overlaySampler: sampler;
@group(0) @binding(2) var tAtlas: texture_2d<f32>;
@group(0) @binding(3) var tLogo: texture_2d<f32>;

struct Varyings {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
    @location(1) color: vec4f,
}

@vertex
fn vs(@location(0) position: vec2f, @location(1) uv: vec2f, @location(2) color: vec4f) -> Varyings {
    var out: Varyings;
    let clip = position / uniforms.resolution * 2.0 - 1.0;
    out.position = vec4f(clip.x, -clip.y, 0.0, 1.0);
    out.uv = uv;
    out.color = color;
    return out;
}

@fragment
fn fs(in: Varyings) -> @location(0) vec4f {
    let coverage = textureSampleLevel(tAtlas, overlaySampler, in.uv, 0.0).r;
    let logo = textureSampleLevel(tLogo, overlaySampler, in.uv - vec2f(2.0, 0.0), 0.0);
    var color = vec4f(in.color.rgb, in.color.a * coverage);
    if (in.uv.x < -0.5) {
        color = in.color;
    } else if (in.uv.x >= 2.0) {
        color = in.color * logo;
    }
    return vec4f(color.rgb * color.a, color.a);
}
)";

// The 103 code points of the character set, in glyph order.
constexpr std::array<int, GLYPH_COUNT> CODE_POINTS = [] {
    // Codes 32 to 126 take glyphs 0 to 94 and the extras follow from 95. overlay_glyph_index
    // computes the same order in reverse, so the two must change together.
    std::array<int, GLYPH_COUNT> points{};
    for (int i = 0; i < 95; i++) points[i] = 32 + i;
    for (size_t i = 0; i < EXTRAS.size(); i++) points[95 + i] = (int)EXTRAS[i];
    return points;
}();

// Rows are tightly packed: a queue write, unlike a buffer-to-texture copy, needs no 256-byte row
// alignment. The pixels are copied before the call returns, so the caller may free them at once.
void write_texture(WGPUTexture texture, const void* pixels, int width, int height, int bytes_per_pixel) {
    WGPUTexelCopyTextureInfo destination = {};
    destination.texture = texture;
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout = {0, (uint32_t)(width * bytes_per_pixel), (uint32_t)height};
    WGPUExtent3D extent = {(uint32_t)width, (uint32_t)height, 1};
    wgpuQueueWriteTexture(gpu.queue, &destination, pixels, (size_t)width * height * bytes_per_pixel, &layout, &extent);
}

// Usable for sampling and as a target of queue writes, nothing else. The caller owns the reference
// returned.
WGPUTexture create_texture(const char* label, WGPUTextureFormat format, int width, int height) {
    WGPUTextureDescriptor descriptor = {};
    descriptor.label = gpu_string(label);
    descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {(uint32_t)width, (uint32_t)height, 1};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    return wgpuDeviceCreateTexture(gpu.device, &descriptor);
}

// Packs the character set of every font at one side length; false when some
// glyph did not fit.
bool pack(Overlay* overlay, unsigned char* bitmap, int side, double scale) {
    // One pixel of padding keeps neighbouring glyphs apart in the atlas.
    stbtt_pack_context context;
    if (!stbtt_PackBegin(&context, bitmap, side, side, 0, 1, nullptr)) return false;
    // Twice the horizontal resolution keeps glyphs crisp at fractional pixel positions, which
    // overlay_text uses; it must be set before the ranges are packed.
    stbtt_PackSetOversampling(&context, 2, 1);
    bool complete = true;
    for (int f = 0; f < FONT_COUNT; f++) {
        stbtt_pack_range range = {};
        range.font_size = (float)-(FONTS[f].size * scale);  // negative: the em height
        range.array_of_unicode_codepoints = const_cast<int*>(CODE_POINTS.data());
        range.num_chars = GLYPH_COUNT;
        range.chardata_for_range = overlay->fonts->glyphs[f];
        // A font that does not fit marks the result but does not end the loop, so the remaining
        // fonts still get their glyphs.
        if (!stbtt_PackFontRanges(&context, overlay->fonts->data[f], 0, &range, 1)) complete = false;
    }
    stbtt_PackEnd(&context);
    return complete;
}

// Rebuilds everything that depends on the scale: glyph table, atlas texture and the bind group
// that refers to it. The pipeline, sampler, uniforms and logo view must exist already when there
// is a device.
void bake(Overlay* overlay, double scale) {
    // 512 pixels a side up to 1.5 pixels per point, 1024 above. A scale so
    // large that even that overflows gets a bigger atlas rather than holes.
    int side = scale > 1.5 ? 1024 : 512;
    unsigned char* bitmap = nullptr;
    // Each round starts from a cleared bitmap of twice the side: at scale 2 the sides tried are
    // 1024, 2048, 4096 and 8192. The last is accepted even if some glyph is left out, which bounds
    // the loop.
    for (;; side *= 2) {
        free(bitmap);
        bitmap = (unsigned char*)calloc((size_t)side * side, 1);
        if (!bitmap) fatal("Out of memory");
        if (pack(overlay, bitmap, side, scale) || side >= 8192) break;
    }
    // The metrics use the font size without the scale, so they are in points and stay the same
    // across bakes. stb_truetype gives the descent as a negative number; it is stored positive, as
    // a distance below the baseline.
    for (int f = 0; f < FONT_COUNT; f++) {
        float s = stbtt_ScaleForMappingEmToPixels(&overlay->fonts->info[f], (float)FONTS[f].size);
        int ascent = 0, descent = 0, gap = 0;
        stbtt_GetFontVMetrics(&overlay->fonts->info[f], &ascent, &descent, &gap);
        overlay->ascent[f] = (float)ascent * s;
        overlay->descent[f] = -(float)descent * s;
    }
    // overlay_text needs the side to turn atlas pixels into texture coordinates, and
    // overlay_text_width needs the scale to turn advances back into points.
    overlay->atlas_size = side;
    overlay->baked_scale = scale;
    if (gpu.device) {
        if (overlay->atlas_view) wgpuTextureViewRelease(overlay->atlas_view);
        if (overlay->atlas) wgpuTextureRelease(overlay->atlas);
        overlay->atlas = create_texture("overlay-atlas", WGPUTextureFormat_R8Unorm, side, side);
        overlay->atlas_view = wgpuTextureCreateView(overlay->atlas, nullptr);
        write_texture(overlay->atlas, bitmap, side, side, 1);

        // A bind group is fixed once made and would go on naming the old atlas view, so it is
        // replaced with every new atlas.
        if (overlay->bind_group) wgpuBindGroupRelease(overlay->bind_group);
        BindEntry entries[] = {
            {"uniforms", overlay->uniforms.buffer, nullptr, nullptr},
            {"overlaySampler", nullptr, overlay->sampler, nullptr},
            {"tAtlas", nullptr, nullptr, overlay->atlas_view},
            {"tLogo", nullptr, nullptr, overlay->logo_view},
        };
        // This call hands out a new reference to the layout, released again once the bind group is
        // made.
        WGPUBindGroupLayout layout = wgpuRenderPipelineGetBindGroupLayout(overlay->pipeline, 0);
        overlay->bind_group = bind_group(overlay->shader, layout, entries, 4, "overlay");
        wgpuBindGroupLayoutRelease(layout);
    }
    free(bitmap);
}

// Asks for four channels whatever the file holds, to match the RGBA8 texture. The size is recorded
// even without a device, and the fallback of 1 by 1 keeps overlay_logo from dividing by zero.
void load_logo(Overlay* overlay) {
    char path[PATH_CAPACITY];
    resource_path(path, sizeof path, "quillane.png");
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(path, &width, &height, &channels, 4);
    static const unsigned char CLEAR[4] = {0, 0, 0, 0};
    if (!pixels || width <= 0 || height <= 0) {
        // No logo ships yet: a transparent pixel draws nothing.
        overlay->logo_width = overlay->logo_height = 1;
    } else {
        overlay->logo_width = width;
        overlay->logo_height = height;
    }
    if (gpu.device) {
        overlay->logo =
            create_texture("overlay-logo", WGPUTextureFormat_RGBA8Unorm, overlay->logo_width, overlay->logo_height);
        write_texture(overlay->logo, pixels ? pixels : CLEAR, overlay->logo_width, overlay->logo_height, 4);
        overlay->logo_view = wgpuTextureCreateView(overlay->logo, nullptr);
    }
    if (pixels) stbi_image_free(pixels);
}

// The added 12 lets growth start from an empty list: 0, 12, 36, 84. Each step adds room for at
// least two quads, so quad needs to call it once at most.
void grow(Overlay* overlay) {
    int capacity = overlay->vertex_capacity * 2 + 12;
    auto* grown = (OverlayVertex*)realloc(overlay->vertices, (size_t)capacity * sizeof(OverlayVertex));
    if (!grown) fatal("Out of memory");
    overlay->vertices = grown;
    overlay->vertex_capacity = capacity;
}

// Corners in points, texture rectangle (u0, v0)-(u1, v1) over corners 0..3.
void quad(Overlay* overlay, const double (&corners)[4][2], float u0, float v0, float u1, float v1, const Rgba& colour) {
    // Six vertices are about to be written, the last at vertex_count + 5. With a capacity of 12,
    // counts 0 and 6 fit, and 12 makes the list grow.
    if (overlay->vertex_count + 5 >= overlay->vertex_capacity) grow(overlay);
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    // The opacity is applied as the shape is added, so a later change leaves shapes already in the
    // list as they were.
    float alpha = (float)(colour.a * overlay->opacity);
    OverlayVertex* out = overlay->vertices + overlay->vertex_count;
    // Two triangles share the diagonal from corner 0 to corner 2, so the corners must follow the
    // outline in order, not cross it.
    for (int k : {0, 1, 2, 0, 2, 3}) {
        *out++ = {(float)(corners[k][0] * overlay->scale),
                  (float)(corners[k][1] * overlay->scale),
                  uv[k][0],
                  uv[k][1],
                  colour.r,
                  colour.g,
                  colour.b,
                  alpha};
    }
    overlay->vertex_count += 6;
}

// A u of -1 lies below the shader's -0.5 limit, so the colour is used without any texture.
void solid(Overlay* overlay, const double (&corners)[4][2], const Rgba& colour) {
    quad(overlay, corners, -1, -1, -1, -1, colour);
}

// Dashes and gaps have the same length, and the last dash is cut at the end of the line: length 10
// with dash 4 draws 0 to 4 and 8 to 10. A dash of 0 or less gives an unbroken line.
void dashed(Overlay* overlay, double x0, double y0, double x1, double y1, double width, const Rgba& colour,
            double dash) {
    if (dash <= 0) {
        overlay_line(overlay, x0, y0, x1, y1, width, colour);
        return;
    }
    double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
    if (length == 0) return;
    for (double t = 0; t < length; t += 2 * dash) {
        double end = std::min(t + dash, length);
        overlay_line(overlay, x0 + dx * t / length, y0 + dy * t / length, x0 + dx * end / length,
                     y0 + dy * end / length, width, colour);
    }
}

// An index out of range falls back to font 0, which keeps the per-font arrays from being read
// outside their bounds.
int font_index(int font) { return font >= 0 && font < FONT_COUNT ? font : 0; }

}  // namespace

// For example, 'A' is 65 and gives glyph 33. A character outside the set gets the fallback glyph,
// so text keeps a mark and an advance for it.
int overlay_glyph_index(uint32_t code_point) {
    if (code_point >= 32 && code_point <= 126) return (int)code_point - 32;
    for (size_t i = 0; i < EXTRAS.size(); i++)
        if (EXTRAS[i] == code_point) return 95 + (int)i;
    return GLYPH_FALLBACK;
}

// Decodes one UTF-8 sequence and moves *at past it; when it returns false, *at and *code_point are
// unchanged. The lead byte gives the length and its top bits, and each further byte adds six: C3
// A9 gives 3, then 3 * 64 + 41 = 233. A stray continuation byte counts as a character of its own,
// so the scan still advances.
bool overlay_next_code_point(std::string_view text, size_t* at, uint32_t* code_point) {
    size_t i = *at;
    if (i >= text.size()) return false;
    auto lead = (unsigned char)text[i];
    int length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text ends the walk instead of reading past the view.
    if (i + length > text.size()) return false;
    uint32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (int k = 1; k < length; k++) value = (value << 6) | ((unsigned char)text[i + k] & 0x3F);
    *code_point = value;
    *at = i + length;
    return true;
}

// The order matters: the uniforms and pipeline need the shader, and the bind group made in bake
// needs the pipeline, sampler, uniforms and logo view.
void overlay_init(Overlay* overlay, WGPUTextureFormat format) {
    *overlay = Overlay{};
    overlay->opacity = 1;
    overlay->scale = 1;
    overlay->fonts = new OverlayFonts{};
    for (int f = 0; f < FONT_COUNT; f++) {
        char path[PATH_CAPACITY];
        resource_path(path, sizeof path, FONTS[f].path);
        FontFile font;
        font_load_or_fail(&font, path);
        overlay->fonts->data[f] = font.data;  // the overlay frees it
        overlay->fonts->info[f] = font.info;
    }
    overlay->shader = shader_create_from_source("overlay", SOURCE);
    uniforms_init(&overlay->uniforms, overlay->shader, "overlay");
    if (gpu.device) {
        overlay->pipeline = pipeline_render(overlay->shader, LAYOUT_OVERLAY, format, BLEND_PREMULTIPLIED);
        overlay->sampler = sampler_create(WGPUAddressMode_ClampToEdge, WGPUAddressMode_ClampToEdge, "overlay");
    }
    load_logo(overlay);
    // Baking at scale 1 makes widths and metrics available before the first frame; overlay_begin
    // replaces the atlas if the real scale differs.
    bake(overlay, 1);
}

// The GPU handles are tested one by one because they stay null in a run without a device. The
// final reset leaves no released pointer in the record.
void overlay_destroy(Overlay* overlay) {
    if (overlay->fonts)
        for (unsigned char* data : overlay->fonts->data) free(data);
    delete overlay->fonts;
    overlay->fonts = nullptr;
    if (overlay->bind_group) wgpuBindGroupRelease(overlay->bind_group);
    if (overlay->atlas_view) wgpuTextureViewRelease(overlay->atlas_view);
    if (overlay->atlas) wgpuTextureRelease(overlay->atlas);
    if (overlay->logo_view) wgpuTextureViewRelease(overlay->logo_view);
    if (overlay->logo) wgpuTextureRelease(overlay->logo);
    if (overlay->sampler) wgpuSamplerRelease(overlay->sampler);
    if (overlay->pipeline) wgpuRenderPipelineRelease(overlay->pipeline);
    uniforms_destroy(&overlay->uniforms);
    shader_destroy(overlay->shader);
    if (overlay->vertex_buffer) wgpuBufferRelease(overlay->vertex_buffer);
    free(overlay->vertices);
    *overlay = Overlay{};
}

// Must come before the frame's drawing calls, since it discards the list and may replace the glyph
// table they read. The list keeps its memory for reuse, and the opacity returns to 1.
void overlay_begin(Overlay* overlay, double width, double height, double scale) {
    // Small differences keep the atlas: going from 2 to 2.005 costs nothing, while going from 1 to
    // 1.25 bakes again.
    if (std::fabs(scale - overlay->baked_scale) > 0.01) bake(overlay, scale);
    overlay->vertex_count = 0;
    overlay->opacity = 1;
    overlay->scale = scale;
    overlay->width = width;
    overlay->height = height;
}

void overlay_end(Overlay* overlay, WGPUCommandEncoder encoder, WGPUTextureView target) {
    overlay_end_over(overlay, encoder, target, nullptr, nullptr);
}

// `under` draws first in the same pass, so its output lies beneath the overlay, and it runs even
// when the overlay's own list is empty. With neither of them, or without a device, no pass is
// opened.
void overlay_end_over(Overlay* overlay, WGPUCommandEncoder encoder, WGPUTextureView target,
                      void (*under)(void* context, WGPURenderPassEncoder pass), void* context) {
    bool drawn = overlay->vertex_count > 0;
    if ((!drawn && !under) || !gpu.device) return;
    if (drawn) {
        // The buffer is made twice as large as needed, so 600 vertices reserve 1200 and the next
        // growth comes only beyond that. Nothing is carried over from the old buffer, because the
        // whole list is written each time.
        if (overlay->vertex_count > overlay->buffer_capacity) {
            if (overlay->vertex_buffer) wgpuBufferRelease(overlay->vertex_buffer);
            overlay->buffer_capacity = 2 * overlay->vertex_count;
            overlay->vertex_buffer = gpu_buffer((size_t)overlay->buffer_capacity * sizeof(OverlayVertex),
                                                WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, "overlay-vertices");
        }
        size_t bytes = (size_t)overlay->vertex_count * sizeof(OverlayVertex);
        wgpuQueueWriteBuffer(gpu.queue, overlay->vertex_buffer, 0, overlay->vertices, bytes);
        // The vertices are already in pixels, so the resolution must be too: 800 points at scale 2
        // is 1600.
        uniforms_v2(&overlay->uniforms, "resolution", overlay->width * overlay->scale,
                    overlay->height * overlay->scale);
        uniforms_upload(&overlay->uniforms);
    }
    // What lies beneath covers the target, so the pass never clears it.
    WGPURenderPassEncoder pass = pass_begin(encoder, target, false);
    if (under) {
        under(context, pass);
        timing_mark_pass(pass, "interface");
    }
    // All state is set after `under` has run, since whatever it bound in the pass would otherwise
    // still apply.
    if (drawn) {
        wgpuRenderPassEncoderSetPipeline(pass, overlay->pipeline);
        wgpuRenderPassEncoderSetBindGroup(pass, 0, overlay->bind_group, 0, nullptr);
        wgpuRenderPassEncoderSetVertexBuffer(pass, 0, overlay->vertex_buffer, 0, WGPU_WHOLE_SIZE);
        wgpuRenderPassEncoderDraw(pass, (uint32_t)overlay->vertex_count, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
}

void overlay_fill_rect(Overlay* overlay, double x, double y, double w, double h, const Rgba& colour) {
    const double corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    solid(overlay, corners, colour);
}

// Widens the segment by half the width on each side along its normal, without lengthening the
// ends: (0, 0) to (10, 0) at width 2 covers y from -1 to 1. A segment of almost no length has no
// usable direction and is skipped before the division.
void overlay_line(Overlay* overlay, double x0, double y0, double x1, double y1, double width, const Rgba& colour) {
    double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
    if (length < 0.0001) return;
    double nx = -dy / length * width / 2, ny = dx / length * width / 2;
    const double corners[4][2] = {{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}};
    solid(overlay, corners, colour);
}

// The stroke is centred on the rectangle's edge. The horizontal sides reach half a width past the
// corners and the vertical ones stop half a width short, so no corner is painted twice, which
// would show as a darker square in a translucent colour. With x 10, w 100 and width 2, the top
// runs from 9 to 111.
void overlay_stroke_rect(Overlay* overlay, double x, double y, double w, double h, double width, const Rgba& colour,
                         double dash) {
    double h2 = width / 2;
    dashed(overlay, x - h2, y, x + w + h2, y, width, colour, dash);
    dashed(overlay, x + w, y + h2, x + w, y + h - h2, width, colour, dash);
    dashed(overlay, x + w + h2, y + h, x - h2, y + h, width, colour, dash);
    dashed(overlay, x, y + h - h2, x, y + h2, width, colour, dash);
}

// Each of the 32 quads spans 11.25 degrees and begins at the angle where the one before it ended,
// which leaves no gaps. An inner radius of 0 gives a filled disc.
void overlay_ring(Overlay* overlay, double cx, double cy, double inner, double outer, const Rgba& colour) {
    constexpr int SEGMENTS = 32;
    for (int k = 0; k < SEGMENTS; k++) {
        double a = 2 * std::numbers::pi * k / SEGMENTS, b = 2 * std::numbers::pi * (k + 1) / SEGMENTS;
        double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        const double corners[4][2] = {{cx + inner * ca, cy + inner * sa},
                                      {cx + outer * ca, cy + outer * sa},
                                      {cx + outer * cb, cy + outer * sb},
                                      {cx + inner * cb, cy + inner * sb}};
        solid(overlay, corners, colour);
    }
}

// y is the baseline. The pen moves in pixels, as the glyph table does, and the distance covered is
// returned in points.
double overlay_text(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour) {
    font = font_index(font);
    float pen_x = (float)(x * overlay->scale), pen_y = (float)(y * overlay->scale);
    const float start_x = pen_x;
    const float spacing = (float)(FONTS[font].spacing * overlay->scale);
    size_t at = 0;
    uint32_t code = 0;
    while (overlay_next_code_point(text, &at, &code)) {
        stbtt_aligned_quad q;
        stbtt_GetPackedQuad(overlay->fonts->glyphs[font], overlay->atlas_size, overlay->atlas_size,
                            overlay_glyph_index(code), &pen_x, &pen_y, &q, 0);
        // A glyph quad without width adds no triangles, but the pen still moves on.
        if (q.x1 > q.x0) {
            double s = overlay->scale;
            // quad multiplies by the scale again, so pixels go back to points first: pixel 30 at
            // scale 2 is passed as 15.
            const double corners[4][2] = {
                {q.x0 / s, q.y0 / s}, {q.x1 / s, q.y0 / s}, {q.x1 / s, q.y1 / s}, {q.x0 / s, q.y1 / s}};
            quad(overlay, corners, q.s0, q.t0, q.s1, q.t1, colour);
        }
        // Spacing follows the last glyph as well, and overlay_text_width counts it the same way,
        // so measured and drawn widths agree.
        pen_x += spacing;
    }
    return (pen_x - start_x) / overlay->scale;
}

void overlay_text_halo(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour,
                       const Rgba& halo) {
    const Rgba faint = {halo.r, halo.g, halo.b, halo.a * 0.3f};
    for (const auto& offset : OFFSETS) overlay_text(overlay, font, x + offset[0], y + offset[1], text, faint);
    overlay_text(overlay, font, x, y, text, colour);
}

// Advances are divided by the scale they were baked at, not the frame's, so this also works before
// overlay_begin: 12 pixels baked at scale 2 count as 6 points, plus the spacing.
double overlay_text_width(const Overlay* overlay, int font, std::string_view text) {
    font = font_index(font);
    double width = 0;
    size_t at = 0;
    uint32_t code = 0;
    while (overlay_next_code_point(text, &at, &code))
        width += overlay->fonts->glyphs[font][overlay_glyph_index(code)].xadvance / overlay->baked_scale +
                 FONTS[font].spacing;
    return width;
}

// Either result may be null when the caller wants just the other; both are positive distances from
// the baseline, in points.
void overlay_font_metrics(const Overlay* overlay, int font, double* ascent, double* descent) {
    font = font_index(font);
    if (ascent) *ascent = overlay->ascent[font];
    if (descent) *descent = overlay->descent[font];
}

// The width follows from the image's proportions: 200 by 100 pixels at height 20 gives 40 points.
// The u range 2 to 3 selects the logo in the shader, where the colour multiplies it, so opaque
// white leaves it unchanged.
double overlay_logo(Overlay* overlay, double x, double y, double height, const Rgba& colour) {
    double w = overlay->logo_width * height / overlay->logo_height;
    const double corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + height}, {x, y + height}};
    quad(overlay, corners, 2, 0, 3, 1, colour);
    return w;
}
