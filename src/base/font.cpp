#include "base/font.h"

#include "base/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

uint32_t u16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
int32_t s16(const uint8_t* p) { return (int16_t)(uint16_t)u16(p); }
uint32_t u32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

struct Table {
    uint64_t offset, length;  // offset 0: absent, as stb counts it
};

// The first directory entry with the tag, as stb looks tables up.
Table find_table(const uint8_t* data, uint32_t tables, const char* tag) {
    for (uint32_t i = 0; i < tables; i++) {
        const uint8_t* entry = data + 12 + 16 * i;
        if (memcmp(entry, tag, 4) == 0) return {u32(entry + 8), u32(entry + 12)};
    }
    return {0, 0};
}

struct Check {
    const uint8_t* data;
    size_t size;
    uint32_t glyphs;  // maxp's count
    uint32_t units;   // per em
    Table loca, glyf;
    bool long_offsets;
    std::vector<uint8_t> depth;  // composite nesting: 0 unknown, 255 being visited
};

// Where glyph g's outline lies in the file; false when loca points outside glyf.
bool glyph_span(const Check& c, uint32_t g, uint64_t* start, uint64_t* end) {
    const uint8_t* loca = c.data + c.loca.offset;
    uint64_t a = c.long_offsets ? u32(loca + 4 * g) : 2ull * u16(loca + 2 * g);
    uint64_t b = c.long_offsets ? u32(loca + 4 * g + 4) : 2ull * u16(loca + 2 * g + 2);
    if (a > b || b > c.glyf.length) return false;
    *start = c.glyf.offset + a;
    *end = c.glyf.offset + b;
    return true;
}

// A simple outline read the way stb reads it: contour ends, instructions,
// flags with their repeats, then the x and y coordinates.
bool simple_glyph(const uint8_t* p, uint64_t length, int32_t contours) {
    uint64_t at = 10 + 2 * (uint64_t)contours;
    if (at + 2 > length) return false;
    uint32_t last = 0;
    for (int32_t k = 0; k < contours; k++) {
        uint32_t end = u16(p + 10 + 2 * k);
        // Strictly rising ends: stb counts contours by them into a fixed array.
        if (k > 0 && end <= last) return false;
        last = end;
    }
    uint64_t points = (uint64_t)last + 1;
    at += 2 + u16(p + at);
    uint64_t coordinates = 0;
    uint32_t repeat = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> on_curve(points);
    for (uint64_t i = 0; i < points; i++) {
        if (repeat == 0) {
            if (at >= length) return false;
            flags = p[at++];
            if (flags & 8) {
                if (at >= length) return false;
                repeat = p[at++];
            }
        } else {
            repeat--;
        }
        on_curve[i] = flags & 1;
        coordinates += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
        coordinates += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
    }
    // A contour that starts off the curve makes stb read the point after
    // its first: it must have one.
    uint32_t first = 0;
    for (int32_t k = 0; k < contours; k++) {
        uint32_t end = u16(p + 10 + 2 * k);
        if (!on_curve[first] && end == first) return false;
        first = end + 1;
    }
    return at + coordinates <= length;
}

// The box in a glyph's header is what stb sizes its bitmap and the packer's
// rectangle by: the right way round and within a few em of the origin.
bool box_ok(const Check& c, const uint8_t* glyph) {
    int64_t limit = 8 * (int64_t)c.units;
    int64_t x0 = s16(glyph + 2), y0 = s16(glyph + 4), x1 = s16(glyph + 6), y1 = s16(glyph + 8);
    return x0 <= x1 && y0 <= y1 && -limit <= x0 && x1 <= limit && -limit <= y0 && y1 <= limit;
}

constexpr uint8_t VISITING = 255;
constexpr int DEEPEST = 8;  // components within components; real fonts nest one or two

int glyph_depth(Check& c, uint32_t g, int level);

