// The interactive mode in a real window on a private X server.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Quitting while ffmpeg converts a track (a stand-in that writes the first
// bytes of its WAV and then never ends) stops it and leaves nothing in the
// temporary folder, by a clean exit or a fatal error's.
TEST_F(Window, QuittingDuringAConversionLeavesNoChildNorFile) {
    for (bool fatal : {false, true}) {
        SCOPED_TRACE(fatal ? "a fatal error" : "SIGTERM");
        ScratchDirectory tools, scratch, temporary;
        std::string fake = tools.file("ffmpeg"), track = scratch.file("long.ogg");
        write_text(track, "an ogg file in name only");
        // Its last argument is the WAV; it keeps its own number for the check.
        write_text(fake, "#!/bin/sh\necho $$ > " + scratch.file("converter") +
                             "\nfor last; do :; done\nprintf RIFF > \"$last\"\nexec sleep 1000\n");
        ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
        std::vector<std::string> env = environment();
        env.push_back("PATH=" + tools.path + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
        env.push_back("TMPDIR=" + temporary.path);
        env.push_back("ORL_NO_DIALOG=1");
        env.push_back("DBUS_SESSION_BUS_ADDRESS");
        // The fatal error comes with the first frame drawn, by which time the
        // conversion has started (the track is read before the window's
        // first frame; were it not, there would be nothing to leave).
        if (fatal) env.push_back("ORL_TEST_FATAL_WITH_CHOOSER=1");
        int pid = start_program({track}, env, scratch.file("out"), scratch.file("err"));
        ASSERT_GT(pid, 0);
        int converter = 0, status = -1;
        for (int i = 0; i < 2400 && converter <= 0 && status == -1; i++) {
            converter = atoi(read_text(scratch.file("converter")).c_str());
            if (converter <= 0) status = wait_program(pid, 0.1);
        }
        if (!fatal) {
            ASSERT_GT(converter, 0) << read_text(scratch.file("err"));
            kill(pid, SIGTERM);
        }
        if (status == -1) status = wait_program(pid, 120);
        EXPECT_EQ(status, fatal ? 1 : 0) << read_text(scratch.file("err"));
        // The stand-in is no longer this test's grandchild: it is gone, or a
        // zombie for a moment before its new parent reaps it.
        bool gone = converter <= 0;
        for (int i = 0; i < 100 && !gone; i++) {
            std::string stat = read_text("/proc/" + std::to_string(converter) + "/stat");
            gone = stat.empty() || stat.find(") Z") != std::string::npos;
            if (!gone) usleep(50000);
        }
        EXPECT_TRUE(gone) << "ffmpeg still runs";
        if (!gone) kill(converter, SIGKILL);
        // The piece's own files lie in its private orl-* folder; the sound
        // library keeps a folder of its own there too.
        std::string left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary.path))
            if (entry.path().string().find("/orl-", temporary.path.size()) != std::string::npos)
                left += entry.path().string() + "\n";
        EXPECT_EQ(left, "") << "left in the temporary folder";
    }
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
