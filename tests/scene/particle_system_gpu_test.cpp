// Particle systems, the spectrum texture and backgrounds on the headless
// context: the shared pipelines come from the program's own shaders, the
// simulate passes from small test shaders that write what they see into the
// particle records, which the tests read back.
#include "scene/particle_system_testing.h"

#include "gpu/audio_textures.h"
#include "gpu/gpu.h"
#include "gpu/maths.h"
#include "gpu/pipeline.h"
#include "scene/background.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The initialiser runs at namespace scope, so both variables are in place before a test or suite
// set-up in this file starts. The bool exists only to give the lambda something to initialise. The
// last argument of setenv, 1, overwrites a value inherited from the shell. ORL_SOURCE_DIR must be
// a string literal, because it is joined to the path by literal concatenation.
const bool environment_ready = [] {
    setenv("ORL_SHADERS", ORL_SOURCE_DIR "/src/shaders", 1);
    setenv("ORL_NO_DIALOG", "1", 1);
    return true;
}();

// Test simulate shaders, relative to the program's shader directory.
#define TEST_SHADER(name) "../../tests/data/shaders/particles-test/" name
// The path climbs two levels from src/shaders to the source root and comes down again into
// tests/data, so moving either directory breaks all six names.
const char* const COUNT_SHADER = TEST_SHADER("count.wgsl");
const char* const SPECTRUM_SHADER = TEST_SHADER("spectrum.wgsl");
const char* const SOURCE_SHADER = TEST_SHADER("source.wgsl");
const char* const PLACE_SHADER = TEST_SHADER("place.wgsl");
const char* const PLACE_ONE_SHADER = TEST_SHADER("place-one.wgsl");
const char* const SPREAD_SHADER = TEST_SHADER("spread.wgsl");

// Copies a GPU buffer (or a texture) into a mappable one and reads it.
std::vector<uint8_t> read_back(WGPUBuffer buffer, WGPUTexture texture = nullptr, int width = 0, int height = 0,
                               int texel = 0, size_t limit = 0) {
    // A texture is sized by its rows, for example 64 x 8 bytes x 64 rows = 32,768. A buffer is
    // read whole unless `limit` cuts it to a prefix, and a limit of 0 means no limit.
    size_t size = texture ? (size_t)width * texel * height : limit ? limit : wgpuBufferGetSize(buffer);
    WGPUBuffer staging = gpu_buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, "test-read");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    if (texture) {
        WGPUTexelCopyTextureInfo source = {};
        source.texture = texture;
        source.aspect = WGPUTextureAspect_All;
        WGPUTexelCopyBufferInfo destination = {};
        destination.buffer = staging;
        // WebGPU requires this alignment for texture copies of more than one row: 64 texels of 8
        // bytes give 512 and pass, while 8 such texels would give 64 and be rejected.
        destination.layout.bytesPerRow = (uint32_t)(width * texel);  // a multiple of 256 in these tests
        destination.layout.rowsPerImage = (uint32_t)height;
        WGPUExtent3D extent = {(uint32_t)width, (uint32_t)height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
    } else {
        wgpuCommandEncoderCopyBufferToBuffer(encoder, buffer, 0, staging, 0, size);
    }
    gpu_submit(encoder);
    std::vector<uint8_t> bytes;
    // The copy has to be submitted before the map, or the staging buffer would hold no data yet.
    // The bytes are copied out before the unmap, which ends the life of the mapped pointer. If the
    // map fails the vector stays empty, so its size tells a caller whether the read worked.
    if (gpu_map_read(staging, size)) {
        const uint8_t* mapped = (const uint8_t*)wgpuBufferGetConstMappedRange(staging, 0, size);
        bytes.assign(mapped, mapped + size);
        wgpuBufferUnmap(staging);
    }
    wgpuBufferRelease(staging);
    return bytes;
}

// A record is 12 floats, so float f of particle i is at i * 12 + f in the result, the indexing
// used throughout these tests. The bytes are copied with memcpy because reading a byte vector
// through a float pointer would break the aliasing rules.
std::vector<float> read_particles(const ParticleSystem* system) {
    std::vector<uint8_t> bytes = read_back(system->buffer);
    std::vector<float> floats(bytes.size() / 4);
    memcpy(floats.data(), bytes.data(), bytes.size());
    return floats;
}

// Unpacks sign, 5 exponent bits and 10 mantissa bits. 0x3C00 has exponent 15 and mantissa 0,
// giving 1024 x 2^-10 = 1; 0x7BFF gives 2047 x 2^5 = 65504, the largest finite half. Exponent 31
// has no case of its own, so an infinity comes out as 65536 and cannot pass for 65504.
float half_to_float(uint16_t h) {
    int exponent = (h >> 10) & 31, mantissa = h & 1023;
    // With exponent 0 there is no implied leading bit, and the mantissa counts in steps of 2^-24.
    // Otherwise the implied bit is put back with `| 1024`, and the 25 is the exponent bias of 15
    // plus the 10 mantissa bits.
    float value =
        exponent == 0 ? std::ldexp((float)mantissa, -24) : std::ldexp((float)(mantissa | 1024), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

// Takes over the encoder: it is finished and released here, so a caller must not touch it
// afterwards and needs a new one for the next submission. A read_back after this call is submitted
// later on the same queue and therefore sees the results.
void submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
}

// Holds one device, one set of audio textures and one ParticleShared for a whole suite. The
// derived fixtures inherit the static set-up, so googletest runs it again for each of their suites
// on these same static members. Tests in a suite therefore share state: the shader cache, the
// spectrum texture's contents and the `splat` switch outlive the test that changed them.
class Particles : public testing::Test {
protected:
    static inline WGPUBuffer morph = nullptr;
    static inline AudioTextures audio = {};
    static inline ParticleShared shared = {};

    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        // The buffer fills the morph slot that shared_init asks for. No test writes to it, and the
        // tests that set morph values pass a uMorphCount of 0.
        morph = gpu_buffer(64 * PARTICLE_BYTES, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "test-morph");
        audio_textures_init(&audio);
        // The splat is built on any device; a draw without a splat pass
        // before it takes the quads.
        shared_init(&shared, {morph, audio.spectrum_view, SPRITES_SPLAT});
    }
    // Releases in the reverse order of set-up: `shared` was given the morph buffer and the
    // spectrum view, so it goes before them, and the device they all came from goes last.
    static void TearDownTestSuite() {
        shared_destroy(&shared);
        audio_textures_destroy(&audio);
        wgpuBufferRelease(morph);
        gpu_destroy();
    }
    // Waiting comes first so that errors raised by work still on the queue are counted before the
    // check. A test can thus fail here although its own expectations held.
    void TearDown() override {
        gpu_wait();
        EXPECT_EQ(gpu_error_count(), 0);
    }

    // The label is more than a debug name: the starting values of the particles are derived from
    // it, so tests that compare buffers depend on the exact text. The caller destroys the returned
    // system, before the suite tears down `shared`.
    static ParticleSystem* create(int count, const char* label, const char* shader, bool links = false,
                                  bool reflection = false, WGPUBuffer source = nullptr) {
        ParticleConfig config = {count, links, reflection, label, shader, source};
        return particle_system_create(&shared, &config);
    }
};

