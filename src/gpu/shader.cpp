/*
 * Turns a WGSL file into a compiled shader whose uniforms and bindings can be reached by name.
 * Text flows from disk through include expansion into one buffer, which is handed to WebGPU and
 * also scanned for the Uniforms layout and binding numbers. The scan fills fixed-size tables in
 * the Shader, and uniform writes look members up there to place values in a block's CPU copy.
 * Nothing reaches the GPU buffer until the block is uploaded, so the order is create shader, init
 * block, set values, upload. Expansion and reflection return false with a message; the creating
 * functions turn that into a fatal stop.
 */
#include "gpu/shader.h"
#include "gpu/shader_testing.h"

#include "base/util.h"
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// NUL is not a space, so skip_space stops at the end of the text without a separate check.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Plain ASCII ranges, so the locale has no influence and negative char values are simply not
// names.
bool is_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

const char* skip_space(const char* p) {
    while (is_space(*p)) p++;
    return p;
}

// Reads letters, digits and '_' (at most capacity - 1) into out.
const char* read_name(const char* p, char* out, int capacity) {
    // A name that fills out is cut, and the returned pointer stands at its first unread character.
    // In a Uniforms member of 40 or more characters the caller then finds a letter where it wants
    // ':' and rejects the struct.
    int n = 0;
    while (is_name(*p) && n < capacity - 1) out[n++] = *p++;
    out[n] = 0;
    return p;
}

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format, the values start at 3.
void report(char* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// error must have room for SHADER_ERROR_CAPACITY bytes; longer messages are cut and still
// NUL-terminated.
void report(char* error, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(error, SHADER_ERROR_CAPACITY, format, arguments);
    va_end(arguments);
}

// ---- Path resolution -------------------------------------------------------

constexpr int PATH_COMPONENTS = 256;

// Normalises a '/'-separated path in place of out.
void normalise(char* out, size_t size, const char* joined) {
    struct Part {
        const char* start;
        size_t length;
    };
    Part parts[PATH_COMPONENTS];
    int count = 0;
    const char* p = joined;
    while (*p && count < PATH_COMPONENTS) {
        while (*p == '/') p++;
        const char* start = p;
        while (*p && *p != '/') p++;
        std::string_view part(start, (size_t)(p - start));
        if (part.empty() || part == ".") continue;
        // A ".." pops only a real component. With nothing before it, or another "..", it is pushed
        // instead, so "../../a" comes out unchanged.
        if (part == ".." && count > 0 && std::string_view(parts[count - 1].start, parts[count - 1].length) != "..") {
            count--;
            continue;
        }
        parts[count++] = {start, part.size()};
    }
    size_t length = 0;
    auto put = [&](const char* bytes, size_t n) {
        // Leaves one byte for the NUL and shortens what does not fit. size must be at least 1, or
        // size - 1 wraps around; shader_resolve returns early for 0.
        n = std::min(n, size - 1 - length);
        memcpy(out + length, bytes, n);
        length += n;
    };
    // The split loses the leading slash, so it is put back here to keep an absolute path absolute.
    if (joined[0] == '/') put("/", 1);
    for (int i = 0; i < count; i++) {
        if (i > 0) put("/", 1);
        put(parts[i].start, parts[i].length);
    }
    out[length] = 0;
}

// ---- Include expansion ------------------------------------------------------

char* load_from_disk(const char* path, void*) { return read_file(path); }

// Only a quick filter for listed, which still compares the strings, so two paths with the same
// hash are not confused.
uint64_t hash(const char* text) {
    uint64_t h = 1469598103934665603ull;
    for (; *text; text++) h = (h ^ (uint8_t)*text) * 1099511628211ull;
    return h;
}

// State shared by all levels of one expansion. paths lists each file that has entered the shader,
// in order of first inclusion, and its entries never move, so a level can keep a pointer to its
// own path. joined, resolved and name are scratch space that a nested include overwrites; nothing
// in them may be needed after the recursive call.
struct Expansion {
    ShaderLoader load;
    void* context;
    TextBuffer* out;
    char* error;
    char paths[SHADER_INCLUDE_CAPACITY][PATH_CAPACITY];
    uint64_t hashes[SHADER_INCLUDE_CAPACITY];
    int count;
    char joined[PATH_CAPACITY];
    char resolved[PATH_CAPACITY];
    char name[1024];
};

bool listed(const Expansion* x, const char* path, uint64_t h) {
    for (int i = 0; i < x->count; i++)
        if (x->hashes[i] == h && strcmp(x->paths[i], path) == 0) return true;
    return false;
}

// Expands the file x->paths[index] into x->out. Recursion is at most 64 deep
// (one level per listed file); the large buffers live in x, not on the stack.
bool expand_file(Expansion* x, int index) {
    const char* path = x->paths[index];
    char* text = x->load(path, x->context);
    if (!text) {
        report(x->error, "Couldn't read shader '%s'", path);
        return false;
    }
    // Includes are resolved against this file's directory, not the top file's. From
    // "shaders/a/b.wgsl", including "../c.wgsl" joins to "shaders/a/../c.wgsl" and resolves to
    // "shaders/c.wgsl".
    const char* slash = strrchr(path, '/');
    // A bare file name lives in the current directory.
    const char* directory = slash ? path : ".";
    // For a file directly under the root the length is 0, and the "%.*s/%s" below still yields
    // "/name".
    int directory_length = slash ? (int)(slash - path) : 1;

    bool ok = true;
    const char* line = text;
    while (*line) {
        const char* newline = strchr(line, '\n');
        const char* end = newline ? newline : line + strlen(line);  // end of the line's text
        const char* next = newline ? newline + 1 : end;
        const char* p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (strncmp(p, "#include", 8) != 0) {
            // Ordinary lines are copied with their newline, so the text between includes stays
            // byte for byte the same.
            text_append(x->out, line, (size_t)(next - line));
            line = next;
            continue;
        }
        p += 8;
        // Both searches stop at the end of the line, so a missing quote is reported instead of
        // being matched with one further down.
        const char* open = (const char*)memchr(p, '"', (size_t)(end - p));
        const char* close = open ? (const char*)memchr(open + 1, '"', (size_t)(end - open - 1)) : nullptr;
        if (!close) {
            report(x->error, "Malformed #include in '%s'", path);
            ok = false;
            break;
        }
        size_t length = std::min((size_t)(close - open - 1), sizeof x->name - 1);
        memcpy(x->name, open + 1, length);
        x->name[length] = 0;
        snprintf(x->joined, sizeof x->joined, "%.*s/%s", directory_length, directory, x->name);
        normalise(x->resolved, sizeof x->resolved, x->joined);
        uint64_t h = hash(x->resolved);
        // Paths are compared after normalising, so "x/../a.wgsl" and "a.wgsl" count as the same
        // file.
        if (x->count < SHADER_INCLUDE_CAPACITY && !listed(x, x->resolved, h)) {
            // The child is listed before it is expanded. That is what ends a cycle: if a includes
            // b and b includes a, the second a is already listed and its line is dropped.
            int child = x->count++;
            memcpy(x->paths[child], x->resolved, strlen(x->resolved) + 1);
            x->hashes[child] = h;
            if (!expand_file(x, child)) {
                // Leaves the loop instead of returning so that text is freed below. The message
                // set by the innermost failing level is kept.
                ok = false;
                break;
            }
            // An included file may lack a final newline; without this one its last line would run
            // into the next line of the including file.
            text_append(x->out, "\n", 1);
        }
        line = next;
    }
    free(text);
    return ok;
}

// ---- Uniforms ----------------------------------------------------------------

// Sizes saturate here so absurd array counts cannot overflow; anything this
// large fails the 1024-byte limit anyway.
constexpr uint64_t SIZE_CAP = 1ull << 40;

// Size and alignment of one member type. Alignment doubles as the validity flag because a valid
// type can have size 0, such as an array whose count reads as 0.
struct TypeLayout {
    uint64_t size;
    uint32_t alignment;  // 0: not a valid type
};

struct TypeEntry {
    std::string_view text;
    uint32_t size, alignment;
};

// Spellings are matched exactly, after reflect_uniforms has removed the whitespace. A vec3f takes
// 12 bytes but aligns to 16, so an f32 right after it fits into the remaining 4.
constexpr TypeEntry TYPES[] = {
    {"f32", 4, 4},         {"u32", 4, 4},       {"i32", 4, 4},           {"vec2f", 8, 8},       {"vec2<f32>", 8, 8},
    {"vec2u", 8, 8},       {"vec2i", 8, 8},     {"vec3f", 12, 16},       {"vec3<f32>", 12, 16}, {"vec4f", 16, 16},
    {"vec4<f32>", 16, 16}, {"mat4x4f", 64, 16}, {"mat4x4<f32>", 64, 16},
};

// alignment must not be 0. For example round_up(28, 16) is 43 / 16 * 16 = 32.
uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Looks the type up in the table, or takes "array<element,count>" apart and asks itself for the
// element. The text must contain no whitespace. For "array<vec3f,2>" the element is 12 bytes
// aligned to 16, the stride rounds up to 16 and the size is 32.
TypeLayout type_layout(std::string_view type) {
    for (const TypeEntry& entry : TYPES)
        if (entry.text == type) return {entry.size, entry.alignment};
    if (!type.starts_with("array<")) return {0, 0};
    // The last comma belongs to the outermost array, so "array<array<f32,2>,3>" splits into
    // "array<f32,2>" and 3. An array without a count has no comma and is rejected.
    size_t comma = type.rfind(',');
    if (comma == std::string_view::npos || comma < 6) return {0, 0};
    // The type text is at most 63 characters, so the element is shorter and
    // the recursion is shallow.
    TypeLayout element = type_layout(type.substr(6, std::min<size_t>(comma - 6, 63)));
    if (!element.alignment) return {0, 0};
    uint64_t count = 0;
    // Reads digits only, so a suffix as in "4u" ends the number, and a count given as a named
    // constant reads as 0.
    for (size_t i = comma + 1; i < type.size() && type[i] >= '0' && type[i] <= '9'; i++)
        count = std::min<uint64_t>(count * 10 + (uint64_t)(type[i] - '0'), SIZE_CAP);
    uint64_t stride = round_up(element.size, element.alignment);
    // Dividing first shows whether stride * count would pass the cap, so the product is formed
    // only when it cannot overflow; the count check also avoids dividing by 0.
    uint64_t size = count && stride > SIZE_CAP / count ? SIZE_CAP : std::min(stride * count, SIZE_CAP);
    return {size, element.alignment};
}

// Walks the members of struct Uniforms, placing each at the next multiple of its alignment. With
// "a: f32, b: vec3f", a lands at 0, b at 16, the end is 28 and the block becomes 32 bytes. text
// must already have its comments blanked. On failure uniform_size stays 0, though fields read so
// far remain.
bool reflect_uniforms(Shader* shader, const char* text, char* error) {
    const char* p = strstr(text, "struct Uniforms");
    if (p) p = strchr(p + 15, '{');
    // A shader without the struct is valid and simply has no uniforms.
    if (!p) return true;
    p++;
    uint64_t offset = 0;
    uint32_t largest = 4;
    for (;;) {
        p = skip_space(p);
        if (*p == 0 || *p == '}') break;
        char name[UNIFORM_NAME_CAPACITY];
        p = skip_space(read_name(p, name, sizeof name));
        // Only plain "name: type" members pass. An attribute such as @align stops read_name at '@'
        // with an empty name and ends up here.
        if (*p != ':') {
            report(error, "Couldn't read the Uniforms of '%s' at '%s'", shader->name, name);
            return false;
        }
        p = skip_space(p + 1);
        char type[64];
        int length = 0, depth = 0;
        while (*p && length < 63) {
            char c = *p;
            if (is_space(c)) {
                p++;
                continue;
            }
            // A comma ends the member only outside angle brackets, so the one in "array<vec4f, 4>"
            // stays in the type. A closing brace is not consumed; the outer loop needs to see it
            // to finish.
            if (depth == 0 && (c == ',' || c == '}')) {
                if (c == ',') p++;
                break;
            }
            if (c == '<') depth++;
            if (c == '>' && depth > 0) depth--;
            type[length++] = c;
            p++;
        }
        type[length] = 0;
        TypeLayout layout = type_layout(std::string_view(type, (size_t)length));
        if (!layout.alignment) {
            report(error, "Unknown uniform type '%s' in '%s'", type, shader->name);
            return false;
        }
        uint64_t member = round_up(offset, layout.alignment);
        // Members past the capacity still advance offset, so uniform_size covers them even though
        // they cannot be set by name.
        if (shader->field_count < UNIFORM_FIELD_CAPACITY) {
            UniformField& field = shader->fields[shader->field_count++];
            memcpy(field.name, name, strlen(name) + 1);
            // Oversized values are clamped to fit 32 bits; a struct that large fails the size
            // check after the loop.
            field.offset = (uint32_t)std::min<uint64_t>(member, UINT32_MAX);
            field.size = (uint32_t)std::min<uint64_t>(layout.size, UINT32_MAX);
        }
        offset = std::min(member + layout.size, SIZE_CAP);
        largest = std::max(largest, layout.alignment);
    }
    uint64_t size = round_up(round_up(offset, largest), 16);
    if (size > UNIFORM_CAPACITY) {
        report(error, "Uniforms of '%s' are %u bytes, more than %d", shader->name,
               (unsigned)std::min<uint64_t>(size, UINT32_MAX), (int)UNIFORM_CAPACITY);
        return false;
    }
    shader->uniform_size = (uint32_t)size;
    return true;
}

// ---- Bindings ----------------------------------------------------------------

// Every search below either records a binding or ends the scan, and at most
// 16 are recorded, so the scan stays linear in the text.
void reflect_bindings(Shader* shader, const char* text) {
    const char* p = text;
    while (shader->binding_count < SHADER_BINDING_CAPACITY && (p = strstr(p, "@binding(")) != nullptr) {
        p += 9;
        const char* q = skip_space(p);
        int32_t number = 0;
        // The clamp keeps the next step within int32_t: 99999999 * 10 + 9 is still below 2^31.
        for (; *q >= '0' && *q <= '9'; q++) number = std::min(number * 10 + (*q - '0'), 99999999);
        const char* var = strstr(p, "var");
        if (!var) return;
        q = var + 3;
        // Skips an address space such as "<uniform>" or "<storage, read>" so that the variable's
        // name comes next.
        if (*q == '<') {
            q = strchr(q, '>');
            if (!q) return;
            q++;
        }
        ShaderBinding& binding = shader->bindings[shader->binding_count++];
        read_name(skip_space(q), binding.name, sizeof binding.name);
        binding.binding = number;
    }
}

}  // namespace

