// For tests only: the built-in tuning made changeable, and the keys the
// visitor file holds in the order a fresh file lists them.
#pragma once

#include "base/settings.h"

// The record `settings` reads; settings_reset puts it back.
Tuning& settings_for_tests();
// settings = TUNING and visitor = VISITOR_DEFAULTS.
void settings_reset();

int visitor_key_count();
const char* visitor_key(int index);
