// The player's state machine and callbacks on the silent backend (a
// device that runs in real time and hears silence), plus an output-less
// player whose playback callback the tests drive by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/player_testing.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

struct PlayerDeleter {
    void operator()(Player* p) const {
        player_destroy(p);
        delete p;
    }
};
using PlayerPtr = std::unique_ptr<Player, PlayerDeleter>;

PlayerPtr null_player() {
    Player* p = new Player{};
    SoundBackend backend = SoundBackend::silent;
    player_init(p, &backend, 1);
    return PlayerPtr(p);
}

// No backend: no output opens.
PlayerPtr silent_player() {
    Player* p = new Player{};
    SoundBackend backend = SoundBackend::none;
    player_init(p, &backend, 1);
    return PlayerPtr(p);
}

// Runs frames until the loads have been taken in; a test stops at a load
// that never finishes instead of going on with a player in the wrong state.
::testing::AssertionResult settled(Player* p) {
    for (int i = 0; i < 2000 && p->loading; i++) {
        player_update(p, 0.01);
        std::this_thread::sleep_for(5ms);
    }
    if (p->loading) return ::testing::AssertionFailure() << "the load never finished";
    return ::testing::AssertionSuccess();
}

// Runs frames until a capture being opened has been taken in (or failed).
::testing::AssertionResult captured(Player* p) {
    for (int i = 0; i < 2000 && p->capture; i++) {
        player_update(p, 0.01);
        std::this_thread::sleep_for(5ms);
    }
    if (p->capture) return ::testing::AssertionFailure() << "the capture never opened";
    return ::testing::AssertionSuccess();
}

uint64_t cursor(Player* p) {
    std::lock_guard<std::mutex> hold(p->shared.mutex);
    return p->shared.cursor;
}

struct PlayerTest : ::testing::Test {
    ScratchDirectory dir;
    std::string tone, other;
    void SetUp() override {
        settings_reset();
        tone = dir.file("tone.wav");
        other = dir.file("other.wav");
        write_wav(tone, sine(440, 1.0, 48000, 2), 2, 48000);
        write_wav(other, clicks(0.25, 2.0, 48000), 2, 48000);
    }
};

TEST_F(PlayerTest, DefaultTrackWaitsForAGestureThenPlaysFromTheStart) {
    PlayerPtr p = null_player();
    ASSERT_TRUE(p->output_open);
    EXPECT_EQ(p->sample_rate, audio_device_rate(p->output));
    player_load_default(p.get(), tone.c_str(), "Calder Reef - Tidewell");
    EXPECT_TRUE(p->loading);
    ASSERT_TRUE(settled(p.get()));
    EXPECT_TRUE(p->has_track && p->locked && p->paused);
    EXPECT_FALSE(player_is_playing(p.get()));
    EXPECT_STREQ(p->title, "Calder Reef - Tidewell");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(cursor(p.get()), 0u) << "nothing sounds before the gesture";
    for (int i = 0; i < 5; i++) player_update(p.get(), 0.016);
    EXPECT_EQ(p->analysis.level, 0);

    player_unlock(p.get());
    EXPECT_TRUE(player_is_playing(p.get()));
    for (int i = 0; i < 40; i++) {
        std::this_thread::sleep_for(10ms);
        player_update(p.get(), 0.01);
    }
    EXPECT_GT(cursor(p.get()), 0u);
    EXPECT_GT(p->analysis.level, 0.01) << "the analysis hears the track";
}

TEST_F(PlayerTest, GestureDuringDecodingStartsTheTrackWhenReady) {
    PlayerPtr p = null_player();
    player_load_default(p.get(), tone.c_str(), "Default");
    player_unlock(p.get());  // still decoding
    ASSERT_TRUE(settled(p.get()));
    EXPECT_TRUE(player_is_playing(p.get()));
    EXPECT_FALSE(p->locked);
}

