// Feeds arbitrary bytes to the play queue's readers: as an M3U and a PLS
// playlist on disk (expanded, so a playlist naming itself or another is
// read through the loop guard) and as a resume file. Whatever the bytes,
// reading must end, stay in bounds, keep to the capacity, and give paths
// that are whole strings.
#include "base/playlist.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

std::string directory;
Playlist* list;

void clean_up() {
    for (const char* name : {"/list.m3u", "/list.pls", "/resume"}) remove((directory + name).c_str());
    rmdir(directory.c_str());
}

void write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    fwrite(data, 1, size, file);
    fclose(file);
}

void check() {
    if (list->count > PLAYLIST_CAPACITY || list->used > PLAYLIST_POOL) abort();
    for (uint32_t i = 0; i < list->count; i++)
        if (strlen(playlist_entry(list, i)) >= PLAYLIST_POOL) abort();
    if (strnlen(list->message, sizeof list->message) == sizeof list->message) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/orl-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    directory = pattern;
    list = new Playlist{};
    if (!playlist_init(list)) abort();
    atexit(clean_up);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"/list.m3u", "/list.pls"}) {
        std::string path = directory + name;
        write(path, data, size);
        playlist_clear(list);
        playlist_expand(list, path.c_str(), true);
        check();
    }
    std::string resume = directory + "/resume";
    write(resume, data, size);
    uint32_t index = 0;
    double position = 0;
    if (playlist_load_resume(resume.c_str(), list, &index, &position) && (index >= list->count || !(position >= 0)))
        abort();
    check();
    // Natural order is antisymmetric on any two names.
    std::string_view text((const char*)data, size);
    size_t half = size / 2;
    if (playlist_natural_compare(text.substr(0, half), text.substr(half)) !=
        -playlist_natural_compare(text.substr(half), text.substr(0, half)))
        abort();
    return 0;
}
