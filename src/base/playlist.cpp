/*
 * Flattens arguments, folders and playlist files into one queue of paths, and saves and restores
 * that queue. playlist_expand roots a relative argument and hands it to expand, which sends a
 * folder to read_folder and a playlist to read_playlist; the latter comes back to expand through
 * visit_entry for its entries. Accepted paths lie end to end in one pool that playlist_init
 * allocates, found again by their offsets. The calls share the list's full, examined, skipped and
 * message, which build up until playlist_clear resets them. Saving writes a temporary file and
 * then puts it in place, while loading parses its own line format and calls playlist_add directly.
 */
#include "base/playlist.h"

#include "base/util.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Long enough for any name a message shows (they are cut at 100 bytes).
constexpr size_t NAME_CAPACITY = 256;

// Keeps the first reason only: a list of a thousand missing files says one
// thing and a count, not a thousand things.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void skip(Playlist* list, const char* format, ...) {
    // Counts even when the message is already taken, so playlist_report can give the total beside
    // the first reason.
    list->skipped++;
    if (list->message[0]) return;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(list->message, sizeof list->message, format, arguments);
    va_end(arguments);
}

// The names in a folder (no "." entries, nothing hidden), in natural order.
std::vector<std::string> folder_names(const char* folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    wchar_t pattern[PATH_CAPACITY];
    char query[PATH_CAPACITY];
    snprintf(query, sizeof query, "%s/*", folder);
    // Paths are UTF-8 in this code and wide characters at the Windows calls; a failed conversion
    // yields no names, like a folder that cannot be read.
    if (!MultiByteToWideChar(CP_UTF8, 0, query, -1, pattern, (int)PATH_CAPACITY)) return names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        char name[PATH_CAPACITY];
        // In a do-while, continue jumps to the condition, so the search still moves on past a name
        // that cannot be converted.
        if (!WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr)) continue;
        if (name[0] != '.' && !(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) names.emplace_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    DIR* directory = opendir(folder);
    if (!directory) return names;
    while (dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(directory);
#endif
    // Folder listings come in no promised order; sorting makes the queue repeatable and puts
    // "2.mp3" before "10.mp3".
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return playlist_natural_compare(a, b) < 0; });
    return names;
}

// Adds a slash only where one is needed: "a" and "b" give "a/b", "/" and "b" give "/b", "" and "b"
// give "b". False means the result was cut and must not be used. out must not overlap folder, as
// snprintf reads one while writing the other.
bool join(char* out, size_t size, const char* folder, std::string_view name) {
    size_t length = strlen(folder);
    bool slash = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\');
    int n = snprintf(out, size, "%s%s%.*s", folder, length == 0 || slash ? "" : "/", (int)name.size(), name.data());
    return n >= 0 && (size_t)n < size;
}

// The playlists being read, outermost first: an entry naming one of them
// would read it again for ever. And every playlist read for this argument:
// one named again (a thousand times, say) is read once.
struct Chain {
    // Borrowed pointers: each names a buffer in a caller's frame that is still active while the
    // playlist is being read.
    const char* paths[PLAYLIST_DEPTH];
    int depth;
    std::set<std::pair<uint64_t, uint64_t>> read;
};

// Counts an entry looked at; false (the entry skipped) past the bound,
// whose reason then replaces any earlier one, as the capacity's does.
bool examine(Playlist* list) {
    // The old value is compared, so with a bound of 3 the calls seeing 0, 1 and 2 pass. The fourth
    // leaves examined at 4, the one moment the message is written; later calls only count.
    if (list->examined++ < PLAYLIST_EXAMINED) return true;
    if (list->examined == PLAYLIST_EXAMINED + 1)
        snprintf(list->message, sizeof list->message,
                 "Stopped after %u entries of playlists and folders: the rest were left out.",
                 (unsigned)PLAYLIST_EXAMINED);
    list->skipped++;
    return false;
}

// Declared ahead because expand and read_playlist reach each other through visit_entry.
uint32_t expand(Playlist* list, const char* argument, bool checked, Chain* chain, int folder_depth);

