// For tests only: the whole warm-up at once (the piece warms a step at a
// time, see particle_system_warm_step).
#pragma once

#include "scene/particle_system.h"

// Runs round(seconds x 30) simulate steps of 1/30 s ahead of time, uTime
// counting from 0, each submitted on its own.
void particle_system_warm(ParticleSystem* system, double seconds, const ValueList* list);