void text_append(TextBuffer* text, const char* bytes, size_t count) {
    if (!text->data || text->length + count + 1 > text->capacity) {
        // Doubling the old length keeps the number of reallocations small over many appends. With
        // length 10 and count 5 the new capacity is 26, the NUL included.
        size_t capacity = 2 * text->length + count + 1;
        char* data = (char*)realloc(text->data, capacity);
        if (!data) fatal("Out of memory");
        text->data = data;
        text->capacity = capacity;
    }
    // Nothing to copy may come as a null pointer, which memcpy must not see.
    if (count > 0) memcpy(text->data + text->length, bytes, count);
    text->length += count;
    text->data[text->length] = 0;
}

void text_free(TextBuffer* text) {
    free(text->data);
    *text = {};
}

// The result points at static storage: callers must not free it.
const char* shader_directory() {
    static char directory[PATH_CAPACITY];
    static bool known = false;
    if (!known) {
        // Set but empty counts as unset, as it does for the other variables.
        const char* variable = getenv("ORL_SHADERS");
        if (variable && *variable)
            snprintf(directory, sizeof directory, "%s", variable);
        else
            resource_path(directory, sizeof directory, "shaders");
        known = true;
    }
    return directory;
}

char* shader_resolve(char* out, size_t size, const char* directory, const char* name) {
    if (!size) return out;
    char joined[PATH_CAPACITY];
    snprintf(joined, sizeof joined, "%s/%s", directory, name);
    normalise(out, size, joined);
    return out;
}

