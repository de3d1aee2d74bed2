/*
 * Checks a command line against a CommandRules table, keeps the result in an Options record and
 * answers lookups on that record by option name. options_read is the outer layer: it runs
 * options_parse, prints a mistake to stderr, and deals with help and version. The given and text
 * fields run parallel to command->options, so one index from find serves both. Values stay as text
 * and are converted again at each lookup, so the getters report no errors and rely on
 * options_parse having succeeded first.
 */
#include "base/options.h"

#include "base/util.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name comes without its leading dashes. The result also indexes Options::given and
// Options::text; -1 means the table has no such option.
int find(const CommandRules* command, const char* name) {
    for (size_t i = 0; i < command->options.size(); i++)
        if (strcmp(command->options[i].name, name) == 0) return (int)i;
    return -1;
}

// The word of a '|' separated list.
bool in_list(const char* list, const char* word, size_t length) {
    for (const char* w = list; w && *w;) {
        const char* bar = strchr(w, '|');
        size_t n = bar ? (size_t)(bar - w) : strlen(w);
        // Lengths are compared first, so a prefix never matches: in "ab|c" the word "a" has length
        // 1 against 2. The word needs no terminator of its own.
        if (n == length && strncmp(w, word, length) == 0) return true;
        if (!bar) break;
        w = bar + 1;
    }
    return false;
}

// "a|b|c" as "a, b or c".
void list_words(const char* list, char* out, size_t size) {
    size_t used = 0;
    out[0] = 0;
    for (const char* w = list; *w;) {
        const char* bar = strchr(w, '|');
        size_t n = bar ? (size_t)(bar - w) : strlen(w);
        // bar is null only at the last word, which picks " or "; a list of one word still has used
        // at 0 and gets no joint.
        const char* joint = used == 0 ? "" : bar ? ", " : " or ";
        int wrote = snprintf(out + used, size - used, "%s%.*s", joint, (int)n, w);
        // A word that doesn't fit ends the list. snprintf has terminated what it could write, so
        // out is still a proper string.
        if (wrote < 0 || (size_t)wrote >= size - used) break;
        used += (size_t)wrote;
        if (!bar) break;
        w = bar + 1;
    }
}

// Takes a length so that one item of a comma separated value can be compared in place. The result
// is the key's position, the number options_scenes hands out.
int scene_of(const CommandRules& command, const char* key, size_t length) {
    for (int i = 0; i < command.key_count; i++) {
        const char* known = command.key(i);
        if (strlen(known) == length && strncmp(known, key, length) == 0) return i;
    }
    return -1;
}