// The length counts bytes, not characters, so the two-byte UTF-8 letter in the last case counts 2
// and the seed is -61 + 15838 + 1 = 15778. Reading its first byte as unsigned 195 would give 256
// more, which is what that case rules out.
TEST(ParticleSeed, FirstCharacterAsSignedByteAndLength) {
    EXPECT_EQ(particle_seed("shell"), 39711u);  // 115 + 7919 * 5 + 1
    EXPECT_EQ(particle_seed("a"), 97u + 7919u + 1u);
    EXPECT_EQ(particle_seed(""), 1u);
    // A first byte above 127 counts negative: -61 + 7919 * 2 + 1.
    EXPECT_EQ(particle_seed("\xC3\xA9"), (uint32_t)(-61 + 7919 * 2 + 1));
}

TEST_F(Particles, CountRoundsUpAndSeedsFloatSeven) {
    struct Case {
        int wanted, count;
        const char* label;
    };
    // Counts go up to the next multiple of 64 and are at least 64: 100 becomes 128, 64 stays, and
    // both 1 and 0 become 64. The sizes and loops below use the rounded count, not the one asked
    // for.
    for (const Case& c : {Case{100, 128, "shell"}, Case{64, 64, "dust"}, Case{1, 64, "x"}, Case{0, 64, "zero"}}) {
        ParticleSystem* system = create(c.wanted, c.label, COUNT_SHADER);
        EXPECT_EQ(system->count, c.count) << c.wanted;
        EXPECT_EQ(wgpuBufferGetSize(system->buffer), (uint64_t)c.count * PARTICLE_BYTES);
        EXPECT_EQ(system->frame, 0u);
        std::vector<float> floats = read_particles(system);
        ASSERT_EQ(floats.size(), (size_t)c.count * 12);
        // The label's first character as a signed byte + 7919 x its length + 1.
        uint32_t state = (uint32_t)(int)(signed char)c.label[0] + 7919u * (uint32_t)strlen(c.label) + 1u;
        // The generator moves on one step per particle, in index order, so particle i holds draw i
        // + 1. One draw more or less anywhere would shift all the particles after it. The
        // comparison is exact because both sides narrow the same number to float.
        for (int i = 0; i < c.count; i++) {
            float expected = (float)mulberry32_next(state);
            for (int f = 0; f < 12; f++) {
                if (f == 7)
                    ASSERT_EQ(floats[(size_t)i * 12 + f], expected) << c.label << " particle " << i;
                else
                    ASSERT_EQ(floats[(size_t)i * 12 + f], 0.0f) << c.label << " particle " << i << " float " << f;
            }
        }
        particle_system_destroy(system);
    }
    // Destroying null has to be harmless; the call passes simply by returning.
    particle_system_destroy(nullptr);
}

// "shell" and "shelf" both seed with 115 + 7919 x 5 + 1 = 39711, so their buffers are equal
// although the labels differ. The sixth letter of "shells" raises the seed to 47630 and changes
// the sequence.
TEST_F(Particles, SameLabelSameBuffer) {
    ParticleSystem* a = create(128, "shell", COUNT_SHADER);
    ParticleSystem* b = create(128, "shell", COUNT_SHADER);
    ParticleSystem* c = create(128, "shelf", COUNT_SHADER);  // same first letter and length
    EXPECT_EQ(read_particles(a), read_particles(b));
    EXPECT_EQ(read_particles(a), read_particles(c));
    ParticleSystem* d = create(128, "shells", COUNT_SHADER);
    EXPECT_NE(read_particles(a), read_particles(d));
    for (ParticleSystem* s : {a, b, c, d}) particle_system_destroy(s);
}

TEST_F(Particles, SimulateShadersAreCachedByPath) {
    int before = shared.cache_count;
    ParticleSystem* a = create(64, "a", COUNT_SHADER);
    ParticleSystem* b = create(64, "b", COUNT_SHADER);
    int after_two = shared.cache_count;
    ParticleSystem* c = create(64, "c", SPECTRUM_SHADER);
    // The growth may be 0 or 1, because an earlier test of the suite may already have cached the
    // count shader. The spectrum shader, on the other hand, must be new to the cache here, or the
    // count would not rise by exactly one; the test that also uses it is declared further down.
    EXPECT_LE(after_two - before, 1);
    EXPECT_EQ(a->simulate_pipeline, b->simulate_pipeline);
    EXPECT_EQ(a->simulate_shader, b->simulate_shader);
    EXPECT_NE(c->simulate_pipeline, a->simulate_pipeline);
    EXPECT_EQ(shared.cache_count, after_two + 1);
    // Destroying systems leaves the cache as it is.
    for (ParticleSystem* s : {a, b, c}) particle_system_destroy(s);
    EXPECT_EQ(shared.cache_count, after_two + 1);
    ParticleSystem* d = create(64, "d", SPECTRUM_SHADER);
    EXPECT_EQ(shared.cache_count, after_two + 1);
    particle_system_destroy(d);
}

