#include "scene/resolution.h"
void resolution_init(Resolution* resolution) { resolution->scale = 1; }
void resolution_reset(Resolution*) {}
void resolution_update(Resolution*, double) {}