// What playlist_parse carries to visit_entry through its void pointer. It lives in read_playlist's
// frame, as does the text that name points to; folder is the base for relative entries, and added
// sums what they brought in.
struct Reading {
    Playlist* list;
    Chain* chain;
    char folder[PATH_CAPACITY];
    const char* name;
    uint32_t added;
};

void visit_entry(void* context, std::string_view entry) {
    Reading* reading = (Reading*)context;
    Playlist* list = reading->list;
    // Once the queue is full the remaining entries are only counted, without looking at the disk.
    if (list->full) {
        list->skipped++;
        return;
    }
    if (!examine(list)) return;
    char path[PATH_CAPACITY];
    if (!playlist_resolve(entry, reading->folder, path, sizeof path)) {
        // The entry is a slice of the playlist's text with no NUL of its own, so a copy supplies
        // one; the temporary lasts until the call to skip returns.
        skip(list, "Skipped '%.120s' in '%.80s': only files on this computer can play.",
             std::string(entry.substr(0, 120)).c_str(), reading->name);
        return;
    }
    // Entries are checked whatever the outer argument asked for, and a folder among them starts at
    // depth 0, so its direct subfolders are read too.
    reading->added += expand(list, path, true, reading->chain, 0);
}

// Returns how many tracks were added. The loop test comes before the test for playlists already
// read, since a playlist still on the chain is in that set too and would otherwise get the less
// exact reason.
uint32_t read_playlist(Playlist* list, const char* path, Chain* chain) {
    char name[NAME_CAPACITY];
    path_file_name(name, sizeof name, path);
    for (int i = 0; i < chain->depth; i++)
        if (same_file(chain->paths[i], path)) {
            // The last place on the chain is the playlist being read now. If A lists B and B lists
            // A, the second A matches place 0 at depth 2, so it is a loop and not a playlist
            // listing itself.
            if (i + 1 == chain->depth)
                skip(list, "Skipped '%.100s': the playlist lists itself.", name);
            else {
                char other[NAME_CAPACITY];
                skip(list, "Skipped '%.100s' in '%.100s': the playlists list each other in a loop.", name,
                     path_file_name(other, sizeof other, chain->paths[chain->depth - 1]));
            }
            return 0;
        }
    // Also keeps the write to chain->paths further down within its array.
    if (chain->depth == PLAYLIST_DEPTH) {
        skip(list, "Skipped '%.100s': playlists inside playlists, too deep.", name);
        return 0;
    }
    // The insertion is the test: it reports false when the key was already there. Without a key
    // from file_key the playlist is read anyway, and the chain still stops loops.
    if (uint64_t key[2]; file_key(path, key) && !chain->read.insert({key[0], key[1]}).second) {
        skip(list, "Skipped '%.100s': it was read already.", name);
        return 0;
    }
    bool refused = false;
    FILE* file = open_regular(path, "rb", PLAYLIST_FILE_LIMIT, &refused);
    if (!file) {
        skip(list, refused ? "Skipped '%.100s': not a playlist (or larger than 64 MB)." : "Couldn't read '%.100s'.",
             name);
        return 0;
    }
    // Small blocks: nested playlists each hold one on the stack.
    std::string text;
    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    // Closed before the entries are visited, so nested playlists do not each hold a file open.
    fclose(file);
    Reading reading{list, chain, "", name, 0};
    copy_text(reading.folder, sizeof reading.folder, path);
    char* slash = strrchr(reading.folder, '/');
#ifdef _WIN32
    // Either separator may come last on Windows; the later one ends the folder.
    char* backslash = strrchr(reading.folder, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
#endif
    // "/music/a.m3u" leaves "/music", "/a.m3u" keeps the root's slash as "/", and a bare "a.m3u"
    // gives ".".
    if (slash)
        slash[slash == reading.folder ? 1 : 0] = 0;
    else
        copy_text(reading.folder, sizeof reading.folder, ".");
    // On the chain only while its entries are visited; the push and the pop must stay paired
    // around the parse, or the loop and depth tests go wrong.
    chain->paths[chain->depth++] = path;
    playlist_parse(text, playlist_kind(path), visit_entry, &reading);
    chain->depth--;
    // Speaks up only when nothing else has: a reason already kept, such as a missing file, stays.
    if (reading.added == 0 && !list->message[0]) skip(list, "Nothing to play in '%.100s'.", name);
    return reading.added;
}

// Takes the folder's own audio files and those of its direct subfolders, each subfolder at its
// place in the sorted order. Anything deeper, and any file path_is_audio turns down, is passed
// over without counting as skipped.
uint32_t read_folder(Playlist* list, const char* folder, Chain* chain, int folder_depth) {
    uint32_t added = 0;
    for (const std::string& name : folder_names(folder)) {
        if (list->full || !examine(list)) break;
        char path[PATH_CAPACITY];
        if (!join(path, sizeof path, folder, name)) continue;
        if (is_directory(path)) {
            if (folder_depth == 0) added += read_folder(list, path, chain, 1);
        } else if (path_is_audio(path)) {
            added += playlist_add(list, path) ? 1 : 0;
        }
    }
    char name[NAME_CAPACITY];
    // Only the outer folder complains, so an empty subfolder beside full ones goes unmentioned.
    if (added == 0 && folder_depth == 0 && !list->full)
        skip(list, "No audio files in '%.100s'.", path_file_name(name, sizeof name, folder));
    return added;
}

// The folder test comes first, so a folder whose name ends in ".m3u" is read as a folder. With
// checked false, a path that is neither a folder nor an existing playlist joins the queue without
// a look at its existence or type.
uint32_t expand(Playlist* list, const char* argument, bool checked, Chain* chain, int folder_depth) {
    if (!argument[0]) return 0;
    if (is_directory(argument)) return read_folder(list, argument, chain, folder_depth);
    if (playlist_kind(argument) != PlaylistKind::none && file_exists(argument))
        return read_playlist(list, argument, chain);
    char name[NAME_CAPACITY];
    if (checked && !file_exists(argument)) {
        skip(list, "Skipped '%.100s': it is missing.", path_file_name(name, sizeof name, argument));
        return 0;
    }
    if (checked && !path_is_audio(argument)) {
        skip(list, "Skipped '%.100s': not an audio file.", path_file_name(name, sizeof name, argument));
        return 0;
    }
    return playlist_add(list, argument) ? 1 : 0;
}

// The digit's value, or -1 for any other character, which callers must test before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "scheme://": letters first, then letters, digits, '+', '-' or '.'.
size_t url_scheme_length(std::string_view entry) {
    size_t i = 0;
    while (i < entry.size() &&
           (isalnum((unsigned char)entry[i]) || entry[i] == '+' || entry[i] == '-' || entry[i] == '.'))
        i++;
    if (i < 2 || !isalpha((unsigned char)entry[0])) return 0;  // "C:" is a drive, not a scheme
    // i is at most the entry's size, which substr accepts; past the end it would throw.
    return entry.substr(i, 3) == "://" ? i : 0;
}

// Lines are split at '\n' alone, so the '\r' of a Windows line ending is removed here. The result
// is a view into the caller's text, not a copy.
std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The casts matter: tolower is undefined for negative values, which bytes above 0x7f become where
// char is signed.
bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

bool working_folder(char* out, size_t size) {
#ifdef _WIN32
    wchar_t wide[PATH_CAPACITY];
    if (!_wgetcwd(wide, (int)PATH_CAPACITY)) return false;
    if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, nullptr, nullptr)) return false;
    // In UTF-8 a backslash byte is never part of a longer character, so swapping byte by byte
    // cannot damage a name.
    for (char* c = out; *c; c++)
        if (*c == '\\') *c = '/';
    return true;