// Each load supersedes one still running, whose thread ends (cancelled)
// while the next one starts: the last one chosen plays.
TEST_F(PlayerTest, LaterLoadsReplaceOnesStillRunning) {
    PlayerPtr p = null_player();
    for (int i = 0; i < 8; i++) player_load(p.get(), i % 2 ? other.c_str() : tone.c_str());
    ASSERT_TRUE(settled(p.get()));
    EXPECT_STREQ(p->title, "other.wav");
    EXPECT_EQ(p->shared.track.frames, 96000u) << "the second file, not the first";
    EXPECT_TRUE(player_is_playing(p.get()));
    EXPECT_EQ(p->loads[PLAYER_SLOT_CHOSEN], nullptr);
}

// A chosen file that can't be played never costs the visitor the default:
// named before the default has decoded (as on the command line) or while it
// plays, the default plays and the message says why.
TEST_F(PlayerTest, UnplayableChoiceLeavesTheDefaultPlaying) {
    std::string missing = dir.file("missing.mp3");
    for (bool decoded_first : {false, true}) {
        PlayerPtr p = null_player();
        player_load_default(p.get(), tone.c_str(), "Calder Reef - Tidewell");
        if (decoded_first) {
            ASSERT_TRUE(settled(p.get()));
            player_unlock(p.get());
        }
        player_load(p.get(), missing.c_str());
        ASSERT_TRUE(settled(p.get()));
        EXPECT_STREQ(p->title, "Calder Reef - Tidewell") << decoded_first;
        EXPECT_TRUE(player_is_playing(p.get())) << decoded_first;
        EXPECT_EQ(p->message, "Couldn't open '" + missing + "'.") << decoded_first;
    }
    // A chosen file that decodes wins over a default still on its way.
    PlayerPtr p = null_player();
    player_load_default(p.get(), tone.c_str(), "Default");
    player_load(p.get(), other.c_str());
    ASSERT_TRUE(settled(p.get()));
    EXPECT_STREQ(p->title, "other.wav");
    EXPECT_TRUE(player_is_playing(p.get()));
}

TEST_F(PlayerTest, PauseStopsSoundAndAnalysisAndResumesInPlace) {
    PlayerPtr p = null_player();
    player_load(p.get(), other.c_str());
    ASSERT_TRUE(settled(p.get()));
    std::this_thread::sleep_for(100ms);
    player_toggle(p.get());
    EXPECT_FALSE(player_is_playing(p.get()));
    uint64_t at = cursor(p.get());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cursor(p.get()), at);
    for (int i = 0; i < 100; i++) player_update(p.get(), 0.05);
    EXPECT_LT(p->analysis.level, 0.001) << "features decay on silence";
    player_toggle(p.get());
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(cursor(p.get()), at);
}

TEST_F(PlayerTest, ChosenFileEndsListeningOnlyWhenItDecodes) {
    PlayerPtr p = null_player();
    player_listen(p.get());
    EXPECT_TRUE(p->listening) << "at once, while the capture opens";
    EXPECT_FALSE(p->input_open);
    ASSERT_TRUE(captured(p.get()));
    ASSERT_TRUE(p->listening) << p->message;
    EXPECT_TRUE(p->input_open);
    EXPECT_TRUE(player_has_track(p.get()));
    EXPECT_TRUE(player_is_playing(p.get()));

    std::string bad = dir.file("bad.mp3");
    write_text(bad, "not audio");
    player_load(p.get(), bad.c_str());
    ASSERT_TRUE(settled(p.get()));
    EXPECT_TRUE(p->listening);
    EXPECT_EQ(std::string(p->message), "Couldn't decode '" + bad + "'.");

    player_load(p.get(), tone.c_str());
    ASSERT_TRUE(settled(p.get()));
    EXPECT_FALSE(p->listening);
    EXPECT_FALSE(p->input_open);
    EXPECT_TRUE(player_is_playing(p.get()));
    EXPECT_STREQ(p->message, "");
}

TEST_F(PlayerTest, DefaultTrackLoadedWhileListeningWaitsPausedUnlocked) {
    PlayerPtr p = null_player();
    player_listen(p.get());
    player_load_default(p.get(), tone.c_str(), "Default");
    ASSERT_TRUE(settled(p.get()));
    EXPECT_TRUE(p->listening);
    EXPECT_FALSE(p->locked);
    EXPECT_TRUE(p->paused);
    player_unlock(p.get());  // ignored while listening
    player_toggle(p.get());  // likewise
    EXPECT_TRUE(p->paused);
    player_stop_listening(p.get());
    EXPECT_FALSE(player_is_playing(p.get()));
}

