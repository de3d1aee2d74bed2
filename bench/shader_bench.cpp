// Shader start-up work and the per-frame uniform setters. Expansion and
// reflection run once per shader but must stay linear in the text, also for
// hostile text; setters run many times a frame and never allocate.
#include "gpu/shader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string uniforms_text(int64_t lines) {
    std::string text = "struct Uniforms {\n";
    for (int64_t i = 0; i < lines; i++) text += "    u" + std::to_string(i % 60) + ": f32, // member\n";
    text += "}\n";
    for (int64_t i = 0; i < lines; i++) text += "@group(0) @binding(0) var<uniform> uniforms: Uniforms; // x\n";
    return text;
}

// Patterns that a careless scan would revisit over and over.
std::string hostile_text(int64_t lines) {
    std::string text;
    for (int64_t i = 0; i < lines; i++) text += "@binding(1) // @binding(2) struct Uniform <<<<<<<< var\n";
    text += "struct Uniforms {";
    for (int64_t i = 0; i < lines; i++) text += " a: array<array<array<array<f32, 4>, 4>, 4>, 0>,";
    return text;
}

void reflect_text(benchmark::State& state, const std::string& text) {
    Shader* shader = (Shader*)calloc(1, sizeof(Shader));
    char error[SHADER_ERROR_CAPACITY];
    for (auto _ : state) benchmark::DoNotOptimize(shader_reflect(shader, text.c_str(), error));
    free(shader);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.SetComplexityN(state.range(0));
}

void bm_reflect_uniforms(benchmark::State& state) { reflect_text(state, uniforms_text(state.range(0))); }
BENCHMARK(bm_reflect_uniforms)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

void bm_reflect_hostile(benchmark::State& state) { reflect_text(state, hostile_text(state.range(0))); }
BENCHMARK(bm_reflect_hostile)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

// A file of include lines naming one file over and over (all but the first
// are dropped) and 63 distinct ones.
char* load(const char* path, void* context) {
    if (strcmp(path, "/s/main.wgsl") == 0) return strdup((const char*)context);
    return strdup("fn f() {}\n");
}

void bm_expand_includes(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); i++)
        text += "#include \"post/../common/file" + std::to_string(i % 70) + ".wgsl\"\nlet x = 1;\n";
    char error[SHADER_ERROR_CAPACITY];
    for (auto _ : state) {
        TextBuffer out{};
        benchmark::DoNotOptimize(shader_expand(&out, "/s", "main.wgsl", load, text.data(), error));
        text_free(&out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(bm_expand_includes)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

// Setting the last of 64 members: the longest name scan.
void bm_set_uniform_by_name(benchmark::State& state) {
    std::string text = "struct Uniforms {";
    for (int i = 0; i < 64; i++) text += " uMember" + std::to_string(i) + ": f32,";
    text += "}";
    Shader* shader = shader_create_from_source("bench", text.c_str());
    UniformBlock block;
    uniforms_init(&block, shader, nullptr);
    double value = 0;
    for (auto _ : state) {
        uniforms_f(&block, "uMember63", value);
        value += 1;
        benchmark::ClobberMemory();
    }
    uniforms_destroy(&block);
    shader_destroy(shader);
}
BENCHMARK(bm_set_uniform_by_name);

}  // namespace