// One second of warm-up is 30 dispatches, each reaching every particle, with
// uTime counting up in 1/30 s steps; the first visible frame is uFrame 30.
TEST_F(Particles, WarmRunsThirtyStepsASecond) {
    ParticleSystem* system = create(100, "warm", COUNT_SHADER);
    ValueList list{};
    values_f(&list, "uDelta", 0.5);  // the warm-up replaces it with 1/30
    values_f(&list, "uTime", 99);
    particle_system_warm(system, 1.0, &list);
    EXPECT_EQ(system->frame, 30u);
    // The loop covers all 128 records, including the 28 that rounding added. Thirty steps carry
    // uFrame 0 to 29, and uTime starts from 0, so the last step sees 29/30 s rather than a full
    // second.
    std::vector<float> floats = read_particles(system);
    for (int i = 0; i < system->count; i++) {
        ASSERT_EQ(floats[(size_t)i * 12 + 0], 29.0f) << i;  // the last warm-up uFrame
        ASSERT_EQ(floats[(size_t)i * 12 + 1], 30.0f) << i;  // dispatches seen
        ASSERT_FLOAT_EQ(floats[(size_t)i * 12 + 2], 29.0f / 30.0f) << i;
        ASSERT_FLOAT_EQ(floats[(size_t)i * 12 + 3], 1.0f / 30.0f) << i;
    }

    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    // The same list is passed again to show that the warm-up left it alone: its replacements for
    // uDelta and uTime must not be written back, or this step would read 1/30 and 29/30 instead of
    // 0.5 and 99.
    particle_system_simulate(system, encoder, &list);
    submit(encoder);
    EXPECT_EQ(system->frame, 31u);
    floats = read_particles(system);
    EXPECT_EQ(floats[0], 30.0f);
    EXPECT_EQ(floats[1], 31.0f);
    EXPECT_EQ(floats[2], 99.0f);  // the list's own values outside warm-up
    EXPECT_EQ(floats[3], 0.5f);

    // Nothing for no time; 0.05 s rounds to 2 steps.
    particle_system_warm(system, 0.0, &list);
    EXPECT_EQ(system->frame, 31u);
    // 0.05 s x 30 steps is 1.5, which rounds up, so the frame goes from 31 to 33.
    particle_system_warm(system, 0.05, &list);
    EXPECT_EQ(system->frame, 33u);
    particle_system_destroy(system);
}

TEST_F(Particles, SpectrumTextureReachesTheSimulatePass) {
    ParticleSystem* system = create(256, "spectrum", SPECTRUM_SHADER);
    ValueList none{};

    // A new texture reads zero.
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    // This reading of zero needs a texture that no earlier test of the suite has written to, since
    // the audio textures are shared.
    particle_system_simulate(system, encoder, &none);
    submit(encoder);
    std::vector<float> floats = read_particles(system);
    for (int i = 0; i < 256; i++) ASSERT_EQ(floats[(size_t)i * 12], 0.0f) << i;

    std::array<uint8_t, SPECTRUM_TEXELS> bytes;
    // The values fall as the index rises, so a pass that read one fixed texel, or read them in
    // reverse, would fail. Particle 55 must see byte 200, that is 200/255 or about 0.784.
    for (int i = 0; i < SPECTRUM_TEXELS; i++) bytes[(size_t)i] = (uint8_t)(255 - i);
    audio_textures_update(&audio, bytes);
    encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    particle_system_simulate(system, encoder, &none);
    submit(encoder);
    floats = read_particles(system);
    EXPECT_EQ(floats[0], 1.0f);  // byte 255 is exactly 1
    for (int i = 0; i < 256; i++) ASSERT_NEAR(floats[(size_t)i * 12], (255 - i) / 255.0f, 1e-6f) << i;

    uint8_t silence[SPECTRUM_TEXELS] = {};
    // Zeros after a full upload show that an update replaces the old bytes instead of adding to
    // them or keeping their maximum.
    audio_textures_update(&audio, silence);
    encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    particle_system_simulate(system, encoder, &none);
    submit(encoder);
    floats = read_particles(system);
    for (int i = 0; i < 256; i++) ASSERT_EQ(floats[(size_t)i * 12], 0.0f) << i;
    particle_system_destroy(system);
}

TEST_F(Particles, SourceIsBoundToTheSimulatePass) {
    ParticleSystem* first = create(128, "first", COUNT_SHADER);
    // The second system reads the first one's records while it simulates its own. Its float 0 must
    // equal float 7 of the particle with the same index, the one float that is random and not zero
    // in a new record. Only the first 64 of the 128 source records are compared.
    ParticleSystem* beats = create(64, "first-beats", SOURCE_SHADER, false, false, first->buffer);
    ValueList none{};
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    particle_system_simulate(beats, encoder, &none);
    submit(encoder);
    std::vector<float> source = read_particles(first);
    std::vector<float> floats = read_particles(beats);
    for (int i = 0; i < 64; i++) ASSERT_EQ(floats[(size_t)i * 12], source[(size_t)i * 12 + 7]) << i;
    particle_system_destroy(beats);
    particle_system_destroy(first);
}

TEST_F(Particles, LinksShowAboveInkOfOneHundredth) {
    ParticleSystem* system = create(100, "linked", COUNT_SHADER, true, true);
    EXPECT_TRUE(system->has_links);
    EXPECT_TRUE(system->has_reflection);
    EXPECT_EQ(system->link_count, 192);  // 1.5 x 128
    float value = 0;
    // These three values are read before any update, so they must have been set when the system
    // was created.
    ASSERT_TRUE(uniforms_get(&system->links.uniforms, "uAnchors", &value, 1));
    EXPECT_EQ(value, 160.0f);
    ASSERT_TRUE(uniforms_get(&system->links.uniforms, "uReach", &value, 1));
    EXPECT_EQ(value, 0.6f);
    ASSERT_TRUE(uniforms_get(&system->links.uniforms, "uIntensity", &value, 1));
    EXPECT_EQ(value, 1.2f);

    struct Case {
        double ink;
        bool visible;
    };
    // The comparison is strict: an ink of exactly 0.01 still hides the links. All four updates
    // pass the same onset, seed and time, so the checks after the loop hold whichever case ran
    // last.
    for (Case c : {Case{0.0, false}, Case{0.01, false}, Case{0.0101, true}, Case{1.0, true}}) {
        particle_system_update(system, c.ink, 0.5, 7, 2.0);
        EXPECT_EQ(system->links_visible, c.visible) << c.ink;
    }
    ASSERT_TRUE(uniforms_get(&system->links.uniforms, "uAnchorSeed", &value, 1));
    EXPECT_EQ(value, 7.0f);
    for (const UniformBlock* block : {&system->sprites.uniforms, &system->reflection.uniforms}) {
        uniforms_get(block, "uOnset", &value, 1);
        EXPECT_EQ(value, 0.5f);
        uniforms_get(block, "uTime", &value, 1);
        EXPECT_EQ(value, 2.0f);
    }

    ParticleSystem* plain = create(64, "plain", COUNT_SHADER);
    EXPECT_FALSE(plain->has_links);
    EXPECT_FALSE(plain->has_reflection);
    // Full ink is not enough: a system created without links keeps them hidden.
    particle_system_update(plain, 1.0, 0, 0, 0);
    EXPECT_FALSE(plain->links_visible);
    particle_system_destroy(plain);
    particle_system_destroy(system);
}

