// The beat boxes over the picture. Not built yet: no box is ever shown.
#pragma once
#include <cstdint>
struct Overlay;
struct ValueList;
struct BoxAudio {
    double envelope, level;
    int32_t onsets;
    const float* spectrum;
};
struct Boxes {
    int32_t count;  // boxes in use
};
void boxes_init(Boxes* boxes);
void boxes_clear(Boxes* boxes);
void boxes_shuffle(Boxes* boxes, double amount, int style);
void boxes_update(Boxes* boxes, double delta, const BoxAudio* audio, int style, ValueList* values);
void boxes_draw(Boxes* boxes, Overlay* overlay, double width, double height, double scale);
