/*
 * Fills a TrackTags record through TagLib, from a path or from bytes in memory, and makes the one
 * line shown for a track. Both readers zero the record, open a FileRef and hand it to read_ref,
 * which cleans the text as it stores it. Without ORL_TAGLIB they return false with the record
 * zeroed.
 */
#include "audio/tags.h"

#include "base/util.h"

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
    // A file with only a length returns false, yet the length stays in the record.
    return tags->artist[0] || tags->title[0];
}
#endif

}  // namespace

void tags_clean(std::string_view text, char* out, size_t size) { text_clean(text, out, size); }

bool tags_read(const char* path, TrackTags* tags) {
    *tags = TrackTags{};
#ifdef ORL_TAGLIB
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
        // `ref` uses `stream` through a bare pointer, so the stream is declared first and
        // destroyed last of the two.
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
        char name[PATH_CAPACITY];
        line = path_file_name(name, sizeof name, path);
    }
    // Two full tags join to 255 + 3 + 255 = 513 bytes, so the line may need cutting again to fit
    // `size`.
    tags_clean(line, out, size);
}
