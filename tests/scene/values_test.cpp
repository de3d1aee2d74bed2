// Named value lists and looks against uniform blocks. Reflection and the CPU
// copy of a block need no GPU device.
#include "scene/values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A missing name gives -1, so it fails the equality checks instead of dereferencing null.
float first(const ValueList& list, const char* name) {
    const NamedValue* value = values_find(&list, name);
    return value ? value->values[0] : -1.0f;
}

TEST(ValueList, SetOverwritesByExactName) {
    ValueList list{};
    values_f(&list, "uBass", 0.5);
    values_v4(&list, "uAxis", 0, 1, 0, 0);
    values_f(&list, "uBass", 0.75);  // overwrite in place
    const char other[] = "uAxis";    // equal text at another address
    values_f(&list, other, 2);       // a vector overwritten by a scalar
    values_f(&list, "ubass", 9);     // names are case-sensitive

    // Five writes leave three entries, in the order their names first appeared. An overwrite also
    // replaces the float count, so uAxis drops from 4 to 1.
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.entries[0].name, "uBass");
    EXPECT_EQ(list.entries[0].values[0], 0.75f);
    EXPECT_EQ(list.entries[0].count, 1);
    EXPECT_STREQ(list.entries[1].name, "uAxis");
    EXPECT_EQ(list.entries[1].count, 1);
    EXPECT_EQ(list.entries[1].values[0], 2.0f);
    EXPECT_EQ(first(list, "ubass"), 9.0f);
    EXPECT_EQ(values_find(&list, "uMissing"), nullptr);

    values_clear(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(values_find(&list, "uBass"), nullptr);
}

TEST(ValueList, FortyNinthNameIsDropped) {
    // Each name keeps its own buffer, so earlier names can still be looked up after later ones are
    // written. Eight bytes hold the u, up to six digits and the terminator.
    static char names[VALUE_CAPACITY + 1][8];
    ValueList list{};
    // The bound is inclusive, so the loop sets one name more than the capacity, and only that last
    // one may be missing afterwards.
    for (int i = 0; i <= VALUE_CAPACITY; i++) {
        snprintf(names[i], sizeof names[i], "u%d", i);
        values_f(&list, names[i], i);
    }
    EXPECT_EQ(list.count, VALUE_CAPACITY);
    EXPECT_EQ(values_find(&list, names[VALUE_CAPACITY]), nullptr);
    for (int i = 0; i < VALUE_CAPACITY; i++) EXPECT_EQ(first(list, names[i]), (float)i) << i;
    // A full list still overwrites names it holds.
    values_f(&list, names[47], -3);
    EXPECT_EQ(list.count, VALUE_CAPACITY);
    EXPECT_EQ(first(list, names[47]), -3.0f);
}

TEST(ValueList, FloatCountIsBounded) {
    // Eight floats more than an entry can hold, each equal to its index, so the last one kept must
    // read VALUE_FLOATS - 1. The negative count below still makes an entry, but an empty one.
    float many[VALUE_FLOATS + 8];
    for (int i = 0; i < VALUE_FLOATS + 8; i++) many[i] = (float)i;
    ValueList list{};
    values_set(&list, "uMatrix", many, VALUE_FLOATS + 8);
    values_set(&list, "uNothing", many, -1);
    EXPECT_EQ(values_find(&list, "uMatrix")->count, VALUE_FLOATS);
    EXPECT_EQ(values_find(&list, "uMatrix")->values[VALUE_FLOATS - 1], (float)(VALUE_FLOATS - 1));
    EXPECT_EQ(values_find(&list, "uNothing")->count, 0);
}

// A list copied whole is independent of the original.
TEST(ValueList, CopiesAreIndependent) {
    ValueList simulation{};
    values_f(&simulation, "uBass", 1);
    // After this assignment beats gains uFire and changes uBass to 2, while simulation must keep
    // its one entry holding 1.
    ValueList beats = simulation;
    values_f(&beats, "uFire", 1);
    values_f(&beats, "uBass", 2);
    EXPECT_EQ(simulation.count, 1);
    EXPECT_EQ(first(simulation, "uBass"), 1.0f);
    EXPECT_EQ(beats.count, 2);
}

