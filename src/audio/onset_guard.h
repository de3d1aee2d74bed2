// The onsets the pictures are shown, thinned to the visitor's flashes
// setting: a stage between the analysis and the scenes.
#pragma once

#include "audio/analysis.h"

#include <cstdint>

// What the pictures see of the onsets. Every scene brightens on an onset and
// fades after it, so a dense run of onsets (ten a second on a busy drum
// pattern) would flash the whole picture as surely as the flicker's cuts.
// Below `flashes` 1 the visual onset, and the envelope it lifts, may rise
// again only after a gap that widens as the setting falls: at 0 it is
// ONSET_GUARD_GAP, so at most three bright pulses fit in a second. Onsets
// held back are dropped, never delayed (a late pulse would fall off the
// beat), and the count the pictures see skips them. At 1 the analysis
// passes through unchanged.
constexpr double ONSET_GUARD_GAP = 0.36;  // seconds

struct OnsetGuard {
    double onset;         // the visual onset, 1 at a rise, then decaying
    double envelope;      // the envelope lifted by the visual onset
    double since;         // seconds since the last rise let through
    int32_t last_onsets;  // the analysis count at the last update
    int32_t dropped;      // onsets held back since the last reset
};

// Starts in step with the analysis (and again whenever its count goes back,
// as when a new track starts).
void onset_guard_reset(OnsetGuard* guard, const Analysis* analysis);
// One frame after the analysis has been updated: copies it into `shown` with
// the visual onset, envelope and count in place of its own.
void onset_guard_update(OnsetGuard* guard, const Analysis* analysis, double dt, double flashes, Analysis* shown);
