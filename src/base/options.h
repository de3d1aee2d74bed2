// The command lines of the piece and of every command, each declared once as
// a table: the parser reads an argument list against its table, consuming
// every argument exactly once, and the help text (and through it the manual
// page) is written from the same table.
//
// An option's value is the next argument, whatever it looks like, unless it
// begins with "--": "--screenshot --help" is a screenshot without its value,
// never a request for help. "-h" and "--help" ask for the help, "--version"
// for the version, on every command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// Exit status of a command-line mistake.
constexpr int USAGE_STATUS = 2;

enum class OptionKind : uint8_t {
    flag,    // no value
    number,  // a finite number within [minimum, maximum] (above minimum when `above`)
    whole,   // a whole number within [minimum, maximum]
    times,   // seconds from minimum to maximum, at most `most` of them, comma separated
    scenes,  // scene keys, at most `most` of them, comma separated; "all" when `choices` is "all"
    choice,  // one of the words of `choices`, separated by '|'
    path,    // any non-empty text: a file, a folder or a track's name
};

struct OptionRule {
    const char* name;  // without the leading dashes, such as "screenshot"
    OptionKind kind;
    const char* value = nullptr;     // the value's placeholder in the help, such as "FILE"
    const char* fallback = nullptr;  // the value when the option is not given, or null
    const char* help = nullptr;      // its help, lines after the first indented under it;
                                     // null: listed with the next option that has one
    double minimum = 0, maximum = 0;
    bool above = false;  // number: the minimum itself is refused
    int most = 1;        // times and scenes: how many
    const char* choices = nullptr;
    const char* term = nullptr;  // the help's term when not made from the names
};

struct CommandRules {
    const char* name;  // "render", "render video"; "" for the piece itself
    const char* head;  // the help before the options: usage lines and text
    std::span<const OptionRule> options;
    const char* modes;  // words one of which may come first ('|' separated), or null
    int words;          // plain arguments allowed after the mode; -1: any number
    const char* tail;   // the help after the options, or null
    // The keys the `scenes` options name: key(0) .. key(key_count - 1).
    const char* (*key)(int index) = nullptr;
    int key_count = 0;
};

constexpr int OPTIONS_CAPACITY = 40;
// Files named for the play queue, as a file manager passes them: as many as
// the queue itself holds.
constexpr int OPTIONS_WORDS = 10000;

// A command line read against its table. Values point into argv.
struct Options {
    const CommandRules* command;
    bool given[OPTIONS_CAPACITY];
    const char* text[OPTIONS_CAPACITY];  // the value, the fallback when not given, or null
    const char* mode;                    // the mode word given, or null
    const char* words[OPTIONS_WORDS];
    int word_count;  // plain arguments kept (at most OPTIONS_WORDS)
    int words_left;  // plain arguments past OPTIONS_WORDS: counted, not kept
    bool help, version;
};

// Reads argv[first..argc-1]; every argument after a "--" is a plain word. On
// the first mistake writes a one-line reason into message and returns false.
bool options_parse(const CommandRules* command, int argc, char** argv, int first, Options* out, char* message,
                   size_t size);

// options_parse for a command, answered: a mistake is reported on standard
// error (USAGE_STATUS), --help prints the help and --version the version
// (0). Returns that status, or -1 when the command goes on.
int options_read(const CommandRules* command, int argc, char** argv, int first, Options* out);

// The option's state after a successful parse (the name must be in the table).
bool options_flag(const Options* options, const char* name);
bool options_given(const Options* options, const char* name);
const char* options_text(const Options* options, const char* name);
double options_value(const Options* options, const char* name);
// The times or scene indices of a times or scenes option (its fallback when
// not given); scenes "all" gives every scene in order. Returns the count.
int options_times(const Options* options, const char* name, double* out, int capacity);
int options_scenes(const Options* options, const char* name, int* out, int capacity);

// The help text: head, the options, tail.
void options_help(const CommandRules* command, FILE* out);

// The whole text is one finite number within [minimum, maximum].
bool options_read_number(const char* text, double minimum, double maximum, double* out);

// Prints "orrelin: <reason> (try 'orrelin COMMAND --help')." on standard
// error and exits with USAGE_STATUS.
[[noreturn]] void options_fail(const char* command, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
