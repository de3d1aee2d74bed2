/*
 * Draws each beat box in turn: the fractional rectangle from the scene layer becomes whole overlay
 * units, the outline is stroked in the box's style, then corner marks and a label are added. The
 * box's alpha reaches the overlay through its shared opacity field, which is set again for each
 * stage and put back to 1 at the end. The boxes are only read.
 */
#include "interface/decorations.h"

#include "interface/overlay.h"
#include "scene/boxes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr Rgba STROKE = {236 / 255.0f, 236 / 255.0f, 236 / 255.0f, 0.85f};
constexpr Rgba WHITE = {1, 1, 1, 1};
constexpr Rgba HALO = {0, 0, 0, 0.7f};

// Halves away from zero, as the boxes place themselves.
long nearest(double v) { return std::lround(v); }

}  // namespace

void decorations_draw_boxes(const Boxes* boxes, Overlay* overlay, double width, double height, double scale) {
    // Written as a negated test so that a NaN size is turned away as well as zero and negative
    // ones.
    if (!(width > 0 && height > 0)) return;
    double ascent = 0, descent = 0;
    overlay_font_metrics(overlay, 2, &ascent, &descent);
    for (int i = 0; i < boxes->count; i++) {
        const Box* box = &boxes->items[i];
        float r[4];
        box_rectangle(boxes, box, r);
        // Rounded per edge: a width of 1280 and a fraction of 0.1 give 128. The clamps below
        // depend on these rounded origins, so they come first.
        double bx = (double)nearest(width * r[0]), by = (double)nearest(height * r[1]);
        double bw = (double)nearest(width * r[2]), bh = (double)nearest(height * r[3]);
        // Rounding must not push the frame's far edge off the picture.
        bw = std::max(std::min(bw, width - 1 - bx), 0.0);
        bh = std::max(std::min(bh, height - 1 - by), 0.0);
        double m = box_alpha(boxes, box);

        switch (box->outline) {
            case 3:
                overlay->opacity = 0.35 * m;
                overlay_stroke_rect(overlay, bx + 0.5, by + 0.5, bw, bh, 1, STROKE, 0);
                break;
            case 2: {
                overlay->opacity = 0.85 * m;
                // An arm is 7 units long, or half the shorter side in a small box, so that the
                // arms of two corners never cross: 10 by 40 gives 5.
                double a = std::min({bh / 2, bw / 2, 7.0});
                const double corners[4][4] = {
                    {bx, by, 1, 1}, {bx + bw, by, -1, 1}, {bx + bw, by + bh, -1, -1}, {bx, by + bh, 1, -1}};
                for (const auto& c : corners) {
                    // The half unit centres a stroke one unit wide on a whole row or column of
                    // units instead of across two.
                    double cx = c[0] + 0.5, cy = c[1] + 0.5;
                    overlay_line(overlay, cx + c[2] * a, cy, cx, cy, 1, STROKE);
                    overlay_line(overlay, cx, cy, cx, cy + c[3] * a, 1, STROKE);
                }
                break;
            }
            case 1:
                overlay->opacity = 0.85 * m;
                overlay_stroke_rect(overlay, bx + 0.5, by + 0.5, bw, bh, 1, STROKE, 3);
                break;
            default:
                overlay->opacity = 0.85 * m;
                overlay_stroke_rect(overlay, bx + 0.5, by + 0.5, bw, bh, 1, STROKE, 0);
                break;
        }

        overlay->opacity = m;
        if (box->corners) {
            const double corners[4][2] = {{bx, by}, {bx + bw, by}, {bx + bw, by + bh}, {bx, by + bh}};
            for (const auto& c : corners) {
                // A mark on the picture's edge moves in to stay whole.
                double cx = std::clamp(c[0], 2.0, std::max(width - 3, 2.0));
                // The upper limit is raised to at least 2 because std::clamp needs ordered bounds.
                double cy = std::clamp(c[1], 2.0, std::max(height - 3, 2.0));
                if (box->solid_corners)
                    overlay_fill_rect(overlay, cx - 2, cy - 2, 4, 4, WHITE);
                else
                    overlay_stroke_rect(overlay, cx - 2 + 0.5, cy - 2 + 0.5, 4, 4, 1, WHITE, 0);
            }
        }

        if (box->label_side == 3) continue;
        long first, second;
        // A young box shows its noise numbers in place of measurements until its age reaches
        // BOX_LABEL_YOUTH.
        if (boxes->clock - box->birth < BOX_LABEL_YOUTH) {
            first = box->noise[0];
            second = box->noise[1];
        } else if (box->size_label) {
            first = nearest(scale * bw);
            second = nearest(scale * bh);
        } else {
            first = nearest(scale * (bx + bw / 2));
            second = nearest(scale * (by + bh / 2));
        }
        char text[64];
        snprintf(text, sizeof text, box->size_label ? "w: %ld  h: %ld" : "x: %ld  y: %ld", first, second);
        // y is a baseline: subtracting the descent leaves 4 units between the lowest letters and
        // the frame.
        double x = bx, y = by - 4 - descent;
        if (box->label_side == 1) y = by + bh + 4 + ascent;
        if (box->label_side == 2) {
            x = bx + bw + 6;
            // Centres the letters on the frame's middle: ascent 9 and descent 3 put the baseline 3
            // below it, so the text reaches 6 up and 6 down.
            y = by + bh / 2 + (ascent - descent) / 2;
        }
        // A label that would leave the picture is kept at its edge; one
        // that can't fit at all (a tiny picture) is left out.
        double advance = overlay_text_width(overlay, 2, text);
        if (advance + 2 > width || ascent + descent + 2 > height) continue;
        x = std::max(std::min(x, width - advance - 1), 1.0);
        y = std::max(std::min(y, height - descent - 1), ascent + 1);
        overlay_text_halo(overlay, 2, x, y, text, WHITE, HALO);
    }
    // Opacity is the overlay's own state, so whatever is drawn next would inherit the last box's
    // alpha without this.
    overlay->opacity = 1;
}
