// The decorations drawn over the finished picture with the overlay: the beat
// boxes' frames, corner marks and labels. Their state and motion belong to
// the scene layer (scene/boxes.h); this side only reads them.
#pragma once

struct Boxes;
struct Overlay;

// Frames, corner marks and labels of every box, on a picture of width x
// height overlay units at `scale` pixels per unit. Reads the boxes only:
// drawing every frame, some frames or none leaves the same boxes.
void decorations_draw_boxes(const Boxes* boxes, Overlay* overlay, double width, double height, double scale);
