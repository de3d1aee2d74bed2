// The play queue in a real window on a private X server: three short tagged
// tracks made with ffmpeg, the title in the state file (ORL_STATE) following
// the ends of tracks, N, P and the Next control, and --resume after a quit
// in the middle of the second track. No sound server is offered, so the
// player keeps time on its silent device.
#include "interface/interface.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

namespace {

using State = std::map<std::string, std::string>;

class Queue : public testing::Test {
protected:
    VirtualDisplay x;
    ScratchDirectory scratch;
    int pid = -1;
    std::string window;

    void SetUp() override {
        if (x.display.empty()) GTEST_SKIP() << "Xvfb could not start";
        if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
        if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
        mkdir(scratch.file("config").c_str(), 0755);
        mkdir(scratch.file("music").c_str(), 0755);
        // The second track is long enough to act on; the others end soon.
        const double lengths[3] = {5, 60, 5};
        for (int i = 0; i < 3; i++) {
            std::string n = std::to_string(i + 1);
            std::string command = "ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(220 * (i + 1)) +
                                  ":duration=" + std::to_string(lengths[i]) + " -ac 2 -metadata artist=Band" +
                                  " -metadata 'title=Song " + n + "' -y '" + track(i) + "'";
            ASSERT_EQ(system(command.c_str()), 0) << command;
        }
    }
    void TearDown() override { stop(); }

    std::string track(int i) const { return scratch.file("music/" + std::to_string(i + 1) + " song.mp3"); }
    std::string state_path() const { return scratch.file("state"); }
    State state() const { return parse_state(read_text(state_path())); }

    void start(const std::vector<std::string>& arguments) {
        remove(state_path().c_str());
        pid = start_program(arguments,
                            {"DISPLAY=" + x.display, "WAYLAND_DISPLAY", "XDG_CONFIG_HOME=" + scratch.file("config"),
                             "XDG_STATE_HOME=" + scratch.file("state-home"), "ORL_STATE=" + state_path(),
                             "PULSE_SERVER=unix:/nonexistent/orrelin-pulse",
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orrelin-bus"},
                            scratch.file("out"), scratch.file("err"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for([](State& s) { return s["ready"] == "1"; }, 240)) << read_text(scratch.file("err"));
        std::string id = xdotool({"search", "--pid", std::to_string(pid)});
        window = id.substr(0, id.find('\n'));
        ASSERT_FALSE(window.empty());
    }
    int stop() {
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        int status = wait_program(pid, 120);
        if (status == -1) {
            kill(pid, SIGKILL);
            wait_program(pid, 10);
        }
        pid = -1;
        return status;
    }

    template <typename Condition>
    bool wait_for(Condition condition, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            State s = state();
            if (condition(s)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_title(const std::string& title, double seconds = 60) {
        return wait_for([&](State& s) { return s["title"] == title && s["playing"] == "1"; }, seconds);
    }

    std::string xdotool(const std::vector<std::string>& arguments) const {
        int fds[2];
        if (pipe(fds) != 0) return "";
        pid_t child = fork();
        if (child == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            setenv("DISPLAY", x.display.c_str(), 1);
            std::vector<std::string> copy = arguments;
            copy.insert(copy.begin(), "xdotool");
            std::vector<char*> argv;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("xdotool", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, (size_t)n);
        close(fds[0]);
        waitpid(child, nullptr, 0);
        return out;
    }
    void key(const char* name) { xdotool({"key", "--window", window, name}); }
    // Clicks a control once it is shown; moving the pointer brings back the
    // text block, which fades while music plays untouched.
    bool click_control(int index) {
        return wait_for(
            [&](State& s) {
                xdotool({"mousemove", "--window", window, "700", "300"});
                int enabled = 0;
                double cx = 0, cy = 0, w = 0, h = 0;
                sscanf(s["control" + std::to_string(index)].c_str(), "%d %lf %lf %lf %lf", &enabled, &cx, &cy, &w, &h);
                if (!enabled) return false;
                xdotool({"mousemove", "--window", window, std::to_string((int)(cx + w / 2)),
                         std::to_string((int)(cy + h / 2))});
                xdotool({"click", "1"});
                return true;
            },
            30);
    }
};

TEST_F(Queue, TitleFollowsTheEndsNextAndPrevious) {
    ASSERT_NO_FATAL_FAILURE(start({track(0), track(1), track(2)}));
    // The first track ends by itself; the second's title comes from its tags.
    ASSERT_TRUE(wait_title("Band - Song 2")) << read_text(state_path());
    EXPECT_EQ(state()["queue"], "1 3");
    key("n");
    ASSERT_TRUE(wait_title("Band - Song 3")) << read_text(state_path());
    // Early in a track P goes back one.
    key("p");
    ASSERT_TRUE(wait_title("Band - Song 2")) << read_text(state_path());
    // The Next control beside the title; the block shows again on a move.
    bool clicked = click_control(CONTROL_NEXT);
    ASSERT_TRUE(clicked) << read_text(state_path());
    ASSERT_TRUE(wait_title("Band - Song 3")) << read_text(state_path());
    // The last track ends: the queue stops, its first track waiting.
    EXPECT_TRUE(wait_for([](State& s) { return s["title"] == "Band - Song 1" && s["locked"] == "1"; }, 60))
        << read_text(state_path());
    EXPECT_EQ(stop(), 0) << read_text(scratch.file("err"));
}

TEST_F(Queue, ResumesTheSecondTrackNearWhereItStopped) {
    ASSERT_NO_FATAL_FAILURE(start({track(0), track(1), track(2)}));
    ASSERT_TRUE(
        wait_for([](State& s) { return s["title"] == "Band - Song 2" && atof(s["position"].c_str()) >= 4; }, 120))
        << read_text(state_path());
    double stopped = atof(state()["position"].c_str());
    ASSERT_EQ(stop(), 0) << read_text(scratch.file("err"));
    std::string saved = read_text(scratch.file("state-home/Orrelin/resume"));
    EXPECT_NE(saved.find("index=1\n"), std::string::npos) << saved;

    ASSERT_NO_FATAL_FAILURE(start({"--resume"}));
    ASSERT_TRUE(wait_title("Band - Song 2", 30)) << read_text(state_path());
    State s = state();
    EXPECT_EQ(s["queue"], "1 3");
    // It went on from there (start-up takes a while), never from the start.
    double position = atof(s["position"].c_str());
    EXPECT_GE(position, stopped) << read_text(state_path());
    EXPECT_LT(position, stopped + 50) << read_text(state_path());
    ASSERT_EQ(stop(), 0) << read_text(scratch.file("err"));

    // Without --resume the start screen offers it.
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(click_control(CONTROL_RESUME)) << read_text(state_path());
    ASSERT_TRUE(wait_title("Band - Song 2", 30)) << read_text(state_path());
    EXPECT_GE(atof(state()["position"].c_str()), position);
}

}  // namespace