#else
    return getcwd(out, size) != nullptr;
#endif
}

#ifndef _WIN32
// The user's home, or "".
const char* home_folder() {
    // HOME wins when set and not empty; the account's entry is the fallback.
    const char* home = getenv("HOME");
    if (home && *home) return home;
    if (passwd* account = getpwuid(getuid()); account && account->pw_dir) return account->pw_dir;
    return "";
}
#endif

}  // namespace

bool playlist_init(Playlist* list) {
    *list = Playlist{};
    // Allocated once at full size and never moved, so pointers from playlist_entry are not broken
    // by later additions. If it fails, playlist_add refuses every path and reports the lack of
    // memory.
    list->pool = (char*)malloc(PLAYLIST_POOL);
    return list->pool != nullptr;
}

void playlist_destroy(Playlist* list) {
    free(list->pool);
    *list = Playlist{};
}

// Keeps the pool for reuse. Pointers got earlier from playlist_entry must be dropped, as new paths
// overwrite the same bytes.
void playlist_clear(Playlist* list) {
    list->count = 0;
    list->used = 0;
    list->full = false;
    list->skipped = 0;
    list->examined = 0;
    list->message[0] = 0;
}

namespace {
// The list is full: the reason replaces any earlier one, once, as what the
// visitor most needs to know is that the queue was cut.
void refuse(Playlist* list, uint32_t count, const char* reason) {
    if (!list->full) copy_text(list->message, sizeof list->message, reason);
    list->full = true;
    list->skipped += count;
}
}  // namespace

