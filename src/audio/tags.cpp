/*
 * Turns tag text of unknown quality into short, displayable UTF-8. Both readers open the data
 * through TagLib and pass it to read_ref, which cleans artist and title by way of tags_clean; that
 * in turn walks the text with decode, one code point at a time. tags_title_line joins the results,
 * or takes the file name, and cleans the line once more. No state is shared between calls.
 */
#include "audio/tags.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#ifdef ORL_TAGLIB
#include <fileref.h>
#include <tag.h>
#include <tbytevectorstream.h>
#endif

namespace {

// The length of the valid UTF-8 sequence at text[at] and its code point, or
// 0 when the bytes there are not one (overlong, surrogate, out of range, cut).
size_t decode(std::string_view text, size_t at, uint32_t* code) {
    unsigned char lead = (unsigned char)text[at];
    size_t length;
    uint32_t value, least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // `least` is the smallest value that needs this length, so an overlong form can be told
        // apart below.
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 goes from 2 to 0x80 to 0x2028.
        value = value << 6 | (next & 0x3F);
    }
    // E0 80 80 gives 0, below 0x800, and ED A0 80 gives the surrogate 0xD800; both are refused.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

#ifdef ORL_TAGLIB
bool read_ref(TagLib::FileRef& ref, TrackTags* tags) {
    if (ref.isNull()) return false;
    if (TagLib::Tag* tag = ref.tag()) {
        tags_clean(tag->artist().to8Bit(true), tags->artist, sizeof tags->artist);
        tags_clean(tag->title().to8Bit(true), tags->title, sizeof tags->title);
    }
    // A damaged header can give any length, negative too: unknown then.
    if (TagLib::AudioProperties* properties = ref.audioProperties())
        tags->length = std::max(properties->lengthInMilliseconds(), 0) / 1000.0;
    // A length alone doesn't count as tags, though it stays in the record.
    return tags->artist[0] || tags->title[0];
}
#endif

}  // namespace

void tags_clean(std::string_view text, char* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    bool space = true;  // no space at the start, nor two in a row
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        size_t length = decode(text, at, &code);
        const char* bytes = text.data() + at;
        if (length == 0) {
            bytes = "\xEF\xBF\xBD";  // U+FFFD for the bad byte
            // Only one byte is passed over, so decoding resumes at the very next one; a cut E2 80
            // yields two replacement marks.
            length = 1;
            code = 0xFFFD;
        }
        at += length;
        // Bytes to write, which can differ from bytes read: a bad byte reads 1 and writes 3.
        size_t width = code == 0xFFFD ? 3 : length;
        if (code == '\t' || code == '\n' || code == '\r' || code == ' ' || code == 0x2028 || code == 0x2029) {
            if (space) continue;
            code = ' ';
            bytes = " ";
            width = 1;
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            // `space` is left alone, so blanks on both sides of a dropped control character still
            // merge into one.
            continue;
        }
        // The `=` keeps a byte for the terminator: with size 8 and n at 5, three more bytes don't
        // fit but two do.
        if (n + width >= size) break;  // whole code points only
        memcpy(out + n, bytes, width);
        n += width;
        space = code == ' ';
    }
    while (n > 0 && out[n - 1] == ' ') n--;
    out[n] = 0;
}

bool tags_read(const char* path, TrackTags* tags) {
    *tags = TrackTags{};
#ifdef ORL_TAGLIB
    // An exception part way could leave an artist behind, so the handler zeroes the record again
    // before reporting no tags.
    try {
        TagLib::FileRef ref(path, true, TagLib::AudioProperties::Fast);
        return read_ref(ref, tags);
    } catch (const std::exception&) {
        *tags = TrackTags{};
        return false;
    }
#else
    (void)path;
    return false;
#endif
}

bool tags_read_memory(const void* data, size_t size, TrackTags* tags) {
    *tags = TrackTags{};
#ifdef ORL_TAGLIB
    try {
        TagLib::ByteVector bytes((const char*)data, (unsigned int)size);
        // The stream must outlive the FileRef that reads from it; declared earlier, it is
        // destroyed later.
        TagLib::ByteVectorStream stream(bytes);
        TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Fast);
        return read_ref(ref, tags);
    } catch (const std::exception&) {
        *tags = TrackTags{};
        return false;
    }
#else
    (void)data;
    (void)size;
    return false;
#endif
}

void tags_title_line(const TrackTags* tags, const char* path, char* out, size_t size) {
    if (size == 0) return;
    std::string line;
    if (tags && tags->artist[0] && tags->title[0])
        line = std::string(tags->artist) + " - " + tags->title;
    else if (tags && (tags->artist[0] || tags->title[0]))
        line = tags->title[0] ? tags->title : tags->artist;
    if (line.empty()) {
        const char* slash = strrchr(path, '/');
#ifdef _WIN32
        const char* backslash = strrchr(path, '\\');
        // Both separators can occur in one path, and the later one starts the file name:
        // C:/music\a.flac gives a.flac.
        if (backslash && (!slash || backslash > slash)) slash = backslash;
#endif
        line = slash ? slash + 1 : path;
    }
    // File names pass through the same cleaning, since they too can hold invalid bytes or control
    // characters.
    tags_clean(line, out, size);
}
