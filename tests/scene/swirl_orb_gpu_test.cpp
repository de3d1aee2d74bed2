// Swirl and Orb on the headless GPU (lavapipe here): what their create builds,
// their callbacks stepped through the scene framework on a synthetic beat, and
// small stills from the render command.
#include "scene/kinds/kinds.h"

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/analysis.h"
#include "gpu/gpu.h"
#include "gpu/audio_textures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds two particle scenes once on a real GPU device, then checks what creation left in them,
// how their callbacks answer a scripted beat, and what the whole program draws. The fixture's two
// tests share the device and both scenes through static members. The creation test expects the
// untouched state (persistence 0, radius 1), which the beat test changes by stepping the scenes,
// so it must run first. The last test needs no fixture: it runs the render command twice and
// compares the files.
const bool environment_ready = [] {
    // Runs during static initialization, ahead of main, so both variables are set before
    // SetUpTestSuite calls gpu_init. The final 1 makes setenv replace a value already in the
    // environment.
    setenv("ORL_SHADERS", ORL_SOURCE_DIR "/src/shaders", 1);
    setenv("ORL_NO_DIALOG", "1", 1);
    return true;
}();

// All zeros, so the scenes are created from a context without any onset or level.
Analysis silence{};

void expect_rgb(Rgb actual, Rgb expected, const char* what) {
    EXPECT_DOUBLE_EQ(actual.r, expected.r) << what;
    EXPECT_DOUBLE_EQ(actual.g, expected.g) << what;
    EXPECT_DOUBLE_EQ(actual.b, expected.b) << what;
}

// What a scene reaches of its host, without a canvas, the other scenes or
// the post chain.
class SwirlAndOrbOnGpu : public testing::Test {
protected:
    // Static because gtest makes a new fixture object for each test while the scenes live for the
    // whole suite. Contexts carry pointers to these members, so they have to stay at one address.
    static inline Morph morph{};
    static inline AudioTextures textures{};
    static inline ParticleShared shared{};
    static inline Pointer pointer{};
    static inline Scene* swirl = nullptr;
    static inline Scene* orb = nullptr;

    // Starts from zeros and fills in what these scenes are given. The features are derived from
    // `analysis` at the time of the call, so a changed Analysis needs a new context.
    static SceneContext context(const Analysis* analysis) {
        SceneContext c = {};
        c.features = analysis_features(analysis);
        c.beat_drive = 1;
        c.beats = 1;
        c.motion = 1;
        c.morph = &morph;
        c.pointer = &pointer;
        c.shared = &shared;
        c.budget = 1;
        c.frames_to_output = -1;
        return c;
    }

    // The order matters: the device comes first, and shared_init takes the morph buffer and the
    // spectrum view, so both must exist by then. The scenes come last because their context points
    // at all of these.
    static void SetUpTestSuite() {
        NativeWindow none{};
        ASSERT_TRUE(gpu_init(&none));
        settings_reset();
        morph_init(&morph);
        audio_textures_init(&textures);
        pointer_init(&pointer);
        shared_init(&shared, {morph.buffer, textures.spectrum_view});
        const SceneContext start = context(&silence);
        swirl = scene_create(&start, &SWIRL);
        // The creation test counts on the warm-up being finished here: 60 steps of 1/30 s, or 2 s,
        // for Swirl, and 90 steps, or 3 s, for Orb.
        scene_warm_continue(swirl, -1);
        orb = scene_create(&start, &ORB);
        scene_warm_continue(orb, -1);
    }
    static void TearDownTestSuite() {
        // Waits for submitted work before destroying what it uses, then goes backwards through the
        // setup: scenes, the shared state that was given the morph buffer and spectrum view, their
        // owners, and the device last.
        gpu_wait();
        scene_destroy(swirl);
        scene_destroy(orb);
        shared_destroy(&shared);
        audio_textures_destroy(&textures);
        morph_destroy(&morph);
        gpu_destroy();
    }
    void SetUp() override { settings_reset(); }
    void TearDown() override {
        // The wait comes before the count so that errors from work still in flight are charged to
        // the test that submitted it.
        gpu_wait();
        EXPECT_EQ(gpu_error_count(), 0);
    }

    // Steps and renders one frame of the scene into its 64 x 36 target.
    static void frame(Scene* scene, const Analysis* analysis) {
        // One context serves both step and render, so the two see the same features.
        const SceneContext c = context(analysis);
        scene_step(scene, &c, 1.0 / 60);
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        scene_render(scene, &c, encoder);
        gpu_submit(encoder);
    }
};

