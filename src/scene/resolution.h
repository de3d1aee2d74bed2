// The adaptive resolution of the scene targets. For now it keeps full scale.
#pragma once
struct Resolution {
    double scale;
};
void resolution_init(Resolution* resolution);
void resolution_reset(Resolution* resolution);
// Judges one frame's duration; true when the scale changed.
bool resolution_update(Resolution* resolution, double elapsed);
