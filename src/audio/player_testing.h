// For tests and benchmarks only: the player's record, to look inside it.
#pragma once

#include "audio/player_parts.h"
