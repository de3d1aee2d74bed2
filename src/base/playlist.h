// The play queue's entries: what the visitor names (audio files, folders,
// M3U/M3U8 and PLS playlists) expanded into one flat list of audio file
// paths, the natural name order folders are read in, and the resume file
// that remembers a queue between runs.
//
// Threads: none of its own; a Playlist record is used by one thread at a time.
// Ownership: a Playlist owns its pool of path text, allocated by
// playlist_init and freed by playlist_destroy; entries point into it and
// stay valid until the next playlist_clear.
// Failure: nothing here stops the program. An entry that can't be queued (a
// URL, a missing file, a playlist that lists itself, one past the capacity)
// is skipped and counted; the first reason is kept in `message`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Entries a queue holds, and the bytes of path text they may use in all.
constexpr uint32_t PLAYLIST_CAPACITY = 10000;
constexpr size_t PLAYLIST_POOL = 8u << 20;
// Playlists inside playlists, at most this deep.
constexpr int PLAYLIST_DEPTH = 8;
// A playlist file larger than this is not read.
constexpr long long PLAYLIST_FILE_LIMIT = 64ll << 20;
// Entries of playlists and folders looked at (each costs a look at the
// disk) while one list fills; past it the rest are left out, so playlists
// that name each other many times over cost bounded work.
constexpr uint32_t PLAYLIST_EXAMINED = 50000;
constexpr size_t PLAYLIST_MESSAGE = 256;

struct Playlist {
    uint32_t count;
    uint32_t offsets[PLAYLIST_CAPACITY];  // where each entry starts in pool
    char* pool;                           // PLAYLIST_POOL bytes, NUL-separated paths
    size_t used;
    bool full;                       // an entry was refused for want of room
    uint32_t skipped;                // entries left out, for any reason
    uint32_t examined;               // entries looked at since the last clear (see PLAYLIST_EXAMINED)
    char message[PLAYLIST_MESSAGE];  // the first reason, or ""
};

// Allocates the pool; false (an empty, unusable list) when memory is short.
bool playlist_init(Playlist* list);
void playlist_destroy(Playlist* list);
// Empties the list and its message; the pool stays.
void playlist_clear(Playlist* list);
// Appends a path; false (counted, with the capacity's message) when full.
bool playlist_add(Playlist* list, std::string_view path);
// Counts entries that did not fit before they reached the list (such as
// files named past the command line's limit), with the capacity's message.
void playlist_leave_out(Playlist* list, uint32_t count);
// The entry's path; "" out of range.
const char* playlist_entry(const Playlist* list, uint32_t index);

enum class PlaylistKind { none, m3u, pls };
// By the file name's extension: .m3u and .m3u8 or .pls (any case).
PlaylistKind playlist_kind(const char* path);

// Calls visit with each entry of a playlist's text as written (ends trimmed):
// M3U's lines that are not comments or directives, PLS's FileN values. A
// byte order mark and CRLF line ends are taken in stride. Returns the count.
using PlaylistVisit = void (*)(void* context, std::string_view entry);
uint32_t playlist_parse(std::string_view text, PlaylistKind kind, PlaylistVisit visit, void* context);

// An entry as a path: file:// URIs decoded, relative paths joined to
// `folder` (the playlist's own, "" for none). False for any other URL or a
// path that does not fit.
bool playlist_resolve(std::string_view entry, const char* folder, char* out, size_t size);

// Natural order of names: runs of digits compare by their value ("track 2"
// before "track 10"), letters without regard to ASCII case, ties by bytes.
// Negative, zero or positive as a < b, a == b, a > b.
int playlist_natural_compare(std::string_view a, std::string_view b);

// Appends what one argument names: a folder's audio files in natural order
// (and those of its sub-folders, one level down), a playlist's entries (a
// playlist inside expands in place, unless it is one of those being read or
// was read already for this argument), or the file itself. `checked` (drops, choices) skips a plain file that
// does not exist or is not audio; unchecked (the command line) leaves that
// to the player, which says why it can't play it. Returns the entries added.
uint32_t playlist_expand(Playlist* list, const char* argument, bool checked);

// A line for the visitor about what was skipped ("" when nothing was): the
// first reason, and how many more.
void playlist_report(const Playlist* list, char* out, size_t size);

// Where the resume file lives: $XDG_STATE_HOME/Orrelin/resume (when
// absolute), else ~/.local/state/Orrelin/resume; %LOCALAPPDATA%\Orrelin\resume
// on Windows. "" without a home.
const char* playlist_resume_path();
// Writes the queue, its current entry and the position in seconds,
// atomically (a temporary file of its own renamed over the old one), making
// the folder. Durable: on the disk before the rename, for the last save;
// otherwise the file is flushed to the disk later on a thread of its own,
// keeping the wait off the caller's (the frame's) path. Each path is one
// line with '%', control bytes and DEL escaped as %XX: any name round-trips.
bool playlist_save_resume(const char* path, const Playlist* list, uint32_t index, double position, bool durable);
// Reads a resume file into an empty list. Entries whose files have gone, and
// lines it can't read, are dropped (the current one then moves to the next
// left, at its start). False, with the list empty, for a missing file, one
// without its index and position, or one with no entry left.
bool playlist_load_resume(const char* path, Playlist* list, uint32_t* index, double* position);