// On failure out keeps whatever was appended before the problem, so the caller frees it either
// way.
bool shader_expand(TextBuffer* out, const char* directory, const char* name, ShaderLoader load, void* context,
                   char error[SHADER_ERROR_CAPACITY]) {
    // About 270 KB of paths: allocated per expansion (once per shader at
    // start-up) rather than kept for the life of the process.
    Expansion* x = (Expansion*)calloc(1, sizeof(Expansion));
    if (!x) fatal("Out of memory");
    x->load = load ? load : load_from_disk;
    x->context = context;
    x->out = out;
    x->error = error;
    error[0] = 0;
    shader_resolve(x->paths[0], sizeof x->paths[0], directory, name);
    x->hashes[0] = hash(x->paths[0]);
    // The top file takes the first slot, so an include that leads back to it is dropped like any
    // other repeat.
    x->count = 1;
    bool ok = expand_file(x, 0);
    free(x);
    return ok;
}

bool shader_reflect(Shader* shader, const char* text, char error[SHADER_ERROR_CAPACITY]) {
    shader->field_count = 0;
    shader->uniform_size = 0;
    shader->binding_count = 0;
    error[0] = 0;
    // Comments are blanked on a private copy so that commented-out members and
    // bindings are not seen; block comments are not recognised.
    size_t length = strlen(text);
    char* copy = (char*)malloc(length + 1);
    if (!copy) fatal("Out of memory");
    memcpy(copy, text, length + 1);
    // Overwrites each comment with spaces up to its newline, which stays, so neighbouring lines
    // are not joined. The search resumes at the point where blanking stopped.
    for (char* p = copy; (p = strstr(p, "//")) != nullptr;)
        while (*p && *p != '\n') *p++ = ' ';
    bool ok = reflect_uniforms(shader, copy, error);
    if (ok) reflect_bindings(shader, copy);
    free(copy);
    return ok;
}

