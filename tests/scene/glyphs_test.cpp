// The glyph atlas's rasterising from font bytes, without a GPU.
#include "base/util.h"
#include "scene/glyphs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> font_bytes() {
    char path[PATH_CAPACITY];
    resource_path(path, sizeof path, "fonts/IBMPlexMono-SemiBold.ttf");
    size_t size = 0;
    char* data = read_file(path, &size);
    if (!data) return {};
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

long cell_sum(const std::vector<uint8_t>& coverage, int cell) {
    long sum = 0;
    for (int y = 0; y < GLYPH_ATLAS_HEIGHT; y++)
        for (int x = cell * GLYPH_CELL_WIDTH; x < (cell + 1) * GLYPH_CELL_WIDTH; x++)
            sum += coverage[(size_t)y * GLYPH_ATLAS_WIDTH + x];
    return sum;
}

TEST(Glyphs, TheAtlasHoldsEveryGlyphOfTheRamp) {
    std::vector<uint8_t> font = font_bytes();
    ASSERT_FALSE(font.empty()) << "font missing: run scripts/fetch.sh";
    std::vector<uint8_t> coverage((size_t)GLYPH_ATLAS_WIDTH * GLYPH_ATLAS_HEIGHT, 7);
    ASSERT_TRUE(glyphs_rasterise(font.data(), font.size(), GLYPH_EM_PIXELS, coverage.data()));
    EXPECT_EQ(cell_sum(coverage, 0), 0) << "the space is not empty";
    for (int i = 1; i < GLYPH_CELLS; i++) EXPECT_GT(cell_sum(coverage, i), 2000) << "'" << GLYPH_RAMP[i] << "' missing";
    // The ramp runs from sparse to dense.
    EXPECT_LT(cell_sum(coverage, 1) * 4, cell_sum(coverage, 15));
    EXPECT_LT(cell_sum(coverage, 5), cell_sum(coverage, 13));
}

// Glyphs too large for their cells are left out whole, never clipped and never
// written outside the buffer (the sanitizer build checks the latter).
TEST(Glyphs, OversizedGlyphsAreLeftOut) {
    std::vector<uint8_t> font = font_bytes();
    ASSERT_FALSE(font.empty());
    std::vector<uint8_t> coverage((size_t)GLYPH_ATLAS_WIDTH * GLYPH_ATLAS_HEIGHT);
    ASSERT_TRUE(glyphs_rasterise(font.data(), font.size(), 400, coverage.data()));
    for (int i = 0; i < GLYPH_CELLS; i++) EXPECT_EQ(cell_sum(coverage, i), 0) << i;
    // Mid-sized: the tall glyphs cross the top or bottom and drop out while
    // the small ones stay.
    ASSERT_TRUE(glyphs_rasterise(font.data(), font.size(), 110, coverage.data()));
    EXPECT_GT(cell_sum(coverage, 5), 0);  // the dash sits mid-height
    EXPECT_EQ(cell_sum(coverage, 15), 0);
}

TEST(Glyphs, BytesThatAreNoFontAreRefused) {
    std::vector<uint8_t> font = font_bytes();
    ASSERT_GT(font.size(), 200u);
    std::vector<uint8_t> coverage((size_t)GLYPH_ATLAS_WIDTH * GLYPH_ATLAS_HEIGHT);
    std::vector<uint8_t> garbage(4096, 0xA5);
    std::vector<uint8_t> truncated(font.begin(), font.begin() + 200);
    std::vector<uint8_t> pointing = font;  // first table's length runs past the end
    pointing[12 + 12] = 0x7F;
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } cases[] = {{"garbage", garbage}, {"truncated", truncated}, {"table past the end", pointing}};
    for (const Case& c : cases)
        EXPECT_FALSE(glyphs_rasterise(c.bytes.data(), c.bytes.size(), 62.4f, coverage.data())) << c.name;
    EXPECT_FALSE(glyphs_rasterise(nullptr, 0, 62.4f, coverage.data()));
}

}  // namespace
