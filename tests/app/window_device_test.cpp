// The interactive mode in a real window on a private X server.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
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

// A track that can't be opened says why on standard error, and the piece
// plays on: the screenshot is taken and the run ends with status 0.
TEST_F(Window, ScreenshotHasTheWindowSizeAndExitsCleanly) {
    ScratchDirectory scratch;
    std::string shot = scratch.file("shot.png");
    std::string missing = scratch.file("missing.mp3");
    RunResult r = run_program({missing, "--after", "0.3", "--screenshot", shot}, environment(), 300);
    ASSERT_EQ(r.status, 0) << r.err;
    int width = 0, height = 0, channels = 0;
    ASSERT_TRUE(stbi_info(shot.c_str(), &width, &height, &channels)) << r.err;
    EXPECT_EQ(width, 1512);  // no display scaling on Xvfb
    EXPECT_EQ(height, 945);
    EXPECT_NE(r.err.find("Couldn't open '" + missing + "'."), std::string::npos) << r.err;
}

// A name that holds a terminal's escape sequences and a direction mark
// reaches standard error, the screen and the state report cleaned.
TEST_F(Window, HostileNamesReachNoTerminal) {
    ScratchDirectory scratch;
    std::string shot = scratch.file("shot.png"), state = scratch.file("state");
    std::string missing = scratch.file("\x1b]0;pwned\x07\x1b[2J\xe2\x80\xaegpj.mp3");
    std::vector<std::string> env = environment();
    env.push_back("ORL_STATE=" + state);
    RunResult r = run_program({missing, "--after", "0.3", "--screenshot", shot}, env, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string said = "Couldn't open '" + scratch.file("]0;pwned[2Jgpj.mp3") + "'.";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(parse_state(read_text(state))["message"], said);
    for (const std::string& text : {r.err, read_text(state)}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\x07'), std::string::npos);
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
    }
}

// The desktop's animation setting is asked of gsettings; one that never
// answers costs the start two seconds, not the run.
TEST_F(Window, SilentGsettingsNeverHoldsTheStart) {
    ScratchDirectory tools, scratch;
    std::string fake = tools.file("gsettings"), shot = scratch.file("shot.png");
    write_text(fake, "#!/bin/sh\nexec sleep 1000\n");
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    std::vector<std::string> env = environment();
    env.push_back("PATH=" + tools.path + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    // Without the bound the start would wait for the answer until the limit
    // killed it.
    RunResult r = run_program({"--after", "0.2", "--screenshot", shot}, env, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    int width = 0, height = 0, channels = 0;
    EXPECT_TRUE(stbi_info(shot.c_str(), &width, &height, &channels)) << r.err;
}

// A screenshot that can't be written is a failure, not a success: a folder
// where the file should go (it passes the start-up check and fails at the
// write) and a device that takes no bytes.
TEST_F(Window, UnsavedScreenshotEndsWithStatusOne) {
    ScratchDirectory scratch;
    mkdir(scratch.file("shot.png").c_str(), 0755);
    for (std::string shot : {scratch.file("shot.png"), std::string("/dev/full")}) {
        RunResult r = run_program({"--after", "0", "--screenshot", shot}, environment(), 300);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Couldn't save the screenshot '" + shot + "'."), std::string::npos) << r.err;
    }
}

// SIGTERM in the middle of the frame loop ends the run in order, status 0.
TEST_F(Window, TerminatedMidRunExitsCleanly) {
    ScratchDirectory scratch;
    std::vector<std::string> env = environment();
    env.push_back("ORL_STATE=" + scratch.file("state"));
    int pid = start_program({}, env, scratch.file("out"), scratch.file("err"));
    // The interface writes its state file once the loop runs.
    bool running = false;
    for (int i = 0; i < 2400 && !running; i++) {
        running = read_text(scratch.file("state")).find("ready=1") != std::string::npos;
        if (!running) usleep(100000);
    }
    EXPECT_TRUE(running) << read_text(scratch.file("err"));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_program(pid, 120), 0) << read_text(scratch.file("err"));
}

TEST(StartUp, FailureReachesStandardError) {
    // No display at all: SDL's video cannot start.
    RunResult r = run_program({}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't start SDL: "), std::string::npos) << r.err;
}

TEST(StartUp, CommandsNeverOpenAWindow) {
    for (const char* command : {"render", "bench"}) {
        RunResult r =
            run_program({command, "--scenes", "none"}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"}, 60);
        EXPECT_EQ(r.err.find("Couldn't start SDL"), std::string::npos) << command << ": " << r.err;
    }
}

}  // namespace
