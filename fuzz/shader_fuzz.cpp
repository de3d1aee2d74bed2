// Feeds arbitrary text to include expansion and Uniforms/binding reflection,
// the parsers every shader asset passes through, without a GPU.
//
// The input is a small in-memory shader directory rooted at "/s": the text
// up to the first line starting "@@ " is "/s/main.wgsl"; each "@@ <path>"
// line starts another file with that path below "/s". Both the expanded
// shader and the raw main file are reflected.
#include "gpu/shader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One file of the in-memory shader directory. The entry point splits the input into a vector of
// these, load serves them to shader_expand by path, and reflect then checks the result. A broken
// rule ends in abort, which the fuzzer records as a crash.
struct File {
    std::string path, text;
};

// The first match wins, so a later "@@ main.wgsl" cannot replace the main file. The text is
// returned as a heap copy, and an unknown path gives null.
char* load(const char* path, void* context) {
    const std::vector<File>& files = *(const std::vector<File>*)context;
    for (const File& file : files)
        if (file.path == path) return strdup(file.text.c_str());
    return nullptr;
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool is_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The bounded strnlen finds a missing terminator without reading past the name's array.
void check_name(const char* name) {
    size_t length = strnlen(name, UNIFORM_NAME_CAPACITY);
    if (length >= (size_t)UNIFORM_NAME_CAPACITY) abort();
    for (size_t i = 0; i < length; i++)
        if (!is_name(name[i])) abort();
}

// Rejecting the text is a valid outcome, but only with one of the known messages. On success the
// sizes, counts and names must keep to their limits, and each field must survive a set and a get.
void reflect(const char* text) {
    Shader* shader = (Shader*)calloc(1, sizeof(Shader));
    // The error prefixes checked below quote this name.
    strcpy(shader->name, "main.wgsl");
    char error[SHADER_ERROR_CAPACITY];
    if (!shader_reflect(shader, text, error)) {
        if (!starts_with(error, "Couldn't read the Uniforms of 'main.wgsl' at '") &&
            !starts_with(error, "Unknown uniform type '") && !starts_with(error, "Uniforms of 'main.wgsl' are "))
            abort();
        free(shader);
        return;
    }
    if (shader->uniform_size % 16 || shader->uniform_size > UNIFORM_CAPACITY) abort();
    if (shader->field_count < 0 || shader->field_count > UNIFORM_FIELD_CAPACITY) abort();
    if (shader->binding_count < 0 || shader->binding_count > SHADER_BINDING_CAPACITY) abort();
    UniformBlock block;
    uniforms_init(&block, shader, nullptr);
    float words[256];
    for (int i = 0; i < 256; i++) words[i] = (float)i;
    for (int i = 0; i < shader->field_count; i++) {
        const UniformField& field = shader->fields[i];
        check_name(field.name);
        // Added in 64 bits so that a huge offset cannot wrap: 4294967292 + 8 would come out as 4
        // in 32 bits.
        if ((uint64_t)field.offset + field.size > shader->uniform_size) abort();
        // Offers 256 floats whatever the field's size, so the setter has to stop at the field's
        // end.
        uniforms_set(&block, field.name, words, 256);
        float back[256];
        if (!uniforms_get(&block, field.name, back, 256)) abort();
    }
    for (int i = 0; i < shader->binding_count; i++) check_name(shader->bindings[i].name);
    uniforms_upload(&block);
    uniforms_destroy(&block);
    free(shader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input((const char*)data, size);
    std::vector<File> files;
    // Main is always element 0, so files.back() is valid from the first line on.
    files.push_back({"/s/main.wgsl", {}});
    size_t start = 0;
    // Equality is allowed so that empty input still makes one pass: the line is empty, find
    // returns npos and the loop breaks.
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        std::string_view line =
            input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        // Once there are 80 files, main included, further header lines are kept as plain text of
        // the last one.
        if (line.starts_with("@@ ") && files.size() < 80) {
            std::string name(line.substr(3));
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            char path[4096];
            shader_resolve(path, sizeof path, "/s", name.c_str());
            files.push_back({path, {}});
        } else {
            files.back().text.append(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (File& file : files) file.text.resize(strlen(file.text.c_str()));  // text ends at a NUL, as read from disk

    TextBuffer text{};
    char error[SHADER_ERROR_CAPACITY];
    if (shader_expand(&text, "/s", "main.wgsl", load, &files, error)) {
        // The recorded length must match the terminated string, which also rules out a NUL inside
        // the text.
        if (text.data && strlen(text.data) != text.length) abort();
        reflect(text.data ? text.data : "");
    } else if (!starts_with(error, "Couldn't read shader '") && !starts_with(error, "Malformed #include in '")) {
        abort();
    }
    text_free(&text);
    // Runs even when expansion failed, and here the text still holds its #include lines.
    reflect(files[0].text.c_str());
    return 0;
}
