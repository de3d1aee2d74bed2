// Command-line checking shared by the interactive mode and the offline
// commands: every argument must be a known option (with its value when it
// takes one) or an allowed plain word, and numbers are read strictly.
#pragma once

#include <cstddef>
#include <span>

struct OptionSpec {
    const char* name;  // without the leading dashes, such as "screenshot"
    bool has_value;
};

// Exit status of a command-line mistake.
constexpr int USAGE_STATUS = 2;

// Checks argv[first..argc-1]. An argument beginning with "--" must name a
// known option (a value-taking one must be followed by its value, which is
// skipped); any other argument is a plain word, allowed while `words` is
// above 0 (each one uses up one). On the first mistake writes a one-line
// reason into message and returns false.
bool options_check(int argc, char** argv, int first, std::span<const OptionSpec> known, int words, char* message,
                   size_t size);

// The whole text is one finite number within [minimum, maximum].
bool options_number(const char* text, double minimum, double maximum, double* out);

// Prints "orrelin: <reason>" and a pointer to the help on standard error and
// exits with USAGE_STATUS.
[[noreturn]] void options_fail(const char* command, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
