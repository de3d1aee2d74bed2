// The "analyse" command: runs the audio analysis over a file exactly as the
// render command steps it (60 steps per second of audio time) and reports the
// features per step as CSV and the onset times.
#pragma once

// argv holds the arguments after the word "analyse": FILE [--csv OUT].
// Returns the exit status: 0, or 1 after a message on standard error.
int analyse_main(int argc, char** argv);
