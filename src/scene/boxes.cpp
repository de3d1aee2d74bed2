#include "scene/boxes.h"
void boxes_init(Boxes* boxes) { *boxes = Boxes{}; }
void boxes_clear(Boxes* boxes) { boxes->count = 0; }
void boxes_shuffle(Boxes*, double, int) {}
void boxes_update(Boxes*, double, const BoxAudio*, int, ValueList*) {}
void boxes_draw(Boxes*, Overlay*, double, double, double) {}