TEST_F(Particles, AppearanceMirrorsOnlyTheReflection) {
    ParticleSystem* system = create(64, "mirror", COUNT_SHADER, false, true);
    Look look{};
    look.accent = {0.25, 0.5, 0.75};
    look.colours[3] = {0.1, 0.2, 0.3};
    look.mirror = 0.4;
    look.size = 0.01;
    particle_system_set_appearance(system, &look);
    ValueList morph{};
    // A uMorph of 1 with a count of 0 is the pair that morph_sprite_values gives before any
    // capture, when no transition is running. The later tests that draw pass it for the same
    // reason.
    values_f(&morph, "uMorph", 1);
    values_f(&morph, "uMorphCount", 0);
    particle_system_set_morph(system, &morph);

    // `mirror` starts at -1 because the first expected value is 0: if the name were not found, the
    // variable would keep -1 and the check would fail instead of passing by accident.
    float mirror = -1, accent[4] = {}, colour[4] = {}, morphed = 0;
    uniforms_get(&system->sprites.uniforms, "uMirror", &mirror, 1);
    EXPECT_EQ(mirror, 0.0f);
    uniforms_get(&system->reflection.uniforms, "uMirror", &mirror, 1);
    EXPECT_EQ(mirror, 0.4f);
    for (const UniformBlock* block : {&system->sprites.uniforms, &system->reflection.uniforms}) {
        uniforms_get(block, "uAccent", accent, 4);
        // Colours go into the uniforms as four floats with w = 1, and both blocks receive the same
        // ones; uMirror is the value on which they differ.
        EXPECT_EQ(accent[0], 0.25f);
        EXPECT_EQ(accent[3], 1.0f);
        uniforms_get(block, "uColor3", colour, 4);
        EXPECT_EQ(colour[2], 0.3f);
        EXPECT_EQ(colour[3], 1.0f);
        uniforms_get(block, "uMorph", &morphed, 1);
        EXPECT_EQ(morphed, 1.0f);
    }
    particle_system_destroy(system);
}

// A small RGBA16Float target and a camera 3 units back looking at the
// origin, for tests that draw.
class OnTarget : public Particles {
protected:
    // 64 texels of 8 bytes make rows of 512 bytes, which meets the 256-byte alignment that
    // read_back needs. A new size has to keep to that, and the pixel rows named in the tests would
    // move with it.
    static constexpr int SIZE = 64;
    Target target{};
    // The field of view is 35 degrees from top to bottom. At the origin, 3 units away, the picture
    // is 2 x 3 x tan(17.5°) = 1.89 units high, so one of its 64 pixels spans about 0.0296 units.
    // The positions and sizes in the tests below follow from this.
    Camera camera = camera_create(35, 0.05, 100);
    Mat4 model;

    void SetUp() override {
        target_create(&target, SIZE, SIZE, WGPUTextureFormat_RGBA16Float, "test-scene");
        camera_look_at(camera, {0, 0, 3}, {0, 0, 0});
        mat4_identity(model);
    }
    // The target goes before the base class waits and counts, so that an error from releasing it
    // is still charged to this test.
    void TearDown() override {
        target_destroy(&target);
        Particles::TearDown();
    }
};

// Particles gathered half a unit above the origin, seen from 3 units away,
// light their spot of a small target and leave the corners black; the
// reflection adds their mirror image below the floor at y = 0.
TEST_F(OnTarget, DrawnParticlesLightTheirPlace) {
    const int size = SIZE;

    for (bool reflection : {false, true}) {
        ParticleSystem* system = create(64, "lit", PLACE_SHADER, true, reflection);
        ValueList values{};
        values_v4(&values, "uCenter", 0, 0.5, 0, 0);
        ValueList forces{};
        values_f(&forces, "uDelta", 1.0 / 60);
        values_f(&forces, "uHold", 0);
        values_f(&forces, "uStrength", 0);
        Look look{};
        look.accent = {1, 1, 1};
        for (Rgb& c : look.colours) c = {1, 1, 1};
        look.focus = 3;
        look.intensity = 1;
        look.size = 0.05;
        look.mirror = 1;
        particle_system_set_appearance(system, &look);
        ValueList morph{};
        values_f(&morph, "uMorph", 1);
        values_f(&morph, "uMorphCount", 0);
        particle_system_set_morph(system, &morph);
        particle_system_update(system, 0.5, 0, 3, 1.0);  // links on

        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        // The order matters: the simulation places the particles, the forces act on those places,
        // and the links are listed from the result. All three must be encoded before the render
        // pass begins, because compute passes cannot be opened inside one and the draw reads what
        // they wrote.
        particle_system_simulate(system, encoder, &values);
        particle_system_apply_forces(system, encoder, &forces);
        particle_system_list_links(system, encoder, &camera, model, size, size);
        WGPURenderPassEncoder pass = pass_begin(encoder, target.view, true);
        particle_system_draw(system, pass, &camera, model, size, size);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        submit(encoder);

        std::vector<uint8_t> bytes = read_back(nullptr, target.texture, size, size, 8);
        ASSERT_EQ(bytes.size(), (size_t)size * size * 8);
        // Red is the first of the four half floats in an 8-byte texel. The copy through memcpy
        // avoids reading a 16-bit value through a byte pointer.
        auto red = [&](int x, int y) {
            uint16_t h;
            memcpy(&h, bytes.data() + ((size_t)y * size + x) * 8, 2);
            return half_to_float(h);
        };
        // y = 0.5 is row 15 of 64 (rows run top down), its mirror image row 49.
        EXPECT_GT(red(size / 2, 15), 1.0f) << reflection;
        // Half a unit is 0.5 / 0.0296 = 16.9 pixels, so the image lies 16.9 rows above the middle,
        // at 32 - 16.9 = 15.1, and its reflection at 48.9, inside pixel row 48. Without a
        // reflection that row must be exactly black.
        if (reflection)
            EXPECT_GT(red(size / 2, 48), 0.1f);
        else
            EXPECT_EQ(red(size / 2, 48), 0.0f);
        // The centre lies between the spot and its mirror image, and the corners lie far from
        // both, so light there would mean a glow that is too wide or in the wrong place.
        EXPECT_EQ(red(size / 2, size / 2), 0.0f) << reflection;
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
            EXPECT_EQ(red(x, y), 0.0f) << reflection;
        particle_system_destroy(system);
    }
}

