// The interface on the CPU: an overlay without a GPU device (fonts, text
// arithmetic and the vertex list only), a canvas without scenes and a player
// without devices.
#include "app/sdl_input.h"
#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/player_testing.h"
#include "audio/queue.h"
#include "interface/interface_testing.h"
#include "interface/overlay.h"
#include "scene/canvas_testing.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class InterfaceTest : public testing::Test {
protected:
    static Overlay* overlay;
    static ScratchDirectory* config;
    static void SetUpTestSuite() {
        setenv("ORL_NO_DIALOG", "1", 1);
        // The settings folder is fixed at its first use in a process.
        config = new ScratchDirectory;
        setenv("XDG_CONFIG_HOME", config->path.c_str(), 1);
        setenv("APPDATA", "", 1);
        overlay = new Overlay{};
        overlay_init(overlay, WGPUTextureFormat_BGRA8Unorm);
    }
    static void TearDownTestSuite() {
        overlay_destroy(overlay);
        delete overlay;
        delete config;
    }

    std::unique_ptr<Canvas> canvas = std::make_unique<Canvas>();
    std::unique_ptr<Player> player = std::make_unique<Player>();
    std::unique_ptr<Interface> interface = std::make_unique<Interface>();

    void SetUp() override {
        settings_reset();
        remove(visitor_path());
        canvas->motion = 1;
        player->has_track = true;
        snprintf(player->title, sizeof player->title, "Calder Reef - Tidewell");
        interface_init(interface.get(), canvas.get(), player.get(), nullptr);
        interface->age = 10;
    }

    void frame(double width, double height, double dt = 1 / 60.0) {
        PlayerView shown = player_view(player.get());
        interface_update(interface.get(), dt, &shown);
        overlay_begin(overlay, width, height, 1);
        interface_draw(interface.get(), overlay);
    }

    // Events go in as the desktop shell hands them over: through its
    // translation from SDL's.
    bool send(const SDL_Event& event) {
        InputEvent input;
        return !sdl_input(event, &input) || interface_event(interface.get(), &input);
    }

    static SDL_Event key(SDL_Scancode code, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        return e;
    }
    static SDL_Event button(int type, double x, double y) {
        SDL_Event e{};
        e.type = (Uint32)type;
        e.button.x = (int)x;
        e.button.y = (int)y;
        return e;
    }
};
Overlay* InterfaceTest::overlay;
ScratchDirectory* InterfaceTest::config;