TEST_F(PlayerTest, WhileListeningOnlyTheCaptureFillsTheRing) {
    PlayerPtr p = null_player();
    player_load(p.get(), tone.c_str());
    ASSERT_TRUE(settled(p.get()));
    std::this_thread::sleep_for(150ms);
    ASSERT_GT(p->shared.written.load(), 4096u);
    player_listen(p.get());
    ASSERT_TRUE(p->listening);
    std::this_thread::sleep_for(200ms);
    // The null capture hears silence; a playback callback still pushing would
    // put the tone back into the ring.
    for (auto& sample : p->shared.ring) ASSERT_EQ(sample.load(), 0.0f);
    player_stop_listening(p.get());
    EXPECT_FALSE(p->listening);
    std::this_thread::sleep_for(200ms);
    float loudest = 0;
    for (auto& sample : p->shared.ring) loudest = std::max(loudest, std::fabs(sample.load()));
    EXPECT_GT(loudest, 0.4f) << "the track feeds the ring again";
}

// A bad file leaves the previous track playing and says why.
TEST_F(PlayerTest, BadFilesKeepThePreviousTrackPlaying) {
    PlayerPtr p = null_player();
    player_load(p.get(), tone.c_str());
    ASSERT_TRUE(settled(p.get()));
    const int16_t* playing = p->shared.track.samples;

    std::string noise(30000, 0);
    uint32_t state = 3;
    for (char& c : noise) c = (char)((state = state * 1103515245u + 12345u) >> 24);
    std::string bytes = read_text(tone);
    struct Case {
        std::string name, content;
        const char* format;
    } cases[] = {
        {"empty.wav", "", "Couldn't decode '%s'."},
        {"cut.wav", bytes.substr(0, 30), "Couldn't decode '%s'."},
        {"noise.flac", "fLaC" + noise, "Couldn't decode '%s'."},
        {"words.mp3", "Dear visitor, this is text.", "Couldn't decode '%s'."},
        {"Ünïcødé 曲.mp3", "still text", "Couldn't decode '%s'."},
        {"missing.wav", "", "Couldn't open '%s'."},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        if (c.name != "missing.wav") write_text(path, c.content);
        player_load(p.get(), path.c_str());
        ASSERT_TRUE(settled(p.get()));
        char expected[4200];
        snprintf(expected, sizeof expected, c.format, path.c_str());
        EXPECT_STREQ(p->message, expected) << c.name;
        EXPECT_EQ(p->shared.track.samples, playing) << c.name;
        EXPECT_STREQ(p->title, "tone.wav") << c.name;
        EXPECT_TRUE(player_is_playing(p.get())) << c.name;
    }
    // A good file clears the message.
    player_load(p.get(), other.c_str());
    ASSERT_TRUE(settled(p.get()));
    EXPECT_STREQ(p->message, "");
}

TEST_F(PlayerTest, WithoutOutputTracksLoadButNeverSound) {
    testing::internal::CaptureStderr();
    PlayerPtr p = silent_player();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "No audio output: the scenes run on silence.\n");
    EXPECT_FALSE(p->output_open);
    EXPECT_EQ(p->sample_rate, 48000);
    player_load(p.get(), tone.c_str());
    ASSERT_TRUE(settled(p.get()));
    EXPECT_TRUE(player_is_playing(p.get()));
    for (int i = 0; i < 10; i++) player_update(p.get(), 0.016);
    EXPECT_EQ(p->shared.written.load(), 0u);
    EXPECT_EQ(p->analysis.level, 0);
    player_listen(p.get());  // no device of the chosen kind either
    EXPECT_FALSE(p->listening);
    EXPECT_STREQ(p->message, "No input to listen to.");
}