TEST_F(SwirlAndOrbOnGpu, CreateBuildsTheCatalogue) {
    struct System {
        const char* label;
        int count;
        uint32_t frames;  // warm-up steps of 1/30 s
    };
    struct Case {
        Scene* scene;
        std::vector<System> systems;
        const char* beats;  // the beat system's label, or null
        double accent[3], palette_hue, palette_chroma, pulse;
        Rig rig;
        double stage[5];  // hue, glow strength, x, y, size
    } cases[] = {
        {swirl,
         {{"swirl", 131072, 60}},
         "swirl-beats",
         {0.82, 0.14, 85},
         265,
         0.18,
         0.2,
         {0.0, 4.0, 0.0, {0, 0, 0}},
         {265, 1, 0.3, 0.25, 0.75}},
        {orb,
         {{"orb-inner", 32768, 90}, {"orb-corona", 131072, 90}},
         nullptr,
         {0.97, 0.02, 230},
         230,
         0.07,
         0.12,
         {0.0, 5.0, 0.0, {0, 0, 0}},
         {230, 0, 0.5, 0.5, 0.06}},
    };
    for (const Case& c : cases) {
        const Scene* scene = c.scene;
        const char* name = scene->kind->name;
        // An assert, since the loop below indexes the scene's systems by the expected count.
        ASSERT_EQ(scene->system_count, (int)c.systems.size()) << name;
        for (size_t i = 0; i < c.systems.size(); i++) {
            const ParticleSystem* system = scene->systems[i];
            EXPECT_STREQ(system->name, c.systems[i].label) << name;
            EXPECT_EQ(system->count, c.systems[i].count) << system->name;
            EXPECT_TRUE(system->has_links) << system->name;
            EXPECT_FALSE(system->has_reflection) << system->name;
            EXPECT_EQ(system->frame, c.systems[i].frames) << system->name;
        }
        if (c.beats) {
            ASSERT_NE(scene->beat_system, nullptr) << name;
            EXPECT_STREQ(scene->beat_system->name, c.beats);
            EXPECT_EQ(scene->beat_system->count, 65536);
        } else {
            EXPECT_EQ(scene->beat_system, nullptr) << name;
        }

        Rgb accent;
        // The expected colours go through the same helpers as the scene's, so this pins the inputs
        // (lightness, chroma, hue) and not the colour arithmetic.
        expect_rgb(scene->accent, oklch(accent, c.accent[0], c.accent[1], c.accent[2]), name);
        Rgb palette[4];
        ramp(palette, c.palette_hue, c.palette_chroma);
        for (int i = 0; i < 4; i++) expect_rgb(scene->palette[i], palette[i], name);
        EXPECT_EQ(scene->pulse, c.pulse) << name;
        EXPECT_EQ(scene->rig.yaw, c.rig.yaw) << name;
        EXPECT_EQ(scene->rig.distance, c.rig.distance) << name;
        EXPECT_EQ(scene->rig.pitch, c.rig.pitch) << name;
        EXPECT_TRUE(scene->rig.target == c.rig.target) << name;
        EXPECT_EQ(scene->persistence, 0.0) << name;  // set from the first frame on

        Stage s;
        stage(&s, c.stage[0], c.stage[1], c.stage[2], c.stage[3], c.stage[4]);
        // Computed in double and narrowed to float, which lets the comparison below be exact. The
        // order is the layout of the background's values, so a reordered field there has to move
        // here too.
        const float expected[BACKGROUND_VALUES] = {
            (float)s.bottom.r,
            (float)s.bottom.g,
            (float)s.bottom.b,
            1,
            0,
            (float)s.glow.r,
            (float)s.glow.g,
            (float)s.glow.b,
            1,
            (float)s.glow_position[0],
            (float)s.glow_position[1],
            0,
            0,
            (float)s.glow_size,
            (float)s.top.r,
            (float)s.top.g,
            (float)s.top.b,
            1,
        };
        for (int i = 0; i < BACKGROUND_VALUES; i++)
            EXPECT_EQ(scene->background.values[i], expected[i]) << name << " " << i;
    }
    EXPECT_EQ(static_cast<const OrbState*>(orb->state)->radius, 1.0);
}

