// Named uniform values carried from the scene logic to the GPU passes, and
// the Look that says how one particle system is drawn this frame.
//
// A ValueList is a fixed array searched by exact name: setting a name that is
// already there overwrites it, a new name is appended, and a name that finds
// the list full is dropped without a word. Applying a list writes every
// entry into the uniform member of the same name, which the shader must
// declare (see uniforms_set). Lists are plain values, copied whole.
#pragma once

#include "gpu/color.h"
#include "gpu/shader.h"

#include <cstdint>

constexpr int VALUE_CAPACITY = 48;  // entries per list
constexpr int VALUE_FLOATS = 24;    // floats per entry

struct NamedValue {
    const char* name;  // a static text: the uniform member's name
    float values[VALUE_FLOATS];
    int32_t count;  // floats used
};

struct ValueList {
    NamedValue entries[VALUE_CAPACITY];
    int32_t count;
};

// Empties the list (the entries' contents stay, unreachable).
void values_clear(ValueList* list);
// Overwrites the entry of that name, or appends one while there is room.
// At most VALUE_FLOATS floats are kept; a negative count keeps none.
void values_set(ValueList* list, const char* name, const float* floats, int count);
// One float.
void values_f(ValueList* list, const char* name, double x);
// Four floats: colours carry w = 1, positions, directions and axes w = 0.
void values_v4(ValueList* list, const char* name, double x, double y, double z, double w);
// The entry of that name, or null.
const NamedValue* values_find(const ValueList* list, const char* name);
// Writes every entry, in order, into the member of the same name (at most
// the member's size).
void values_apply(const ValueList* list, UniformBlock* block);

// How one particle system is drawn this frame: 24 f64.
struct Look {
    Rgb accent;
    double aperture;
    Rgb colours[4];
    double floor;
    double focus;
    double intensity;
    double minimum_length;
    double mirror;  // reaches only the reflection copy
    double size;
    double sparkle;
    double streak;
};

// Writes the look's uniforms into a sprite block with the given uMirror:
// uAccent, uAperture, uColor0..uColor3, uFloor, uFocus, uIntensity,
// uMinimumLength, uMirror, uSize, uSparkle, uStreak. Colours get w = 1.
void look_apply(const Look* look, UniformBlock* block, double mirror);
