/*
 * Holds the live settings record, which starts as a copy of a constant table, and keeps four of
 * its values (beats, flashes, sensitivity and resolution) in a small key=value text file. Loading
 * lays the pairs it reads over the current record, so a key missing from the file keeps the value
 * it had. Saving writes the four back through a temporary file. Trouble with the folder is printed
 * once at most, and the program carries on with what is in memory.
 */
#include "app/settings.h"

#include "app/util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    .measured_minimum_scale = 0.3,
    .minimum_budget = 0.125,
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
};

Settings settings = DEFAULTS;

// Puts the four stored values back as well, but only in memory: the file keeps the old ones until
// the next visitor_save.
void settings_reset() { settings = DEFAULTS; }

const char* visitor_path() {
    static char path[PATH_CAPACITY];
    // Built on the first call and reused; an empty first byte means it has not been built yet.
    if (!path[0]) snprintf(path, sizeof path, "%s/visitor", settings_directory());
    return path;
}

namespace {

double clamp_unit(const char* text) {
    // atof gives 0 for text that is not a number, so "abc" becomes 0 and not the default; "1.7"
    // becomes 1 and "-0.2" becomes 0.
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
    // Shared by loading and saving: once a load has complained, a later failed save shows only in
    // its return value.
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
    // A file that can't be opened, such as one not yet written, leaves refused false and passes
    // without a message.
    if (refused) fprintf(stderr, "Ignoring '%s': it is not a settings file.\n", path);
    return file;
}

}  // namespace

void visitor_load() {
    const char* directory = settings_directory();
    if (!is_directory(directory)) {
        char reason[PATH_CAPACITY + 64];
        snprintf(reason, sizeof reason, "couldn't create the folder '%s'", directory);
        say_not_saved(reason);
        return;
    }
    FILE* file = open_visitor(visitor_path());
    if (!file) return;
    char key[64], value[64];
    // The leading space eats the line end after the previous pair, and the widths of 63 leave room
    // for the terminator. The first pair that doesn't match ends the loop, with the earlier ones
    // already applied.
    while (fscanf(file, " %63[^=]=%63s", key, value) == 2) {
        // Not used for resolution, whose value is a word: "full" gives 0, anything else 1. Unknown
        // keys are ignored.
        double v = clamp_unit(value);
        if (strcmp(key, "beats") == 0)
            settings.beats = v;
        else if (strcmp(key, "flashes") == 0)
            settings.flashes = v;
        else if (strcmp(key, "sensitivity") == 0)
            settings.sensitivity = v;
        else if (strcmp(key, "resolution") == 0)
            settings.resolution = strcmp(value, "full") == 0 ? 0 : 1;
    }
    fclose(file);
}

bool visitor_save() {
    // Write beside the file, then rename over it: readers see the old file or
    // the new one, never a torn one.
    char temporary[PATH_CAPACITY + 8];
    snprintf(temporary, sizeof temporary, "%s.new", visitor_path());
    // Binary: the same bytes, and line ends, on every system.
    FILE* file = open_file(temporary, "wb");
    if (!file) {
        char reason[PATH_CAPACITY + 64];
        snprintf(reason, sizeof reason, "couldn't write in '%s'", settings_directory());
        say_not_saved(reason);
        return false;
    }
    // With the defaults this writes beats=1, flashes=0.05, sensitivity=1 and resolution=adaptive,
    // in the form visitor_load reads.
    int written = fprintf(file, "beats=%g\nflashes=%g\nsensitivity=%g\nresolution=%s\n", settings.beats,
                          settings.flashes, settings.sensitivity, settings.resolution ? "adaptive" : "full");
    bool ok = written > 0 && fflush(file) == 0;
#ifndef _WIN32
    // fsync sees only what fflush has already handed to the system, so it comes second; both
    // precede the rename, so that the final name never points at data still waiting to be written.
    ok = ok && fsync(fileno(file)) == 0;
#endif
    // Closed even after a failed write, so the handle doesn't leak, and before the rename, because
    // Windows can refuse to move an open file.
    int closed = fclose(file);
    if (!ok || closed != 0 || replace_file(temporary, visitor_path()) != 0) {
        remove_file(temporary);
        return false;
    }
    return true;
}
