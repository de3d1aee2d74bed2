#include "base/settings.h"
#include "base/settings_testing.h"

#include "base/util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// A key's table entry names one member of one kind, with a default its
// reading can give, and no two entries share a key: a key the table adds is
// read and written, or the build fails.
constexpr bool visitor_keys_sound() {
    for (size_t i = 0; i < std::size(VISITOR_KEYS); i++) {
        const VisitorKey& k = VISITOR_KEYS[i];
        if (!k.key || !k.key[0] || !k.number == !k.flag) return false;
        if (k.flag && (!k.words[0] || !k.words[1] || (k.fallback != 0 && k.fallback != 1))) return false;
        if (k.number && !(k.minimum <= k.fallback && k.fallback <= k.maximum)) return false;
        for (size_t j = 0; j < i; j++) {
            const char *a = k.key, *b = VISITOR_KEYS[j].key;
            while (*a && *a == *b) a++, b++;
            if (*a == *b) return false;
        }
    }
    return true;
}
static_assert(visitor_keys_sound(), "each visitor key names one member, once");

Tuning tuning = TUNING;

}  // namespace

const Tuning& settings = tuning;
VisitorSettings visitor = VISITOR_DEFAULTS;

void settings_reset() {
    tuning = TUNING;
    visitor = VISITOR_DEFAULTS;
}

Tuning& settings_for_tests() { return tuning; }

const char* visitor_path() {
    static char path[PATH_CAPACITY];
    // No settings folder, no file: never "/visitor".
    if (!path[0] && *settings_directory()) snprintf(path, sizeof path, "%s/visitor", settings_directory());
    return path;
}

namespace {

double clamp_number(const char* text, double minimum, double maximum) {
    double v = atof(text);
    if (!(v > minimum)) return minimum;  // also catches NaN
    return v > maximum ? maximum : v;
}

}  // namespace

namespace {

// A visitor file is a few short lines; anything larger is not one.
constexpr long VISITOR_LIMIT = 64 * 1024;

// Once per process, so a failing folder never floods standard error.
void say_not_saved(const char* reason) {
    static bool said = false;
    if (said) return;
    said = true;
    fprintf(stderr, "Settings won't be saved: %s.\n", reason);
}

// The visitor file opened for reading, or null. Only a regular file of a
// sane size is read: a FIFO would block start-up for ever, a device or a
// huge file is not the visitor's settings.
FILE* open_visitor(const char* path) {
    bool refused = false;
    FILE* file = open_regular(path, "r", VISITOR_LIMIT, &refused);
    if (refused) {
        char clean[PATH_CAPACITY];
        text_clean(path, clean, sizeof clean);
        fprintf(stderr, "Ignoring '%s': it is not a settings file.\n", clean);
    }
    return file;
}

}  // namespace

