// Feeds arbitrary bytes to the tag reader, as a file in memory for the tag
// library to recognise and as a tag's text to clean. Whatever the bytes, the
// text that comes out must be valid UTF-8 without control characters,
// within its buffer.
#include "audio/tags.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(const char* text, size_t size) {
    size_t length = strnlen(text, size);
    if (length == size) abort();
    for (size_t i = 0; i < length;) {
        unsigned char c = (unsigned char)text[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > length || (n == 1 && (c < 0x20 || c == 0x7F))) abort();
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80) abort();
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrackTags tags;
    tags_read_memory(data, size, &tags);
    check(tags.artist, sizeof tags.artist);
    check(tags.title, sizeof tags.title);
    if (!(tags.length >= 0)) abort();
    char line[TAGS_TEXT];
    tags_title_line(&tags, "/music/track.mp3", line, sizeof line);
    check(line, sizeof line);
    char small[7];
    tags_clean(std::string_view((const char*)data, size), small, sizeof small);
    check(small, sizeof small);
    return 0;
}
