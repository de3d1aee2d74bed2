/*
 * Converts OKLCH colours to clamped linear sRGB and builds four-entry palettes from them. A ramp
 * with one hue is a turning ramp whose two end hues are equal, so both kinds go through the same
 * conversion.
 */
#include "gpu/color.h"

#include <algorithm>
#include <cmath>
#include <numbers>

Rgb& oklch(Rgb& out, double lightness, double chroma, double hue) {
    const double radians = hue * std::numbers::pi / 180.0;
    const double a = chroma * std::cos(radians);
    const double b = chroma * std::sin(radians);

    // OKLab to cone responses, then to linear sRGB.
    const double l_root = lightness + 0.3963377774 * a + 0.2158037573 * b;
    const double m_root = lightness - 0.1055613458 * a - 0.0638541728 * b;
    const double s_root = lightness - 0.0894841775 * a - 1.291485548 * b;
    const double l = l_root * l_root * l_root;
    const double m = m_root * m_root * m_root;
    const double s = s_root * s_root * s_root;

    // The weights in each row sum to 1, so chroma 0 gives a grey of lightness cubed: 0.5 becomes
    // 0.125 in all three channels.
    out.r = std::clamp(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s, 0.0, 1.0);
    out.g = std::clamp(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s, 0.0, 1.0);
    out.b = std::clamp(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s, 0.0, 1.0);
    return out;
}

// Hues are interpolated as plain numbers, without wrapping at 360: 350 to 10 passes 236.7 and
// 123.3, while 350 to 370 turns the short way.
void ramp_turning(std::span<Rgb, 4> out, double start, double scale, double end) {
    for (int i = 0; i < 4; ++i) {
        // The last hue is taken as given: start + (end - start) can miss end
        // by a rounding.
        const double hue = i == 3 ? end : start + (i / 3.0) * (end - start);
        oklch(out[i], LIGHTNESS[i], CHROMA[i] * scale, hue);
    }
}

void ramp(std::span<Rgb, 4> out, double hue, double scale) { ramp_turning(out, hue, scale, hue); }