void playlist_leave_out(Playlist* list, uint32_t count) {
    // Nothing left out must not mark the list full, which refuse would do.
    if (count == 0) return;
    char reason[PLAYLIST_MESSAGE];
    snprintf(reason, sizeof reason, "The queue holds at most %u tracks: the rest were left out.",
             (unsigned)PLAYLIST_CAPACITY);
    refuse(list, count, list->pool ? reason : "Out of memory for the queue: nothing was added.");
}

// Copies the path, so the caller's text need not outlive the call. False means it was not added
// and has been counted as skipped.
bool playlist_add(Playlist* list, std::string_view path) {
    if (list->count == PLAYLIST_CAPACITY || !list->pool) {
        playlist_leave_out(list, 1);
        return false;
    }
    // The extra byte is the NUL that ends each path.
    if (list->used + path.size() + 1 > PLAYLIST_POOL) {
        char reason[PLAYLIST_MESSAGE];
        snprintf(reason, sizeof reason, "The queue's paths may take %zu MB in all: the rest were left out.",
                 PLAYLIST_POOL >> 20);
        refuse(list, 1, reason);
        return false;
    }
    // The offset must be taken before used moves on. It is stored in 32 bits, so the pool must not
    // grow past 4 GB.
    list->offsets[list->count++] = (uint32_t)list->used;
    memcpy(list->pool + list->used, path.data(), path.size());
    list->pool[list->used + path.size()] = 0;
    list->used += path.size() + 1;
    return true;
}

// Points into the pool; an index past the end gives "" and not null.
const char* playlist_entry(const Playlist* list, uint32_t index) {
    return index < list->count ? list->pool + list->offsets[index] : "";
}

// Goes by the extension alone; the contents are not looked at.
PlaylistKind playlist_kind(const char* path) {
    static constexpr const char* M3U[] = {"m3u", "m3u8"};
    static constexpr const char* PLS[] = {"pls"};
    if (path_has_extension(path, M3U, 2)) return PlaylistKind::m3u;
    if (path_has_extension(path, PLS, 1)) return PlaylistKind::pls;
    return PlaylistKind::none;
}

// Hands each entry to visit in the order of the lines and returns how many there were. Entries are
// raw text, still to be resolved against the playlist's folder.
uint32_t playlist_parse(std::string_view text, PlaylistKind kind, PlaylistVisit visit, void* context) {
    // A UTF-8 byte order mark would otherwise stick to the first line and hide its '#' or "File".
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    uint32_t count = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Without a final newline end is npos, and the rest of the text is taken as the last line.
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (kind == PlaylistKind::pls) {
            // "FileN=entry"; titles, lengths and the header are not entries.
            size_t equals = line.find('=');
            // "File1=a.mp3" has its '=' at 5, leaving the number "1" and the entry "a.mp3".
            // "NumberOfEntries=2" fails on the prefix and "File=a.mp3" on the missing number. The
            // number is only checked; it does not reorder the entries.
            if (equals == std::string_view::npos || equals < 4 || !equal_folded(line.substr(0, 4), "file")) continue;
            std::string_view number = trim(line.substr(4, equals - 4));
            bool numbered = !number.empty();
            for (char c : number) numbered = numbered && isdigit((unsigned char)c);
            line = trim(line.substr(equals + 1));
            if (!numbered || line.empty()) continue;
        } else if (line[0] == '#') {
            continue;  // #EXTM3U, #EXTINF and the like, and comments
        }
        visit(context, line);
        count++;
    }
    return count;
}

