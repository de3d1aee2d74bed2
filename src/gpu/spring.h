// A damped spring integrated in fixed sub-steps: every smoothed motion of the
// piece. The caller owns the record; the target is passed at each update.
#pragma once

struct Spring {
    double damping;    // per second
    double stiffness;  // per second squared
    double value;
    double velocity;
};

// Sets damping and stiffness, value and velocity 0. Returns the spring.
Spring& spring_create(Spring& spring, double damping, double stiffness);

// Advances the spring towards target by dt seconds and returns the new value.
// dt is clamped to 0..1/15 s and split into sub-steps of at most 1/120 s, so
// stiff springs stay stable at any frame rate and a stall costs at most eight
// sub-steps. Each sub-step decays the velocity exactly by exp(-damping h).
double spring_update(Spring& spring, double target, double dt);