// Components name glyphs inside the font, give their offsets as x and y
// (stb can't match points) and nest only so deep: stb follows them by
// recursion. Returns the nesting depth, 0 when the glyph is refused.
int composite_depth(Check& c, const uint8_t* p, uint64_t length, int level) {
    uint64_t at = 10;
    int deepest = 0;
    for (;;) {
        if (at + 4 > length) return 0;
        uint32_t flags = u16(p + at), component = u16(p + at + 2);
        at += 4;
        if (!(flags & 2) || component >= c.glyphs) return 0;
        at += (flags & 1) ? 4 : 2;
        at += (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
        if (at > length) return 0;
        int depth = glyph_depth(c, component, level + 1);
        if (depth == 0) return 0;
        if (depth > deepest) deepest = depth;
        if (!(flags & 0x20)) return deepest + 1 > DEEPEST ? 0 : deepest + 1;
    }
}

// 1 for a simple or empty glyph, more for composites; 0 when refused.
int glyph_depth(Check& c, uint32_t g, int level) {
    uint8_t& mark = c.depth[g];
    if (mark == VISITING || level > DEEPEST) return 0;  // a cycle, or too deep
    if (mark != 0) return mark;
    uint64_t start = 0, end = 0;
    if (!glyph_span(c, g, &start, &end)) return 0;
    int depth = 1;
    if (end > start) {
        const uint8_t* p = c.data + start;
        uint64_t length = end - start;
        int32_t contours = length >= 10 ? s16(p) : 0;
        mark = VISITING;
        if (length < 10 || !box_ok(c, p))
            depth = 0;
        else if (contours > 0)
            depth = simple_glyph(p, length, contours) ? 1 : 0;
        else if (contours < 0)
            depth = composite_depth(c, p, length, level);
    }
    mark = depth ? (uint8_t)depth : VISITING;
    return depth;
}

// A glyph number a character map gives is inside the font (stb reads hmtx
// for it without checking).
bool map_range_ok(uint64_t first_glyph, uint64_t count, uint32_t glyphs) {
    return count == 0 || first_glyph + count - 1 < glyphs;
}

// The character map subtable stb would use, format by format as it reads them.
bool cmap_subtable_ok(const Check& c, uint64_t at) {
    const uint8_t* d = c.data;
    if (at + 4 > c.size) return false;
    uint32_t format = u16(d + at);
    if (format == 0) {
        uint64_t bytes = u16(d + at + 2);
        if (bytes < 6 || bytes > 262 || at + bytes > c.size) return false;
        for (uint64_t i = 6; i < bytes; i++)
            if (d[at + i] >= c.glyphs) return false;
        return true;
    }
    if (format == 6) {
        if (at + 10 > c.size) return false;
        uint64_t count = u16(d + at + 8);
        if (at + 10 + 2 * count > c.size) return false;
        for (uint64_t i = 0; i < count; i++)
            if (u16(d + at + 10 + 2 * i) >= c.glyphs) return false;
        return true;
    }
    if (format == 4) {
        if (at + 14 > c.size) return false;
        uint32_t segments = u16(d + at + 6) / 2;
        if (segments == 0 || at + 16 + 8ull * segments > c.size) return false;
        // stb's binary search trusts these three: they must be the ones the
        // segment count implies, so it stays inside the arrays.
        uint32_t range = 1, selector = 0;
        while (range * 2 <= segments) {
            range *= 2;
            selector++;
        }
        if (u16(d + at + 8) != 2 * range || u16(d + at + 10) != selector || u16(d + at + 12) != 2 * (segments - range))
            return false;
        const uint8_t* ends = d + at + 14;
        const uint8_t* starts = ends + 2 * segments + 2;
        const uint8_t* deltas = starts + 2 * segments;
        const uint8_t* ranges = deltas + 2 * segments;
        int64_t previous = -1;
        for (uint32_t s = 0; s < segments; s++) {
            int64_t start = u16(starts + 2 * s), end = u16(ends + 2 * s);
            // Sorted and apart, so the work below is bounded by 65,536 codes.
            if (start > end || start <= previous) return false;
            previous = end;
            uint64_t offset = u16(ranges + 2 * s);
            if (offset == 0) {
                // stb adds the delta without a glyph array.
                uint32_t low = (uint32_t)(start + s16(deltas + 2 * s)) & 0xFFFF;
                uint32_t high = (uint32_t)(end + s16(deltas + 2 * s)) & 0xFFFF;
                if (high < low || high >= c.glyphs) return false;
            } else {
                uint64_t array = (uint64_t)(ranges - d) + 2 * s + offset;
                uint64_t count = (uint64_t)(end - start) + 1;
                if (array + 2 * count > c.size) return false;
                for (uint64_t i = 0; i < count; i++)
                    if (u16(d + array + 2 * i) >= c.glyphs) return false;
            }
        }
        return true;
    }
    if (format == 12 || format == 13) {
        if (at + 16 > c.size) return false;
        uint64_t groups = u32(d + at + 12);
        if (groups > (c.size - at - 16) / 12) return false;
        for (uint64_t i = 0; i < groups; i++) {
            const uint8_t* group = d + at + 16 + 12 * i;
            uint64_t first = u32(group), last = u32(group + 4), glyph = u32(group + 8);
            if (first > last) return false;
            if (!map_range_ok(glyph, format == 12 ? last - first + 1 : 1, c.glyphs)) return false;
        }
        return true;
    }
    return false;  // stb asserts on every other format
}

bool check_font(const uint8_t* data, size_t size) {
    if (!data || size < 12) return false;
    uint32_t version = u32(data);
    if (version != 0x00010000 && version != 0x74727565) return false;  // 1.0 or 'true'
    uint32_t tables = u16(data + 4);
    if (12 + 16ull * tables > size) return false;
    for (uint32_t i = 0; i < tables; i++) {
        const uint8_t* entry = data + 12 + 16 * i;
        uint64_t offset = u32(entry + 8), length = u32(entry + 12);
        if (offset > size || length > size - offset) return false;
    }
    Table cmap = find_table(data, tables, "cmap"), head = find_table(data, tables, "head"),
          hhea = find_table(data, tables, "hhea"), hmtx = find_table(data, tables, "hmtx"),
          maxp = find_table(data, tables, "maxp");
    Check c = {data, size, 0, 0, find_table(data, tables, "loca"), find_table(data, tables, "glyf"), false, {}};
    for (const Table& t : {cmap, head, hhea, hmtx, maxp, c.loca, c.glyf})
        if (t.offset == 0) return false;
    if (head.length < 54 || hhea.length < 36 || maxp.length < 6 || cmap.length < 4) return false;
    c.units = u16(data + head.offset + 18);
    if (c.units < 16 || c.units > 16384) return false;  // the range fonts may declare
    uint32_t format = u16(data + head.offset + 50);
    if (format > 1) return false;
    c.long_offsets = format == 1;
    c.glyphs = u16(data + maxp.offset + 4);
    uint32_t metrics = u16(data + hhea.offset + 34);
    if (c.glyphs == 0 || metrics == 0 || metrics > c.glyphs) return false;
    if (hmtx.length < 4ull * metrics + 2ull * (c.glyphs - metrics)) return false;
    if (c.loca.length < (uint64_t)(c.glyphs + 1) * (c.long_offsets ? 4 : 2)) return false;

    c.depth.assign(c.glyphs, 0);
    for (uint32_t g = 0; g < c.glyphs; g++)
        if (glyph_depth(c, g, 1) == 0) return false;

    // Every subtable stb may settle on (it keeps the last Unicode one).
    uint32_t maps = u16(data + cmap.offset + 2);
    if (4 + 8ull * maps > cmap.length) return false;
    bool any = false;
    for (uint32_t i = 0; i < maps; i++) {
        const uint8_t* record = data + cmap.offset + 4 + 8 * i;
        uint32_t platform = u16(record), encoding = u16(record + 2);
        bool used = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!used) continue;
        if (!cmap_subtable_ok(c, cmap.offset + (uint64_t)u32(record + 4))) return false;
        any = true;
    }
    return any;
}

}  // namespace

