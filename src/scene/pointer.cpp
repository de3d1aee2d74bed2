#include "scene/pointer.h"
void pointer_init(Pointer* pointer) {
    *pointer = Pointer{};
    pointer->aspect = 16.0 / 9.0;
}
void pointer_move_to(Pointer* pointer, double x, double y) {
    pointer->present = 1;
    pointer->position[0] = x;
    pointer->position[1] = y;
}
void pointer_leave(Pointer* pointer) {
    pointer->pressed = 0;
    pointer->present = 0;
}
void pointer_update(Pointer*, double, double) {}
void pointer_values(Pointer*, const Camera*, const Mat4&, double, double, ValueList*) {}
