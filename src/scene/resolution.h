// The adaptive resolution of the scene targets: a controller that keeps the
// interactive frame rate near `settings.target_rate` by scaling the scene
// targets in steps of 0.1, trying each step before keeping it. Reads the
// settings `resolution` (0 turns it off and restores full scale),
// `target_rate` and `minimum_scale`.
//
// A CPU device (and any device whose frames all run past the stall bound of
// 0.1 s, where the rules above can never act) takes the measured mode
// instead: frames are judged in windows of RESOLUTION_WINDOW, by their
// median, so a run of slow frames is a measurement and a lone stall is not.
// It aims at `settings.measured_rate`, lets the scale go down to
// `settings.measured_minimum_scale` (on a CPU device it starts there and
// climbs while there is room), in steps of 0.05 or as far as the pixel count
// says, and once the scale is at that minimum draws a smaller share of each
// scene's particles, the particle budget, down to `settings.minimum_budget`.
// Every step is tried for a window and taken back when it did not help (a
// step down) or made frames too slow (a step up); room to spare steps the
// budget back up before the scale.
#pragma once

#include <cstdint>

constexpr int RESOLUTION_WINDOW = 5;  // frames a measured decision looks at
// The particle budgets the measured mode steps through, largest first.
constexpr double RESOLUTION_BUDGETS[] = {1, 0.7, 0.5, 0.35, 0.25, 0.18, 0.125, 0.09, 0.0625};
constexpr int RESOLUTION_BUDGET_COUNT = sizeof RESOLUTION_BUDGETS / sizeof RESOLUTION_BUDGETS[0];
// On a CPU device, seconds between changes that undo each other: after any
// step down, and after a step up that failed (at once, or by a step down
// within this time), no step up is taken for this long (after failures in a
// row, twice as long each time, at most a minute); a step down that did not
// help is not tried again for this long. Either way needs two windows in a
// row. A kept step up lets the next one follow after two windows of room, so
// the quality a load took comes back within seconds of this wait.
constexpr double RESOLUTION_STEADY = 10;

struct Resolution {
    double average;        // smoothed frame time in seconds, 0 before the first sample
    double scale;          // a multiple of 0.01 between the minimum and 1
    double fast_time;      // frame time in a row below 0.95 × budget
    double up_delay;       // fast time needed before a step up; doubles after a failed one, at most 60
    double cooldown;       // no decision while above 0
    double slow_time;      // frame time in a row above the budget
    double hold;           // no step down while above 0
    double previous;       // the scale before the step on trial
    double trial_average;  // `average` when the step on trial was taken
    bool trial_up;         // the step on trial is a step up
    double trial_time;     // seconds since the step on trial was taken
    bool trial;            // a step is on trial

    // The measured mode.
    bool measured;
    int32_t stalls;                    // frames in a row past the stall bound, before the mode starts
    double window[RESOLUTION_WINDOW];  // frame times since the last decision
    int32_t window_count;
    int32_t settle;  // frames left out after a change (the resize, the first frame at the new size)
    double budget;   // share of each scene's particles drawn: RESOLUTION_BUDGETS[budget_level]
    int32_t budget_level;
    int32_t previous_level;  // the budget level before the step on trial
    bool trial_budget;       // the step on trial is a budget step
    double trial_median;     // the median when the step on trial was taken
    int32_t hold_windows;    // no step down of the scale while above 0
    int32_t budget_hold;     // no step down of the budget while above 0
    int32_t room_windows;    // windows in a row with room to spare
    int32_t over_windows;    // windows in a row over the budget
    int32_t up_windows;      // room windows needed before a step up; doubles after a failed one
    double median;           // of the last full window, for reports; 0 before one
    // A CPU device's measured mode: it aims at `settings.measured_cpu_rate`
    // and holds still once settled (see RESOLUTION_STEADY).
    bool cpu;
    double up_wait;    // seconds of frames before the next step up may be taken
    double up_after;   // the wait after the last failed step up
    double probation;  // seconds left in which a step down fails the last step up
};

void resolution_init(Resolution* resolution);
// Starts the measured mode at once. On a CPU device (`cpu`, as the canvas
// starts it there) from the lowest scale and budget, aiming at
// `settings.measured_cpu_rate` and holding still as RESOLUTION_STEADY says;
// the budget, then the scale, climb while there is room.
void resolution_measure(Resolution* resolution, bool cpu);
// For frames not measured in sequence (after a pause, a hidden window, a scene
// change): clears the timers and any trial; keeps the scale, budget, average
// and hold.
void resolution_reset(Resolution* resolution);
// What a CPU device's measured mode last drew one scene with. A scene
// change carries the outgoing scene's budget into the incoming one, which may
// afford far more or far less; each scene coming back at its own last budget
// spares the run of slow frames (or the long climb) that finding it again
// would cost.
struct ResolutionMemory {
    int32_t budget_level;
    bool known;
};
// On a scene change: keeps the outgoing scene's budget in `leaving` and takes
// up the incoming scene's from `coming`, if it has one. Only a CPU device's
// measured mode remembers; true when the budget changed.
bool resolution_switch(Resolution* resolution, ResolutionMemory* leaving, const ResolutionMemory* coming);
// Judges one frame's duration in seconds; true when the scale or the budget
// changed and the scene targets or particle counts should follow.
bool resolution_update(Resolution* resolution, double elapsed);

// The median of a window of frame times (the values are reordered).
double resolution_median(double* values, int count);
