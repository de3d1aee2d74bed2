#include "scene/morph.h"

#include "app/settings.h"
#include "gpu/gpu.h"
#include "scene/values.h"

#include <algorithm>

void morph_init(Morph* morph) {
    *morph = Morph{};
    morph->buffer = gpu_buffer((size_t)MORPH_CAPACITY * 48, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "morph");
    morph->accent = Rgb{1, 1, 1};
    morph->intensity = 0.3;
    mat4_identity(morph->model_view);
    morph->size = 0.0035;
    morph->progress = 1;
}

void morph_destroy(Morph* morph) {
    if (morph->buffer) {
        wgpuBufferDestroy(morph->buffer);
        wgpuBufferRelease(morph->buffer);
    }
    morph->buffer = nullptr;
}

void morph_capture(Morph*, WGPUCommandEncoder, Scene*) {}

double morph_update(Morph* morph, double delta) {
    morph->progress = std::min(morph->progress + delta / settings.morph_seconds, 1.0);
    return morph->progress;
}

bool morph_running(const Morph* morph) { return morph->progress < 1 && morph->count > 0; }

void morph_sprite_values(const Morph* morph, int offset, int total, ValueList* list) {
    bool running = morph_running(morph);
    values_v4(list, "uFromAccent", morph->accent.r, morph->accent.g, morph->accent.b, 1);
    static const char* const COLOURS[4] = {"uFromColor0", "uFromColor1", "uFromColor2", "uFromColor3"};
    for (int i = 0; i < 4; i++)
        values_v4(list, COLOURS[i], morph->palette[i].r, morph->palette[i].g, morph->palette[i].b, 1);
    values_f(list, "uFromIntensity", morph->intensity);
    values_set(list, "uFromModelView", morph->model_view.data(), 16);
    values_f(list, "uFromSize", morph->size);
    values_f(list, "uMorph", running ? morph->progress : 1);
    values_f(list, "uMorphCount", morph->count);
    values_f(list, "uMorphOffset", offset);
    values_f(list, "uMorphScale", total > 0 ? (double)morph->count / total : 1);
}
