/*
 * Walks argv against the caller's option table and parses bounded numbers, reporting mistakes by
 * return value; options_fail alone prints and ends the process.
 */
#include "app/options.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool options_check(int argc, char** argv, int first, std::span<const OptionSpec> known, int words, char* message,
                   size_t size) {
    for (int i = first; i < argc; i++) {
        const char* argument = argv[i];
        if (strncmp(argument, "--", 2) != 0) {
            // Only a double dash marks an option, so with words = 1 a first "-x" passes as a plain
            // word and a second is refused.
            if (words-- > 0) continue;
            snprintf(message, size, "unexpected argument '%s'", argument);
            return false;
        }
        const OptionSpec* match = nullptr;
        for (const OptionSpec& candidate : known)
            if (strcmp(argument + 2, candidate.name) == 0) match = &candidate;
        if (!match) {
            snprintf(message, size, "unknown option '%s'", argument);
            return false;
        }
        if (match->has_value) {
            if (i + 1 >= argc) {
                snprintf(message, size, "%s needs a value", argument);
                return false;
            }
            // The value is skipped unread, so one that itself begins with "--" is not taken for an
            // option.
            i++;
        }
    }
    return true;
}

bool options_number(const char* text, double minimum, double maximum, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    double value = strtod(text, &end);
    // NaN has to be refused here: it compares false with both limits and would pass the range test
    // below. Trailing text fails too, as in "12x".
    if (end == text || *end != 0 || !std::isfinite(value)) return false;
    if (value < minimum || value > maximum) return false;
    *out = value;
    return true;
}

void options_fail(const char* command, const char* format, ...) {
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    fprintf(stderr, "orrelin: %s (try 'orrelin%s%s --help').\n", reason, command && *command ? " " : "",
            command ? command : "");
    fflush(stderr);
    exit(USAGE_STATUS);
}
