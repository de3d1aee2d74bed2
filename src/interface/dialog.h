// The desktop's open-file dialog, asked from a background thread: on Windows
// the system dialog; elsewhere the file-chooser portal over the session D-Bus,
// then the zenity and kdialog programs. Every wait is cut into short slices
// that watch a cancel flag, so a dialog still open at quit never holds up
// shutdown.
#pragma once

#include <atomic>
#include <cstddef>

enum DialogResult : int {
    DIALOG_CHOSEN = 0,       // path holds the chosen file
    DIALOG_CANCELLED = 1,    // the visitor closed the dialog; path is empty
    DIALOG_UNAVAILABLE = 2,  // no dialog could be shown; path is empty
};

// Asks for existing files, titled `title`, and writes their UTF-8 paths into
// path, one a line (several where the dialog lets the visitor pick several;
// a path that does not fit is left out). Blocks until the visitor answers or
// cancel is set.
DialogResult dialog_open_file(const char* title, char* path, size_t size, const std::atomic<bool>* cancel);

// The two ways the Linux version asks, exposed for checking.
// The portal on the session bus; DIALOG_UNAVAILABLE when no bus or no portal
// answers.
DialogResult dialog_portal(const char* title, char* path, size_t size, const std::atomic<bool>* cancel);
// A helper program ("zenity" or "kdialog") found on PATH, started directly
// with an argument vector; DIALOG_UNAVAILABLE when it cannot be started.
DialogResult dialog_program(const char* program, const char* title, char* path, size_t size,
                            const std::atomic<bool>* cancel);
// A file:// URI as a path: percent escapes decoded; false for any other
// scheme, a remote host or a path that does not fit.
bool dialog_uri_to_path(const char* uri, char* path, size_t size);
