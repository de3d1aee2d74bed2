// Paths, files, the clock and the one way to stop on an unrecoverable error.
//
// Assets are found either in a packaged layout (beside the executable, in a
// "resources/" folder there, or installed in "../share/orrelin/" from it,
// recognised by shaders/background.wgsl) or in the development tree. Paths
// are UTF-8 with forward slashes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <string_view>

constexpr size_t PATH_CAPACITY = 4096;

// Copies text into a fixed buffer, cut to fit and always terminated; null
// copies as "", a zero size writes nothing.
void copy_text(char* out, size_t size, const char* text);

// Outside text (a path, a tag, a sound server's name, a message holding one)
// made safe for a terminal and the screen: valid UTF-8 (each bad sequence
// becomes U+FFFD), no control characters (tabs and line breaks become
// spaces) and no marks that turn the text's direction, no runs of spaces or
// blank ends, cut to fit `size` on a code point boundary.
void text_clean(std::string_view text, char* out, size_t size);

// Full path of an asset such as "shaders/background.wgsl", "fonts/Inter-Regular.ttf"
// or "tracks/tidewell.mp3". Cut at the buffer size. Returns the buffer.
char* resource_path(char* buffer, size_t size, const char* name);

// "<development root>/<relative>". The root is ORL_ROOT when set, else the
// source directory this program was built from. An installed copy has no
// development tree: its root is the working directory, whatever ORL_ROOT says.
char* repository_path(char* buffer, size_t size, const char* relative);

// The development root described above.
const char* development_root();

// Where the visitor's settings live: $APPDATA/Orrelin, else
// $XDG_CONFIG_HOME/Orrelin (when absolute), else ~/.config/Orrelin with the
// home from HOME or else the account. Created on first call. "" when there is
// no home at all: the settings are then not saved.
const char* settings_directory();

// A fresh temporary file ending in suffix (such as ".wav"), created empty
// and exclusively (never an existing file or link) for its caller to fill and
// remove. Here it lies in a folder private to this process (mode 0700, made
// on first use with an unguessable name and removed at exit, or at a fatal
// error, with whatever is still in it), so no other user can choose, replace
// or read it. Safe on any thread. An empty
// string when it can't be created.
char* temporary_path(char* buffer, size_t size, const char* suffix);

// Opens a regular file for reading in `mode` ("r" or "rb"), or gives null:
// a FIFO would block until a writer came, a directory or a device is never
// the file meant, and a file longer than `limit` bytes (when limit >= 0) is
// refused. `refused` (optional) tells an existing file of the wrong kind or
// size from one that could not be opened at all.
FILE* open_regular(const char* path, const char* mode, long long limit, bool* refused = nullptr);

// The path names an existing directory.
bool is_directory(const char* path);

// Both paths name one existing file (the same device and file number), by
// whatever names: an output that is a command's own input is refused with it.
bool same_file(const char* a, const char* b);
// The existing file's identity as two numbers (its device and file number),
// equal for every name of one file; false when it can't be had.
bool file_key(const char* path, uint64_t key[2]);

// fopen, remove and a rename that replaces the target, for UTF-8 paths (on
// Windows through the wide-character calls, so any file name works).
FILE* open_file(const char* path, const char* mode);
int remove_file(const char* path);
int replace_file(const char* from, const char* to);

// A new file open for binary writing beside `path` (so a rename replaces
// `path` in one step), named "<path>.<process>-<n>.new" and created
// exclusively: two copies of the program, or two threads, never write one
// temporary file, and one's rename never takes the other's half-written
// file. Its name goes into `temporary`. Null when it can't be made.
FILE* open_beside(const char* path, char* temporary, size_t size);

// Appends the argument to a Windows command line (after a space when the line
// is not empty), quoted so that the C runtime's parser gives it back
// unchanged. False, with the line as it was, when it does not fit.
bool command_line_append(char* line, size_t size, const char* argument);