// Checks one value against its option; a one-line reason on a mistake.
bool check(const CommandRules& command, const OptionRule& rule, const char* text, char* message, size_t size) {
    // Used for the tests only: the getters convert the text again later.
    double value = 0;
    switch (rule.kind) {
        case OptionKind::flag: return true;
        case OptionKind::path:
            if (*text) return true;
            snprintf(message, size, "--%s needs a value, not ''", rule.name);
            return false;
        case OptionKind::number:
            if (!options_read_number(text, rule.minimum, rule.maximum, &value)) {
                snprintf(message, size, "--%s must be a number from %g to %g, not '%.200s'", rule.name, rule.minimum,
                         rule.maximum, text);
                return false;
            }
            // With above set the minimum itself is excluded: for a minimum of 0, "0" passes the
            // range test and is refused here.
            if (rule.above && value <= rule.minimum) {
                snprintf(message, size, "--%s must be above %g, not '%.200s'", rule.name, rule.minimum, text);
                return false;
            }
            return true;
        case OptionKind::whole:
            // The test is on the value, not the spelling: "3.0" and "1e3" are whole, "2.5" is not.
            if (!options_read_number(text, rule.minimum, rule.maximum, &value) || value != std::floor(value)) {
                snprintf(message, size, "--%s must be a whole number from %g to %g, not '%.200s'", rule.name,
                         rule.minimum, rule.maximum, text);
                return false;
            }
            return true;
        case OptionKind::choice:
            if (in_list(rule.choices, text, strlen(text))) return true;
            {
                char words[400];
                list_words(rule.choices, words, sizeof words);
                snprintf(message, size, "--%s must be %s, not '%.200s'", rule.name, words, text);
            }
            return false;
        case OptionKind::times:
        case OptionKind::scenes: {
            int count = 0;
            // Empty items are not skipped: "1,,2" and "1," both produce an item of length 0, which
            // is no number and so is refused for times.
            for (const char* t = text;;) {
                const char* comma = strchr(t, ',');
                size_t length = comma ? (size_t)(comma - t) : strlen(t);
                // Counted before the item is looked at, so with most at 2 the value "1,2,x" is
                // reported as too long, not for its "x".
                if (++count > rule.most) {
                    if (rule.most == 1)
                        snprintf(message, size, "--%s takes one %s", rule.name,
                                 rule.kind == OptionKind::times ? "time" : "scene key");
                    else
                        snprintf(message, size, "--%s takes at most %d %s", rule.name, rule.most,
                                 rule.kind == OptionKind::times ? "times" : "scene keys");
                    return false;
                }
                if (rule.kind == OptionKind::times) {
                    char token[64];
                    // options_read_number wants the number to end the string, so the item is
                    // copied without its comma. The length test must come first: it keeps a
                    // cut-off item from being read as a different number.
                    if (length >= sizeof token || (snprintf(token, sizeof token, "%.*s", (int)length, t),
                                                   !options_read_number(token, rule.minimum, rule.maximum, &value))) {
                        snprintf(message, size, "--%s must be seconds from %g to %g, not '%.*s'", rule.name,
                                 rule.minimum, rule.maximum, (int)(length < 200 ? length : 200), t);
                        return false;
                    }
                } else if (!(rule.choices && count == 1 && !comma && strcmp(t, rule.choices) == 0) &&
                           scene_of(command, t, length) < 0) {
                    // Reached when the item is no scene key and not the alternative in
                    // rule.choices, which counts only as the whole value. used grows by what
                    // snprintf wanted to write and may pass size, so it is tested before each
                    // append; otherwise size - used would wrap round.
                    int used = snprintf(message, size, "--%s: no scene '%.*s'; the scenes are", rule.name,
                                        (int)(length < 100 ? length : 100), t);
                    for (int i = 0; i < command.key_count && used > 0 && (size_t)used < size; i++)
                        used += snprintf(message + used, size - used, "%s %s", i ? "," : "", command.key(i));
                    if (rule.choices && used > 0 && (size_t)used < size)
                        snprintf(message + used, size - used, ", or %s", rule.choices);
                    return false;
                }
                if (!comma) break;
                t = comma + 1;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// One pass over argv that stops at the first mistake, with the reason in message. Fallbacks are
// filled in only after the pass, so after a false return the record is incomplete.
bool options_parse(const CommandRules* command, int argc, char** argv, int first, Options* out, char* message,
                   size_t size) {
    *out = Options{};
    out->command = command;
    message[0] = 0;
    if (command->options.size() > OPTIONS_CAPACITY) {
        snprintf(message, size, "too many options in the table");
        return false;
    }
    int words = 0;
    bool ended = false;  // after "--": words only, such as a file named "--listen"
    for (int i = first; i < argc; i++) {
        const char* argument = argv[i];
        if (!ended && strcmp(argument, "--") == 0) {
            ended = true;
            continue;
        }
        // Help and version are only noted and the pass goes on, so a later mistake still fails the
        // parse.
        if (!ended && (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)) {
            out->help = true;
            continue;
        }
        if (!ended && strcmp(argument, "--version") == 0) {
            out->version = true;
            continue;
        }
        if (ended || strncmp(argument, "--", 2) != 0) {
            // A plain word: the mode when it comes first and the command has
            // modes, else one of the words it takes.
            if (command->modes && i == first) {
                if (!in_list(command->modes, argument, strlen(argument))) {
                    char modes[200];
                    list_words(command->modes, modes, sizeof modes);
                    snprintf(message, size, "unknown mode '%.200s': %s", argument, modes);
                    return false;
                }
                out->mode = argument;
                continue;
            }
            // A negative command->words means no limit.
            if (command->words >= 0 && words >= command->words) {
                snprintf(message, size, "unexpected argument '%.200s'", argument);
                return false;
            }
            // Words beyond OPTIONS_WORDS are accepted but only counted, in words_left, so the
            // caller can tell that some were not kept.
            if (out->word_count < OPTIONS_WORDS)
                out->words[out->word_count++] = argument;
            else
                out->words_left++;
            words++;
            continue;
        }
        // The whole rest of the argument is compared, so "--name=value" is not split: a value has
        // to be the next argument.
        int index = find(command, argument + 2);
        if (index < 0) {
            snprintf(message, size, "unknown option '%.200s'", argument);
            return false;
        }
        const OptionRule& rule = command->options[index];
        // A flag said twice means the same; a value given twice is ambiguous.
        if (out->given[index] && rule.kind != OptionKind::flag) {
            snprintf(message, size, "%s is given twice", argument);
            return false;
        }
        out->given[index] = true;
        if (rule.kind == OptionKind::flag) {
            // Any non-null text marks a flag as present; an absent one gets null at the end.
            out->text[index] = argument;
            continue;
        }
        // A value is never another option: "--out --help" lacks its value.
        if (i + 1 >= argc || strncmp(argv[i + 1], "--", 2) == 0) {
            snprintf(message, size, "%s needs a value", argument);
            return false;
        }
        // Only a double dash was refused, so "-5" can be a value. Advancing i keeps the value from
        // being read again as a word.
        const char* value = argv[++i];
        if (!check(*command, rule, value, message, size)) return false;
        out->text[index] = value;
    }
    // Fallbacks come from the table and skip check. given stays false for them, which is how
    // options_given tells them from typed values.
    for (size_t i = 0; i < command->options.size(); i++)
        if (!out->given[i])
            out->text[i] = command->options[i].kind == OptionKind::flag ? nullptr : command->options[i].fallback;
    return true;
}

int options_read(const CommandRules* command, int argc, char** argv, int first, Options* out) {
    char reason[512];
    if (!options_parse(command, argc, argv, first, out, reason, sizeof reason)) {
        char clean[sizeof reason];
        text_clean(reason, clean, sizeof clean);  // it quotes the argument, which may be any bytes
        fprintf(stderr, "orrelin: %s (try 'orrelin%s%s --help').\n", clean, *command->name ? " " : "", command->name);
        fflush(stderr);
        return USAGE_STATUS;
    }
    // Help wins when both it and version were asked for.
    if (out->help) {
        options_help(command, stdout);
        return 0;
    }
    if (out->version) {
        printf("orrelin %s\n", ORL_VERSION);
        return 0;
    }
    return -1;
}

bool options_flag(const Options* options, const char* name) {
    int index = find(options->command, name);
    return index >= 0 && options->given[index];
}

// given is set for options of every kind, so the flag lookup serves for values too.
bool options_given(const Options* options, const char* name) { return options_flag(options, name); }

// Null for an unknown name, an absent flag, or an option left out whose fallback is null.
const char* options_text(const Options* options, const char* name) {
    int index = find(options->command, name);
    return index >= 0 ? options->text[index] : nullptr;
}

double options_value(const Options* options, const char* name) {
    const char* text = options_text(options, name);
    double value = 0;
    // Infinite bounds leave only the syntax to test, as the range was checked while parsing. A
    // missing or non-numeric text reads as 0.
    if (!text || !options_read_number(text, -INFINITY, INFINITY, &value)) return 0;
    return value;
}

int options_times(const Options* options, const char* name, double* out, int capacity) {
    const char* text = options_text(options, name);
    int count = 0;
    for (const char* t = text; t && count < capacity;) {
        // strtod stops at the comma by itself, so no copy is made: "1.5,3" gives 1.5, then 3.
        out[count++] = strtod(t, nullptr);
        t = strchr(t, ',');
        if (t) t++;
    }
    return count;
}

int options_scenes(const Options* options, const char* name, int* out, int capacity) {
    const char* text = options_text(options, name);
    int count = 0;
    if (text && strcmp(text, "all") == 0) {
        for (int i = 0; i < options->command->key_count && count < capacity; i++) out[count++] = i;
        return count;
    }
    for (const char* t = text; t && count < capacity;) {
        const char* comma = strchr(t, ',');
        int scene = scene_of(*options->command, t, comma ? (size_t)(comma - t) : strlen(t));
        // An unknown key is passed over, which matters for a fallback since check never saw it.
        // Repeated keys are kept, in the order written.
        if (scene >= 0) out[count++] = scene;
        t = comma ? comma + 1 : nullptr;
    }
    return count;
}

void options_help(const CommandRules* command, FILE* out) {
    fputs(command->head, out);
    if (!command->options.empty()) fputs("\n", out);
    // A run of options without help shares the next one's line.
    char term[160] = "";
    size_t used = 0;
    for (const OptionRule& rule : command->options) {
        if (!rule.term) {
            int wrote = snprintf(term + used, sizeof term - used, "%s--%s%s%s", used ? ", " : "", rule.name,
                                 rule.value ? " " : "", rule.value ? rule.value : "");
            if (wrote > 0 && (size_t)wrote < sizeof term - used) used += (size_t)wrote;
        }
        if (!rule.help) continue;
        // A rule's own term replaces the names gathered so far, which the reset below then drops.
        const char* shown = rule.term ? rule.term : term;
        const char* line = rule.help;
        const char* newline = strchr(line, '\n');
        int length = newline ? (int)(newline - line) : (int)strlen(line);
        // Two spaces, 18 columns and one space make the 21 that continuation lines are indented
        // by. A longer term pushes only its first line to the right.
        if (strlen(shown) <= 18)
            fprintf(out, "  %-18s %.*s\n", shown, length, line);
        else
            fprintf(out, "  %s    %.*s\n", shown, length, line);
        while (newline) {
            line = newline + 1;
            newline = strchr(line, '\n');
            length = newline ? (int)(newline - line) : (int)strlen(line);
            fprintf(out, "%21s%.*s\n", "", length, line);
        }
        used = 0;
        term[0] = 0;
    }
    if (command->tail) {
        fputs("\n", out);
        fputs(command->tail, out);
    }
}

bool options_read_number(const char* text, double minimum, double maximum, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    double value = strtod(text, &end);
    // The number must fill the text, so "5s" fails. Infinity, NaN and overflow such as "1e999" are
    // refused here; NaN would otherwise pass both comparisons below. On failure out is left as it
    // was.
    if (end == text || *end != 0 || !std::isfinite(value)) return false;
    if (value < minimum || value > maximum) return false;
    *out = value;
    return true;
}

// For mistakes a command finds itself; it prints in the same form as options_read and does not
// return. command may be null or empty, which leaves the name out of the hint.
void options_fail(const char* command, const char* format, ...) {
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof reason, format, arguments);
    va_end(arguments);
    char clean[sizeof reason];
    text_clean(reason, clean, sizeof clean);
    copy_text(reason, sizeof reason, clean);
    fprintf(stderr, "orrelin: %s (try 'orrelin%s%s --help').\n", reason, command && *command ? " " : "",
            command ? command : "");
    fflush(stderr);
    exit(USAGE_STATUS);
}
