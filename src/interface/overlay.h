// The small immediate-mode 2-D renderer drawn over the finished picture: the
// interface's texts, buttons, sliders, rings and logo and the boxes' frames
// are collected as coloured, optionally textured triangles during a frame and
// drawn in one render pass at its end, straight onto the output view.
//
// Coordinates are points (the window's logical units), origin top-left, y
// down. A frame's scale (pixels per point) converts them to pixels; glyphs are
// baked at that scale so text stays sharp on high-density displays.
//
// Without a GPU device only the CPU side exists (fonts, the packed atlas
// bitmap's metrics, the vertex list); overlay_end then draws nothing. Tests
// use that to check layout and text arithmetic.
#pragma once

#include "gpu/shader.h"

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <string_view>

struct OverlayFont {
    const char* path;  // resource name
    double size;       // em height in points
    double spacing;    // letter spacing in points, after every glyph
};

constexpr int FONT_COUNT = 3;
// 0 regular 14, 1 semibold 14, 2 medium 11 (the boxes' labels).
constexpr std::array<OverlayFont, FONT_COUNT> FONTS = {{
    {"fonts/Inter-Regular.ttf", 14, -0.2},
    {"fonts/Inter-SemiBold.ttf", 14, -0.2},
    {"fonts/Inter-Medium.ttf", 11, 0},
}};

// The characters beyond printable ASCII, at glyph indices 95..102: quotation
// marks, apostrophe, ellipsis, em and en dash, multiplication sign, middle dot.
constexpr std::array<uint32_t, 8> EXTRAS = {0x201C, 0x201D, 0x2019, 0x2026, 0x2014, 0x2013, 0x00D7, 0x00B7};
constexpr int GLYPH_COUNT = 95 + (int)EXTRAS.size();  // 103
constexpr int GLYPH_CAPACITY = 224;                   // room per font
constexpr int GLYPH_FALLBACK = '?' - 32;              // anything outside the set

// The halo: eight one-point offsets drawn faintly under the text.
constexpr double OFFSETS[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};

// Straight (not premultiplied) alpha.
struct Rgba {
    float r, g, b, a;
};

// LAYOUT_OVERLAY: position in pixels, texture coordinate, colour with the
// overlay's opacity applied. u < -0.5 is a solid colour, 0 <= u < 2 samples
// the glyph atlas, u >= 2 samples the logo at (u - 2, v).
struct OverlayVertex {
    float x, y;
    float u, v;
    float r, g, b, a;
};
static_assert(sizeof(OverlayVertex) == 32);

struct OverlayFonts;

struct Overlay {
    double opacity;        // multiplies the alpha of everything emitted while set; 1 after begin
    double scale;          // pixels per point this frame
    double width, height;  // frame size in points
    Shader* shader;
    WGPURenderPipeline pipeline;
    WGPUBindGroup bind_group;
    UniformBlock uniforms;
    WGPUSampler sampler;
    WGPUTexture atlas;
    WGPUTextureView atlas_view;
    int32_t atlas_size;
    OverlayFonts* fonts;                             // owned: the font files and their packed glyphs
    double ascent[FONT_COUNT], descent[FONT_COUNT];  // points; descent positive below the baseline
    double baked_scale;
    WGPUTexture logo;
    WGPUTextureView logo_view;
    int32_t logo_width, logo_height;
    OverlayVertex* vertices;  // grows, never shrinks
    int32_t vertex_count, vertex_capacity;
    WGPUBuffer vertex_buffer;
    int32_t buffer_capacity;  // vertices
};

// Loads the fonts (fatal when one is missing or unreadable) and the logo (optional: a
// transparent 1 x 1 image stands in), builds the shader, pipeline and
// sampler for the given target format and bakes the atlas at scale 1.
void overlay_init(Overlay* overlay, WGPUTextureFormat format);
void overlay_destroy(Overlay* overlay);

// Starts a frame of width x height points at `scale` pixels per point; the
// atlas is baked again when the scale moved by more than 0.01.
void overlay_begin(Overlay* overlay, double width, double height, double scale);
// Uploads and draws the frame's triangles onto target (loading, not clearing
// it) in one pass. A frame with nothing drawn records no pass.
void overlay_end(Overlay* overlay, WGPUCommandEncoder encoder, WGPUTextureView target);
// The same, with `under` first recording into the same pass what lies
// beneath (a reduced frame brought up to the target): one pass over the
// target instead of two. With `under` the pass is recorded even when nothing
// else is drawn.
void overlay_end_over(Overlay* overlay, WGPUCommandEncoder encoder, WGPUTextureView target,
                      void (*under)(void* context, WGPURenderPassEncoder pass), void* context);

void overlay_fill_rect(Overlay* overlay, double x, double y, double w, double h, const Rgba& colour);
// A segment of the given width without caps; nothing below 0.0001 points.
void overlay_line(Overlay* overlay, double x0, double y0, double x1, double y1, double width, const Rgba& colour);
// Outline centred on the rectangle's edges, dashed when dash > 0 (each edge
// starts its own pattern); edges overlap so the corners are filled.
void overlay_stroke_rect(Overlay* overlay, double x, double y, double w, double h, double width, const Rgba& colour,
                         double dash);
// A solid annulus of 32 segments.
void overlay_ring(Overlay* overlay, double cx, double cy, double inner, double outer, const Rgba& colour);

// One line of UTF-8 text with its baseline at y; returns its advance in
// points, letter spacing after every glyph included.
double overlay_text(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour);
// The text over a faint halo (the halo colour at 0.3 of its alpha, at the
// eight OFFSETS).
void overlay_text_halo(Overlay* overlay, int font, double x, double y, std::string_view text, const Rgba& colour,
                       const Rgba& halo);
// What overlay_text would return, without drawing.
double overlay_text_width(const Overlay* overlay, int font, std::string_view text);
// The font's ascent and descent in points; they do not change with the scale.
void overlay_font_metrics(const Overlay* overlay, int font, double* ascent, double* descent);
// The logo at (x, y), `height` points high with its aspect ratio, tinted by
// colour; returns its width.
double overlay_logo(Overlay* overlay, double x, double y, double height, const Rgba& colour);

// Pieces of the above, exposed for checking.
// The glyph index of a code point: its place in the character set, or the
// question mark.
int overlay_glyph_index(uint32_t code_point);
// Decodes the code point at text[*at] by its lead byte and moves *at past it;
// false at the end of the text or for a sequence cut short by it.
bool overlay_next_code_point(std::string_view text, size_t* at, uint32_t* code_point);
