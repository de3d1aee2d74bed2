/*
 * Draws the tuning panel at the bottom right and re-registers its controls on every call. Labels
 * are measured first, since their widest sets the panel's width and where the sliders start; then
 * come the background, the border and the rows. Values are read from the shared visitor settings
 * and animation amounts from the interface; neither is changed here. The return value says whether
 * a panel was drawn, and only then is its rectangle handed back through body.
 */
#include "interface/interface_parts.h"
#include "interface/interface_testing.h"

#include "base/settings.h"
#include "base/util.h"
#include "audio/player.h"
#include "audio/queue.h"
#include "audio/system_audio.h"
#include "interface/overlay.h"
#include "scene/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The tuning panel.

bool interface_draw_panel(Interface* interface, Overlay* overlay, double W, double H, double b, Control* body) {
    // Cleared before the early return, so a faded-out panel leaves no row enabled. The loop relies
    // on these four indices being consecutive; CONTROL_BOXES lies apart in the enum and needs its
    // own line.
    for (int i = CONTROL_FLASHES; i <= CONTROL_RESOLUTION; i++) interface->controls[i].enabled = 0;
    interface->controls[CONTROL_BOXES].enabled = 0;
    double p = b * interface->tuning_amount;
    if (p < 0.01) return false;

    // Three sliders, then two switches; each row is a control of its own.
    constexpr int ROWS = 5;
    static constexpr const char* LABELS[ROWS] = {"Flashes", "Beats", "Sensitivity", "Full Resolution", "Boxes"};
    // Labels, controls and the value arrays below share one row order: sliders at 0 to 2, switches
    // at 3 and 4, read as k - 3.
    static constexpr int ROW_CONTROLS[ROWS] = {CONTROL_FLASHES, CONTROL_BEATS, CONTROL_SENSITIVITY, CONTROL_RESOLUTION,
                                               CONTROL_BOXES};
    const double values[3] = {visitor.flashes, visitor.beats, visitor.sensitivity};
    // Full Resolution is On when the stored resolution is 0.
    const bool switches[2] = {visitor.resolution == 0, visitor.boxes_enabled != 0};
    const double amounts[2] = {interface->resolution_amount, interface->boxes_amount};
    double L = 0;
    for (const char* label : LABELS) L = std::max(L, overlay_text_width(overlay, 0, label));
    // 17 margin, label, 16 gap, 112 slider, 17 margin: the remaining 56 hold the value text.
    double P = L + 218;
    double height = 18 + 28 * ROWS;
    // Kept inside the window however narrow it is.
    double x0 = W - 56 - P;
    if (x0 < 8) x0 = std::max((W - P) / 2, 0.0);
    double y0 = std::max(H - 56 - height, 8.0);
    // Slides up into place: 4 points low at amount 0, 2 at 0.1. Skipped at 1, where the power
    // would still leave a small offset.
    if (interface->tuning_amount < 1) y0 += 4 * std::pow(2.0, -10 * interface->tuning_amount);

    overlay_fill_rect(overlay, x0, y0, P, height, interface_dark(0.72 * p));
    overlay_stroke_rect(overlay, x0 + 0.5, y0 + 0.5, P - 1, height - 1, 1, interface_light(0.16 * p), 0);
    const double corners[4][2] = {{x0 + 0.5, y0 + 0.5},
                                  {x0 + P - 0.5, y0 + 0.5},
                                  {x0 + P - 0.5, y0 + height - 0.5},
                                  {x0 + 0.5, y0 + height - 0.5}};
    for (const auto& c : corners) overlay_fill_rect(overlay, c[0] - 2, c[1] - 2, 4, 4, interface_light(p));

    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 0, &ascent, &descent);
    double s = x0 + 17 + L + 16;
    for (int k = 0; k < ROWS; k++) {
        double r = y0 + 13 + 28 * k;
        double baseline = r + (20 - ascent - descent) / 2 + ascent;
        bool inside = interface->pointer_inside && interface->pointer_x >= x0 + 17 &&
                      interface->pointer_x < x0 + P - 17 && interface->pointer_y >= r && interface->pointer_y < r + 20;
        // A dragged row stays lit when the pointer strays off it.
        bool active = inside || interface->dragging == ROW_CONTROLS[k];
        overlay_text(overlay, 0, x0 + 17, baseline, LABELS[k], interface_light(active ? p : 0.6 * p));
        char value[16];
        if (k < 3)
            snprintf(value, sizeof value, "%d%%", (int)std::round(100 * values[k]));
        else
            snprintf(value, sizeof value, "%s", switches[k - 3] ? "On" : "Off");
        overlay_text(overlay, 0, x0 + P - 17 - overlay_text_width(overlay, 0, value), baseline, value,
                     interface_light(p));
        if (k < 3) {
            // The 7-point knob's centre travels 105 of the 112 points, so it stays within the
            // track: at 0.5 it sits at s + 56.
            double kx = s + 3.5 + 105 * values[k];
            overlay_line(overlay, s, r + 10, kx, r + 10, 1, interface_light(p));
            overlay_line(overlay, kx, r + 10, s + 112, r + 10, 1, interface_light(0.2 * p));
            overlay_fill_rect(overlay, kx - 3.5, r + 7, 7, 7, interface_light(p));
            interface_set_control(interface, ROW_CONTROLS[k], s, r, 112, 20, true);
        } else {
            double amount = amounts[k - 3];
            double e = amount < 1 ? 1 - std::pow(2.0, -10 * amount) : 1;
            overlay_stroke_rect(overlay, s + 0.5, r + 4, 24, 12, 1, interface_light((0.4 + 0.6 * e) * p), 0);
            overlay_fill_rect(overlay, s + 4 + 13 * e, r + 7.5, 5, 5, interface_light((0.6 + 0.4 * e) * p));
            // A switch takes the whole row, label included; a slider takes its track alone.
            interface_set_control(interface, ROW_CONTROLS[k], x0 + 17, r, P - 34, 20, true);
        }
    }
    *body = {x0, y0, P, height, 1};
    return true;
}
