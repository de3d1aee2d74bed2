#include "gpu/spring.h"

#include <algorithm>
#include <cmath>

Spring& spring_create(Spring& spring, double damping, double stiffness) {
    spring = {damping, stiffness, 0.0, 0.0};
    return spring;
}

double spring_update(Spring& spring, double target, double dt) {
    // A negative or NaN step would run the spring backwards (the decay turns
    // into growth) or poison it for good: treat it as no time passing.
    if (!(dt > 0.0)) dt = 0.0;
    dt = std::fmin(dt, 1.0 / 15.0);
    const int steps = std::max(int(std::ceil(120.0 * dt)), 1);
    const double h = dt / steps;
    const double decay = std::exp(-spring.damping * h);
    for (int i = 0; i < steps; ++i) {
        spring.velocity = (spring.velocity + (target - spring.value) * spring.stiffness * h) * decay;
        spring.value += spring.velocity * h;
    }
    return spring.value;
}
