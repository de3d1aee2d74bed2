// The play queue's state machine over a player without an output, whose
// playback callback the tests drive by hand: ends move on, a file that has
// gone is skipped with its reason, P restarts or goes back, the end stops
// or (with Repeat) starts over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio/player_testing.h"
#include "audio/queue.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

struct QueueTest : ::testing::Test {
    ScratchDirectory dir;
    std::unique_ptr<Player> player = std::make_unique<Player>();
    std::unique_ptr<Queue> queue = std::make_unique<Queue>();
    std::string a, b, c;

    void SetUp() override {
        settings_reset();
        SoundBackend none = SoundBackend::none;
        player_init(player.get(), &none, 1);
        ASSERT_TRUE(queue_init(queue.get()));
        a = dir.file("a.wav"), b = dir.file("b.wav"), c = dir.file("c.wav");
        write_wav(a, sine(440, 4.0, 48000, 2), 2, 48000);
        write_wav(b, sine(550, 0.2, 48000, 2), 2, 48000);
        write_wav(c, sine(660, 0.2, 48000, 2), 2, 48000);
    }
    void TearDown() override {
        player_destroy(player.get());
        queue_destroy(queue.get());
    }

    void take(const std::vector<std::string>& paths, bool checked) {
        Playlist* incoming = queue_incoming(queue.get());
        for (const std::string& path : paths) playlist_expand(incoming, path.c_str(), checked);
        queue_take(queue.get(), player.get());
    }
    // Frames until the queue's entry is in (or the queue has given up).
    ::testing::AssertionResult settled() {
        for (int i = 0; i < 2000; i++) {
            player_update(player.get(), 0.01);
            queue_update(queue.get(), player.get());
            if (!player->loading && (!queue->waiting || !queue_active(queue.get())))
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(5ms);
        }
        return ::testing::AssertionFailure() << "the queue never settled";
    }
    // Plays `seconds` through the playback callback, as a device would.
    void play(double seconds) {
        std::vector<float> out(2 * 4800);
        for (double done = 0; done < seconds; done += 0.1) player_on_output(player.get(), out.data(), nullptr, 4800);
    }
};

TEST_F(QueueTest, EndsSkipsPreviousAndTheEnd) {
    take({a, b, c}, true);
    remove(b.c_str());  // gone while queued
    ASSERT_TRUE(settled());
    EXPECT_EQ(queue->current, 0);
    EXPECT_STREQ(player->title, "a.wav");
    EXPECT_TRUE(player_is_playing(player.get()));

    // Late in a track P starts it again; at its start, on the first track,
    // it stays there.
    play(3.5);
    queue_previous(queue.get(), player.get());
    EXPECT_EQ(queue->current, 0);
    EXPECT_LT(player_seconds(player.get()), 0.01);
    queue_previous(queue.get(), player.get());
    EXPECT_EQ(queue->current, 0);

    // Its end moves on; the file that has gone is skipped with its reason,
    // which stays once the next track plays.
    play(4.1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(queue->current, 2);
    EXPECT_STREQ(player->title, "c.wav");
    EXPECT_EQ(std::string(player->message), "Couldn't open '" + b + "'.");

    // Early in a track P goes back one: to the gone file, which fails again
    // and is skipped forward.
    play(0.1);
    queue_previous(queue.get(), player.get());
    EXPECT_EQ(queue->current, 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(queue->current, 2);

    // The end of the queue: the first track waits for the visitor.
    play(0.3);
    ASSERT_TRUE(settled());
    EXPECT_EQ(queue->current, 0);
    EXPECT_TRUE(player->locked);
    EXPECT_FALSE(player_is_playing(player.get()));

    // With Repeat the queue starts over and plays on.
    visitor.repeat = 1;
    player_unlock(player.get());
    queue_next(queue.get(), player.get());
    ASSERT_TRUE(settled());
    ASSERT_EQ(queue->current, 2);
    play(0.3);
    ASSERT_TRUE(settled());
    EXPECT_EQ(queue->current, 0);
    EXPECT_TRUE(player_is_playing(player.get()));
}

// One track loops as it always has; a queue of files that all fail ends
// instead of circling.
TEST_F(QueueTest, OneTrackLoopsAndAllBadEnds) {
    take({c}, true);
    ASSERT_TRUE(settled());
    play(1.0);
    EXPECT_FALSE(player_ended(player.get()));
    EXPECT_EQ(queue->current, 0);

    visitor.repeat = 1;
    take({dir.file("x.wav"), dir.file("y.wav")}, false);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(queue_active(queue.get()));
    EXPECT_EQ(std::string(player->message), "Couldn't open '" + dir.file("y.wav") + "'.");
}

// Nothing came in: the queue stays as it was and the reason is said.
TEST_F(QueueTest, EmptyFolderLeavesTheQueueAlone) {
    take({a}, true);
    ASSERT_TRUE(settled());
    ScratchDirectory empty;
    take({empty.path}, true);
    EXPECT_EQ(queue->current, 0);
    EXPECT_EQ(queue->list.count, 1u);
    EXPECT_NE(std::string(player->message).find("No audio files in"), std::string::npos) << player->message;
}

}  // namespace