// A synthetic beat stepped through the framework: Swirl throws a batch that
// spins about the view axis; Orb, without beat particles, swells and lights
// its glow where it stands.
TEST_F(SwirlAndOrbOnGpu, ASyntheticBeat) {
    Analysis beat{};
    beat.envelope = 0.8;
    beat.onset = 1.0;
    beat.bass = 0.7;
    for (Scene* scene : {swirl, orb}) {
        scene_activate(scene, 64, 36);
        for (int onsets : {3, 3, 4}) {
            // Read before the frame, which advances the scene's time.
            const bool first = scene->time == 0;
            beat.onsets = onsets;
            // Also read before the frame, which may replace it. Once the first frame has stored 3,
            // the second 3 must give uFire 0 and the 4 must give 1.
            const int previous = scene->last_fire_onsets;
            frame(scene, &beat);
            if (scene == swirl) {
                const NamedValue* axis = values_find(&scene->beat_values, "uEmitAxis");
                ASSERT_NE(axis, nullptr);
                EXPECT_EQ(axis->values[2], 1.0f);
                EXPECT_EQ(values_find(&scene->beat_values, "uEmitSwirl")->values[0], 0.8f);
                EXPECT_EQ(values_find(&scene->beat_values, "uEmitSpeed")->values[0], 0.6f);
                EXPECT_EQ(values_find(&scene->beat_values, "uFire")->values[0], onsets != previous ? 1.0f : 0.0f);
                const NamedValue* extent = values_find(&scene->simulation, "uExtent");
                ASSERT_NE(extent, nullptr);
                // Checks only the ratio, 64 / 36 or about 1.78, and leaves the extent's absolute
                // size open.
                EXPECT_FLOAT_EQ(extent->values[0] / extent->values[1], 64.0f / 36.0f);
                EXPECT_EQ(scene->persistence, 0.6);
            } else {
                EXPECT_EQ(scene->beat_values.count, 0);
                // The values are made before animate: the swell reaches the
                // shaders one frame later.
                EXPECT_DOUBLE_EQ(static_cast<const OrbState*>(scene->state)->radius, 1.0 + 0.12 * 0.8);
                // The envelope stays at 0.8, so the radius is 1 + 0.12 × 0.8 = 1.096 after each
                // frame and does not build up. The uniform shows 1 on the first frame and 1.096 on
                // the next two.
                EXPECT_FLOAT_EQ(values_find(&scene->simulation, "uRadius")->values[0], first ? 1.0f : 1.096f);
                Rgb glow;
                oklch(glow, 0.75, 0.04, 230);
                float colour[4], position[4];
                ASSERT_TRUE(uniforms_get(&scene->background.uniforms, "uGlow", colour, 4));
                ASSERT_TRUE(uniforms_get(&scene->background.uniforms, "uGlowPosition", position, 4));
                // The glow's gain at this envelope is 1.5 × 0.8 + 0.5 = 1.7.
                EXPECT_FLOAT_EQ(colour[2], (float)(glow.b * (1.5 * 0.8 + 0.5)));
                EXPECT_NEAR(position[0], 0.5, 1e-5);
                EXPECT_NEAR(position[1], 0.5, 1e-5);
                EXPECT_EQ(scene->persistence, 0.3);
            }
        }
        EXPECT_GT(scene->transform.scale.x, 1.0) << scene->kind->name << ": the onsets kicked no zoom";
        scene_deactivate(scene);
    }
}

// Owns the buffer that stb_image allocates, so an Image must not be copied. The 4 forces RGBA
// whatever the file holds, which the stride of 4 in the pixel loop relies on. A failed load leaves
// `pixels` null.
struct Image {
    int width = 0, height = 0;
    unsigned char* pixels = nullptr;
    explicit Image(const std::string& path) { pixels = stbi_load(path.c_str(), &width, &height, nullptr, 4); }
    ~Image() { stbi_image_free(pixels); }
};

// End to end through the render command: a small still of each is visible,
// not flat, and the same bytes when rendered again.
TEST(SwirlAndOrbStills, VisibleAndDeterministic) {
    // Separate folders, so the second run cannot overwrite the first run's stills before they are
    // compared.
    ScratchDirectory first, second;
    auto render = [](const std::string& folder) {
        RunResult r = run_program({"render", "--scenes", "swirl,orb", "--t", "1", "--preroll", "0.25", "--width", "160",
                                   "--height", "90", "--out", folder},
                                  {"XDG_RUNTIME_DIR=/tmp"}, 300);
        // Does not stop the test: a run that wrote no still is caught by the null check on the
        // image.
        EXPECT_EQ(r.status, 0) << r.err;
    };
    render(first.path);
    render(second.path);
    for (const char* key : {"swirl", "orb"}) {
        const std::string name = std::string(key) + "-0001.00.png";
        Image image(first.file(name));
        ASSERT_NE(image.pixels, nullptr) << name;
        int darkest = 255, brightest = 0;
        long lit = 0;
        for (int i = 0; i < image.width * image.height; i++) {
            const unsigned char* p = image.pixels + i * 4;
            // Integer weights 2, 5 and 1 add up to 8, so white gives 255 and the result stays
            // within 0 to 255. Alpha is left out.
            const int luma = (p[0] * 2 + p[1] * 5 + p[2]) / 8;
            darkest = std::min(darkest, luma);
            brightest = std::max(brightest, luma);
            lit += luma > 60;
        }
        EXPECT_GT(brightest - darkest, 60) << key << ": a flat picture";
        // At 160 x 90 this asks for more than 14400 / 50 = 288 pixels above luma 60, or 2 % of the
        // picture.
        EXPECT_GT(lit, image.width * image.height / 50) << key << ": almost nothing lit";
        const std::string bytes = read_text(first.file(name));
        // Needed because two empty strings would pass the comparison below.
        EXPECT_FALSE(bytes.empty());
        // Compared inside EXPECT_TRUE so that a failure does not print both PNG files.
        EXPECT_TRUE(read_text(second.file(name)) == bytes) << key << ": the same still rendered twice differs";
    }
}

}  // namespace
