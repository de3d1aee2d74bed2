// The entry point's dispatch and the interactive mode: the window, the
// process-wide objects, the frame loop, pacing and the orderly shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

// Picks the mode from the first argument: "render", "bench" and "analyse" run
// the offline commands; anything else runs the interactive piece.
int app_main(int argc, char** argv);

// The interactive mode. Returns the exit status after the orderly shutdown:
// 0, or 1 when a requested screenshot was not saved. Start-up failures end
// the process through fatal, command-line mistakes with status 2.
int run(int argc, char** argv);

// The interactive command line, checked: unknown options, options without
// their value and bad numbers are mistakes (false, with a one-line reason).
struct InteractiveArguments {
    const char* screenshot;  // null: none
    double after;            // seconds; 5 by default
    const char* path;        // audio file, or null
    bool listen, reduced_motion, help, version;
    int32_t sprites;  // a SpritePath; auto by default
};
bool interactive_arguments(int argc, char** argv, InteractiveArguments* out, char* message, size_t size);