// The list keeps every link that shows, in the order of their indices, and
// no other: drawing it gives the very picture that drawing every link does
// (a link that does not show falls outside the clip volume).
TEST_F(OnTarget, ListedLinksDrawLikeEveryLink) {
    const int size = SIZE;
    // 256 particles give 1.5 x 256 = 384 links. They are spread so that some links show and others
    // do not; the two checks on `shown` keep the test from passing when all or none do.
    ParticleSystem* system = create(256, "web", SPREAD_SHADER, true);
    ValueList values{};
    values_v4(&values, "uCenter", 0, 0, 0, 0);
    Look look{};
    look.focus = 3;
    look.size = 0.001;
    particle_system_set_appearance(system, &look);
    particle_system_update(system, 1.0, 0, 3, 1.0);
    const ParticleLinks& links = system->links;
    // Both calls simulate again, so the comparison rests on the shader putting the particles in
    // the same places each time. With `list` false the draw takes whatever the link buffers
    // already hold, which lets the test supply its own list.
    auto frame = [&](bool list) {
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        particle_system_simulate(system, encoder, &values);
        if (list) particle_system_list_links(system, encoder, &camera, model, size, size);
        WGPURenderPassEncoder pass = pass_begin(encoder, target.view, true);
        particle_system_draw(system, pass, &camera, model, size, size);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        submit(encoder);
        return read_back(nullptr, target.texture, size, size, 8);
    };
    std::vector<uint8_t> listed = frame(true);

    // These are the four words of an indirect draw: vertices per instance, instances, first vertex
    // and first instance. Six vertices are the two triangles of a link, and the instance count is
    // the number of links listed.
    uint32_t arguments[4];
    memcpy(arguments, read_back(links.arguments).data(), sizeof arguments);
    EXPECT_EQ(arguments[0], 6u);
    const uint32_t shown = arguments[1];
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, (uint32_t)system->link_count) << "every link shows: the case tests nothing";
    std::vector<uint8_t> bytes = read_back(links.listed);
    std::vector<uint32_t> order(bytes.size() / 4);
    memcpy(order.data(), bytes.data(), bytes.size());
    // Strictly rising means in order and without duplicates. Only the first `shown` entries belong
    // to the list, so the rest are not looked at, and since they rise, checking the last one
    // bounds them all.
    for (uint32_t i = 1; i < shown; i++) ASSERT_LT(order[i - 1], order[i]) << i;
    EXPECT_LT(order[shown - 1], (uint32_t)system->link_count);

    // Every link, in order, through the same draw.
    std::vector<uint32_t> every((size_t)system->link_count);
    for (size_t i = 0; i < every.size(); i++) every[i] = (uint32_t)i;
    // Queue writes take effect before the next submission, so the frame drawn below reads this
    // full list and its matching instance count, not the ones the first frame left.
    wgpuQueueWriteBuffer(gpu.queue, links.listed, 0, every.data(), every.size() * 4);
    const uint32_t all[4] = {6, (uint32_t)system->link_count, 0, 0};
    wgpuQueueWriteBuffer(gpu.queue, links.arguments, 0, all, sizeof all);
    // frame(false) does not call particle_system_list_links, so the flag is set by hand for the
    // draw that follows.
    system->links_listed = 1;
    std::vector<uint8_t> drawn = frame(false);

    // Two black pictures would also compare equal, so some texel must have a red byte that is not
    // zero. The step of 8 goes from texel to texel.
    size_t lit = 0;
    for (size_t i = 0; i < listed.size(); i += 8) lit += listed[i] | listed[i + 1];
    EXPECT_GT(lit, 0u);
    // The bytes can be compared exactly because both draws add the visible links in the same
    // order; blended float sums may change with the order.
    EXPECT_TRUE(listed == drawn) << "the listed links draw another picture";
    particle_system_destroy(system);
}

// ---- The splat path ----------------------------------------------------------

TEST(SpritePath, ParsesTheThreeNames) {
    // The variable starts as quads, so the first call passes only if the parser really writes its
    // result.
    SpritePath path = SPRITES_QUADS;
    EXPECT_TRUE(sprite_path_parse("auto", &path));
    EXPECT_EQ(path, SPRITES_AUTO);
    EXPECT_TRUE(sprite_path_parse("splat", &path));
    EXPECT_EQ(path, SPRITES_SPLAT);
    EXPECT_TRUE(sprite_path_parse("quads", &path));
    EXPECT_EQ(path, SPRITES_QUADS);
    // A name must match whole and in case: a capital letter or a missing last letter is refused.
    for (const char* bad : {"", "Splat", "quad", "both"}) EXPECT_FALSE(sprite_path_parse(bad, &path)) << bad;
    EXPECT_FALSE(sprite_path_parse(nullptr, &path));
}

