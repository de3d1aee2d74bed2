// Placeholder: the adaptive resolution keeps full scale.
#pragma once
struct Resolution {
    double scale;
};
void resolution_init(Resolution* resolution);
void resolution_reset(Resolution* resolution);
void resolution_update(Resolution* resolution, double elapsed);
