#include "scene/resolution.h"
void resolution_init(Resolution* resolution) { resolution->scale = 1; }
void resolution_reset(Resolution*) {}
bool resolution_update(Resolution*, double) { return false; }