// Member order matters: WGSL aligns vec4f to 16 bytes, which puts uBass at 0, uAxis at 16 and
// uMirror at 32, so a write running past uAxis would show in uMirror.
const char* const SHADER = R"(
struct Uniforms {
    uBass: f32,
    uAxis: vec4f,
    uMirror: f32,
    uAccent: vec4f,
    uColor0: vec4f,
    uColor3: vec4f,
    uSize: f32,
    uStreak: f32,
}
@group(0) @binding(0) var<uniform> uniforms: Uniforms;
)";

// Owns a uniform block reflected from SHADER. The block is set up from the shader, so the
// destructor releases the block first.
struct Block {
    Shader* shader = shader_create_from_source("values", SHADER);
    UniformBlock block;
    Block() { uniforms_init(&block, shader, "values"); }
    ~Block() {
        uniforms_destroy(&block);
        shader_destroy(shader);
    }
    std::vector<float> get(const char* name, int count) {
        // Filled with -1 so that a failed read cannot pass for the zeros some tests expect.
        std::vector<float> out((size_t)count, -1.0f);
        EXPECT_TRUE(uniforms_get(&block, name, out.data(), count)) << name;
        return out;
    }
};

TEST(ValueList, ApplyWritesDeclaredMembersWithinTheirSize) {
    Block b;
    ValueList list{};
    values_v4(&list, "uBass", 0.5, 7, 7, 7);      // only the first float fits an f32
    values_f(&list, "uAxis", 3);                  // one float leaves y, z, w alone
    values_v4(&list, "uUndeclared", 1, 1, 1, 1);  // ignored
    values_f(&list, "uSize", 0.25);
    // Nines go into the block before the list is applied, so the components that the single float
    // must not reach stay recognisable.
    float axis[4] = {9, 9, 9, 9};
    uniforms_set(&b.block, "uAxis", axis, 4);
    values_apply(&list, &b.block);

    EXPECT_EQ(b.get("uBass", 1), std::vector<float>{0.5f});
    EXPECT_EQ(b.get("uMirror", 1), std::vector<float>{0.0f});  // after uAxis, untouched
    EXPECT_EQ(b.get("uAxis", 4), (std::vector<float>{3, 9, 9, 9}));
    EXPECT_EQ(b.get("uSize", 1), std::vector<float>{0.25f});
}

TEST(Look, AppliesColoursWithOpaqueAlphaAndTheGivenMirror) {
    Block b;
    Look look{};
    look.accent = {0.1, 0.2, 0.3};
    look.colours[0] = {0.4, 0.5, 0.6};
    look.colours[3] = {0.7, 0.8, 0.9};
    look.mirror = 0.6;
    look.size = 0.0035;
    look.streak = 0.02;
    // The mirror written comes from the argument, not from the look: 0.0 here although look.mirror
    // is 0.6. The second call passes 0.6 and uMirror follows.
    look_apply(&look, &b.block, 0.0);
    EXPECT_EQ(b.get("uAccent", 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(b.get("uColor0", 4), (std::vector<float>{0.4f, 0.5f, 0.6f, 1.0f}));
    EXPECT_EQ(b.get("uColor3", 4), (std::vector<float>{0.7f, 0.8f, 0.9f, 1.0f}));
    EXPECT_EQ(b.get("uMirror", 1), std::vector<float>{0.0f});
    EXPECT_EQ(b.get("uSize", 1), std::vector<float>{0.0035f});
    EXPECT_EQ(b.get("uStreak", 1), std::vector<float>{0.02f});
    look_apply(&look, &b.block, look.mirror);
    EXPECT_EQ(b.get("uMirror", 1), std::vector<float>{0.6f});
}

}  // namespace
