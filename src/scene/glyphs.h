// The glyph atlas of the character-grid look: sixteen cells of a monospaced
// font side by side in one row, from an empty cell to the densest character,
// white coverage on black. Built once from the font file the set-up fetches.
#pragma once

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>

constexpr int GLYPH_CELLS = 16;
constexpr int GLYPH_CELL_WIDTH = 48;
constexpr int GLYPH_CELL_HEIGHT = 80;
constexpr int GLYPH_ATLAS_WIDTH = GLYPH_CELLS * GLYPH_CELL_WIDTH;  // 768
constexpr int GLYPH_ATLAS_HEIGHT = GLYPH_CELL_HEIGHT;              // 80
constexpr float GLYPH_EM_PIXELS = 62.399998f;

// The brightness ramp: cell 0 a space, then the characters from sparse to dense.
constexpr const char GLYPH_RAMP[GLYPH_CELLS + 1] = " .,:;-~=+*xoO#%@";

// Rasterises the ramp from the font bytes into an 8-bit coverage buffer of
// 768 x 80 (row stride 768), zeroing it first; em is the em size in pixels.
// A glyph whose box would cross the buffer's border is left out whole, so
// nothing is ever written outside it. False when the bytes are no usable
// font (see app/font.h: a cut file, offsets past the end, an unknown map).
bool glyphs_rasterise(const uint8_t* font, size_t size, float em, uint8_t* coverage);

// The "glyphs" texture (RGBA8Unorm, 768 x 80, each texel (v, v, v, 255)) from
// fonts/IBMPlexMono-SemiBold.ttf. The caller creates its view and releases
// both. Fatal when the font is missing or unreadable.
WGPUTexture glyphs_create();
