/*
 * Keeps named floats in a fixed list and writes them, or a look's colours and numbers, into
 * uniform blocks by name. The one-float and four-float setters narrow doubles and go through
 * values_set, the single place that writes entries, so a name occurs at most once in a list.
 * Applying a list or a look leaves it unchanged.
 */
#include "scene/values.h"

#include <algorithm>
#include <cstring>

void values_clear(ValueList* list) { list->count = 0; }

// The entry keeps the name's pointer, not its text, so the text must outlive the list and its
// copies. The floats are copied, so a caller's local array will do.
void values_set(ValueList* list, const char* name, const float* floats, int count) {
    count = std::clamp(count, 0, VALUE_FLOATS);
    NamedValue* entry = nullptr;
    for (int i = 0; i < list->count; i++) {
        if (strcmp(list->entries[i].name, name) == 0) {
            entry = &list->entries[i];
            break;
        }
    }
    if (!entry) {
        // Tested after the search, so a full list still updates the names it holds; only a 49th
        // name is turned away.
        if (list->count >= VALUE_CAPACITY) return;
        entry = &list->entries[list->count++];
        entry->name = name;
    }
    if (count > 0) memcpy(entry->values, floats, sizeof(float) * (size_t)count);
    entry->count = count;
}

void values_f(ValueList* list, const char* name, double x) {
    float value = (float)x;
    values_set(list, name, &value, 1);
}

void values_v4(ValueList* list, const char* name, double x, double y, double z, double w) {
    float value[4] = {(float)x, (float)y, (float)z, (float)w};
    values_set(list, name, value, 4);
}

const NamedValue* values_find(const ValueList* list, const char* name) {
    for (int i = 0; i < list->count; i++)
        if (strcmp(list->entries[i].name, name) == 0) return &list->entries[i];
    return nullptr;
}

void values_apply(const ValueList* list, UniformBlock* block) {
    for (int i = 0; i < list->count; i++) {
        const NamedValue& entry = list->entries[i];
        uniforms_set(block, entry.name, entry.values, entry.count);
    }
}

namespace {

void colour(UniformBlock* block, const char* name, Rgb c) { uniforms_v4(block, name, c.r, c.g, c.b, 1.0); }

}  // namespace

// look->mirror is not read here: the caller's argument decides, so one look can serve with
// different mirror values.
void look_apply(const Look* look, UniformBlock* block, double mirror) {
    static const char* const COLOURS[4] = {"uColor0", "uColor1", "uColor2", "uColor3"};
    colour(block, "uAccent", look->accent);
    uniforms_f(block, "uAperture", look->aperture);
    for (int i = 0; i < 4; i++) colour(block, COLOURS[i], look->colours[i]);
    uniforms_f(block, "uFloor", look->floor);
    uniforms_f(block, "uFocus", look->focus);
    uniforms_f(block, "uIntensity", look->intensity);
    uniforms_f(block, "uMinimumLength", look->minimum_length);
    uniforms_f(block, "uMirror", mirror);
    uniforms_f(block, "uSize", look->size);
    uniforms_f(block, "uSparkle", look->sparkle);
    uniforms_f(block, "uStreak", look->streak);
}
