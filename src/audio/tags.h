// A track's tags: artist, title and length, read from the file's ID3v2/v1,
// Vorbis comment, FLAC or MP4 tags, and the line the interface shows for
// them ("Artist - Title", falling back to the file name). Text from a tag is
// never trusted: invalid UTF-8 is replaced, control characters dropped and
// anything too long cut on a character boundary.
//
// Threads: safe on any thread (the loading threads read tags beside the
// decode); no shared state. Failure: a file without tags, unreadable, or a
// build without the tag library (the Windows build) reads as no tags, and
// the line falls back to the file name.
#pragma once

#include <cstddef>
#include <string_view>

constexpr size_t TAGS_TEXT = 256;

struct TrackTags {
    char artist[TAGS_TEXT];  // "" when the tags have none
    char title[TAGS_TEXT];
    double length;  // seconds; 0 when unknown
};

// Reads the tags of the file at `path` (UTF-8) into a zeroed record; false
// when it has neither artist nor title.
bool tags_read(const char* path, TrackTags* tags);
// The same over a file's bytes in memory.
bool tags_read_memory(const void* data, size_t size, TrackTags* tags);

// "Artist - Title", "Title" or "Artist" from the tags, else the file name of
// `path`; cut to fit `size` on a character boundary.
void tags_title_line(const TrackTags* tags, const char* path, char* out, size_t size);

// Text from a tag made safe to show, as text_clean makes any outside text:
// valid UTF-8, no control characters or direction marks, no runs of spaces.
void tags_clean(std::string_view text, char* out, size_t size);