// Turns an entry into a local path: a file URL is decoded, an absolute path copied, a relative one
// joined to folder. False for any other URL scheme, a NUL inside, or a result that does not fit.
// Only URLs have escapes undone, so a '%' in a plain path stays.
bool playlist_resolve(std::string_view entry, const char* folder, char* out, size_t size) {
    if (size == 0) return false;
    size_t scheme = url_scheme_length(entry);
    if (scheme) {
        if (!equal_folded(entry.substr(0, scheme), "file")) return false;
        std::string_view rest = entry.substr(scheme + 3);
        if (equal_folded(rest.substr(0, 9), "localhost")) rest.remove_prefix(9);
        if (rest.empty() || rest[0] != '/') return false;  // a remote host
        size_t n = 0;
        for (size_t i = 0; i < rest.size(); i++) {
            char c = rest[i];
            // "%41" becomes 4 * 16 + 1 = 65, the letter 'A'. A '%' without two hex digits after it
            // is kept as it stands.
            if (c == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
                c = (char)(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
                i += 2;
            }
            // An escaped NUL would end the path early, naming another file; the size test keeps
            // room for the terminator.
            if (c == 0 || n + 1 >= size) return false;
            out[n++] = c;
        }
        out[n] = 0;
#ifdef _WIN32
        // file:///C:/x is the path C:/x.
        if (n >= 3 && out[0] == '/' && isalpha((unsigned char)out[1]) && out[2] == ':') memmove(out, out + 1, n);
#endif
        return true;
    }
    std::string path(entry);
    if (path.find('\0') != std::string::npos) return false;
    if (path_is_absolute(path.c_str()) || !folder || !folder[0]) {
        if (path.size() + 1 > size) return false;
        memcpy(out, path.c_str(), path.size() + 1);
        return true;
    }
    return join(out, size, folder, path);
}

// Below, at or above zero as a sorts before, with or after b. Zero comes only for identical bytes,
// so the order is the same however the names arrive.
int playlist_natural_compare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[j];
        if (isdigit(x) && isdigit(y)) {
            // Values compare by their digits without the leading zeros: the
            // longer run is larger, equal lengths compare digit by digit.
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') si++;
            while (sj < b.size() && b[sj] == '0') sj++;
            size_t ei = si, ej = sj;
            while (ei < a.size() && isdigit((unsigned char)a[ei])) ei++;
            while (ej < b.size() && isdigit((unsigned char)b[ej])) ej++;
            // "007" against "10" leaves runs of one and two digits, so 7 is smaller. No run is
            // turned into a number, so long ones cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            int digits = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
            if (digits != 0) return digits < 0 ? -1 : 1;
            // Equal values step past both runs, zeros included; the indices can differ from here
            // on, as with "01" and "1".
            i = ei;
            j = ej;
            continue;
        }
        int fx = tolower(x), fy = tolower(y);
        if (fx != fy) return fx < fy ? -1 : 1;
        i++;
        j++;
    }
    // One name ran out while all before it matched: the shorter comes first.
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // Names equal up to case or leading zeros, such as "A1" and "a1", are settled by their bytes.
    int bytes = a.compare(b);
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

// Each call starts a fresh chain, so "read already" holds within one argument: the same playlist
// given as a second argument is read again.
uint32_t playlist_expand(Playlist* list, const char* argument, bool checked) {
    Chain chain{};
    // Relative names are taken from the working directory now, so a queue
    // resumed from elsewhere still finds its files.
    char path[PATH_CAPACITY];
    // An absolute argument, an unknown working directory or a joined path that is too long all
    // fall back to the argument as given. The folder is copied into a string because join writes
    // to the same buffer it would be reading.
    if (!argument[0] || path_is_absolute(argument) || !working_folder(path, sizeof path) ||
        !join(path, sizeof path, std::string(path).c_str(), argument))
        copy_text(path, sizeof path, argument);
    return expand(list, path, checked, &chain, 0);
}

