// The player and the system capture against a real sound server: a private
// PulseAudio with a null sink, started for these tests and stopped after.
// A track played through one player comes back through the monitor of the
// default sink into a second, listening player.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/player_testing.h"
#include "audio/system_audio.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

const char* HEARING_NOTHING =
    "Hearing nothing: play something, or make the output you are using the default one in your sound settings.";

// A private server whose socket, cookie and state live in a scratch folder;
// this process talks to it through PULSE_SERVER.
struct PulseServer {
    ScratchDirectory dir;
    pid_t pid = -1;
    std::string reason;

    bool start() {
        if (!have_program("pulseaudio")) {
            reason = "pulseaudio is not installed";
            return false;
        }
        std::string runtime = dir.file("pulse"), socket = runtime + "/native";
        mkdir(runtime.c_str(), 0700);
        setenv("HOME", dir.path.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        std::string log = dir.file("server.log");
        pid = fork();
        if (pid == 0) {
            FILE* out = freopen(log.c_str(), "w", stderr);
            (void)out;
            dup2(2, 1);
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--use-pid-file=no", "--log-target=stderr", "-L", "module-null-sink sink_name=orl", "-L",
                   ("module-native-protocol-unix auth-anonymous=1 socket=" + socket).c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid < 0) {
            reason = "fork failed";
            return false;
        }
        for (int i = 0; i < 100; i++) {
            std::this_thread::sleep_for(100ms);
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                reason = "pulseaudio exited: " + read_text(log);
                return false;
            }
            if (access(socket.c_str(), F_OK) == 0 && system_audio_probe()) return true;
        }
        reason = "pulseaudio did not answer within 10 s: " + read_text(log);
        stop();
        return false;
    }

