// For tests only: what the pointer's state amounts to.
#pragma once

#include "scene/pointer.h"

// Whether the pointer still acts: pressing or fading.
bool pointer_active(const Pointer* pointer);