char* shader_source(const char* name) {
    TextBuffer text{};
    char error[SHADER_ERROR_CAPACITY];
    if (!shader_expand(&text, shader_directory(), name, nullptr, nullptr, error)) fatal("%s", error);
    // An empty file appends nothing; callers still get a string.
    if (!text.data) text_append(&text, "", 0);
    return text.data;
}

// The Shader keeps its own copies of all names, so text may be freed as soon as this returns, as
// shader_create does. The caller owns the result and passes it to shader_destroy.
Shader* shader_create_from_source(const char* name, const char* text) {
    Shader* shader = (Shader*)calloc(1, sizeof(Shader));
    if (!shader) fatal("Out of memory");
    snprintf(shader->name, sizeof shader->name, "%s", name);
    // Without a device module stays null from calloc, while reflection still runs, so uniforms can
    // be set and read on the CPU alone.
    if (gpu.device) {
        WGPUShaderSourceWGSL source{};
        source.chain.sType = WGPUSType_ShaderSourceWGSL;
        source.code = gpu_string(text);
        WGPUShaderModuleDescriptor descriptor{};
        descriptor.nextInChain = &source.chain;
        descriptor.label = gpu_string(shader->name);
        shader->module = wgpuDeviceCreateShaderModule(gpu.device, &descriptor);
    }
    char error[SHADER_ERROR_CAPACITY];
    if (!shader_reflect(shader, text, error)) fatal("%s", error);
    return shader;
}

