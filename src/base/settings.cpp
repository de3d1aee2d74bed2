#include "base/settings.h"
#include "base/settings_testing.h"

#include "base/util.h"

#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#ifndef _WIN32
#include <unistd.h>
#endif

const Settings DEFAULTS = {
    .band_attack = 18,
    .band_release = 5,
    .envelope_attack = 28,
    .envelope_release = 2.5,
    .average_time = 2.5,
    .envelope_range = 0.18,
    .envelope_bias = 0.15,
    .decibels_max = -24,
    .decibels_min = -92,
    .gain_floor = 0.35,
    .onset_gap = 0.12,
    .beat_gap = 0.2,
    .beat_threshold = 0.8,
    .onset_decay = 0.14,
    .onset_threshold = 1.5,
    .gain_decay = 8,
    .spectrum_attack = 40,
    .spectrum_release = 8,
    .ascii_rows = 90,
    .beat_glow = 1,
    .pulse_gain = 1,
    .emit_speed_gain = 1,
    .box_response = 1,
    .boxes_enabled = 1,
    .boxes_maximum = 12,
    .boxes_minimum = 3,
    .box_kick = 0.12,
    .burst_impulse = 3,
    .burst_persistence = 0.35,
    .burst_streak = 0.03,
    .curl_scale = 0.9,
    .curl = 0.35,
    .dust_aperture = 0.035,
    .dust_sparkle = 1,
    .dust_scale = 1,
    .dust_turbulence = 0.8,
    .fibers_curl = 1.3,
    .fibers_persistence = 0.6,
    .fibers_speed = 0.8,
    .flash_level = 0.6,
    .burst_level = 0.85,
    .strobe_level = 0.72,
    .strobe_time = 1.5,
    .invert_level = 0.8,
    .halftone = 1,
    .invert_gap = 6,
    .nebula_aperture = 0.035,
    .nebula_speed = 0.5,
    .nebula_turbulence = 0.6,
    .orb_corona = 0.9,
    .orb_persistence = 0.3,
    .orb_swirl = 0.7,
    .aberration = 0.006,
    .bloom = 0.7,
    .bloom_radius = 1,
    .bloom_threshold = 0.6,
    .exposure_pulse = 0.12,
    .exposure = 1,
    .grain = 0.05,
    .exposure_key = 0.06,
    .exposure_maximum = 2.5,
    .exposure_minimum = 0.3,
    .vignette = 0.45,
    .pointer_enabled = 1,
    .pointer_radius = 0.25,
    .pointer_strength = 0.8,
    .pulse_expansion = 2,
    .pulse_persistence = 0.35,
    .pulse_turbulence = 0.4,
    .resolution = 1,
    .target_rate = 55,
    .minimum_scale = 0.6,
    .measured_rate = 20,
    .measured_cpu_rate = 30,
    .measured_minimum_scale = 0.25,
    .minimum_budget = 0.0625,
    .auto_cycle = 1,
    .cycle_seconds = 24,
    .morph_seconds = 2,
    .shell_intensity = 1,
    .shell_curl = 0.9,
    .shell_impulse = 2.4,
    .swirl_gold = 0.5,
    .swirl_persistence = 0.6,
    .swirl_speed = 0.6,
    .beats = 1,
    .flashes = 0.05,
    .sensitivity = 1,
    .repeat = 0,
};

Settings settings = DEFAULTS;

void settings_reset() { settings = DEFAULTS; }

const char* visitor_path() {
    static char path[PATH_CAPACITY];
    // No settings folder, no file: never "/visitor".
    if (!path[0] && *settings_directory()) snprintf(path, sizeof path, "%s/visitor", settings_directory());
    return path;
}

namespace {

double clamp_unit(const char* text) {
    double v = atof(text);
    if (!(v > 0)) return 0;  // also catches NaN
    return v > 1 ? 1 : v;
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

constexpr const char* VISITOR_KEYS[] = {"beats", "flashes", "sensitivity", "resolution", "repeat", "boxes"};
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
        if (strcmp(key, VISITOR_KEYS[i]) == 0) return i;
    return -1;
}

// A visitor member's line as written.
int write_member(FILE* file, int member) {
    switch (member) {
        case 0: return fprintf(file, "beats=%g\n", settings.beats);
        case 1: return fprintf(file, "flashes=%g\n", settings.flashes);
        case 2: return fprintf(file, "sensitivity=%g\n", settings.sensitivity);
        case 3: return fprintf(file, "resolution=%s\n", settings.resolution ? "adaptive" : "full");
        case 4: return fprintf(file, "repeat=%s\n", settings.repeat ? "on" : "off");
        default: return fprintf(file, "boxes=%s\n", settings.boxes_enabled ? "on" : "off");
    }
}

}  // namespace

int visitor_key_count() { return VISITOR_MEMBERS; }
const char* visitor_key(int index) { return VISITOR_KEYS[index]; }

void visitor_load() {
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
        if (line_pair(text + start, line, key, value)) {
            double v = clamp_unit(value);
            if (strcmp(key, "beats") == 0)
                settings.beats = v;
            else if (strcmp(key, "flashes") == 0)
                settings.flashes = v;
            else if (strcmp(key, "sensitivity") == 0)
                settings.sensitivity = v;
            else if (strcmp(key, "resolution") == 0)
                settings.resolution = strcmp(value, "full") == 0 ? 0 : 1;
            else if (strcmp(key, "repeat") == 0)
                settings.repeat = strcmp(value, "on") == 0 ? 1 : 0;
            else if (strcmp(key, "boxes") == 0)
                settings.boxes_enabled = strcmp(value, "off") == 0 ? 0 : 1;
        }
        start += line + 1;
    }
    free(text);
}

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
            written = write_member(file, member);
            written_member[member] = true;
        }
        start += line + 1;
    }
    free(text);
    for (int member = 0; member < VISITOR_MEMBERS && written > 0; member++)
        if (!written_member[member]) written = write_member(file, member);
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