// Looks for an executable regular file `name` in the folders of a PATH-style
// list (':' separated); only absolute folders count, so an empty or relative
// entry never runs a program from the working directory. Writes its path and
// returns true when found. Not on Windows, where programs are found by the
// system.
bool find_program(const char* name, const char* folders, char* path, size_t size);

// The path is absolute: "/..." here, also "C:/...", "C:\..." or "\\server\..." on Windows.
bool path_is_absolute(const char* path);

// The last part of a path, for titles and messages: what follows its last
// separator ('/', on Windows also '\\'), trailing separators set aside, so
// "a/dir/" names "dir"; a path of separators only names itself. Cut to fit
// `size`. Returns out.
char* path_file_name(char* out, size_t size, const char* path);

// The file kinds taken as audio by their names, lower case: the queue, the
// open-file dialogs and the web page's picker all offer these.
// The commonest come first, as a dialog's filter lists them.
constexpr const char* AUDIO_EXTENSIONS[] = {"mp3", "wav",  "flac", "m4a",  "aac", "ogg",
                                            "oga", "opus", "aif",  "aiff", "webm"};

// The file name (after the last separator) ends in "." and one of the
// `count` lower-case extensions, in any case.
bool path_has_extension(const char* path, const char* const* extensions, size_t count);
// The file name ends in one of AUDIO_EXTENSIONS.
bool path_is_audio(const char* path);

// Whole file, NUL-terminated, read unconverted; null when missing, unreadable or
// short. The caller frees it with free().
char* read_file(const char* path, size_t* length = nullptr);

// The file exists and is readable.
bool file_exists(const char* path);

// Creates every directory along the path. Returns the result of creating the
// last one: 0 on success, -1 otherwise (also when it already existed).
int make_directories(const char* path);

// Monotonic seconds; only differences mean anything.
double now();
// Processor time the calling thread has used, in seconds; only differences
// mean anything.
double thread_cpu_seconds();

// Runs body(argument) on a new thread that is detached from its birth and
// never joined; false when no thread could be started (the body has not
// run). A thread detached only after it started can already have ended, and
// MinGW's thread library then recycles its record while the thread's own exit
// still uses it: the next thread started runs with a cleared record (a null
// argument) or never runs. Detached at birth, a thread's record is its own to
// the end.
bool thread_start_detached(void (*body)(void* argument), void* argument);

// Installs handlers for SIGINT and SIGTERM that only note the signal, so long
// loops can end cleanly between frames.
void interrupt_install();
// The signal that arrived (SIGINT or SIGTERM), or 0.
int interrupt_signal();
// Set once such a signal has arrived: the cancel of a long step.
const std::atomic<bool>* interrupt_flag();

// Prints the message to standard error, runs the shutdown step registered
// with fatal_shutdown (when called on the thread that registered it), shows
// the message in a message box titled "Orrelin" where a display exists, and
// ends the process with status 1 at once: no destructor of a static record
// runs, so none can run over a thread still alive. A second fatal on another
// thread waits for the first to end the process; one inside the shutdown
// step ends it straight away.
[[noreturn]] void fatal(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The step fatal takes before it ends the process: close devices, cancel and
// let go of threads with bounded waits, save what must be saved. Null clears
// it. Only the registering thread runs it.
void fatal_shutdown(void (*shutdown)(void* context), void* context);

// The pieces resource_path is made of, exposed so the layouts can be checked
// without moving the executable.
//
// Where the assets were found, in the order the places are tried.
enum class Layout { development, beside, resources, installed };

// Which layout resource_path serves from (development when none is packaged).
Layout resource_layout();

// Given the executable's directory (ending in a separator), writes the packaged
// resource directory ("<base>", "<base>resources/" or "<parent of base>share/
// orrelin/", forward slashes, ending in "/") into out, or an empty string when
// none holds the marker file. Returns which one it was.
Layout util_find_packaged(const char* base, char* out, size_t size);
// resource_path with an explicit packaged directory (empty for none) and root.
char* util_resolve(char* buffer, size_t size, const char* name, const char* packaged, const char* root);