// One lit particle (or `lit` of them, all alike) at `center`, drawn into a
// 64 x 64 target by the quads or by the splat, read back.
struct SplatCase {
    const char* name;
    // With the camera at z = 3 and a focus distance of 3, a particle at z = 0 is sharp. At z = 1.2
    // it is only 1.8 away, and with an aperture above 0 it blurs and grows.
    Vec3 center;
    Vec3 velocity;
    double size, aperture, streak;
    uint32_t listed;  // particles the splat leaves to quads
    uint32_t medium;  // particles the medium pass splats
    double ink = 0;   // the ink look's amount
};

// Draws the same particles by either path and exposes what the splat left behind. `place`
// simulates once and sets the look; `draw` can then run repeatedly on that system without moving
// anything. `listed` and `accumulation` read buffers that the latest splat wrote, so they only
// mean something after a draw with `splat` true.
class Splat : public OnTarget {
protected:
    void TearDown() override {
        // `draw` leaves the switch of the shared record at whichever path ran last, so it is put
        // back to the splat for the next test.
        shared.splat = 1;
        OnTarget::TearDown();
    }

    ParticleSystem* place(const SplatCase& c, double lit, double brightness, int count = 64) {
        ParticleSystem* system = create(count, "splat", PLACE_ONE_SHADER);
        ValueList values{};
        values_v4(&values, "uCenter", c.center.x, c.center.y, c.center.z, 0);
        values_v4(&values, "uVelocity", c.velocity.x, c.velocity.y, c.velocity.z, 0);
        // The shader receives how many particles to light and how brightly; the rest of the count
        // stays dark. One lit particle therefore still runs in a system of 64, the smallest there
        // is.
        values_v4(&values, "uLit", lit, brightness, 0, 0);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        particle_system_simulate(system, encoder, &values);
        submit(encoder);
        Look look{};
        look.accent = {1, 1, 1};
        for (Rgb& colour : look.colours) colour = {1, 1, 1};
        look.focus = 3;
        look.intensity = 1;
        look.size = c.size;
        look.aperture = c.aperture;
        look.streak = c.streak;
        particle_system_set_appearance(system, &look);
        ValueList morph{};
        values_f(&morph, "uMorph", 1);
        values_f(&morph, "uMorphCount", 0);
        particle_system_set_morph(system, &morph);
        particle_system_update(system, c.ink, 0, 0, 1.0);
        return system;
    }

    // The target's red channel after one frame on the given path.
    std::vector<float> draw(ParticleSystem* system, bool splat) {
        shared.splat = splat;
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        // The splat is compute work and has to finish encoding before the render pass opens. The
        // resolve then brings the accumulated light into the target, and the ordinary draw after
        // it adds the particles that were left to quads. With the splat off, that same draw puts
        // in all of them.
        bool splatted = particle_splat_begin(&shared, encoder, SIZE, SIZE);
        EXPECT_EQ(splatted, splat);
        if (splatted) particle_system_splat(system, encoder, &camera, model, SIZE, SIZE);
        WGPURenderPassEncoder pass = pass_begin(encoder, target.view, true);
        if (splatted) particle_splat_resolve(&shared, pass, SIZE, SIZE);
        particle_system_draw(system, pass, &camera, model, SIZE, SIZE);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        submit(encoder);
        std::vector<uint8_t> bytes = read_back(nullptr, target.texture, SIZE, SIZE, 8);
        std::vector<float> red((size_t)SIZE * SIZE);
        for (size_t i = 0; i < red.size(); i++) {
            uint16_t h;
            memcpy(&h, bytes.data() + i * 8, 2);
            red[i] = half_to_float(h);
        }
        return red;
    }

    // The particles left to quads, and those the medium pass splats (then
    // the workgroups it was dispatched with cover them).
    uint32_t listed(const ParticleSystem* system, uint32_t* medium = nullptr) {
        // The first four words are the indirect draw of the quads, with their number in word 1.
        // Words 4 to 6 are the workgroup counts of the medium pass, and word 7 is its number of
        // particles. Rounding up gives (1 + 63) / 64 = 1 group for one particle and 0 groups for
        // none.
        std::vector<uint8_t> bytes = read_back(system->sprites.arguments);
        uint32_t words[8];
        memcpy(words, bytes.data(), sizeof words);
        EXPECT_EQ(words[0], 6u);
        EXPECT_EQ(words[4], (words[7] + 63) / 64);
        EXPECT_EQ(words[5], 1u);
        EXPECT_EQ(words[6], 1u);
        if (medium) *medium = words[7];
        return words[1];
    }

    std::vector<uint32_t> accumulation() {
        // Each pixel has three 32-bit words, one per colour channel, so the words of pixel p start
        // at p * 3. The limit of 64 x 64 x 12 = 49,152 bytes reads just the part that covers this
        // target.
        std::vector<uint8_t> bytes = read_back(shared.accumulation, nullptr, 0, 0, 0, (size_t)SIZE * SIZE * 12);
        std::vector<uint32_t> words(bytes.size() / 4);
        memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }
};