void playlist_report(const Playlist* list, char* out, size_t size) {
    if (size == 0) return;
    // A single skip is told by its message alone; the count in brackets includes the entry the
    // message is about.
    if (list->skipped <= 1 || !list->message[0])
        copy_text(out, size, list->message);
    else
        snprintf(out, size, "%s (%u entries skipped)", list->message, (unsigned)list->skipped);
}

const char* playlist_resume_path() {
    static char path[PATH_CAPACITY];
    // Worked out once and kept, so later changes to the environment have no effect. While no place
    // is known it stays "", which saving and loading both answer with false.
    if (path[0]) return path;
#ifdef _WIN32
    const char* local = getenv("LOCALAPPDATA");
    if (local && *local) snprintf(path, sizeof path, "%s/Orrelin/resume", local);
#else
    const char* state = getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored and the home folder used, as the file's place would
    // otherwise depend on the working directory.
    if (state && state[0] == '/')
        snprintf(path, sizeof path, "%s/Orrelin/resume", state);
    else if (*home_folder())
        snprintf(path, sizeof path, "%s/.local/state/Orrelin/resume", home_folder());
#endif
    return path;
}

namespace {

// A path as one line: '%', control bytes and DEL as %XX, every other byte
// (UTF-8 or not) as it is, so any name a file may have comes back whole.
bool write_path_line(FILE* file, const char* path) {
    if (fputs("path=", file) == EOF) return false;
    for (const unsigned char* c = (const unsigned char*)path; *c; c++) {
        // '%' itself is escaped so that decoding does not take it for an escape: "50%41" is
        // written "50%2541". A line break becomes "%0A" and cannot split the record.
        bool escaped = *c < 0x20 || *c == 0x7f || *c == '%';
        if ((escaped ? fprintf(file, "%%%02X", *c) : fputc(*c, file)) < 0) return false;
    }
    return fputc('\n', file) != EOF;
}

// The %XX escapes undone; "" for a malformed escape or a NUL, which no path holds.
std::string decode_path(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie within the text, so a '%' among the last two characters is
        // malformed.
        int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return "";
        out += (char)(high * 16 + low);
        i += 2;
    }
    return out;
}

#ifndef _WIN32
// The periodic save's file reaches the disk on a thread of its own, as an
// fsync can take a second on a busy disk; one at a time, a save meanwhile
// waits for the next.
struct Syncing {
    // Also guards path: whoever sets busy may write it, and the thread owns it until busy is
    // cleared.
    std::atomic<bool> busy{false};
    char path[PATH_CAPACITY];
};
// Has static storage because the detached thread can outlive the save that started it.
Syncing syncing;

void sync_body(void*) {
    // fsync acts on the file and not on the descriptor that wrote it, so opening it again by name
    // is enough.
    int fd = open(syncing.path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    // Must come last: the release pairs with the acquire in sync_later, so the next save writes
    // path only after this thread has finished with it.
    syncing.busy.store(false, std::memory_order_release);
}

void sync_later(const char* path) {
    if (syncing.busy.exchange(true, std::memory_order_acquire)) return;
    copy_text(syncing.path, sizeof syncing.path, path);
    // With no thread to clear it, busy would stay set and turn away every later sync.
    if (!thread_start_detached(sync_body, nullptr)) syncing.busy.store(false, std::memory_order_release);
}
#endif

}  // namespace

