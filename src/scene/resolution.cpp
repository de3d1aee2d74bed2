#include "scene/resolution.h"

#include "base/settings.h"

#include <algorithm>
#include <cmath>

namespace {

// Sets the scale to `value` rounded to hundredths; false when that is no change.
bool apply(Resolution* r, double value) {
    double rounded = std::round(value * 100) / 100;
    if (rounded == r->scale) return false;
    r->fast_time = 0;
    r->slow_time = 0;
    r->scale = rounded;
    r->cooldown = std::max(r->cooldown, 0.25);
    return true;
}

void start_trial(Resolution* r, bool up) {
    r->trial = true;
    r->trial_up = up;
    r->trial_time = 0;
    r->previous = r->scale;
    r->trial_average = r->average;
}

// The measured mode's knobs: frames past this are not the scene's cost (a
// window dragged, the machine suspended); a median below ROOM x budget has
// room for a step up; a step down that did not help blocks step downs for
// HOLD windows; a failed step up at most doubles the wait to MOST_UP.
constexpr double MEASURED_STALL = 3.0;
constexpr double ROOM = 0.7;
// A CPU device's band is narrower: its frames are long, so 0.7 of them
// leaves milliseconds of room unspent; it holds still by its waits instead.
constexpr double CPU_ROOM = 0.8;
constexpr int HOLD = 8;
constexpr int MOST_UP = 32;
constexpr double SCALE_STEP = 0.05;

void clear_window(Resolution* r) { r->window_count = 0; }

// A measured change: the next window starts after the frames it disturbs.
bool measured_apply(Resolution* r, double scale, int level) {
    level = std::clamp(level, 0, RESOLUTION_BUDGET_COUNT - 1);
    double rounded = std::round(scale * 100) / 100;
    if (rounded == r->scale && level == r->budget_level) return false;
    r->scale = rounded;
    r->budget_level = level;
    r->budget = RESOLUTION_BUDGETS[level];
    r->settle = 1;
    clear_window(r);
    return true;
}

// The lowest budget level the setting allows.
int lowest_level() {
    int level = 0;
    while (level + 1 < RESOLUTION_BUDGET_COUNT && RESOLUTION_BUDGETS[level + 1] >= settings.minimum_budget - 1e-9)
        level++;
    return level;
}

void measured_trial(Resolution* r, bool up, bool budget, double median) {
    r->trial = true;
    r->trial_up = up;
    r->trial_budget = budget;
    r->previous = r->scale;
    r->previous_level = r->budget_level;
    r->trial_median = median;
}

// A CPU device's wait after a failed step up: RESOLUTION_STEADY, doubling
// with each failure in a row to a minute; a step down for the frames' sake
// starts it afresh.
void failed_up(Resolution* r) {
    r->up_after = std::clamp(2 * r->up_after, RESOLUTION_STEADY, 60.0);
    r->up_wait = r->up_after;
}

// The budget level whose share of the particles fits `fit` of the current
// one, at most two levels from it: the particles' cost follows their count.
int level_for(const Resolution* r, double fit, int lowest) {
    int level = r->budget_level;
    double wanted = r->budget * fit;
    while (level < lowest && level < r->budget_level + 2 && RESOLUTION_BUDGETS[level] > wanted) level++;
    return level;
}

bool measured_update(Resolution* r, double dt) {
    if (!(dt > 0) || dt > MEASURED_STALL) {
        clear_window(r);
        return false;
    }
    r->average = r->average == 0 ? dt : r->average + (dt - r->average) * (1 - std::exp(-dt / 0.4));
    r->up_wait = std::max(r->up_wait - dt, 0.0);
    r->probation = std::max(r->probation - dt, 0.0);
    if (r->settle > 0) {
        r->settle--;
        return false;
    }
    r->window[r->window_count++] = dt;
    if (r->window_count < RESOLUTION_WINDOW) return false;
    double sorted[RESOLUTION_WINDOW];
    std::copy(r->window, r->window + RESOLUTION_WINDOW, sorted);
    double median = resolution_median(sorted, RESOLUTION_WINDOW);
    r->median = median;
    clear_window(r);

    double rate = r->cpu ? settings.measured_cpu_rate : settings.measured_rate;
    double budget = rate > 0 ? 1 / rate : INFINITY;
    double minimum = std::clamp(settings.measured_minimum_scale, 0.01, 1.0);
    // On a CPU device a hold lasts RESOLUTION_STEADY at least, in windows
    // of the frames now measured.
    int hold = r->cpu ? std::max(HOLD, (int)std::ceil(RESOLUTION_STEADY / (RESOLUTION_WINDOW * median))) : HOLD;
    int lowest = lowest_level();
    if (r->hold_windows > 0) r->hold_windows--;
    if (r->budget_hold > 0) r->budget_hold--;
    double room = r->cpu ? CPU_ROOM : ROOM;
    r->room_windows = median < room * budget ? r->room_windows + 1 : 0;
    r->over_windows = median > budget ? r->over_windows + 1 : 0;

    if (r->trial) {
        r->trial = false;
        if (r->trial_up) {
            if (median <= budget) {
                // Kept: the next step may follow, and a step down soon
                // after fails this one.
                if (r->cpu) {
                    r->up_windows = 2;
                    r->probation = RESOLUTION_STEADY;
                }
                return false;
            }
            r->up_windows = std::min(2 * r->up_windows, MOST_UP);
            r->room_windows = 0;
            if (r->cpu) failed_up(r);
            return measured_apply(r, r->previous, r->previous_level);
        }
        if (median <= 0.98 * r->trial_median) return false;
        // A budget step that did not help is not tried again at once; a
        // scale step that did not help leaves the budget to be tried.
        (r->trial_budget ? r->budget_hold : r->hold_windows) = hold;
        return measured_apply(r, r->previous, r->previous_level);
    }

    // On a CPU device two windows in a row decide either way, so frames
    // slow and fast by turns (windows of five frames alternate between the
    // two) move nothing.
    int needed = r->cpu ? 2 : 1;
    if (r->over_windows >= needed) {
        bool down = (r->scale > minimum && r->hold_windows == 0) || (r->budget_level < lowest && r->budget_hold == 0);
        if (down && r->cpu) {
            // No step up soon after a step down; one that comes soon after
            // a step up counts as that step's failure.
            if (r->probation > 0) {
                r->up_windows = std::min(2 * r->up_windows, MOST_UP);
                failed_up(r);
            } else {
                r->up_after = 0;
                r->up_wait = RESOLUTION_STEADY;
            }
            r->probation = 0;
        }
        // The scale first; the budget once the scale is at its minimum or
        // a step of it did not help (the hold).
        if (r->scale > minimum && r->hold_windows == 0) {
            // As far as the pixel count says in one step.
            double ideal = std::floor(std::sqrt(budget / median) * r->scale / SCALE_STEP + 1e-9) * SCALE_STEP;
            double next = std::max(std::min(r->scale - SCALE_STEP, ideal), minimum);
            measured_trial(r, false, false, median);
            return measured_apply(r, next, r->budget_level);
        }
        if (r->budget_level < lowest && r->budget_hold == 0) {
            measured_trial(r, false, true, median);
            return measured_apply(r, r->scale, level_for(r, budget / median, lowest));
        }
    }
    if (r->room_windows >= std::max(r->up_windows, needed) && r->up_wait == 0) {
        if (r->budget_level > 0) {
            measured_trial(r, true, true, median);
            return measured_apply(r, r->scale, r->budget_level - 1);
        }
        if (r->scale < 1) {
            // Much room climbs faster, by the pixel count aimed at the
            // middle of the band kept, at most four steps at once.
            double middle = r->cpu ? (1 + CPU_ROOM) / 2 : 0.85;
            double ideal = std::floor(std::sqrt(middle * budget / median) * r->scale / SCALE_STEP + 1e-9) * SCALE_STEP;
            double next = std::min({std::max(r->scale + SCALE_STEP, ideal), r->scale + 4 * SCALE_STEP, 1.0});
            measured_trial(r, true, false, median);
            return measured_apply(r, next, r->budget_level);
        }
    }
    // The settings moved under the mode.
    if (r->scale < minimum || r->budget_level > lowest)
        return measured_apply(r, std::max(r->scale, minimum), std::min(r->budget_level, lowest));
    return false;
}

}  // namespace