bool font_open(stbtt_fontinfo* info, const unsigned char* data, size_t size) {
    *info = {};
    if (!check_font(data, size)) return false;
    if (!stbtt_InitFont(info, data, 0)) return false;
    // Kerning is never asked for; stb would read these tables unchecked.
    info->kern = 0;
    info->gpos = 0;
    return true;
}

FontStatus font_load(FontFile* font, const char* path) {
    *font = {};
    // Refused (a folder, a device) and present-but-unreadable both count as
    // unreadable; only a name that leads nowhere is missing.
#ifdef _WIN32
    bool present = file_exists(path) || is_directory(path);
#else
    struct stat info;
    bool present = stat(path, &info) == 0 || errno != ENOENT;
#endif
    if (!present) return FontStatus::missing;
    size_t size = 0;
    unsigned char* data = (unsigned char*)read_file(path, &size);
    if (!data || !font_open(&font->info, data, size)) {
        free(data);
        font->info = {};
        return FontStatus::unreadable;
    }
    font->data = data;
    font->size = size;
    return FontStatus::ok;
}

void font_load_or_fail(FontFile* font, const char* path) {
    FontStatus status = font_load(font, path);
    if (status == FontStatus::ok) return;
    // A source tree gets its fonts from the fetch script; an installed copy
    // shipped them, so only installing it again brings them back.
    const char* remedy = resource_layout() == Layout::development ? "run scripts/fetch.sh" : "reinstall Orrelin";
    fatal("%s font '%s': %s.", status == FontStatus::missing ? "Missing" : "Unreadable", path, remedy);
}

void font_destroy(FontFile* font) {
    free(font->data);
    *font = {};
}
