/*
 * Copies each frame's analysis into `shown`, then replaces its onset, envelope and count from
 * state the guard carries between frames, so a reset must come before the first update.
 */
#include "audio/onset_guard.h"

#include <algorithm>

void onset_guard_reset(OnsetGuard* guard, const Analysis* analysis) {
    *guard = OnsetGuard{};
    guard->onset = analysis->onset;
    guard->envelope = analysis->envelope;
    guard->since = analysis->since_onset;
    guard->last_onsets = analysis->onsets;
}

void onset_guard_update(OnsetGuard* guard, const Analysis* analysis, double dt, double flashes, Analysis* shown) {
    // The reset also zeroes `dropped` and makes `fresh` 0, so a restarted count is not reduced by
    // earlier drops.
    if (analysis->onsets < guard->last_onsets) onset_guard_reset(guard, analysis);
    int32_t fresh = analysis->onsets - guard->last_onsets;
    guard->last_onsets = analysis->onsets;
    guard->since += dt;
    // At `flashes` 0.5 the gap is 0.18 s: after a rise, an onset 0.1 s later is held back and one
    // at 0.2 s passes.
    double gap = ONSET_GUARD_GAP * (1 - std::clamp(flashes, 0.0, 1.0));
    *shown = *analysis;
    if (gap <= 0) {
        // Follow the analysis exactly, so the guard picks up where it is.
        if (fresh > 0) guard->since = 0;
        guard->onset = analysis->onset;
        guard->envelope = analysis->envelope;
    } else {
        if (fresh > 0) {
            if (guard->since >= gap) {
                guard->onset = 1;
                guard->since = 0;
            } else {
                guard->dropped += fresh;
            }
        }
        // The analysis lifts its envelope before its onset decays: so here.
        guard->envelope = analysis_envelope_next(analysis, guard->envelope, guard->onset, dt);
        guard->onset = analysis_onset_decay(guard->onset, dt);
    }
    shown->onset = guard->onset;
    shown->envelope = guard->envelope;
    // Earlier drops stay subtracted even when the gap is 0, so the count doesn't jump when the
    // setting reaches 1.
    shown->onsets = analysis->onsets - guard->dropped;
}
