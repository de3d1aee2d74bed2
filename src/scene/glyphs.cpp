/*
 * Draws the characters of GLYPH_RAMP side by side into a one-row atlas and uploads it as a
 * texture. glyphs_rasterise fills a coverage buffer on the CPU, one byte per pixel; glyphs_create
 * loads the font for it, widens the coverage to RGBA and hands the texture to the caller, who owns
 * it.
 */
#include "scene/glyphs.h"

#include "base/font.h"
#include "base/util.h"
#include "gpu/gpu.h"

#include <stb_truetype.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

bool glyphs_rasterise(const uint8_t* font, size_t size, float em, uint8_t* coverage) {
    // The buffer must hold the whole atlas. Clearing it before the font is opened leaves it blank
    // on failure.
    memset(coverage, 0, (size_t)GLYPH_ATLAS_WIDTH * GLYPH_ATLAS_HEIGHT);
    stbtt_fontinfo info;
    if (!font_open(&info, font, size)) return false;
    float scale = stbtt_ScaleForMappingEmToPixels(&info, em);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    // Descent is negative in stb_truetype, so this is the height of the line's middle above the
    // baseline. With 60 and -20 pixels it is 20, and the baseline lands on row 63.
    float middle = (float)(ascent + descent) * scale * 0.5f;
    long baseline = std::lround(middle + 43.2f);
    for (int i = 0; i < GLYPH_CELLS; i++) {
        int glyph = stbtt_FindGlyphIndex(&info, (unsigned char)GLYPH_RAMP[i]);
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
        // Centres the advance width in cell i, on a whole pixel: with cells 48 wide and an advance
        // of 40, cell 1 starts at 72 - 20 = 52.
        long pen = std::lround((i + 0.5) * GLYPH_CELL_WIDTH - advance * scale * 0.5);
        long left = pen + x0, top = baseline + y0, right = pen + x1, bottom = baseline + y1;
        // An empty box, such as a space has, leaves its cell at zero coverage.
        if (x1 <= x0 || y1 <= y0) continue;
        // The bitmap is written straight into the atlas, so a glyph that would cross its edge is
        // left out whole.
        if (left < 0 || top < 0 || right > GLYPH_ATLAS_WIDTH || bottom > GLYPH_ATLAS_HEIGHT) continue;
        stbtt_MakeGlyphBitmap(&info, coverage + top * GLYPH_ATLAS_WIDTH + left, x1 - x0, y1 - y0, GLYPH_ATLAS_WIDTH,
                              scale, scale, glyph);
    }
    return true;
}

WGPUTexture glyphs_create() {
    char path[PATH_CAPACITY];
    resource_path(path, sizeof path, "fonts/IBMPlexMono-SemiBold.ttf");
    FontFile font;
    font_load_or_fail(&font, path);
    std::vector<uint8_t> coverage((size_t)GLYPH_ATLAS_WIDTH * GLYPH_ATLAS_HEIGHT);
    glyphs_rasterise(font.data, font.size, GLYPH_EM_PIXELS, coverage.data());
    // The rasteriser reads outlines from the font's bytes, so they are released only after it
    // returns.
    font_destroy(&font);

    std::vector<uint8_t> texels(coverage.size() * 4);
    for (size_t i = 0; i < coverage.size(); i++) {
        uint8_t v = coverage[i];
        texels[i * 4 + 0] = v;
        texels[i * 4 + 1] = v;
        texels[i * 4 + 2] = v;
        texels[i * 4 + 3] = 255;
    }

    WGPUTextureDescriptor descriptor{};
    descriptor.label = gpu_string("glyphs");
    descriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {GLYPH_ATLAS_WIDTH, GLYPH_ATLAS_HEIGHT, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    WGPUTexture texture = wgpuDeviceCreateTexture(gpu.device, &descriptor);

    WGPUTexelCopyTextureInfo destination{};
    destination.texture = texture;
    destination.mipLevel = 0;
    destination.origin = {0, 0, 0};
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.offset = 0;
    layout.bytesPerRow = GLYPH_ATLAS_WIDTH * 4;
    layout.rowsPerImage = GLYPH_ATLAS_HEIGHT;
    WGPUExtent3D extent = {GLYPH_ATLAS_WIDTH, GLYPH_ATLAS_HEIGHT, 1};
    // The queue copies the texels during this call, so the local vector may go when the function
    // returns.
    wgpuQueueWriteTexture(gpu.queue, &destination, texels.data(), texels.size(), &layout, &extent);
    return texture;
}
