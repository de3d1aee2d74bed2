// The interface in a real window on a private X server, driven by synthetic
// input from xdotool. What the window shows is read back from the state file
// the interface writes under ORL_STATE, and from the visitor file.
#include "interface/interface.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
    bool enabled = false;
    double x = 0, y = 0, w = 0, h = 0;
    int cx() const { return (int)(x + w / 2); }
    int cy() const { return (int)(y + h / 2); }
};

Rect control(const std::map<std::string, std::string>& state, int index) {
    Rect r;
    auto it = state.find("control" + std::to_string(index));
    if (it == state.end()) return r;
    int enabled = 0;
    sscanf(it->second.c_str(), "%d %lf %lf %lf %lf", &enabled, &r.x, &r.y, &r.w, &r.h);
    r.enabled = enabled != 0;
    return r;
}

class InterfaceWindow : public testing::Test {
protected:
    VirtualDisplay x;
    ScratchDirectory scratch;
    int pid = -1;
    std::string window;

    void SetUp() override {
        if (x.display.empty()) GTEST_SKIP() << "Xvfb could not start";
        if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (wait_program(pid, 120) == -1) {
                kill(pid, SIGKILL);
                wait_program(pid, 10);
            }
        }
    }

    std::string state_path() const { return scratch.file("state"); }
    std::string visitor_path() const { return scratch.file("config/Orrelin/visitor"); }

    // Starts the program; extra PATH entries go first.
    void start(const std::string& path_prefix = "") {
        mkdir(scratch.file("config").c_str(), 0755);
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        if (!path_prefix.empty()) path = path_prefix + ":" + path;
        pid = start_program({},
                            {"DISPLAY=" + x.display, "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + scratch.file("config"),
                             "ORL_STATE=" + state_path(), "PATH=" + path, "LC_ALL=C.UTF-8",
                             // No session bus: the portal is not asked.
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orrelin-bus"},
                            scratch.file("out"), scratch.file("err"));
        ASSERT_GT(pid, 0);
        // Start-up builds and warms every scene: slow on a CPU driver.
        ASSERT_TRUE(wait_for([](auto& s) { return s["ready"] == "1"; }, 240)) << read_text(scratch.file("err"));
        std::string id = xdotool({"search", "--pid", std::to_string(pid)});
        window = id.substr(0, id.find('\n'));
        ASSERT_FALSE(window.empty());
    }

    std::map<std::string, std::string> state() const { return parse_state(read_text(state_path())); }

    // Polls the state file until the condition holds.
    template <typename Condition>
    bool wait_for(Condition condition, double seconds) {
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            auto s = state();
            if (condition(s)) return true;
            if (pid > 0 && wait_program(pid, 0) != -1) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Runs xdotool with the arguments; returns what it printed.
    std::string xdotool(const std::vector<std::string>& arguments) const {
        int fds[2];
        if (pipe(fds) != 0) return "";
        pid_t child = fork();
        if (child == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            setenv("DISPLAY", x.display.c_str(), 1);
            std::vector<char*> argv;
            std::vector<std::string> copy = arguments;
            copy.insert(copy.begin(), "xdotool");
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("xdotool", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
        close(fds[0]);
        waitpid(child, nullptr, 0);
        return out;
    }

    void move(int px, int py) { xdotool({"mousemove", "--window", window, std::to_string(px), std::to_string(py)}); }
    void click(int px, int py) {
        move(px, py);
        xdotool({"click", "1"});
    }

    // Clicks a control once it is shown; the text block fades out while music
    // plays untouched, and a pointer movement brings it back.
    bool click_control(int index) {
        for (int attempt = 0; attempt < 5; attempt++) {
            Rect r = control(state(), index);
            if (r.w > 0) move(r.cx(), r.cy());
            if (!wait_for([&](auto& s) { return control(s, index).enabled; }, 30)) continue;
            r = control(state(), index);
            click(r.cx(), r.cy());
            return true;
        }
        return false;
    }
};

TEST_F(InterfaceWindow, FirstClickStartsTheDefaultTrackAndRightChangesTheScene) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto s = state();
    EXPECT_EQ(s["locked"], "1");
    EXPECT_EQ(s["playing"], "0");
    EXPECT_EQ(s["title"], "Calder Reef - Tidewell");
    // The invitation is there before the pointer ever moved; the window
    // names the track (X11 takes it through a UTF-8 locale); no bus answers,
    // and the piece runs all the same.
    EXPECT_TRUE(wait_for([](auto& s) { return s["invitation"] == "1.00"; }, 30)) << read_text(state_path());
    EXPECT_EQ(xdotool({"getwindowname", window}), "Calder Reef - Tidewell — Orrelin\n");
    EXPECT_EQ(s["mpris"], "");
    std::string first = s["scene"];

    // A click on the picture, away from every control.
    click(700, 300);
    EXPECT_TRUE(wait_for([](auto& s) { return s["playing"] == "1" && s["locked"] == "0"; }, 60))
        << read_text(state_path());

    xdotool({"key", "--window", window, "Right"});
    EXPECT_TRUE(wait_for([&](auto& s) { return !s["scene"].empty() && s["scene"] != first; }, 60))
        << read_text(state_path());
    // The visitor has acted: the invitation has gone.
    EXPECT_EQ(state()["invitation"], "0.00");
}

TEST_F(InterfaceWindow, ChoosingAFileLoadsAndPlaysIt) {
    // A stand-in for zenity that answers with a shipped track.
    std::string bin = scratch.file("bin");
    mkdir(bin.c_str(), 0755);
    std::string track = std::string(ORL_SOURCE_DIR) + "/public/tracks/driftline.mp3";
    write_text(bin + "/zenity", "#!/bin/sh\necho '" + track + "'\n");
    chmod((bin + "/zenity").c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(start(bin));

    // While the default track waits for a gesture the text offers to play it;
    // the first click starts it and the file link appears.
    click(700, 300);
    ASSERT_TRUE(wait_for([](auto& s) { return s["locked"] == "0"; }, 60)) << read_text(state_path());
    ASSERT_TRUE(click_control(CONTROL_CHOOSE)) << read_text(state_path());
    // The title is the one its tags give (no artist), not the file's name.
    EXPECT_TRUE(wait_for([](auto& s) { return s["title"] == "driftline" && s["playing"] == "1"; }, 120))
        << read_text(state_path()) << read_text(scratch.file("err"));
}

TEST_F(InterfaceWindow, DraggingTheBeatsSliderWritesTheVisitorFile) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The player still waits for a gesture (the cog does not start it), so
    // nothing fades while the panel is used.
    ASSERT_TRUE(click_control(CONTROL_SETTINGS));
    ASSERT_TRUE(wait_for([](auto& s) { return control(s, CONTROL_BEATS).enabled; }, 60)) << read_text(state_path());
    Rect beats = control(state(), CONTROL_BEATS);
    EXPECT_FALSE(access(visitor_path().c_str(), F_OK) == 0) << "written before the drag";

    // From the right end to a quarter of the way along.
    move((int)(beats.x + beats.w - 1), beats.cy());
    xdotool({"mousedown", "1"});
    move((int)(beats.x + 3.5 + (beats.w - 7) * 0.25), beats.cy());
    xdotool({"mouseup", "1"});
    auto end = Clock::now() + std::chrono::seconds(60);
    while (access(visitor_path().c_str(), F_OK) != 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string visitor = read_text(visitor_path());
    EXPECT_NE(visitor.find("beats=0.25\n"), std::string::npos) << visitor;
    EXPECT_NE(visitor.find("resolution=adaptive\n"), std::string::npos) << visitor;
}

// Esc closes the tuning panel (and does nothing else while it is open) and
// leaves fullscreen, the layout the window's own again; Ctrl+Q quits with
// status 0.
TEST_F(InterfaceWindow, EscapeClosesThePanelAndLeavesFullscreenAndCtrlQQuits) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The cog is no gesture: the track still waits, so nothing fades.
    ASSERT_TRUE(click_control(CONTROL_SETTINGS));
    ASSERT_TRUE(wait_for([](auto& s) { return s["tuning"] == "1"; }, 60)) << read_text(state_path());
    xdotool({"key", "--window", window, "Escape"});
    ASSERT_TRUE(wait_for([](auto& s) { return s["tuning"] == "0"; }, 60)) << read_text(state_path());
    EXPECT_EQ(state()["locked"], "1");

    // Xvfb has no window manager to restore the window's size, yet the
    // layout comes back to the window's (the cog is laid out from its corner).
    const std::string cog_key = "control" + std::to_string(CONTROL_SETTINGS);
    std::string cog = state()[cog_key];
    xdotool({"key", "--window", window, "f"});
    ASSERT_TRUE(wait_for([](auto& s) { return s["fullscreen"] == "1"; }, 60)) << read_text(state_path());
    xdotool({"key", "--window", window, "Escape"});
    ASSERT_TRUE(wait_for([](auto& s) { return s["fullscreen"] == "0"; }, 60)) << read_text(state_path());
    EXPECT_TRUE(wait_for([&](auto& s) { return s[cog_key] == cog; }, 30))
        << cog << " against " << read_text(state_path());

    xdotool({"key", "--window", window, "ctrl+q"});
    EXPECT_EQ(wait_program(pid, 120), 0) << read_text(scratch.file("err"));
    pid = -1;
}

}  // namespace