double resolution_median(double* values, int count) {
    if (count <= 0) return 0;
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

void resolution_init(Resolution* resolution) {
    *resolution = Resolution{};
    resolution->scale = 1;
    resolution->up_delay = 3;
    resolution->cooldown = 1.5;
    resolution->budget = 1;
    resolution->up_windows = 1;
}

void resolution_measure(Resolution* resolution, bool cpu) {
    resolution->measured = true;
    resolution->cpu = cpu;
    resolution->trial = false;
    resolution->settle = 1;
    clear_window(resolution);
    // From the lowest scale and budget up, so the first seconds are not the
    // slowest: room to spare brings the particles back within seconds.
    if (cpu) {
        resolution->scale = std::round(std::clamp(settings.measured_minimum_scale, 0.01, 1.0) * 100) / 100;
        resolution->budget_level = lowest_level();
        resolution->budget = RESOLUTION_BUDGETS[resolution->budget_level];
    }
}

void resolution_reset(Resolution* resolution) {
    resolution->trial = false;
    resolution->stalls = 0;
    resolution->settle = std::max(resolution->settle, 1);
    resolution->room_windows = 0;
    resolution->over_windows = 0;
    // A new scene or a pause is a new measurement: nothing to hold still for.
    resolution->up_wait = 0;
    resolution->up_after = 0;
    resolution->probation = 0;
    clear_window(resolution);
    resolution->fast_time = 0;
    resolution->up_delay = 3;
    resolution->cooldown = 1.5;
    resolution->slow_time = 0;
}

bool resolution_switch(Resolution* r, ResolutionMemory* leaving, const ResolutionMemory* coming) {
    if (!r->measured || !r->cpu || !visitor.resolution) return false;
    // A step on trial is not the scene's own yet: the level it left is.
    *leaving = {r->trial && r->trial_budget ? r->previous_level : r->budget_level, true};
    if (!coming->known || coming->budget_level == r->budget_level) return false;
    r->budget_level = std::clamp(coming->budget_level, 0, lowest_level());
    r->budget = RESOLUTION_BUDGETS[r->budget_level];
    r->trial = false;
    return true;
}

bool resolution_update(Resolution* r, double dt) {
    if (!visitor.resolution) {
        r->trial = false;
        if (r->scale == 1 && r->budget_level == 0) return false;
        r->slow_time = 0;
        r->scale = 1;
        r->budget_level = 0;
        r->budget = 1;
        clear_window(r);
        r->fast_time = 0;
        r->cooldown = std::max(r->cooldown, 0.25);
        return true;
    }
    if (r->measured) return measured_update(r, dt);
    // A stall or a clock glitch is not a measurement of the scene's cost.
    // Frames that are all stalls are a device too slow for these rules.
    if (!(dt > 0 && dt <= 0.1)) {
        r->fast_time = 0;
        r->slow_time = 0;
        r->stalls = dt > 0.1 && dt <= MEASURED_STALL ? r->stalls + 1 : 0;
        if (r->stalls >= RESOLUTION_WINDOW) resolution_measure(r, false);
        return false;
    }
    r->stalls = 0;
    r->average = r->average == 0 ? dt : r->average + (dt - r->average) * (1 - std::exp(-dt / 0.4));

    r->hold = std::max(r->hold - dt, 0.0);
    r->cooldown -= dt;
    if (r->cooldown > 0) return false;

    // A rate of 0 or below would make the budget meaningless; treat it as no limit.
    double budget = settings.target_rate > 0 ? 1 / settings.target_rate : INFINITY;
    r->slow_time = r->average > budget ? r->slow_time + dt : 0;
    r->fast_time = r->average < 0.95 * budget ? r->fast_time + dt : 0;

    if (r->trial) {
        r->trial_time += dt;
        if (r->trial_up) {
            if (r->slow_time > 0.5) {
                r->up_delay = std::min(2 * r->up_delay, 60.0);
                r->trial = false;
                return apply(r, r->previous);
            }
            if (r->trial_time >= 2) r->trial = false;
            return false;
        }
        if (r->trial_time < 2) return false;
        r->trial = false;
        if (r->average > 0.98 * r->trial_average) {
            r->hold = 30;
            return apply(r, r->previous);
        }
        return false;
    }

    double minimum = std::clamp(settings.minimum_scale, 0.01, 1.0);
    if (r->slow_time > 1 && r->hold == 0 && r->scale > minimum) {
        double ideal = std::floor(std::sqrt(budget / r->average) * r->scale * 10) / 10;
        double next = std::max(std::min(r->scale - 0.1, ideal), minimum);
        start_trial(r, false);
        return apply(r, next);
    }
    if (r->fast_time > r->up_delay && r->scale < 1) {
        start_trial(r, true);
        return apply(r, std::min(r->scale + 0.1, 1.0));
    }
    if (r->scale < minimum) return apply(r, minimum);
    return false;
}