// path is replaced only after the whole queue has been written, flushed and closed without error,
// so a failed write leaves the earlier file in place. With durable the data is synced before the
// replacement; otherwise that is left to sync_later.
bool playlist_save_resume(const char* path, const Playlist* list, uint32_t index, double position, bool durable) {
    // An empty queue writes nothing and leaves any earlier file as it was.
    if (!path[0] || list->count == 0) return false;
    char folder[PATH_CAPACITY];
    copy_text(folder, sizeof folder, path);
    if (char* slash = strrchr(folder, '/')) {
        *slash = 0;
        if (!is_directory(folder)) make_directories(folder);
    }
    char temporary[PATH_CAPACITY + 32];
    FILE* file = open_beside(path, temporary, sizeof temporary);
    if (!file) return false;
    // A negative position, or one that is not a number, fails the comparison and is saved as 0.
    // Three decimals keep milliseconds: 12.3456 becomes 12.346.
    bool ok = fprintf(file, "# Orrelin's queue, to resume from\nindex=%u\nposition=%.3f\n", (unsigned)index,
                      position >= 0 ? position : 0.0) > 0;
    for (uint32_t i = 0; i < list->count && ok; i++) ok = write_path_line(file, playlist_entry(list, i));
    ok = ok && fflush(file) == 0;
#ifndef _WIN32
    // fflush has to come first: it hands the C library's buffer to the system, and fsync can only
    // push out what the system already has.
    ok = ok && (!durable || fsync(fileno(file)) == 0);
#endif
    // Closed whether or not the writes worked, and its result counts, as a write error can surface
    // as late as here.
    int closed = fclose(file);
    if (!ok || closed != 0 || replace_file(temporary, path) != 0) {
        remove_file(temporary);
        return false;
    }
#ifndef _WIN32
    // Comes after the replacement, since the thread opens the file by its final name.
    if (!durable) sync_later(path);
#endif
    return true;
}

// Replaces the list's contents. True means at least one track is queued; on false the list is
// empty and index and position are 0.
bool playlist_load_resume(const char* path, Playlist* list, uint32_t* index, double* position) {
    playlist_clear(list);
    *index = 0;
    *position = 0;
    if (!path[0]) return false;
    FILE* file = open_regular(path, "rb", PLAYLIST_FILE_LIMIT);
    if (!file) return false;
    std::string text;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    fclose(file);
    bool has_index = false, has_position = false;
    long long wanted = -1;
    double at = 0;
    std::vector<std::string> entries;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Lines are not trimmed as in a playlist, because a file name may itself begin or end with
        // blanks.
        if (line.empty() || line[0] == '#') continue;
        std::string value;
        char* stop = nullptr;
        if (line.substr(0, 5) == "path=") {
            // A path that fails to decode is still pushed, as "", so the entries after it keep the
            // numbers that index refers to.
            entries.push_back(decode_path(line.substr(5)));
        } else if (line.substr(0, 6) == "entry=") {
            entries.emplace_back(line.substr(6));  // as an earlier version wrote it, unescaped
        } else if (line.substr(0, 6) == "index=") {
            value = line.substr(6);
            // The number must fill the whole value: "12x" stops before the end and is refused.
            wanted = strtoll(value.c_str(), &stop, 10);
            has_index = !value.empty() && *stop == 0 && wanted >= 0;
        } else if (line.substr(0, 9) == "position=") {
            value = line.substr(9);
            at = strtod(value.c_str(), &stop);
            // The comparisons also refuse "nan" and "inf", which strtod accepts.
            has_position = !value.empty() && *stop == 0 && at >= 0 && at < 1e7;
        }
        // Any other line is passed over: one bad line never costs the rest,
        // such as the tail of a name an earlier version wrote with its
        // line break in it.
    }
    // Checked after all lines are read, so their order does not matter; index counts the saved
    // entries, before missing files are dropped.
    if (!has_index || !has_position || wanted >= (long long)entries.size()) return false;
    bool found = false;
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string& entry = entries[i];
        // The tests run left to right, and the path is added only when the others pass. A NUL
        // inside would make file_exists look at a shorter name.
        bool present = !entry.empty() && entry.find('\0') == std::string::npos && file_exists(entry.c_str()) &&
                       playlist_add(list, entry);
        // The current entry, or the first left after it when it has gone.
        if (!found && (long long)i >= wanted && present) {
            // The new place can be lower than the saved one. With a, b, c, d saved at index 2 and
            // b gone, c is the second added and index becomes 1. The position belongs to that one
            // track, so a successor starts from 0.
            found = true;
            *index = list->count - 1;
            *position = (long long)i == wanted ? at : 0;
        }
    }
    if (list->count == 0) {
        // Also drops the message and counts that failed additions may have left.
        playlist_clear(list);
        return false;
    }
    // The current one and all after it have gone: from the top.
    if (!found) *index = 0;
    return true;
}
