#include "scene/boxes.h"
void boxes_draw(Boxes*, Overlay*, double, double, double) {}