// The splat evaluates the quad's own glow at the pixel centres the quad
// covers: the same pixels light, with the same light (to the half floats'
// rounding), whether the first pass or the medium pass splats it, under ink
// as without; a glow too large for either is still drawn, as a quad.
TEST_F(Splat, OneParticleGivesTheQuadsFootprintAndEnergy) {
    // The last numbers of a row are the quads expected, the medium particles expected and, where
    // given, the ink. A pixel at the origin spans about 0.0296 units, so the sizes run from about
    // a seventh of a pixel (0.004) to nearly seven pixels (0.2), with aperture and velocity
    // enlarging some of them further. Changing a size can move a case to another pass and so
    // change its expected counts.
    const SplatCase cases[] = {
        {"still, a pixel and a bit", {0, 0, 0}, {0, 0, 0}, 0.02, 0, 0, 0, 0},
        {"off a pixel centre", {0.013, -0.021, 0}, {0, 0, 0}, 0.02, 0, 0, 0, 0},
        {"below a pixel, dimmed", {0.01, 0.02, 0}, {0, 0, 0}, 0.004, 0, 0, 0, 0},
        {"short diagonal streak", {0, 0, 0}, {0.6, 0.35, 0}, 0.015, 0, 0.1, 0, 0},
        {"out of focus", {0.02, 0, 1.2}, {0, 0, 0}, 0.01, 0.06, 0, 0, 0},
        {"medium, splatted by the second pass", {0, 0, 0}, {0, 0, 0}, 0.08, 0, 0, 0, 1},
        {"medium, out of focus", {0.02, 0, 1.2}, {0, 0, 0}, 0.01, 0.25, 0, 0, 1},
        {"too large: a quad", {0, 0, 0}, {0, 0, 0}, 0.2, 0, 0, 1, 0},
        {"long streak, walked along", {0.01, 0, 0}, {3, 1.3, 0}, 0.015, 0, 0.2, 0, 0},
        {"steep streak", {0, 0.01, 0}, {-0.4, 3, 0}, 0.02, 0, 0.2, 0, 0},
        {"an ink mark", {0.013, -0.021, 0}, {0, 0, 0}, 0.03, 0, 0, 0, 0, 1},
        {"half ink, streaked", {0.01, 0, 0}, {3, 1.3, 0}, 0.015, 0, 0.2, 0, 0, 0.5},
        {"medium, in ink", {0.02, 0, 1.2}, {0, 0, 0}, 0.01, 0.25, 0, 0, 1, 1},
    };
    for (const SplatCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = place(c, 1, 1);
        std::vector<float> quads = draw(system, false);
        // The splat has to be the second draw, because `listed` reads the arguments it wrote.
        std::vector<float> splat = draw(system, true);
        uint32_t medium = 0;
        EXPECT_EQ(listed(system, &medium), c.listed);
        EXPECT_EQ(medium, c.medium);
        double quad_sum = 0, splat_sum = 0, peak = 0;
        int quad_lit = 0, splat_lit = 0, differing = 0;
        for (size_t i = 0; i < quads.size(); i++) {
            quad_sum += quads[i];
            splat_sum += splat[i];
            peak = std::max(peak, (double)quads[i]);
            // Lit: at least the splat's unit and a half, so that a dim rim
            // the splat rounds to 0 or 1 unit counts alike on both paths.
            quad_lit += quads[i] > 1.5 / 65536;
            splat_lit += splat[i] > 1.5 / 65536;
            // Half floats keep 11 bits; the splat rounds to 1/65536.
            differing += std::fabs(quads[i] - splat[i]) > quads[i] * 2e-3 + 2e-5;
        }
        // Without this floor, two pictures with no light at all would meet the comparisons below.
        // Of those, the per-pixel one allows 2e-5, a little more than one splat unit of 1/65536 =
        // 1.53e-5, plus 0.2% for the rounding of half floats.
        EXPECT_GT(peak, 0.01);
        EXPECT_GE(quad_lit, 1);
        EXPECT_EQ(splat_lit, quad_lit);
        EXPECT_EQ(differing, 0);
        EXPECT_NEAR(splat_sum, quad_sum, quad_sum * 1e-3);
        particle_system_destroy(system);
    }
}

TEST_F(Splat, OffTheTargetOrBehindTheCameraWritesNothing) {
    // The last case is in front of the camera but only 0.01 away, nearer than the near plane at
    // 0.05. The second has a glow of 0.3 units, about ten pixels, which still ends well above the
    // picture's top edge at 0.95.
    const SplatCase cases[] = {
        {"beside the picture", {3, 0, 0}, {0, 0, 0}, 0.02, 0, 0, 0, 0},
        {"above it, large", {0, 4, 0}, {0, 0, 0}, 0.3, 0, 0, 0, 0},
        {"behind the camera", {0, 0, 5}, {0, 0, 0}, 0.02, 0, 0, 0, 0},
        {"at the camera", {0, 0, 2.99}, {0, 0, 0}, 0.02, 0, 0, 0, 0},
    };
    for (const SplatCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = place(c, 64, 1);
        std::vector<float> red = draw(system, true);
        EXPECT_EQ(listed(system), 0u);
        // The raw words are checked as well as the picture, so that a stray write is found even
        // where it would not show. As the buffer is shared by the suite, zeros here also mean that
        // light from earlier tests was cleared.
        std::vector<uint32_t> words = accumulation();
        size_t written = 0;
        for (uint32_t w : words) written += w != 0;
        EXPECT_EQ(written, 0u);
        size_t lit = 0;
        for (float r : red) lit += r != 0;
        EXPECT_EQ(lit, 0u);
        particle_system_destroy(system);
    }
}

// The glows left to quads are listed in the order of their indices, across
// workgroups and past a partly lit one, so the quads add up in the same
// order every run (float sums depend on their order). Enough workgroups
// that a CPU device runs them on several threads, as it does a scene's.
TEST_F(Splat, QuadsAreListedInTheOrderOfTheirIndices) {
    SplatCase c = {"large", {0, 0, 0}, {0, 0, 0}, 0.2, 0, 0, 0, 0};
    // 60,000 is 937 x 64 + 32, so after 937 full groups of 64 comes a half-lit one, followed by
    // dark ones up to 65,536. The `listed` field of the case is not read here; the expected number
    // is `lit`.
    const uint32_t lit = 60000;
    ParticleSystem* system = place(c, lit, 1, 65536);
    draw(system, true);
    ASSERT_EQ(listed(system), lit);
    std::vector<uint8_t> bytes = read_back(system->sprites.listed);
    std::vector<uint32_t> order(bytes.size() / 4);
    memcpy(order.data(), bytes.data(), bytes.size());
    // The lit particles are the first ones, so the sorted list is simply 0, 1, 2 and so on, and a
    // single swap between two workgroups shows up as a wrong index.
    for (uint32_t i = 0; i < lit; i++) ASSERT_EQ(order[i], i);
    particle_system_destroy(system);
}

