// The entry point's dispatch and the interactive mode: the window, the
// process-wide objects, the frame loop, pacing and the orderly shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/options.h"

// Picks the mode from the first argument: "render", "bench" and "analyse" run
// the offline commands; anything else runs the interactive piece.
int app_main(int argc, char** argv);

// The interactive mode. Returns the exit status after the orderly shutdown:
// 0, or 1 when a requested screenshot was not saved. Start-up failures end
// the process through fatal, command-line mistakes with status 2.
int run(int argc, char** argv);

// The window's first size, its largest, and what its frame and title bar
// take of the display's usable area.
constexpr int WINDOW_WIDTH = 1512, WINDOW_HEIGHT = 945;
constexpr int WINDOW_FRAME = 8, WINDOW_TITLE = 40;
// The first size within a usable area of the display: the largest with the
// piece's aspect that fits it (frame and title bar included), never above
// WINDOW_WIDTH x WINDOW_HEIGHT; that size when the area is not sensible.
void window_fit(int usable_width, int usable_height, int* width, int* height);

// The interactive command line, checked: unknown options, options without
// their value and bad numbers are mistakes (false, with a one-line reason).
struct InteractiveArguments {
    const char* screenshot;            // null: none
    double after;                      // seconds; 5 by default
    const char* paths[OPTIONS_WORDS];  // audio files, folders and playlists, in order: the play queue
    int path_count;
    int paths_left;  // paths named past OPTIONS_WORDS, left out
    bool listen, reduced_motion, resume, help, version;
    int32_t sprites;  // a SpritePath; auto by default
};
bool interactive_arguments(int argc, char** argv, InteractiveArguments* out, char* message, size_t size);
