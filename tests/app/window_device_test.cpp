// The interactive mode in a real window on a private X server.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stb_image.h>

namespace {

class Window : public testing::Test {
protected:
    VirtualDisplay x;
    std::vector<std::string> environment() const {
        return {"DISPLAY=" + x.display, "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + settings.path};
    }
    ScratchDirectory settings;
    void SetUp() override {
        if (x.display.empty()) GTEST_SKIP() << "Xvfb could not start";
    }
};

TEST_F(Window, ScreenshotHasTheWindowSizeAndExitsCleanly) {
    ScratchDirectory scratch;
    std::string shot = scratch.file("shot.png");
    RunResult r = run_program({"--after", "0.3", "--screenshot", shot}, environment(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    int width = 0, height = 0, channels = 0;
    ASSERT_TRUE(stbi_info(shot.c_str(), &width, &height, &channels)) << r.err;
    EXPECT_EQ(width, 1512);  // no display scaling on Xvfb
    EXPECT_EQ(height, 945);
}

TEST_F(Window, ScreenshotWithoutValueRunsUntilTerminated) {
    ScratchDirectory scratch;
    int pid = start_program({"--screenshot"}, environment(), scratch.file("out"), scratch.file("err"));
    EXPECT_EQ(wait_program(pid, 3), -1) << "stopped on its own: " << read_text(scratch.file("err"));
    // The flag is read once per frame, after a start-up that builds and warms
    // every scene: on a CPU driver under load that can take a while.
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_program(pid, 240), 0) << read_text(scratch.file("err"));
}

TEST(StartUp, FailureReachesStandardError) {
    // No display at all: SDL's video cannot start.
    RunResult r = run_program({}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't start SDL: "), std::string::npos) << r.err;
}

TEST(StartUp, CommandsNeverOpenAWindow) {
    for (const char* command : {"render", "bench"}) {
        RunResult r = run_program({command, "--scenes", "none"}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"}, 60);
        EXPECT_EQ(r.err.find("Couldn't start SDL"), std::string::npos) << command << ": " << r.err;
    }
}

}  // namespace