// Past 2^32 - 1 a pixel stays there, however many adds land on it and in
// whatever order: no add may wrap it round to a small value. It resolves to
// the largest half float.
TEST_F(Splat, ManyParticlesOnOnePixelSaturateWithoutWrapping) {
    // Each add a little over 1/100 of the range, then each add at the cap.
    // On a pixel centre (32.5, 31.5), a tenth of the light lands there.
    for (double brightness : {7000.0, 1e9}) {
        SCOPED_TRACE(brightness);
        // 0.0148 is half of a pixel's 0.0296 units, which moves the particle from the corner
        // shared by the four middle pixels to the centre of one of them.
        SplatCase c = {"crowd", {0.0148, 0.0148, 0}, {0, 0, 0}, 0.004, 0, 0, 0, 0};
        // At brightness 7000 each particle adds about 700 x 65536 units, and 4096 of them come to
        // almost 44 times the 32-bit range, so plain addition would wrap many times over.
        ParticleSystem* system = place(c, 4096, brightness, 4096);
        std::vector<float> red = draw(system, true);
        std::vector<uint32_t> words = accumulation();
        size_t pixel = (size_t)31 * SIZE + 32;
        for (int channel = 0; channel < 3; channel++) EXPECT_EQ(words[pixel * 3 + channel], 0xffffffffu) << channel;
        // A full word is worth almost 65536 at 1/65536 per unit, more than a half float can hold.
        // The resolve must therefore stop at 65504; an infinity would be read back as 65536 and
        // fail.
        EXPECT_EQ(red[pixel], 65504.0f);
        particle_system_destroy(system);
    }
}

// ---- Backgrounds -------------------------------------------------------------

double luminance(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

TEST(Stage, DefaultAndLightness) {
    for (double hue : {0.0, 140.0, 285.0}) {
        Stage s;
        stage_default(&s, hue);
        EXPECT_EQ(s.clouds, 0);
        EXPECT_EQ(s.glow_position[0], 0.78);
        EXPECT_EQ(s.glow_position[1], 0.3);
        EXPECT_EQ(s.glow_size, 0.75);
        // Whatever the hue, the picture must be darkest at the top, lighter at the bottom and
        // lightest in the glow. The weights make this more than a formality, since equal amounts
        // of green and blue differ about tenfold in luminance.
        EXPECT_LT(luminance(s.top), luminance(s.bottom)) << hue;
        EXPECT_GT(luminance(s.glow), luminance(s.bottom)) << hue;
        Stage strong;
        stage(&strong, hue, 2.0, 0.1, 0.2, 0.5);
        // Doubling the strength doubles the glow exactly, so the factor is applied linearly to the
        // default colour of the same hue.
        EXPECT_DOUBLE_EQ(strong.glow.g, 2 * s.glow.g);
        EXPECT_EQ(strong.glow_size, 0.5);
    }
}

TEST_F(Particles, BackgroundReadUpdateAndBlend) {
    Stage s{};
    s.bottom = {0.1, 0.2, 0.3};
    s.clouds = 0.4;
    s.glow = {0.5, 0.6, 0.7};
    s.glow_position[0] = 0.8;
    s.glow_position[1] = 0.9;
    s.glow_size = 1.5;
    s.top = {0.05, 0.06, 0.07};
    Background background;
    background_init(&background, shared.background_shader, shared.background_pipeline, &s);
    // The 18 values in order: bottom colour, clouds, glow colour, glow position, glow size, top
    // colour. Colours are widened to four floats with 1 at the end and the position with two
    // zeros, so value 13 is the glow size of 1.5. Code that blends two backgrounds pairs the
    // values by this index.
    const float expected[BACKGROUND_VALUES] = {0.1f, 0.2f, 0.3f, 1, 0.4f, 0.5f,  0.6f,  0.7f,  1,
                                               0.8f, 0.9f, 0,    0, 1.5f, 0.05f, 0.06f, 0.07f, 1};
    float read[BACKGROUND_VALUES];
    background_read(read, &background);
    for (int i = 0; i < BACKGROUND_VALUES; i++) {
        EXPECT_EQ(read[i], expected[i]) << i;
        EXPECT_EQ(background.values[i], expected[i]) << i;
    }

    float from[BACKGROUND_VALUES];
    for (int i = 0; i < BACKGROUND_VALUES; i++) from[i] = (float)i;
    struct Case {
        double t;
        const char* what;
    };
    for (Case c : {Case{0.0, "shows from"}, Case{1.0, "shows itself"}, Case{0.25, "a quarter of the way"}}) {
        background_update(&background, 0.5, 2.0);
        // The blend follows an update in each round, because an update restores the background's
        // own values. The mix goes only into the uniforms, while `background.values` keeps the
        // background's own numbers, as the second check in the loop confirms.
        background_blend(&background, from, c.t);
        background_read(read, &background);
        for (int i = 0; i < BACKGROUND_VALUES; i++) {
            // Value 3 goes from 3 towards 1, so a quarter of the way is 3 + (1 - 3) x 0.25 = 2.5.
            // The sum is done in double and narrowed once at the end, which the exact comparison
            // relies on.
            float want = (float)(from[i] + ((double)expected[i] - from[i]) * c.t);
            EXPECT_EQ(read[i], want) << c.what << " value " << i;
            EXPECT_EQ(background.values[i], expected[i]) << c.what;
        }
    }
    // The next update drops the blend and sets alpha and time.
    background_update(&background, 0.25, 3.0);
    background_read(read, &background);
    for (int i = 0; i < BACKGROUND_VALUES; i++) EXPECT_EQ(read[i], expected[i]) << i;
    float alpha = 0, time = 0;
    EXPECT_TRUE(uniforms_get(&background.uniforms, "uAlpha", &alpha, 1));
    EXPECT_TRUE(uniforms_get(&background.uniforms, "uTime", &time, 1));
    EXPECT_EQ(alpha, 0.25f);
    EXPECT_EQ(time, 3.0f);

    // It draws as a full-screen pass without complaint.
    Target target{};
    target_create(&target, 8, 8, WGPUTextureFormat_RGBA16Float, "test-background");
    uniforms_v2(&background.uniforms, "resolution", 8, 8);
    // Setting a uniform and uploading it are separate steps: without the upload before the
    // submission, the draw would not get the resolution set just above.
    uniforms_upload(&background.uniforms);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPURenderPassEncoder pass = pass_begin(encoder, target.view, true);
    pass_fullscreen(pass, shared.background_pipeline, background.bind_group);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    submit(encoder);
    target_destroy(&target);
    background_destroy(&background);
    background_destroy(&background);  // a second destroy finds nothing to release
}

}  // namespace