Shader* shader_create(const char* name) {
    char* text = shader_source(name);
    Shader* shader = shader_create_from_source(name, text);
    free(text);
    return shader;
}

void shader_destroy(Shader* shader) {
    if (!shader) return;
    if (shader->module) wgpuShaderModuleRelease(shader->module);
    free(shader);
}

const UniformField* shader_field(const Shader* shader, const char* name) {
    if (!shader) return nullptr;
    for (int i = 0; i < shader->field_count; i++)
        if (strcmp(shader->fields[i].name, name) == 0) return &shader->fields[i];
    return nullptr;
}

int shader_binding(const Shader* shader, const char* name) {
    int found = -1;
    // Runs through the whole list without stopping early; that is how a later record replaces an
    // earlier one.
    for (int i = 0; i < shader->binding_count; i++)
        if (strcmp(shader->bindings[i].name, name) == 0) found = shader->bindings[i].binding;
    return found;
}

// The shader must outlive the block, which looks names up in it on each set, get and upload.
// Destroy a block before initialising it again, since the reset overwrites its buffer handle.
void uniforms_init(UniformBlock* block, const Shader* shader, const char* label) {
    *block = {};
    block->shader = shader;
    if (gpu.device) {
        // WebGPU does not accept an empty buffer binding, so a shader without Uniforms still gets
        // 16 bytes.
        size_t size = shader->uniform_size ? shader->uniform_size : 16;
        block->buffer = gpu_buffer(size, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, label);
    }
}

