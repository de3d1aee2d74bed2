// The one way a TrueType font file reaches stb_truetype. stb trusts every
// offset in the file, so a cut or damaged font would make it read past the
// end; the file is checked first: the table directory, the tables stb reads
// (head, hhea, hmtx, maxp, cmap, loca, glyf) against their lengths, every
// glyph outline and component, and every glyph a character map names.
// Collections and CFF outlines are refused: only plain glyf fonts are shipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include <stb_truetype.h>

enum class FontStatus { ok, missing, unreadable };

struct FontFile {
    unsigned char* data;  // the whole file, owned; null when not loaded
    size_t size;
    stbtt_fontinfo info;  // valid when data is
};

// Reads and checks the file into a zeroed record. `missing`: no such file;
// `unreadable`: it exists but can't be read or fails the checks.
FontStatus font_load(FontFile* font, const char* path);
// font_load, or the end of the program through fatal, with a remedy worded
// for where the program runs from (a source tree or an installed copy).
void font_load_or_fail(FontFile* font, const char* path);
// The same check and set-up over bytes the caller keeps alive; false when
// stb must not see them.
bool font_open(stbtt_fontinfo* info, const unsigned char* data, size_t size);
// Frees the data and zeroes the record; safe on an empty one.
void font_destroy(FontFile* font);
