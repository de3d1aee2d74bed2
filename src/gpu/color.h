// OKLCH colours and the four-colour ramps that give each scene its palette.
// Colours are linear-light sRGB, each channel clamped to 0..1 (no gamut
// mapping, no transfer function).
#pragma once

#include <array>
#include <span>

struct Rgb {
    double r;
    double g;
    double b;
};

constexpr Rgb operator*(Rgb c, double s) { return {c.r * s, c.g * s, c.b * s}; }
constexpr Rgb operator*(double s, Rgb c) { return c * s; }

// Per ramp entry, darkest first: the weight on the ramp's chroma and the
// OKLab lightness.
constexpr std::array<double, 4> CHROMA = {0.7, 1.0, 0.75, 0.15};
constexpr std::array<double, 4> LIGHTNESS = {0.3, 0.55, 0.78, 0.97};

// OKLCH (lightness 0..1, chroma, hue in degrees) to linear sRGB. Returns out.
Rgb& oklch(Rgb& out, double lightness, double chroma, double hue);

// Four colours, darkest first: entry i has LIGHTNESS[i], chroma CHROMA[i] *
// scale and a hue turning evenly from start (entry 0) to end (entry 3); the
// end hues are exactly start and end.
void ramp_turning(std::span<Rgb, 4> out, double start, double scale, double end);

// ramp_turning with one hue throughout.
void ramp(std::span<Rgb, 4> out, double hue, double scale);