void uniforms_destroy(UniformBlock* block) {
    if (block->buffer) wgpuBufferRelease(block->buffer);
    // Clearing the handle makes a second destroy harmless and turns later uploads into no-ops.
    block->buffer = nullptr;
}

namespace {

// Bytes to copy for count words into field, kept inside the block.
size_t span_of(const UniformField* field, int count) {
    if (count <= 0 || field->offset >= UNIFORM_CAPACITY) return 0;
    size_t bytes = std::min((size_t)count * 4, (size_t)field->size);
    return std::min(bytes, (size_t)(UNIFORM_CAPACITY - field->offset));
}

}  // namespace

namespace {

// One hook for the whole program, consulted at the moment a value is set.
UndeclaredUniformHook undeclared_hook = nullptr;

// A name the shader does not declare is a mistake: a renamed member would
// otherwise lose its value without a word. Reported once per shader and
// name; past the capacity further names go unreported.
void report_undeclared(const Shader* shader, const char* name) {
    // The hook comes before the environment check and the duplicate list, so it sees every miss,
    // repeats included.
    if (undeclared_hook) {
        undeclared_hook(shader, name);
        return;
    }
    // The variable is read once, on the first miss that reaches this line; changing it later has
    // no effect.
    static const bool debug = getenv("ORL_GPU_DEBUG") != nullptr;
    if (!debug) return;
    struct Reported {
        char shader[SHADER_NAME_CAPACITY];
        char name[UNIFORM_NAME_CAPACITY];
    };
    static Reported reported[64];
    static int count = 0;
    for (int i = 0; i < count; i++)
        if (strcmp(reported[i].shader, shader->name) == 0 && strcmp(reported[i].name, name) == 0) return;
    if (count == 64) return;
    copy_text(reported[count].shader, sizeof reported[count].shader, shader->name);
    copy_text(reported[count].name, sizeof reported[count].name, name);
    count++;
    fprintf(stderr, "[gpu] '%s' declares no uniform '%s': the value is lost\n", shader->name, name);
}

}  // namespace

void shader_testing_on_undeclared(UndeclaredUniformHook hook) { undeclared_hook = hook; }

// Copies raw 32-bit words without conversion, so integer members need integer words. Array padding
// counts as well: an array<vec3f,2> is 32 bytes, so its second element starts at word 4. Only the
// CPU copy changes here.
void uniforms_set(UniformBlock* block, const char* name, const void* words, int count) {
    const UniformField* field = shader_field(block->shader, name);
    if (field)
        memcpy(block->data + field->offset, words, span_of(field, count));
    else
        report_undeclared(block->shader, name);
}

// Narrows to float, so this and the two vector forms suit f32-based members; for u32 or i32
// members pass integers to uniforms_set.
void uniforms_f(UniformBlock* block, const char* name, double x) {
    float value = (float)x;
    uniforms_set(block, name, &value, 1);
}

void uniforms_v2(UniformBlock* block, const char* name, double x, double y) {
    float values[2] = {(float)x, (float)y};
    uniforms_set(block, name, values, 2);
}

void uniforms_v4(UniformBlock* block, const char* name, double x, double y, double z, double w) {
    float values[4] = {(float)x, (float)y, (float)z, (float)w};
    uniforms_set(block, name, values, 4);
}

// Reads back the CPU copy, including values not yet uploaded. words needs room for the bytes
// copied, at most count * 4.
bool uniforms_get(const UniformBlock* block, const char* name, void* words, int count) {
    const UniformField* field = shader_field(block->shader, name);
    if (!field) return false;
    memcpy(words, block->data + field->offset, span_of(field, count));
    return true;
}

// Queue writes take effect before command buffers submitted afterwards. Two uploads of one block
// ahead of a single submit therefore leave all its draws with the second set of values; draws
// needing different values need separate blocks or submits.
void uniforms_upload(const UniformBlock* block) {
    if (!block->shader || !block->buffer || !block->shader->uniform_size) return;
    // uniform_size is a multiple of 16, which meets WebGPU's rule that write sizes be multiples of
    // 4.
    wgpuQueueWriteBuffer(gpu.queue, block->buffer, 0, block->data, block->shader->uniform_size);
}
