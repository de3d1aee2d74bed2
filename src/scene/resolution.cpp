#include "scene/resolution.h"

#include "app/settings.h"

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

}  // namespace

void resolution_init(Resolution* resolution) {
    *resolution = Resolution{};
    resolution->scale = 1;
    resolution->up_delay = 3;
    resolution->cooldown = 1.5;
}

void resolution_reset(Resolution* resolution) {
    resolution->trial = false;
    resolution->fast_time = 0;
    resolution->up_delay = 3;
    resolution->cooldown = 1.5;
    resolution->slow_time = 0;
}

bool resolution_update(Resolution* r, double dt) {
    if (!settings.resolution) {
        r->trial = false;
        if (r->scale == 1) return false;
        r->slow_time = 0;
        r->scale = 1;
        r->fast_time = 0;
        r->cooldown = std::max(r->cooldown, 0.25);
        return true;
    }
    // A stall or a clock glitch is not a measurement of the scene's cost.
    if (!(dt > 0 && dt <= 0.1)) {
        r->fast_time = 0;
        r->slow_time = 0;
        return false;
    }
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
