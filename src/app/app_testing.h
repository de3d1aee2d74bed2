// For tests that drive the program from outside: what the environment may ask
// of an interactive run, read once at start-up and never in the frame loop.
#pragma once

// What runs once after the first frame is drawn, given the run's record.
using AppFrameHook = void (*)(void* app);

// ORL_TEST_FATAL_WITH_CHOOSER (set and not empty): the file dialog opens
// and a fatal error follows while it is open, so a test can see the
// shutdown step end the dialog's thread. Null when nothing is asked.
AppFrameHook app_test_first_frame_hook();
