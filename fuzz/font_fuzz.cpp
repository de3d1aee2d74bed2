// The font check over any bytes: what it lets through must be safe for every
// stb_truetype call the overlay and the glyph atlas make (their character
// sets, metrics, outlines and the packer).
#include "app/font.h"

#include <stb_rect_pack.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // stb keeps a pointer into the bytes: a copy of exactly their size, so a
    // read past the end is the sanitizer's to catch.
    std::vector<unsigned char> bytes(data, data + size);
    stbtt_fontinfo info;
    if (!font_open(&info, bytes.data(), bytes.size())) return 0;
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    float scale = stbtt_ScaleForMappingEmToPixels(&info, 14);
    for (int code = 0; code < 0x2100; code += code < 0x180 ? 1 : 61) {
        int glyph = stbtt_FindGlyphIndex(&info, code);
        int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
        stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
        stbtt_vertex* vertices = nullptr;
        stbtt_GetGlyphShape(&info, glyph, &vertices);
        stbtt_FreeShape(&info, vertices);
    }
    static unsigned char bitmap[256 * 256];
    stbtt_pack_context context;
    if (stbtt_PackBegin(&context, bitmap, 256, 256, 0, 1, nullptr)) {
        stbtt_packedchar packed[96];
        stbtt_PackFontRange(&context, bytes.data(), 0, -14, 32, 96, packed);
        stbtt_PackEnd(&context);
    }
    return 0;
}
