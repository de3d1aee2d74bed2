// Include expansion, path resolution, Uniforms layout, binding scan and
// uniform blocks, all without a GPU device (reflection runs on the CPU, and a
// block without a device keeps only its CPU copy).
#include "gpu/shader.h"
#include "gpu/shader_testing.h"

#include "base/util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Before any test runs: shaders come from the test data, and fatal errors
// never try to open a message box.
const bool environment_ready = [] {
    // This runs while the file's statics are initialised, so the variables are in place before
    // main. The death tests below use the threadsafe style, which starts the test binary again,
    // and the new process sets the same environment the same way.
    setenv("ORL_SHADERS", ORL_TEST_DATA "/shaders", 1);
    setenv("ORL_NO_DIALOG", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

// The outcome of one reflection, with the shader held by value so that a test can look at its
// fields and bindings without destroying anything.
struct Reflected {
    bool ok;
    std::string error;
    Shader shader;
};

// Runs the reflection on text alone. The shader starts zeroed, so its counts are 0 before anything
// is found, and its name is set first because error messages quote it as 'test'. The error buffer
// is copied on success as well as on failure, so shader_reflect has to leave a terminated string
// in it either way.
Reflected reflect(const std::string& text) {
    Reflected r{};
    snprintf(r.shader.name, sizeof r.shader.name, "test");
    char error[SHADER_ERROR_CAPACITY];
    r.ok = shader_reflect(&r.shader, text.c_str(), error);
    r.error = error;
    return r;
}

// The line break before the closing brace matters: when the members end in a line comment, as in
// "c: vec2f, // last", a brace on the same line would become part of the comment.
std::string uniforms(const std::string& members) { return "struct Uniforms {\n" + members + "\n}\n"; }

// ---- Uniforms layout ---------------------------------------------------------

struct FieldLayout {
    const char* name;
    // Both are in bytes, and the offset counts from the start of the struct.
    uint32_t offset, size;
};

// One struct text with the layout expected from it. The size is that of the whole struct, rounded
// up to a multiple of 16, or 0 where no uniforms are found.
struct LayoutCase {
    const char* what;
    std::string text;
    std::vector<FieldLayout> fields;
    uint32_t size;
};

// Each member starts at the next multiple of its alignment. In the first case a takes bytes 0 to
// 4, b moves up to 16 and ends at 28, and c fits right behind it, giving 32. In the long spellings
// f ends at 120, which rounds up to 128. A text that ends after a complete member is still
// accepted; one that ends after a bare member name is an error, tested further down.
TEST(ShaderReflect, LaysOutUniformsLikeWgsl) {
    const LayoutCase cases[] = {
        {"vec3 aligns to 16", uniforms("a: f32, b: vec3f, c: f32,"), {{"a", 0, 4}, {"b", 16, 12}, {"c", 28, 4}}, 32},
        {"no comma after the last",
         uniforms("a: f32, b: vec3f, c: f32"),
         {{"a", 0, 4}, {"b", 16, 12}, {"c", 28, 4}},
         32},
        {"matrix", uniforms("m: mat4x4f, t: f32"), {{"m", 0, 64}, {"t", 64, 4}}, 80},
        {"array of vec4f", uniforms("p: f32, a: array<vec4f, 8>,"), {{"p", 0, 4}, {"a", 16, 128}}, 144},
        {"spaces inside the brackets", uniforms("p: f32, a: array< vec4f , 8 >"), {{"p", 0, 4}, {"a", 16, 128}}, 144},
        {"array of vec2f", uniforms("p: f32, a: array<vec2f, 3>"), {{"p", 0, 4}, {"a", 8, 24}}, 32},
        {"nested array", uniforms("a: array<array<f32, 4>, 2>, b: f32"), {{"a", 0, 32}, {"b", 32, 4}}, 48},
        {"long spellings",
         uniforms("a: vec2<f32>, b: vec3<f32>, c: vec4<f32>, d: mat4x4<f32>, e: u32, f: i32"),
         {{"a", 0, 8}, {"b", 16, 12}, {"c", 32, 16}, {"d", 48, 64}, {"e", 112, 4}, {"f", 116, 4}},
         128},
        {"integer vectors", uniforms("a: u32, b: vec2u, c: vec2i"), {{"a", 0, 4}, {"b", 8, 8}, {"c", 16, 8}}, 32},
        {"line comments inside",
         uniforms("a: f32, // the time\n// b: vec4f,\nc: vec2f, // last"),
         {{"a", 0, 4}, {"c", 8, 8}},
         16},
        {"no Uniforms", "struct Other { a: f32 }", {}, 0},
        {"no brace", "struct Uniforms;", {}, 0},
        {"commented out", "// struct Uniforms { a: f32 }", {}, 0},
        {"empty", uniforms(""), {}, 0},
        {"unterminated after a member", "struct Uniforms { a: vec2f", {{"a", 0, 8}}, 16},
        {"39-character name",
         uniforms(std::string(39, 'n') + ": f32"),
         {{"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 0, 4}},
         16},
        {"exactly 1024 bytes", uniforms("a: array<vec4f, 64>"), {{"a", 0, 1024}}, 1024},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reflected r = reflect(c.text);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.shader.uniform_size, c.size);
        // This has to be an assertion, since the loop below indexes the shader's fields by the
        // expected count and would otherwise compare entries that were never filled in.
        ASSERT_EQ(r.shader.field_count, (int)c.fields.size());
        for (size_t i = 0; i < c.fields.size(); i++) {
            EXPECT_STREQ(r.shader.fields[i].name, c.fields[i].name);
            EXPECT_EQ(r.shader.fields[i].offset, c.fields[i].offset) << c.fields[i].name;
            EXPECT_EQ(r.shader.fields[i].size, c.fields[i].size) << c.fields[i].name;
        }
    }
}

// Only 64 members are recorded, m0 to m63, but m64 must still count towards the size. Without it
// the block would be 256 bytes, smaller than the struct the shader declares.
TEST(ShaderReflect, MembersBeyondTheSixtyFourthTakeSpaceButAreNotAddressable) {
    std::string members;
    for (int i = 0; i < 65; i++) members += "m" + std::to_string(i) + ": f32,\n";
    Reflected r = reflect(uniforms(members));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.shader.field_count, 64);
    EXPECT_EQ(r.shader.uniform_size, 272u);  // 65 × 4 = 260, rounded up to 16
    EXPECT_NE(shader_field(&r.shader, "m63"), nullptr);
    EXPECT_EQ(shader_field(&r.shader, "m64"), nullptr);
}

// The messages show how the text is read. Blanks are dropped from a type, so "vec3 u" is reported
// as 'vec3u'. A 40-character name is quoted with its first 39 characters, and an attribute leaves
// the name empty because no identifier starts there. In the 1040-byte case b starts at 16 and
// takes 64 × 16 = 1024 bytes. The absurd array count ends at the largest 32-bit value instead of
// wrapping round to a small size that would pass the limit.
TEST(ShaderReflect, RejectsWhatItCannotLayOut) {
    const std::string name40(40, 'x');
    const struct {
        std::string text, message;
    } cases[] = {
        {uniforms("a: vec3u"), "Unknown uniform type 'vec3u' in 'test'"},
        {uniforms("a: vec3 u"), "Unknown uniform type 'vec3u' in 'test'"},
        {uniforms("a: bool"), "Unknown uniform type 'bool' in 'test'"},
        {uniforms("a: Light"), "Unknown uniform type 'Light' in 'test'"},
        {uniforms("a: array<f32>"), "Unknown uniform type 'array<f32>' in 'test'"},
        {uniforms("a: array<vec3u, 2>"), "Unknown uniform type 'array<vec3u,2>' in 'test'"},
        {uniforms("a:"), "Unknown uniform type '' in 'test'"},
        {uniforms(name40 + ": f32"), "Couldn't read the Uniforms of 'test' at '" + std::string(39, 'x') + "'"},
        {uniforms("@align(16) a: f32"), "Couldn't read the Uniforms of 'test' at ''"},
        {uniforms("a f32"), "Couldn't read the Uniforms of 'test' at 'a'"},
        {"struct Uniforms { a: f32, b", "Couldn't read the Uniforms of 'test' at 'b'"},
        {uniforms("a: f32, b: array<vec4f, 64>"), "Uniforms of 'test' are 1040 bytes, more than 1024"},
        {uniforms("a: array<mat4x4f, 99999999999999999999999>"),
         "Uniforms of 'test' are 4294967295 bytes, more than 1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reflected r = reflect(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.message);
    }
}

// The scan has to cope with blanks inside the parentheses, skip the address space in angle
// brackets and ignore declarations in line comments. A name declared twice gives two records,
// which is why five declarations, one of them commented out, leave four.
TEST(ShaderReflect, FindsBindingsByVariableName) {
    Reflected r = reflect(
        "@group(0) @binding(0) var<uniform> uniforms: Uniforms;\n"
        "@group(0) @binding(2) var tAtlas: texture_2d<f32>;\n"
        "// @group(0) @binding(5) var tOld: texture_2d<f32>;\n"
        "@group(0) @binding( 7 ) var<storage, read_write> particles: array<vec4f>;\n"
        "@group(0) @binding(3) var tAtlas: texture_2d<f32>;\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.shader.binding_count, 4);
    EXPECT_STREQ(r.shader.bindings[0].name, "uniforms");
    EXPECT_EQ(r.shader.bindings[0].binding, 0);
    EXPECT_STREQ(r.shader.bindings[1].name, "tAtlas");
    EXPECT_EQ(r.shader.bindings[1].binding, 2);
    // The lookup returns the declared binding number, not the position in the list: this is the
    // third record, yet the answer is 7.
    EXPECT_EQ(shader_binding(&r.shader, "particles"), 7);
    EXPECT_EQ(shader_binding(&r.shader, "tAtlas"), 3);  // the later record wins
    EXPECT_EQ(shader_binding(&r.shader, "tOld"), -1);
    // Names must match in full, so neither the start of "uniforms" nor the address space of the
    // same spelling counts as a variable.
    EXPECT_EQ(shader_binding(&r.shader, "uniform"), -1);
}

// Each variable's number equals its position, so t15 is the last of the sixteen records and t16
// the first one dropped. Going over the limit loses bindings without overrunning the array.
TEST(ShaderReflect, KeepsSixteenBindingsAndCutsLongNames) {
    std::string text;
    for (int i = 0; i < 20; i++) text += "@binding(" + std::to_string(i) + ") var t" + std::to_string(i) + ": f32;\n";
    text += "@binding(1) var<private " + std::string(50, 'q');  // no '>' ends the scan
    Reflected r = reflect(text);
    EXPECT_EQ(r.shader.binding_count, 16);
    EXPECT_EQ(shader_binding(&r.shader, "t15"), 15);
    EXPECT_EQ(shader_binding(&r.shader, "t16"), -1);

    // The name is cut to 39 characters but keeps its binding number. The second attribute has no
    // variable after it when the text ends, so it adds no record.
    r = reflect("@binding(4) var " + std::string(45, 'b') + ": f32;\n@binding(9)");
    ASSERT_EQ(r.shader.binding_count, 1);
    EXPECT_EQ(strlen(r.shader.bindings[0].name), 39u);
    EXPECT_EQ(r.shader.bindings[0].binding, 4);
}

// ---- Path resolution and includes ----------------------------------------------

TEST(ShaderResolve, NormalisesTheJoinedPath) {
    // Directory and name are joined with a slash, then "." and empty components are dropped and
    // ".." removes the component before it. For "shaders" and "a/../../b/../c" the first ".."
    // removes a, the second removes shaders, the third removes b, and "c" is left. The leading
    // slash survives only if the joined text starts with one, which an empty directory also
    // causes.
    const struct {
        const char *directory, *name, *path;
    } cases[] = {
        {"/s", "a.wgsl", "/s/a.wgsl"},
        {"/s/post", "../common.wgsl", "/s/common.wgsl"},
        {"/s/post", "./x//y/./z.wgsl", "/s/post/x/y/z.wgsl"},
        {"/s/", "post/", "/s/post"},
        {"/s", "../../../x", "/../../x"},  // ".." with nothing left is kept
        {"shaders", "../../x", "../x"},
        {"shaders", "a/../../b/../c", "c"},
        {"a\\b", "c\\..\\d", "a\\b/c\\..\\d"},  // backslashes are ordinary characters
        {"", "x.wgsl", "/x.wgsl"},
        {".", "x.wgsl", "x.wgsl"},
    };
    for (const auto& c : cases) {
        char out[PATH_CAPACITY];
        EXPECT_STREQ(shader_resolve(out, sizeof out, c.directory, c.name), c.path) << c.directory << " + " << c.name;
    }
}

// The limit counts the directory's own component: "r" and 255 times "d" make 256, and the other 45
// are dropped. A path that is too long for the buffer is cut, not refused, with the last byte kept
// for the terminator. With 8 bytes, "/abc/defgh" becomes the 7 characters "/abc/de".
TEST(ShaderResolve, StopsAfterTwoHundredFiftySixComponentsAndStaysInItsBuffer) {
    std::string name;
    for (int i = 0; i < 300; i++) name += "d/";
    char out[PATH_CAPACITY];
    shader_resolve(out, sizeof out, "/r", name.c_str());
    std::string expected = "/r";
    for (int i = 0; i < 255; i++) expected += "/d";
    EXPECT_EQ(out, expected);

    std::string huge(10000, 'z');
    shader_resolve(out, sizeof out, "/r", huge.c_str());
    EXPECT_EQ(strlen(out), PATH_CAPACITY - 1);
    char small[8];
    EXPECT_STREQ(shader_resolve(small, sizeof small, "/abc", "defgh"), "/abc/de");
}

// An in-memory shader directory rooted at "/s".
struct Files {
    // Keyed by the full normalised path, as shader_expand passes it to the loader.
    std::map<std::string, std::string> files;
    // Paths in the order they were asked for, including those that were not found.
    std::vector<std::string> loads;
};

// The loader callback given to shader_expand, with the Files object as its context. A path that is
// not in the map gives null, which stands for an unreadable file. The text is a malloc copy made
// by strdup, so the map's own string is not handed out, and this side neither keeps nor frees the
// copy.
char* load(const char* path, void* context) {
    Files* files = (Files*)context;
    files->loads.push_back(path);
    auto found = files->files.find(path);
    return found == files->files.end() ? nullptr : strdup(found->second.c_str());
}

struct Expanded {
    bool ok;
    std::string text, error;
};

// Expands one file below "/s" and copies the result out before the buffer is freed. The files are
// taken by reference so that the test can look at the recorded loads afterwards.
Expanded expand(Files& files, const char* name) {
    TextBuffer text{};
    char error[SHADER_ERROR_CAPACITY];
    Expanded e;
    e.ok = shader_expand(&text, "/s", name, load, &files, error);
    // A std::string can't be built from a null pointer, so a buffer without data counts as empty
    // text.
    e.text = text.data ? text.data : "";
    e.error = error;
    text_free(&text);
    return e;
}

// An include line gives way to the file's text, while its own line end stays: a file "c\n"
// therefore leaves an empty line behind it. Indentation and anything after the closing quote are
// lost, including the "\r" of a Windows line end. A repeated include vanishes together with its
// line end. In the mutual case b adds only "b\n", and the two further breaks come from the include
// lines in a and m.
TEST(ShaderExpand, ReplacesIncludeLinesWithTheFilesOnce) {
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        const char* expected;
    } cases[] = {
        {"plain text, last line without newline", {{"/s/m.wgsl", "a\n  b\nc"}}, "a\n  b\nc"},
        {"relative to the including file",
         {{"/s/m.wgsl", "top\n#include \"post/p.wgsl\"\nend\n"},
          {"/s/post/p.wgsl", "p1\n  #include \"../c.wgsl\" trailing text\np2\n"},
          {"/s/c.wgsl", "c\n"}},
         "top\np1\nc\n\np2\n\nend\n"},
        {"included from two places",
         {{"/s/m.wgsl", "#include \"c.wgsl\"\n#include \"./c.wgsl\"\nx\n"}, {"/s/c.wgsl", "c"}},
         "c\nx\n"},
        {"files including each other",
         {{"/s/m.wgsl", "m\n#include \"a.wgsl\"\n"},
          {"/s/a.wgsl", "a\n#include \"b.wgsl\"\n"},
          {"/s/b.wgsl", "b\n#include \"a.wgsl\"\n#include \"m.wgsl\"\n"}},
         "m\na\nb\n\n\n"},
        {"#include not at the start is text",
         {{"/s/m.wgsl", "x #include \"c.wgsl\"\n\t #include \"c.wgsl\"\n"}, {"/s/c.wgsl", "c\n"}},
         "x #include \"c.wgsl\"\nc\n\n"},
        {"windows line ends", {{"/s/m.wgsl", "#include \"c.wgsl\"\r\nx\r\n"}, {"/s/c.wgsl", "c\r\n"}}, "c\r\n\nx\r\n"},
        {"empty file", {{"/s/m.wgsl", ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files files{c.files, {}};
        Expanded e = expand(files, "m.wgsl");
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_EQ(e.text, c.expected);
    }
}

// The top file counts as one of the 64, which leaves room for f0 to f62. The includes of f63 and
// f64 are dropped without an error, and the loader is not even called for them.
TEST(ShaderExpand, UsesAtMostSixtyFourFiles) {
    Files files;
    std::string top;
    for (int i = 0; i < 65; i++) {
        top += "#include \"f" + std::to_string(i) + ".wgsl\"\n";
        files.files["/s/f" + std::to_string(i) + ".wgsl"] = "f" + std::to_string(i) + "\n";
    }
    files.files["/s/m.wgsl"] = top;
    Expanded e = expand(files, "m.wgsl");
    ASSERT_TRUE(e.ok);
    // Searching with the line break finds the file's text only, since an include line has ".wgsl"
    // after the same name.
    EXPECT_NE(e.text.find("f62\n"), std::string::npos);
    EXPECT_EQ(e.text.find("f63\n"), std::string::npos);
    EXPECT_EQ(files.loads.size(), 64u);
}

// Both quotes must be on the line of the #include, or the search for one would run on into the
// shader code. The message names the file that holds the bad line, which need not be the top one.
// In the last case the first ".." removes "s" and the second has nothing left to remove, so the
// missing path is "/../gone.wgsl".
TEST(ShaderExpand, ReportsMalformedIncludesAndMissingFiles) {
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        const char* error;
    } cases[] = {
        {"closing quote on the next line",
         {{"/s/m.wgsl", "#include \"c.wgsl\n\"\n"}},
         "Malformed #include in '/s/m.wgsl'"},
        {"no quotes", {{"/s/m.wgsl", "#include <c.wgsl>\n"}}, "Malformed #include in '/s/m.wgsl'"},
        {"opening quote on the next line",
         {{"/s/m.wgsl", "#include\n\"c.wgsl\"\n"}},
         "Malformed #include in '/s/m.wgsl'"},
        {"at the end of the text", {{"/s/m.wgsl", "#include \"c.wgsl"}}, "Malformed #include in '/s/m.wgsl'"},
        {"in an included file",
         {{"/s/m.wgsl", "#include \"post/p.wgsl\"\n"}, {"/s/post/p.wgsl", "#include \"x\n"}},
         "Malformed #include in '/s/post/p.wgsl'"},
        {"missing top file", {}, "Couldn't read shader '/s/m.wgsl'"},
        {"missing include", {{"/s/m.wgsl", "#include \"../../gone.wgsl\"\n"}}, "Couldn't read shader '/../gone.wgsl'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files files{c.files, {}};
        Expanded e = expand(files, "m.wgsl");
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.error, c.error);
    }
}

// The written name has 1027 characters. Its last four are dropped, and the file is found under the
// remaining 1023. The second line break in the result is the include line's own.
TEST(ShaderExpand, CutsIncludeNamesAt1023Characters) {
    Files files;
    std::string name(1023, 'n');
    files.files["/s/m.wgsl"] = "#include \"" + name + "tail\"\n";
    files.files["/s/" + name] = "found\n";
    Expanded e = expand(files, "m.wgsl");
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.text, "found\n\n");
}

// ---- Files on disk and the fatal path ---------------------------------------------

TEST(ShaderSource, ReadsFromTheShaderDirectory) {
    EXPECT_STREQ(shader_directory(), ORL_TEST_DATA "/shaders");
    char* text = shader_source("post/copy.wgsl");
    ASSERT_NE(text, nullptr);
    // The text belongs to the caller and is released with free. Copying it first means that a
    // failing check below does not leak it.
    std::string source = text;
    free(text);
    // common.wgsl is included twice but appears once; no include line survives.
    EXPECT_EQ(source.find("fn vs("), source.rfind("fn vs("));
    // Needed next to the comparison above, which also holds when the function is missing, because
    // both searches then return npos.
    EXPECT_NE(source.find("fn vs("), std::string::npos);
    EXPECT_EQ(source.find("#include"), std::string::npos);

    Shader* shader = shader_create("post/copy.wgsl");
    EXPECT_STREQ(shader->name, "post/copy.wgsl");
    EXPECT_EQ(shader->module, nullptr);  // no device in this test
    EXPECT_EQ(shader->uniform_size, 16u);
    EXPECT_EQ(shader_binding(shader, "tSource"), 3);
    EXPECT_EQ(shader_binding(shader, "sceneSampler"), 1);
    EXPECT_EQ(shader_binding(shader, "uniforms"), 2);
    EXPECT_EQ(shader_binding(shader, "tUnused"), -1);
    shader_destroy(shader);
    // A null shader must be accepted.
    shader_destroy(nullptr);
}

TEST(ShaderDeathTest, StopsWithTheMessageAndStatusOne) {
    // The threadsafe style runs each statement in a freshly started process instead of a plain
    // fork. googletest restores its flags after a test, so each test that needs this style sets it
    // again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement exits in a child process, so the test itself goes on. The pattern is anchored
    // at both ends, which means the message must be the only thing written to stderr.
    EXPECT_EXIT(shader_source("bad/split-include.wgsl"), testing::ExitedWithCode(1),
                "^Malformed #include in '.*/shaders/bad/split-include.wgsl'\n$");
    EXPECT_EXIT(shader_source("bad/missing-include.wgsl"), testing::ExitedWithCode(1),
                "^Couldn't read shader '.*/shaders/bad/missing.wgsl'\n$");
    EXPECT_EXIT(shader_create("nothing-here.wgsl"), testing::ExitedWithCode(1),
                "^Couldn't read shader '.*/shaders/nothing-here.wgsl'\n$");
    // Errors in the uniforms quote the shader's name as it was passed in, whereas errors in
    // reading quote the resolved path.
    EXPECT_EXIT(shader_create("bad/vec3u.wgsl"), testing::ExitedWithCode(1),
                "^Unknown uniform type 'vec3u' in 'bad/vec3u.wgsl'\n$");
    EXPECT_EXIT(shader_create_from_source("overlay", "struct Uniforms { a: array<vec4f, 65> }"),
                testing::ExitedWithCode(1), "^Uniforms of 'overlay' are 1040 bytes, more than 1024\n$");
    EXPECT_EXIT(shader_create_from_source("overlay", "struct Uniforms { a f32 }"), testing::ExitedWithCode(1),
                "^Couldn't read the Uniforms of 'overlay' at 'a'\n$");
}

// ---- Uniform blocks --------------------------------------------------------------

TEST(UniformBlock, SetsAndGetsMembersByName) {
    // The members land at a = 0, v = 16 and w = 32, and the offsets checked below rest on this.
    Shader* shader = shader_create_from_source("block", "struct Uniforms { a: f32, v: vec4f, w: vec2f, }");
    UniformBlock block;
    // The block starts as garbage, so the zeros found after uniforms_init show that it clears the
    // whole copy and does not rely on the caller.
    memset(&block, 0xAB, sizeof block);
    uniforms_init(&block, shader, "block");
    EXPECT_EQ(block.buffer, nullptr);
    for (uint8_t byte : block.data) ASSERT_EQ(byte, 0);

    float sixteen[16];
    for (int i = 0; i < 16; i++) sixteen[i] = (float)(i + 1);
    // Sixteen floats are offered to a member that holds four. Without the limit the fifth value,
    // 5, would be written at byte 32, which is where w starts.
    uniforms_set(&block, "v", sixteen, 16);  // only the member's 16 bytes
    // The first 32 bytes as floats: word 0 is a, words 1 to 3 are padding, and words 4 to 7 are v.
    float words[8] = {};
    memcpy(words, block.data, sizeof words);
    EXPECT_EQ(words[0], 0.0f);
    EXPECT_EQ(words[4], 1.0f);
    EXPECT_EQ(words[7], 4.0f);
    EXPECT_EQ(*(const float*)(block.data + 32), 0.0f);  // w untouched

    uniforms_v2(&block, "v", 9, 8);  // 8 bytes; z and w stay
    float v[4];
    ASSERT_TRUE(uniforms_get(&block, "v", v, 4));
    EXPECT_EQ(v[0], 9.0f);
    EXPECT_EQ(v[1], 8.0f);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_EQ(v[3], 4.0f);

    // The setter takes a double but the block stores a float, so the value read back equals 0.1f
    // and not 0.1.
    uniforms_f(&block, "a", 0.1);
    uniforms_v4(&block, "w", 5, 6, 7, 8);  // a vec2f takes two of the four
    // The -1 entries show how far the read goes. Asking for four floats of a vec2f still succeeds,
    // but it fills only two and leaves the rest of the array alone.
    float a = 0, w[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(uniforms_get(&block, "a", &a, 1));
    EXPECT_EQ(a, 0.1f);
    ASSERT_TRUE(uniforms_get(&block, "w", w, 4));
    EXPECT_EQ(w[0], 5.0f);
    EXPECT_EQ(w[1], 6.0f);
    EXPECT_EQ(w[2], -1.0f);

    // A copy of the whole block, to prove that an unknown name and a count of zero or less change
    // no byte in it, not just in the member that was named.
    uint8_t before[UNIFORM_CAPACITY];
    memcpy(before, block.data, sizeof before);
    uniforms_f(&block, "missing", 1);
    uniforms_set(&block, "v", sixteen, 0);
    uniforms_set(&block, "v", sixteen, -3);
    EXPECT_EQ(memcmp(before, block.data, sizeof before), 0);
    // A failed read must leave the caller's variable as it was, so a default set beforehand
    // survives.
    float untouched = 42;
    EXPECT_FALSE(uniforms_get(&block, "missing", &untouched, 1));
    EXPECT_EQ(untouched, 42.0f);
    uniforms_upload(&block);  // no buffer: nothing to do
    uniforms_destroy(&block);
    // Destroying a block a second time must be harmless.
    uniforms_destroy(&block);
    shader_destroy(shader);
}

// With no Uniforms struct the size is 0 and no name can be found, so a setter has nowhere to
// write. The block must still be usable, and its label may be null.
TEST(UniformBlock, ShaderWithoutUniformsIgnoresSetters) {
    Shader* shader = shader_create_from_source("plain", "@compute @workgroup_size(1) fn main() {}");
    EXPECT_EQ(shader->uniform_size, 0u);
    EXPECT_EQ(shader->field_count, 0);
    UniformBlock block;
    uniforms_init(&block, shader, nullptr);
    uniforms_v4(&block, "uTime", 1, 2, 3, 4);  // reported, and without effect
    for (uint8_t byte : block.data) ASSERT_EQ(byte, 0);
    uniforms_destroy(&block);
    shader_destroy(shader);
}

// A name the shader does not declare is a mistake (a renamed member would
// lose its value): the tests' hook sees each one, and without the hook
// ORL_GPU_DEBUG reports it once per shader and name.
std::vector<std::string> undeclared;
// The hook is a plain function without a context argument, so what it sees goes into a list at
// namespace scope.
void note_undeclared(const Shader* shader, const char* name) {
    undeclared.push_back(std::string(shader->name) + "." + name);
}

// The same mistakes are made twice, once with the hook and once without. Two rounds over two
// blocks with two wrong names give the hook eight calls, while the printed report has four lines,
// one for each pair of shader and name.
TEST(UniformBlock, NamesTheShaderDoesNotDeclareAreReported) {
    Shader* a = shader_create_from_source("a", "struct Uniforms { uTime: f32, }");
    Shader* b = shader_create_from_source("b", "struct Uniforms { uTime: f32, }");
    UniformBlock blocks[2];
    uniforms_init(&blocks[0], a, nullptr);
    uniforms_init(&blocks[1], b, nullptr);
    auto mistakes = [&] {
        for (int i = 0; i < 2; i++)
            for (UniformBlock& block : blocks) {
                uniforms_f(&block, "uTime", 1);
                // This is the start of a declared name, so a lookup that compared only prefixes
                // would store 2 in uTime and report nothing.
                uniforms_f(&block, "uTim", 2);
                uniforms_v4(&block, "uColour", 1, 2, 3, 4);
            }
    };
    // The list outlives the test, so a repeated run in the same process would begin with the old
    // entries.
    undeclared.clear();
    shader_testing_on_undeclared(note_undeclared);
    mistakes();
    // The hook has to go before the death test, which checks the report printed when none is set.
    shader_testing_on_undeclared(nullptr);
    EXPECT_EQ(undeclared, (std::vector<std::string>{"a.uTim", "a.uColour", "b.uTim", "b.uColour", "a.uTim", "a.uColour",
                                                    "b.uTim", "b.uColour"}));
    float time = 0;
    ASSERT_TRUE(uniforms_get(&blocks[1], "uTime", &time, 1));
    EXPECT_EQ(time, 1);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test from its start, so the setters have already been called
    // under the hook when the variable is set here. The debug report must still print all four
    // lines after that. Setting the variable inside the statement keeps it out of the parent
    // process.
    EXPECT_EXIT(
        {
            setenv("ORL_GPU_DEBUG", "1", 1);
            mistakes();
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^\\[gpu\\] 'a' declares no uniform 'uTim': the value is lost\n"
        "\\[gpu\\] 'a' declares no uniform 'uColour': the value is lost\n"
        "\\[gpu\\] 'b' declares no uniform 'uTim': the value is lost\n"
        "\\[gpu\\] 'b' declares no uniform 'uColour': the value is lost\n$");
    for (UniformBlock& block : blocks) uniforms_destroy(&block);
    shader_destroy(a);
    shader_destroy(b);
}

}  // namespace
