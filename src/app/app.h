// The entry point's dispatch and the interactive mode: the window, the
// process-wide objects, the frame loop, pacing and the orderly shutdown.
#pragma once

// Picks the mode from the first argument: "render", "bench" and "analyse" run
// the offline commands; anything else runs the interactive piece.
int app_main(int argc, char** argv);

// The interactive mode. Returns after the orderly shutdown; start-up failures
// end the process through fatal.
void run(int argc, char** argv);

// The argument after the first one equal to name, looking at positions 1 to
// argc - 2 (a name in the last position has no value); null when none.
const char* option(int argc, char** argv, const char* name);

// The audio file argument: the last argument that is not an option, skipping
// the values of --screenshot and --after and launcher "-psn" arguments.
const char* path_argument(int argc, char** argv);