namespace {

constexpr int VISITOR_MEMBERS = (int)std::size(VISITOR_KEYS);

// The whole visitor file (NUL-terminated, heap, the caller frees it) and its
// length, or null when there is none to read.
char* read_visitor(size_t* length) {
    FILE* file = open_visitor(visitor_path());
    if (!file) return nullptr;
    char* text = (char*)malloc(VISITOR_LIMIT + 1);
    size_t got = text ? fread(text, 1, VISITOR_LIMIT, file) : 0;
    fclose(file);
    if (text) text[got] = 0;
    *length = got;
    return text;
}

// One line's pair: leading blanks skipped, the key is up to 63 characters
// before an '=' (never past the line's end), the value up to 63 characters
// after it that are not blank. A line of any other shape (a comment, a word,
// an empty key or value) has no pair and is no one's.
bool line_pair(const char* line, size_t length, char key[64], char value[64]) {
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
    size_t k = 0;
    while (i < length && line[i] != '=' && k < 63) key[k++] = line[i++];
    key[k] = 0;
    if (k == 0 || i >= length || line[i] != '=') return false;
    i++;
    size_t v = 0;
    while (i < length && v < 63 && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n')
        value[v++] = line[i++];
    value[v] = 0;
    return v > 0;
}

// The index of a visitor key, or -1.
int owned_key(const char* key) {
    for (int i = 0; i < VISITOR_MEMBERS; i++)
        if (strcmp(key, VISITOR_KEYS[i].key) == 0) return i;
    return -1;
}

// A visitor member's line as written.
int write_member(FILE* file, const VisitorKey& k) {
    if (k.number) return fprintf(file, "%s=%g\n", k.key, visitor.*k.number);
    return fprintf(file, "%s=%s\n", k.key, k.words[visitor.*k.flag ? 1 : 0]);
}

// One pair read into its member; a key not in the table is no one's.
void read_member(VisitorSettings* into, const char* key, const char* value) {
    int member = owned_key(key);
    if (member < 0) return;
    const VisitorKey& k = VISITOR_KEYS[member];
    if (k.number) {
        into->*k.number = clamp_number(value, k.minimum, k.maximum);
    } else {
        const int other = k.fallback != 0 ? 0 : 1;
        into->*k.flag = (uint8_t)(strcmp(value, k.words[other]) == 0 ? other : 1 - other);
    }
}

}  // namespace

int visitor_key_count() { return VISITOR_MEMBERS; }
const char* visitor_key(int index) { return VISITOR_KEYS[index].key; }

void visitor_read(VisitorSettings* into) {
    const char* directory = settings_directory();
    if (!is_directory(directory)) {
        char reason[PATH_CAPACITY + 64];
        if (!*directory)
            snprintf(reason, sizeof reason, "there is no home folder to keep them in");
        else
            snprintf(reason, sizeof reason, "couldn't create the folder '%s'", directory);
        say_not_saved(reason);
        return;
    }
    size_t length = 0;
    char* text = read_visitor(&length);
    if (!text) return;
    // Line by line, so a line of the visitor's own (a comment) never hides
    // the setting after it.
    for (size_t start = 0; start < length;) {
        const char* end = (const char*)memchr(text + start, '\n', length - start);
        size_t line = end ? (size_t)(end - (text + start)) : length - start;
        char key[64], value[64];
        if (line_pair(text + start, line, key, value)) read_member(into, key, value);
        start += line + 1;
    }
    free(text);
}

void visitor_load() { visitor_read(&visitor); }

bool visitor_save() {
    // Write beside the file, then rename over it: readers see the old file or
    // the new one, never a torn one.
    if (!*visitor_path()) {
        say_not_saved("there is no home folder to keep them in");
        return false;
    }
    char temporary[PATH_CAPACITY + 32];
    // Binary: the same bytes, and line ends, on every system.
    FILE* file = open_beside(visitor_path(), temporary, sizeof temporary);
    if (!file) {
        char reason[PATH_CAPACITY + 64];
        snprintf(reason, sizeof reason, "couldn't write in '%s'", settings_directory());
        say_not_saved(reason);
        return false;
    }
    // Every line the program does not own stays where it was; each member
    // takes the place of its first line (later ones go), and a member the
    // file lacks is added at the end.
    bool written_member[VISITOR_MEMBERS] = {};
    int written = 1;
    size_t length = 0;
    char* text = read_visitor(&length);
    for (size_t start = 0; text && start < length && written > 0;) {
        const char* end = (const char*)memchr(text + start, '\n', length - start);
        size_t line = end ? (size_t)(end - (text + start)) : length - start;
        char key[64], value[64];
        int member = line_pair(text + start, line, key, value) ? owned_key(key) : -1;
        if (member < 0) {
            written = fwrite(text + start, 1, line, file) == line && fputc('\n', file) != EOF ? 1 : -1;
        } else if (!written_member[member]) {
            written = write_member(file, VISITOR_KEYS[member]);
            written_member[member] = true;
        }
        start += line + 1;
    }
    free(text);
    for (int member = 0; member < VISITOR_MEMBERS && written > 0; member++)
        if (!written_member[member]) written = write_member(file, VISITOR_KEYS[member]);
    bool ok = written > 0 && fflush(file) == 0;
#ifndef _WIN32
    ok = ok && fsync(fileno(file)) == 0;
#endif
    int closed = fclose(file);
    if (!ok || closed != 0 || replace_file(temporary, visitor_path()) != 0) {
        remove_file(temporary);
        return false;
    }
    return true;
}
