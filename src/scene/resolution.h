// The adaptive resolution of the scene targets: a controller that keeps the
// interactive frame rate near `settings.target_rate` by scaling the scene
// targets in steps of 0.1, trying each step before keeping it. Reads the
// settings `resolution` (0 turns it off and restores full scale),
// `target_rate` and `minimum_scale`.
#pragma once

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
};

void resolution_init(Resolution* resolution);
// For frames not measured in sequence (after a pause, a hidden window, a scene
// change): clears the timers and any trial; keeps the scale, average and hold.
void resolution_reset(Resolution* resolution);
// Judges one frame's duration in seconds; true when the scale changed and the
// scene targets should be resized.
bool resolution_update(Resolution* resolution, double elapsed);
