// Placeholder: no beat boxes yet.
#pragma once
struct Overlay;
struct Boxes {
    int count;
};
void boxes_draw(Boxes* boxes, Overlay* overlay, double width, double height, double scale);