TEST(Controls, HitTestingTakesTheFirstEnabledControlEdgesIncluded) {
    auto interface = std::make_unique<Interface>();
    interface->controls[3] = {10, 10, 20, 10, 1};
    interface->controls[7] = {0, 0, 100, 100, 1};
    interface->controls[1] = {10, 10, 20, 10, 0};  // disabled: never hit
    struct Case {
        double x, y;
        int expected;
    } cases[] = {{10, 10, 3},   {30, 20, 3},   {20, 15, 3},      {30.01, 15, 7},
                 {9.99, 15, 7}, {100, 100, 7}, {100.01, 50, -1}, {-1, 5, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(interface_control_at(interface.get(), c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(Controls, SliderValuesComeInStepsOfFiveHundredths) {
    Control slider = {100, 0, 112, 20, 1};
    struct Case {
        double x, expected;
    } cases[] = {{0, 0},           {103.5, 0},          {100 + 3.5 + 105, 1},
                 {400, 1},         {103.5 + 52.5, 0.5}, {103.5 + 2.7, 0.05},
                 {103.5 + 2.6, 0}, {103.5 + 104, 1}};
    for (const Case& c : cases) {
        double v = interface_slide_value(slider, c.x);
        EXPECT_NEAR(v, c.expected, 1e-12) << c.x;
        EXPECT_NEAR(v * 20, std::round(v * 20), 1e-9);
    }
}

TEST(Controls, FadingArithmetic) {
    EXPECT_DOUBLE_EQ(interface_fade_visibility(1, 0.3, true), 0.5);
    EXPECT_DOUBLE_EQ(interface_fade_visibility(0.1, 0.3, true), 0);
    EXPECT_DOUBLE_EQ(interface_fade_visibility(0, 0.6, false), 0.5);
    EXPECT_DOUBLE_EQ(interface_fade_visibility(0.9, 0.6, false), 1);
    EXPECT_DOUBLE_EQ(interface_fade_panel(0, 0.2, true, false), 0.5);
    EXPECT_DOUBLE_EQ(interface_fade_panel(0.8, 0.2, true, false), 1);
    EXPECT_DOUBLE_EQ(interface_fade_panel(0.8, 0.2, false, false), 0.3);
    EXPECT_DOUBLE_EQ(interface_fade_panel(0.8, 0.2, true, true), 0.3);  // idle: closes visually
}

TEST_F(InterfaceTest, KeyTable) {
    // The first Space on a waiting track only starts it; the second pauses.
    player->locked = player->paused = true;
    SDL_Event space = key(SDL_SCANCODE_SPACE);
    send(space);
    EXPECT_FALSE(player->locked);
    EXPECT_FALSE(player->paused);
    send(space);
    EXPECT_TRUE(player->paused);

    // Modifiers turn keys off; A flips automatic cycling.
    canvas_set_auto_cycle(interface->canvas, true);
    SDL_Event ctrl_a = key(SDL_SCANCODE_A, KMOD_LCTRL), alt_a = key(SDL_SCANCODE_A, KMOD_RALT),
              gui_a = key(SDL_SCANCODE_A, KMOD_LGUI), shift_a = key(SDL_SCANCODE_A, KMOD_LSHIFT);
    for (SDL_Event* e : {&ctrl_a, &alt_a, &gui_a}) send(*e);
    EXPECT_TRUE(canvas_auto_cycle(interface->canvas));
    send(shift_a);
    EXPECT_FALSE(canvas_auto_cycle(interface->canvas));

    // Escape with the panel open closes it and does nothing else.
    player->locked = player->paused = true;
    interface->tuning = 1;
    interface->idle = 5;
    SDL_Event escape = key(SDL_SCANCODE_ESCAPE);
    send(escape);
    EXPECT_EQ(interface->tuning, 0);
    EXPECT_TRUE(player->locked);
    EXPECT_EQ(interface->idle, 5);
    // Without the panel it is a gesture: it starts the waiting track.
    send(escape);
    EXPECT_FALSE(player->locked);
    EXPECT_EQ(interface->idle, 0);

    // A quit request (closing the window, Q, Ctrl+Q) is the only event that
    // stops the loop.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(send(quit));
    const struct {
        SDL_Scancode code;
        uint16_t mod;
        bool quits;
    } quit_keys[] = {{SDL_SCANCODE_Q, 0, true},           {SDL_SCANCODE_Q, KMOD_LCTRL, true},
                     {SDL_SCANCODE_Q, KMOD_RCTRL, true},  {SDL_SCANCODE_Q, KMOD_LSHIFT, true},
                     {SDL_SCANCODE_Q, KMOD_LALT, false},  {SDL_SCANCODE_Q, KMOD_LGUI, false},
                     {SDL_SCANCODE_W, KMOD_LCTRL, false}, {SDL_SCANCODE_ESCAPE, 0, false}};
    for (const auto& k : quit_keys) {
        SDL_Event e = key(k.code, k.mod);
        EXPECT_EQ(send(e), !k.quits) << k.code << " mod " << k.mod;
    }
}

// Paused, the picture settles and dims over half a second, and wakes the same
// way; a track waiting for its first gesture, listening and a playing track
// never dim.
TEST_F(InterfaceTest, OnlyAPausedTrackSettlesAndDimsGently) {
    EXPECT_DOUBLE_EQ(interface_settle(0, 0.25, true), 0.5);
    EXPECT_DOUBLE_EQ(interface_settle(0.9, 0.25, true), 1);
    EXPECT_DOUBLE_EQ(interface_settle(1, 0.25, false), 0.5);
    const struct {
        bool locked, listening, paused, settles;
    } cases[] = {{false, false, true, true},
                 {true, false, true, false},
                 {false, true, true, false},
                 {false, false, false, false}};
    for (const auto& c : cases) {
        player->locked = c.locked;
        player->listening = c.listening;
        player->paused = c.paused;
        interface->pause_amount = 0;
        frame(1512, 945, 0.1);
        if (c.settles) {
            EXPECT_TRUE(canvas->settle > 0 && canvas->settle < 0.2) << "one frame in: " << canvas->settle;
        }
        for (int i = 0; i < 5; i++) frame(1512, 945, 0.1);
        EXPECT_EQ(canvas->settle, c.settles ? 1 : 0) << c.locked << c.listening << c.paused;
    }
}

// The boxes' band lies clear of every control and of the text block, with
// the panel open or closed, in a window of the usual sizes.
TEST_F(InterfaceTest, BoxesKeepClearOfTheInterface) {
    struct Size {
        double w, h;
    } sizes[] = {{1203, 752}, {1512, 945}, {640, 400}};
    for (const Size& size : sizes) {
        for (int tuning = 0; tuning < 2; tuning++) {
            interface->tuning = (uint8_t)tuning;
            interface->idle = 0;
            for (int i = 0; i < 30; i++) frame(size.w, size.h, 0.05);
            double top = interface->box_field[0], bottom = interface->box_field[1];
            // The open panel takes the lower part of a small window.
            EXPECT_GT(bottom - top, size.h * (tuning ? 0.2 : 0.5)) << size.w << " tuning " << tuning;
            EXPECT_LE(bottom, interface->copy_top) << size.w;
            for (int i = 0; i < CONTROL_COUNT; i++) {
                const Control& c = interface->controls[i];
                if (!c.enabled) continue;
                EXPECT_TRUE(c.y + c.height <= top || c.y >= bottom)
                    << "control " << i << " at " << size.w << " tuning " << tuning << ": " << c.y << " in " << top
                    << ".." << bottom;
            }
        }
    }
}

TEST_F(InterfaceTest, ClicksStartTheTrackOutsideControlsAndSlidersSaveOncePerDrag) {
    frame(1512, 945);
    player->locked = player->paused = true;
    // A scene name is a control: it does not start the track.
    frame(1512, 945);
    const Control& scene = interface->controls[CONTROL_SCENE + 1];
    ASSERT_TRUE(scene.enabled);
    SDL_Event down = button(SDL_MOUSEBUTTONDOWN, scene.x + 1, scene.y + 1);
    send(down);
    EXPECT_TRUE(player->locked);
    SDL_Event elsewhere = button(SDL_MOUSEBUTTONDOWN, 700, 300);
    send(elsewhere);
    EXPECT_FALSE(player->locked);
    EXPECT_EQ(canvas->pointer.pressed, 1);
    SDL_Event up = button(SDL_MOUSEBUTTONUP, 700, 300);
    send(up);
    EXPECT_EQ(canvas->pointer.pressed, 0);

    // Open the panel with the cog, then drag Sensitivity past both ends.
    const Control cog = interface->controls[CONTROL_SETTINGS];
    SDL_Event press = button(SDL_MOUSEBUTTONDOWN, cog.x + 14, cog.y + 14);
    send(press);
    EXPECT_EQ(interface->tuning, 1);
    for (int i = 0; i < 30; i++) frame(1512, 945, 0.05);
    const Control slider = interface->controls[CONTROL_SENSITIVITY];
    ASSERT_TRUE(slider.enabled);
    SDL_Event grab = button(SDL_MOUSEBUTTONDOWN, slider.x + 50, slider.y + 10);
    send(grab);
    EXPECT_EQ(interface->dragging, CONTROL_SENSITIVITY);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = (int)slider.x - 40;
    motion.motion.y = (int)slider.y;
    send(motion);
    EXPECT_EQ(visitor.sensitivity, 0);
    EXPECT_TRUE(read_text(visitor_path()).empty()) << "saved during the drag";
    motion.motion.x = (int)(slider.x + slider.width + 40);
    send(motion);
    EXPECT_EQ(visitor.sensitivity, 1);
    send(up);
    EXPECT_EQ(interface->dragging, -1);
    EXPECT_NE(read_text(visitor_path()).find("sensitivity=1\n"), std::string::npos);
    EXPECT_STREQ(player->message, "");

    // A save that fails says so and keeps the visitor's choice in memory:
    // a folder in the file's place refuses the rename over it. Its
    // temporary file goes.
    const std::string file = visitor_path(), aside = file + ".aside";
    std::filesystem::rename(file, aside);
    ASSERT_TRUE(std::filesystem::create_directory(file));
    frame(1512, 945);
    const Control full = interface->controls[CONTROL_RESOLUTION];
    ASSERT_TRUE(full.enabled);
    int before = visitor.resolution;
    SDL_Event flip = button(SDL_MOUSEBUTTONDOWN, full.x + full.width / 2, full.y + full.height / 2);
    send(flip);
    std::filesystem::remove(file);
    std::filesystem::rename(aside, file);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
        EXPECT_EQ(entry.path().extension(), "") << entry.path();
    EXPECT_NE(visitor.resolution, before);
    EXPECT_STREQ(player->message, "Settings could not be saved.");
    EXPECT_NE(read_text(visitor_path()).find(before ? "resolution=adaptive" : "resolution=full"), std::string::npos);
}

// Pointer events reach the canvas pointer in its coordinates: motion,
// leaving, a finger landing (no sweep from where the last one lifted) and
// lifting.
TEST_F(InterfaceTest, PointerEventsReachTheCanvasPointer) {
    frame(1600, 900);
    pointer_init(&canvas->pointer);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 1200;
    motion.motion.y = 225;
    send(motion);
    EXPECT_DOUBLE_EQ(canvas->pointer.aspect, 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(canvas->pointer.position[0], 0.5);
    EXPECT_DOUBLE_EQ(canvas->pointer.position[1], 0.5);
    EXPECT_GT(canvas->pointer.travel, 0);

    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    send(leave);
    EXPECT_FALSE(canvas->pointer.present);

    // A finger comes down far away: the pointer is there, with no travel.
    canvas->pointer.travel = 0;
    motion.motion.which = SDL_TOUCH_MOUSEID;
    motion.motion.x = 100;
    motion.motion.y = 800;
    send(motion);
    EXPECT_TRUE(canvas->pointer.present);
    EXPECT_EQ(canvas->pointer.travel, 0);
    SDL_Event down = button(SDL_MOUSEBUTTONDOWN, 100, 800);
    send(down);
    ASSERT_EQ(canvas->pointer.pressed, 1);
    // Dragged while down, it sweeps.
    motion.motion.x = 400;
    send(motion);
    EXPECT_GT(canvas->pointer.travel, 0.3);
    SDL_Event lift{};
    lift.type = SDL_FINGERUP;
    send(lift);
    EXPECT_FALSE(canvas->pointer.present);
    EXPECT_FALSE(canvas->pointer.pressed);
}

TEST_F(InterfaceTest, IdleFadesOnlyWhilePlayingAndTheLinksStopAnsweringWhenFaded) {
    frame(1512, 945);
    interface->idle = 3;
    player->paused = true;  // not playing: stays
    frame(1512, 945, 0.5);
    EXPECT_EQ(interface->visibility, 1);
    player->paused = false;
    for (int i = 0; i < 5; i++) frame(1512, 945, 0.2);
    EXPECT_EQ(interface->visibility, 0);
    EXPECT_FALSE(interface->controls[CONTROL_CHOOSE].enabled);
    EXPECT_FALSE(interface->controls[CONTROL_SETTINGS].enabled);
    EXPECT_TRUE(interface->controls[CONTROL_PLAY].enabled);  // the bars never fade
    EXPECT_EQ(interface_control_at(interface.get(), 30, 945 - 30), -1);
}

TEST_F(InterfaceTest, EveryControlIsReachableFromTinyToLargeWindows) {
    // A play queue under way: its controls sit beside the title.
    auto queue = std::make_unique<Queue>();
    ASSERT_TRUE(queue_init(queue.get()));
    for (const char* path : {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}) playlist_add(&queue->list, path);
    queue->current = 1;
    interface->queue = queue.get();
    auto queued = [](int i) { return i >= CONTROL_PREVIOUS && i <= CONTROL_REPEAT; };
    // A long title without spaces must be cut rather than run off the window.
    player->locked = true;
    snprintf(player->title, sizeof player->title, "%s", std::string(200, 'W').c_str());
    player_say(player.get(), PlayerNote::said, "Couldn't decode '/home/visitor/%s.mp3'.",
               std::string(150, 'x').c_str());
    struct Size {
        double w, h;
    } sizes[] = {{320, 200}, {1512, 945}, {3840, 2160}};
    for (const Size& size : sizes) {
        for (int tuning = 0; tuning < 2; tuning++) {
            for (bool locked : {true, false}) {
                player->locked = locked;
                interface->tuning = (uint8_t)tuning;
                interface->idle = 0;
                for (int i = 0; i < 30; i++) frame(size.w, size.h, 0.05);
                // Nothing is drawn off the window.
                for (int v = 0; v < overlay->vertex_count; v++) {
                    const OverlayVertex& vertex = overlay->vertices[v];
                    ASSERT_GE(vertex.x, -1.5f);
                    ASSERT_LE(vertex.x, size.w + 1.5) << size.w << " tuning " << tuning;
                    ASSERT_GE(vertex.y, -1.5f);
                    ASSERT_LE(vertex.y, size.h + 1.5);
                }
                // Each control that is shown can be hit at its centre.
                for (int i = CONTROL_EMAIL; i < CONTROL_COUNT; i++) {
                    const Control& c = interface->controls[i];
                    bool unused = i >= CONTROL_SCENE + SCENE_COUNT && i < CONTROL_AUTO;  // room for more scenes
                    bool expected = i == CONTROL_CHOOSE   ? !locked
                                    : i == CONTROL_RESUME ? false  // only before a queue
                                    : unused              ? false
                                    : queued(i)           ? true
                                                          : i < CONTROL_FLASHES || tuning;
                    // Tiny windows: what the open panel covers gives way to it.
                    if (tuning && (i <= CONTROL_AUTO || queued(i)) && !c.enabled) continue;
                    ASSERT_EQ((bool)c.enabled, expected) << "control " << i << " at " << size.w;
                    if (!c.enabled) continue;
                    double cx = c.x + c.width / 2, cy = c.y + c.height / 2;
                    EXPECT_EQ(interface_control_at(interface.get(), cx, cy), i) << "control " << i << " at " << size.w;
                    EXPECT_TRUE(cx > 0 && cx < size.w && cy > 0 && cy < size.h) << i;
                }
            }
        }
        // With the panel closed every text link is there.
        interface->tuning = 0;
        interface->idle = 0;
        for (int i = 0; i < 30; i++) frame(size.w, size.h, 0.05);
        for (int i = CONTROL_LISTEN; i <= CONTROL_AUTO; i++)
            EXPECT_EQ(interface->controls[i].enabled, i < CONTROL_SCENE + SCENE_COUNT || i == CONTROL_AUTO) << i;
        for (int i = CONTROL_PREVIOUS; i <= CONTROL_REPEAT; i++) EXPECT_TRUE(interface->controls[i].enabled) << i;
    }
    interface->queue = nullptr;
    queue_destroy(queue.get());
}

// A queue of one track (a file named on the command line) has nowhere to
// step: Previous, Next and Repeat show only from two tracks on, whether its
// file is still on its way or plays.
TEST_F(InterfaceTest, QueueStepsShowOnlyForMoreThanOneTrack) {
    auto queue = std::make_unique<Queue>();
    ASSERT_TRUE(queue_init(queue.get()));
    queue->current = 0;
    interface->queue = queue.get();
    for (const char* path : {"/music/a.ogg", "/music/b.ogg"}) {
        playlist_add(&queue->list, path);
        for (bool coming : {true, false}) {
            snprintf(player->coming, sizeof player->coming, "%s", coming ? "a.ogg" : "");
            player->locked = coming;
            interface->idle = 0;
            frame(1512, 945);
            for (int i = CONTROL_PREVIOUS; i <= CONTROL_REPEAT; i++)
                EXPECT_EQ(interface->controls[i].enabled, queue->list.count > 1) << path << " " << coming << " " << i;
        }
    }
    interface->queue = nullptr;
    queue_destroy(queue.get());
}

TEST_F(InterfaceTest, TextIsCutWithAnEllipsisOnWholeCharacters) {
    char out[64];
    interface_fit_text(overlay, 0, "Short", 500, out, sizeof out);
    EXPECT_STREQ(out, "Short");
    interface_fit_text(overlay, 0, "Tidewell × Reef — a very long title", 80, out, sizeof out);
    EXPECT_LE(overlay_text_width(overlay, 0, out), 80);
    std::string cut = out;
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "…");
    EXPECT_EQ(std::string("Tidewell × Reef — a very long title").rfind(cut.substr(0, cut.size() - 3), 0), 0u);
    interface_fit_text(overlay, 0, "××××××××", 20, out, sizeof out);  // never half a character
    std::string narrow = out;
    EXPECT_EQ(narrow.size() % 2, 1u) << narrow;  // "×" is two bytes, "…" three
}

TEST_F(InterfaceTest, DroppedFilesThatAreNotAudioSayWhy) {
    player->locked = true;
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = (char*)SDL_malloc(32);
    snprintf(drop.drop.file, 32, "/tmp/notes.txt");
    send(drop);
    SDL_free(drop.drop.file);
    EXPECT_FALSE(player->locked);
    EXPECT_FALSE(player->loading);
    EXPECT_STREQ(player->message, "Couldn't play 'notes.txt': not an audio file.");
}

}  // namespace