// When the silent backend only stands in for the ones asked for, there is
// nothing to listen to: the player says so instead of pretending.
TEST_F(PlayerTest, SilentStandInHasNoInputToListenTo) {
    Player* raw = new Player{};
    SoundBackend backends[] = {SoundBackend::none, SoundBackend::silent};
    player_init(raw, backends, 2);
    PlayerPtr p(raw);
    ASSERT_TRUE(p->output_open);
    ASSERT_EQ(p->output_rank, 1u);
    player_listen(p.get());
    EXPECT_FALSE(p->listening);
    EXPECT_STREQ(p->message, "No input to listen to.");
    // Asked for with nothing else (--listen), the listening stays on and
    // says it waits; stopping it ends the wait.
    player_listen(p.get(), true);
    for (int i = 0; i < 10; i++) player_update(p.get(), 0.016);
    EXPECT_TRUE(p->listening);
    EXPECT_STREQ(p->message, "Waiting for an input to listen to.");
    player_stop_listening(p.get());
    EXPECT_FALSE(p->listening);
    EXPECT_STREQ(p->message, "");
}

TEST_F(PlayerTest, PlaybackLoopsSeamlesslyAndFeedsTheRingInStep) {
    PlayerPtr p = silent_player();
    std::string ramp_path = dir.file("ramp.wav");
    std::vector<float> ramp(2 * 1000);
    for (int i = 0; i < 1000; i++) {
        ramp[2 * i] = (i - 500) / 1000.0f;
        ramp[2 * i + 1] = -(i - 500) / 2000.0f;
    }
    write_wav(ramp_path, ramp, 2, 48000);
    player_load_default(p.get(), ramp_path.c_str(), "Ramp");
    ASSERT_TRUE(settled(p.get()));
    ASSERT_EQ(p->shared.track.frames, 1000u);

    std::vector<float> out(2 * 2500, 1.0f);
    player_on_output(p.get(), out.data(), nullptr, 2500);
    for (float v : out) ASSERT_EQ(v, 0.0f) << "silence while the track waits";
    EXPECT_EQ(p->shared.written.load(), 0u);

    player_unlock(p.get());
    player_on_output(p.get(), out.data(), nullptr, 2500);
    const int16_t* track = p->shared.track.samples;
    for (int i = 0; i < 2500; i++) {
        int frame = i % 1000;  // the frame after the last is frame 0
        float left = track[2 * frame] / 32767.0f, right = track[2 * frame + 1] / 32767.0f;
        ASSERT_EQ(out[2 * i], left) << i;
        ASSERT_EQ(out[2 * i + 1], right) << i;
        ASSERT_EQ(p->shared.ring[i].load(), (left + right) * 0.5f) << i;
    }
    EXPECT_EQ(p->shared.written.load(), 2500u);
    EXPECT_EQ(cursor(p.get()), 500u);

    // The analysis window is the newest 4096 samples, zero before the first.
    player_update(p.get(), 0.016);
    for (int k = 0; k < 4096 - 2500; k++) ASSERT_EQ(p->window[k], 0.0f);
    EXPECT_EQ(p->window[4095], p->shared.ring[2499].load());
}

// The record is constructed once by its owner; init and destroy can follow
// each other on it any number of times (its mutex and thread are never
// constructed over).
TEST_F(PlayerTest, SameRecordInitialisesAgainAfterDestroy) {
    Player& player = *player_alloc();  // as the program holds it
    for (int round = 0; round < 3; round++) {
        SoundBackend backend = SoundBackend::silent;
        player_init(&player, &backend, 1);
        ASSERT_TRUE(player.output_open) << round;
        EXPECT_FALSE(player.has_track || player.loading || player.listening) << round;
        EXPECT_EQ(player.shared.written.load(), 0u) << round;
        EXPECT_STREQ(player.title, "") << round;
        player_load(&player, round % 2 ? other.c_str() : tone.c_str());
        ASSERT_TRUE(settled(&player));
        EXPECT_TRUE(player_is_playing(&player)) << round;
        if (round == 1) player_listen(&player);
        if (round == 2) player_load(&player, tone.c_str());  // destroyed while it decodes
        std::this_thread::sleep_for(50ms);
        player_update(&player, 0.016);
        player_destroy(&player);
        EXPECT_FALSE(player.output_open || player.has_track || player.listening) << round;
        EXPECT_EQ(player.output, nullptr);
        EXPECT_EQ(player.shared.track.samples, nullptr);
    }
    player_free(&player);
}

