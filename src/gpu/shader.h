// WGSL shaders: finding a file, expanding its #include lines, compiling it,
// and reading two things out of its text: the layout of `struct Uniforms`
// (member names, offsets, sizes) and the binding number of every named
// resource variable. A UniformBlock holds a CPU copy of one shader's
// Uniforms, written member by member by name and uploaded in one write.
//
// Conventions every shader asset follows:
// - per-draw parameters are the members of one `struct Uniforms { ... }`,
//   each `name: type` with a type from the table in shader.cpp;
// - resources are bound by the name of their `var`, not by number;
// - `#include "relative/path"` pulls in shared code, resolved against the
//   including file's directory; each file enters a shader at most once.
//
// The parsing is split in two layers. shader_expand and shader_reflect are
// pure functions over text that report a problem as a message and a false
// result; shader_source, shader_create and shader_create_from_source wrap them
// and stop the program with `fatal` on any problem.
#pragma once

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>

constexpr int SHADER_NAME_CAPACITY = 64;        // 63 characters
constexpr int UNIFORM_NAME_CAPACITY = 40;       // 39 characters
constexpr int UNIFORM_FIELD_CAPACITY = 64;      // members beyond are laid out, not addressable
constexpr int SHADER_BINDING_CAPACITY = 16;     // bindings beyond are not recorded
constexpr uint32_t UNIFORM_CAPACITY = 1024;     // bytes
constexpr int SHADER_INCLUDE_CAPACITY = 64;     // files per shader, the top file included
constexpr size_t SHADER_ERROR_CAPACITY = 1024;  // room for one error message

struct UniformField {
    char name[UNIFORM_NAME_CAPACITY];
    uint32_t offset;  // bytes from the start of Uniforms
    uint32_t size;    // bytes
};

struct ShaderBinding {
    char name[UNIFORM_NAME_CAPACITY];
    int32_t binding;  // the number in @binding(...); the group is not recorded
};

struct Shader {
    char name[SHADER_NAME_CAPACITY];  // pipeline label and name in messages
    WGPUShaderModule module;          // null when created without a device
    UniformField fields[UNIFORM_FIELD_CAPACITY];
    int32_t field_count;
    uint32_t uniform_size;  // multiple of 16, at most 1024; 0 without Uniforms
    ShaderBinding bindings[SHADER_BINDING_CAPACITY];
    int32_t binding_count;
};

struct UniformBlock {
    const Shader* shader;  // not owned
    alignas(16) uint8_t data[UNIFORM_CAPACITY];
    WGPUBuffer buffer;
};

// Growable text; data is NUL-terminated once anything was appended.
struct TextBuffer {
    char* data;
    size_t length;
    size_t capacity;
};

void text_append(TextBuffer* text, const char* bytes, size_t count);
void text_free(TextBuffer* text);

// ORL_SHADERS when set and not empty (unchanged), otherwise the resource path
// of "shaders".
// Fixed at first use.
const char* shader_directory();

// "<directory>/<name>" with "." and empty components dropped and ".." removing
// the component before it (a ".." with nothing left to remove is kept). Splits
// at '/' only. Returns out (at most size - 1 characters).
char* shader_resolve(char* out, size_t size, const char* directory, const char* name);

// Reads a whole file as NUL-terminated text the caller frees with free(), or
// returns null when it cannot be read. The default reads from disk.
using ShaderLoader = char* (*)(const char* path, void* context);

// Expands `name` (resolved against directory) with its includes into out,
// which should start empty. On a problem returns false with the message in
// error: "Couldn't read shader '%s'" or "Malformed #include in '%s'".
// Include lines naming a file already in the shader, or beyond the 64th file,
// are dropped. load null means read from disk.
bool shader_expand(TextBuffer* out, const char* directory, const char* name, ShaderLoader load, void* context,
                   char error[SHADER_ERROR_CAPACITY]);

// Fills the fields, uniform_size and bindings of shader (whose name is already
// set) from the WGSL text; `//` comments are ignored. On a malformed Uniforms
// returns false with the message in error.
bool shader_reflect(Shader* shader, const char* text, char error[SHADER_ERROR_CAPACITY]);

// The expanded text of a shader file, relative to the shader directory; the
// caller frees it. Fatal when a file cannot be read or an include is malformed.
char* shader_source(const char* name);

// Compiles the text (when the GPU context has a device) and reflects it.
// Fatal when Uniforms cannot be laid out. Compile errors arrive through the
// device's error callback.
Shader* shader_create_from_source(const char* name, const char* text);
// shader_source, then shader_create_from_source under the same name.
Shader* shader_create(const char* name);
// Releases the module and frees the record; null is accepted.
void shader_destroy(Shader* shader);

// The member of that name (first in declaration order), or null.
const UniformField* shader_field(const Shader* shader, const char* name);
// The binding number recorded for that name (the later one when recorded
// twice), or -1.
int shader_binding(const Shader* shader, const char* name);

// Zeroes the block, records the shader and creates its uniform buffer
// (uniform_size rounded up to 4, or 16 bytes when the shader has no
// Uniforms). Without a GPU device only the CPU copy exists.
void uniforms_init(UniformBlock* block, const Shader* shader, const char* label);
void uniforms_destroy(UniformBlock* block);
// Copies min(count * 4, member size) bytes of 32-bit words to the member's
// offset. A name the shader does not declare writes nothing and is a
// mistake (a renamed member would lose its value without a word): under
// ORL_GPU_DEBUG it is reported once per shader and name, and tests make it
// an error (shader_testing.h).
void uniforms_set(UniformBlock* block, const char* name, const void* words, int count);
void uniforms_f(UniformBlock* block, const char* name, double x);
void uniforms_v2(UniformBlock* block, const char* name, double x, double y);
void uniforms_v4(UniformBlock* block, const char* name, double x, double y, double z, double w);
// Copies min(count * 4, member size) bytes out; false (nothing copied) when
// the shader does not declare the member.
bool uniforms_get(const UniformBlock* block, const char* name, void* words, int count);
// One buffer write of the first uniform_size bytes; nothing when that is 0.
void uniforms_upload(const UniformBlock* block);