    void stop(int signal = SIGTERM) {
        if (pid > 0) {
            kill(pid, signal);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~PulseServer() { stop(); }
};

struct PlayerDeleter {
    void operator()(Player* p) const {
        player_destroy(p);
        delete p;
    }
};
using PlayerPtr = std::unique_ptr<Player, PlayerDeleter>;

PlayerPtr pulse_player() {
    Player* p = new Player{};
    SoundBackend backend = SoundBackend::pulse;
    player_init(p, &backend, 1);
    return PlayerPtr(p);
}

// The order the program uses when there may be no sound at all.
PlayerPtr pulse_or_silent_player() {
    Player* p = new Player{};
    SoundBackend backends[] = {SoundBackend::pulse, SoundBackend::silent};
    player_init(p, backends, 2);
    return PlayerPtr(p);
}

uint64_t cursor(Player* p) {
    std::lock_guard<std::mutex> hold(p->shared.mutex);
    return p->shared.cursor;
}

// Runs frames until `done` holds or `seconds` pass; whether it held.
template <typename Done>
bool frames_until(Player* p, double seconds, Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        player_update(p, 1 / 60.0);
        if (done()) return true;
        std::this_thread::sleep_for(16ms);
    }
    return false;
}

// Runs frames until a capture being opened has been taken in (or failed).
bool captured(Player* p) {
    return frames_until(p, 10, [&] { return p->capture == nullptr; });
}

// Seconds player_destroy takes.
double destroy_time(PlayerPtr& p) {
    auto start = std::chrono::steady_clock::now();
    p.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void settle(Player* p) {
    for (int i = 0; i < 2000 && p->loading; i++) {
        player_update(p, 0.01);
        std::this_thread::sleep_for(5ms);
    }
}

// Frames at about 60 per second for both players.
void run(Player* a, Player* b, double seconds, double dt = 1 / 60.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (a) player_update(a, dt);
        if (b) player_update(b, dt);
        std::this_thread::sleep_for(16ms);
    }
}

struct DeviceTest : ::testing::Test {
    PulseServer server;
    void SetUp() override {
        settings_reset();
        // No server yet: nothing to listen to.
        setenv("PULSE_SERVER", "unix:/nonexistent/orrelin-test/native", 1);
        EXPECT_FALSE(system_audio_probe());
        if (!server.start()) GTEST_SKIP() << "no sound server: " << server.reason;
    }
};

TEST_F(DeviceTest, MonitorOfTheDefaultSinkIsFoundAndCaptured) {
    EXPECT_TRUE(system_audio_is_available());
    SystemAudio audio{};
    char message[256] = "";
    ASSERT_TRUE(system_audio_start(
        &audio, [](void*, const float*, uint32_t) {}, nullptr, message, sizeof message))
        << message;
    EXPECT_TRUE(audio.ready && audio.running);
    EXPECT_GT(audio.sample_rate, 0);
    EXPECT_EQ(audio.channels, 2u);
    system_audio_stop(&audio);
    EXPECT_EQ(audio.buffer, nullptr);
    EXPECT_FALSE(audio.running);
    system_audio_stop(&audio);  // stopping a stopped record is harmless

    // Without the server the start fails cleanly, and a later start works.
    server.stop();
    EXPECT_FALSE(system_audio_probe());
    EXPECT_FALSE(system_audio_start(
        &audio, [](void*, const float*, uint32_t) {}, nullptr, message, sizeof message));
    EXPECT_STREQ(message, "Couldn't listen to this computer.");
    EXPECT_EQ(audio.buffer, nullptr);
    ASSERT_TRUE(server.start()) << server.reason;
    EXPECT_TRUE(system_audio_start(
        &audio, [](void*, const float*, uint32_t) {}, nullptr, message, sizeof message));
    system_audio_stop(&audio);
}

TEST_F(DeviceTest, PlayedTrackComesBackThroughTheMonitor) {
    ScratchDirectory dir;
    std::string path = dir.file("clicks.wav");
    write_wav(path, clicks(0.25, 4.0, 44100), 2, 44100);

    PlayerPtr playing = pulse_player();
    ASSERT_TRUE(playing->output_open);
    PlayerPtr listening = pulse_player();
    player_listen(listening.get());
    ASSERT_TRUE(captured(listening.get()));
    ASSERT_TRUE(listening->listening) << listening->message;
    ASSERT_TRUE(listening->system_open);
    // The analysis follows the monitor's rate while listening.
    double rate = listening->system.sample_rate;
    EXPECT_DOUBLE_EQ(listening->analysis.edges[0][1], 30 / (rate / 4096));

    player_load(playing.get(), path.c_str());
    settle(playing.get());
    ASSERT_TRUE(player_is_playing(playing.get())) << playing->message;
    run(playing.get(), listening.get(), 3.0);

    EXPECT_TRUE(listening->heard);
    EXPECT_GT(listening->analysis.level, 0.02);
    EXPECT_GE(listening->analysis.onsets, 4) << "clicks every 0.25 s";
    EXPECT_STREQ(listening->message, "");

    player_stop_listening(listening.get());
    EXPECT_FALSE(listening->system_open);
    EXPECT_DOUBLE_EQ(listening->analysis.edges[0][1], 30 / (listening->sample_rate / 4096));
}

TEST_F(DeviceTest, SilenceBeforeAnythingWasHeardShowsTheHint) {
    ScratchDirectory dir;
    std::string path = dir.file("tone.wav");
    write_wav(path, sine(220, 2.0, 44100, 2), 2, 44100);
    PlayerPtr listening = pulse_player();
    player_listen(listening.get());
    ASSERT_TRUE(captured(listening.get()));
    ASSERT_TRUE(listening->system_open) << listening->message;
    run(nullptr, listening.get(), 1.0, 0.25);  // 3.75 s of frame time
    EXPECT_STREQ(listening->message, HEARING_NOTHING);

    PlayerPtr playing = pulse_player();
    player_load(playing.get(), path.c_str());
    settle(playing.get());
    run(playing.get(), listening.get(), 1.5);
    EXPECT_STREQ(listening->message, "") << "any sound clears the hint";
    EXPECT_TRUE(listening->heard);

    player_toggle(playing.get());  // silence again, after something was heard
    run(playing.get(), listening.get(), 1.0, 0.25);
    EXPECT_STREQ(listening->message, "");
}

// A sound server that dies (or restarts) must never wedge the piece: the
// player notices, says so, keeps the track moving on a silent device, comes
// back when the server does, and closes in bounded time.
TEST_F(DeviceTest, ServerThatDiesLeavesThePlayerRunningAndClosable) {
    ScratchDirectory dir;
    std::string path = dir.file("clicks.wav");
    write_wav(path, clicks(0.25, 4.0, 44100), 2, 44100);
    PlayerPtr playing = pulse_or_silent_player();
    ASSERT_TRUE(playing->output_open);
    ASSERT_EQ(playing->output_rank, 0u) << "on the sound server";
    double rate = playing->sample_rate;
    player_load(playing.get(), path.c_str());
    settle(playing.get());
    ASSERT_TRUE(player_is_playing(playing.get())) << playing->message;
    run(playing.get(), nullptr, 0.5);

    server.stop(SIGKILL);
    ASSERT_TRUE(frames_until(playing.get(), 10, [&] { return playing->message[0] != 0; }))
        << "the lost device was never noticed";
    EXPECT_STREQ(playing->message, "The sound device went away: playing silently.");
    EXPECT_TRUE(playing->output_open);
    EXPECT_EQ(playing->output_rank, 2u) << "the silent fallback";
    EXPECT_EQ(playing->sample_rate, rate) << "the decoded track keeps its rate";

    // The track goes on in real time and the analysis follows it.
    uint64_t at = cursor(playing.get());
    int32_t onsets = playing->analysis.onsets;
    run(playing.get(), nullptr, 1.5);
    EXPECT_GT(cursor(playing.get()), at + (uint64_t)rate);
    EXPECT_GT(playing->analysis.onsets, onsets) << "clicks every 0.25 s";

    // The server comes back: so does the sound.
    ASSERT_TRUE(server.start()) << server.reason;
    EXPECT_TRUE(frames_until(playing.get(), 15, [&] { return playing->output_rank == 0; }));
    EXPECT_STREQ(playing->message, "");
    at = cursor(playing.get());
    EXPECT_TRUE(frames_until(playing.get(), 5, [&] { return cursor(playing.get()) > at + (uint64_t)rate / 4; }));

    // Killed again just before quitting: closing still ends, promptly.
    server.stop(SIGKILL);
    EXPECT_LT(destroy_time(playing), PLAYER_CLOSE_WAIT + 1.0);
}

// Listening goes on through a server that dies: the capture is sought again
// and the listening resumes when the server is back.
TEST_F(DeviceTest, ListeningResumesWhenTheServerComesBack) {
    PlayerPtr listening = pulse_or_silent_player();
    player_listen(listening.get());
    ASSERT_TRUE(captured(listening.get()));
    ASSERT_TRUE(listening->system_open) << listening->message;
    run(nullptr, listening.get(), 0.5);

    server.stop(SIGKILL);
    ASSERT_TRUE(frames_until(listening.get(), 10, [&] { return !listening->system_open; }));
    EXPECT_TRUE(listening->listening);
    // The output went with the same server; whichever was noticed last speaks.
    EXPECT_TRUE(strcmp(listening->message, "The sound device went away: listening again once it is back.") == 0 ||
                strcmp(listening->message, "The sound device went away: playing silently.") == 0)
        << listening->message;
    EXPECT_DOUBLE_EQ(listening->analysis.edges[0][1], 30 / (listening->sample_rate / 4096));
    run(nullptr, listening.get(), 2.5);  // attempts while the server is away fail quietly
    EXPECT_TRUE(listening->listening);
    EXPECT_FALSE(listening->system_open);

    ASSERT_TRUE(server.start()) << server.reason;
    EXPECT_TRUE(frames_until(listening.get(), 30, [&] { return listening->system_open; }));
    EXPECT_TRUE(listening->listening);
    EXPECT_TRUE(frames_until(listening.get(), 30, [&] { return listening->output_rank == 0; }));
    EXPECT_STREQ(listening->message, "");

    server.stop(SIGKILL);
    EXPECT_LT(destroy_time(listening), PLAYER_CLOSE_WAIT + 1.0);
}

// A server that starts after the piece is picked up by the output.
TEST_F(DeviceTest, ServerThatStartsLaterIsPickedUp) {
    server.stop();
    PlayerPtr playing = pulse_or_silent_player();
    ASSERT_TRUE(playing->output_open);
    ASSERT_EQ(playing->output_rank, 1u) << "the silent stand-in";
    run(playing.get(), nullptr, 0.5);
    EXPECT_STREQ(playing->message, "") << "nothing was lost";
    // Nothing to listen to yet, and the player says so.
    player_listen(playing.get());
    ASSERT_TRUE(captured(playing.get()));
    EXPECT_FALSE(playing->listening);
    EXPECT_STREQ(playing->message, "No input to listen to.");

    ASSERT_TRUE(server.start()) << server.reason;
    EXPECT_TRUE(frames_until(playing.get(), 30, [&] { return playing->output_rank == 0; }));
    player_listen(playing.get());
    ASSERT_TRUE(captured(playing.get()));
    EXPECT_TRUE(playing->system_open) << playing->message;
    EXPECT_STREQ(playing->message, "");
}

// Listening asked for before any server (--listen) waits for one, saying
// so, and listens once the server comes and the output has found it.
TEST_F(DeviceTest, ListeningAskedForBeforeAnyServerWaitsForOne) {
    server.stop();
    PlayerPtr p = pulse_or_silent_player();
    player_listen(p.get(), true);
    run(p.get(), nullptr, 0.5);
    EXPECT_TRUE(p->listening);
    EXPECT_STREQ(p->message, "Waiting for an input to listen to.");
    ASSERT_TRUE(server.start()) << server.reason;
    EXPECT_TRUE(frames_until(p.get(), 60, [&] { return p->system_open || p->input_open; })) << p->message;
    EXPECT_TRUE(p->listening);
    EXPECT_STREQ(p->message, "");
}

}  // namespace