// A loopback block can be as long as the whole ring. Each block here holds
// one value, so any window copied while a block was landing would mix two.
TEST_F(PlayerTest, WindowIsNeverTornByALargeCaptureBlock) {
    testing::internal::CaptureStderr();
    PlayerPtr p = silent_player();
    testing::internal::GetCapturedStderr();
    {
        std::lock_guard<std::mutex> hold(p->shared.mutex);
        p->listening = true;  // as a running loopback would have it, without a device
        p->shared.feed = PlayerFeed::capture;
    }
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        std::vector<float> block(PLAYER_RING);
        for (int n = 1; !stop.load(); n++) {
            std::fill(block.begin(), block.end(), n % 2 ? 0.25f : -0.5f);
            player_on_system(p.get(), block.data(), PLAYER_RING);
        }
    });
    int torn = 0, frames = 0;
    for (auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end; frames++) {
        player_update(p.get(), 0.016);
        for (float sample : p->window) torn += sample != p->window[0];
    }
    stop = true;
    capture.join();
    EXPECT_EQ(torn, 0) << "over " << frames << " frames";
    EXPECT_GT(p->shared.written.load(), (uint64_t)PLAYER_RING) << "the capture pushed";
    std::lock_guard<std::mutex> hold(p->shared.mutex);
    p->listening = false;
    p->shared.feed = PlayerFeed::none;
}

// A cause that goes clears its own message only, whatever the texts say.
TEST(PlayerMessage, ClearedOnlyForItsOwnReason) {
    struct Case {
        PlayerNote said, cleared;
        bool stays;
    } cases[] = {
        {PlayerNote::output_lost, PlayerNote::output_lost, false},
        {PlayerNote::output_lost, PlayerNote::capture_lost, true},
        {PlayerNote::said, PlayerNote::hearing_nothing, true},
        {PlayerNote::hearing_nothing, PlayerNote::none, false},
        {PlayerNote::said, PlayerNote::none, false},
    };
    auto p = std::make_unique<Player>();
    for (const Case& c : cases) {
        player_say(p.get(), c.said, "The same words %d.", 1);
        player_unsay(p.get(), c.cleared);
        EXPECT_EQ(p->message[0] != 0, c.stays) << (int)c.said << " cleared by " << (int)c.cleared;
        EXPECT_EQ(p->note, c.stays ? c.said : PlayerNote::none);
    }
}

TEST_F(PlayerTest, ListeningOnlyPushesCaptureWhileListening) {
    PlayerPtr p = null_player();
    float block[64];
    for (float& v : block) v = 0.25f;
    uint64_t before = p->shared.written.load();
    player_on_system(p.get(), block, 64);
    EXPECT_EQ(p->shared.written.load(), before) << "not listening: dropped";
}

}  // namespace

// The sound a slow frame spans is analysed in steps, so the onsets a slow
// device sees are the ones a fast one sees. The ring is fed here as a device
// would, in step with the frames: a click every quarter second.
TEST(PlayerAnalysis, SlowFramesFindTheOnsetsFastFramesFind) {
    std::vector<float> loop = clicks(0.25, 2.0, 48000);  // stereo, interleaved
    auto onsets = [&](double frame) {
        Player* p = new Player{};
        SoundBackend backend = SoundBackend::none;  // no output: only this test feeds the ring
        player_init(p, &backend, 1);
        PlayerPtr owner(p);
        p->listening = true;
        size_t frames = loop.size() / 2, next = 0;
        double fed = 0;
        for (double t = 0; t < 8; t += frame) {
            int count = (int)std::lround((t + frame) * 48000) - (int)std::lround(fed * 48000);
            fed = t + frame;
            uint64_t written = p->shared.written.load();
            for (int k = 0; k < count; k++, next = (next + 1) % frames)
                p->shared.ring[(written + k) % PLAYER_RING].store(0.5f * (loop[2 * next] + loop[2 * next + 1]));
            p->shared.written.store(written + count);
            player_update(p, frame);
        }
        p->listening = false;
        return p->analysis.onsets;
    };
    int fast = onsets(1 / 60.0);
    ASSERT_GE(fast, 24) << "eight seconds of clicks four times a second";
    for (double frame : {0.05, 0.1, 0.2}) EXPECT_NEAR(onsets(frame), fast, fast * 0.15) << frame << " s a frame";
}
