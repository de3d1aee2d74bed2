// The video export's arithmetic and look-ups that need no GPU.
#include "offline/capture.h"
#include "base/util.h"
#include "offline/video.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(VideoHash, IsSixtyFourBitFnv1a) {
    // A length of zero returns the start value unchanged, and the null pointer is accepted with
    // it. With one byte, the start value is XORed with 'a' and then multiplied by the FNV prime.
    EXPECT_EQ(video_hash(VIDEO_HASH_START, nullptr, 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(video_hash(VIDEO_HASH_START, (const uint8_t*)"a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(video_hash(VIDEO_HASH_START, (const uint8_t*)"foobar", 6), 0x85944171f73967e8ull);
    // Continuing over a second part is the same as hashing the whole.
    EXPECT_EQ(video_hash(video_hash(VIDEO_HASH_START, (const uint8_t*)"foo", 3), (const uint8_t*)"bar", 3),
              0x85944171f73967e8ull);
}

TEST(VideoTrack, NamesAreShippedTracksAndPathsAreFiles) {
    struct Case {
        const char* name;
        const char* path_ends;  // the end of the resolved path
        const char* title;
    };
    // A bare name with neither a slash nor an extension resolves to a shipped track. A slash or an
    // extension makes it a file path, kept as given, so "./noextension" stays a path. The title
    // drops the folders and only the last extension: "take.two.wav" gives "take.two".
    const Case cases[] = {
        {"escape", "tracks/escape.mp3", "escape"},
        {"/music/Some Song.flac", "/music/Some Song.flac", "Some Song"},
        {"song.OGG", "song.OGG", "song"},
        {"music/take.two.wav", "music/take.two.wav", "take.two"},
        {"./noextension", "./noextension", "noextension"},
    };
    for (const Case& c : cases) {
        char path[4096], title[256];
        capture_track(c.name, path, sizeof path, title, sizeof title);
        std::string resolved = path, ends = c.path_ends;
        // Only the end is compared, as the folder before "tracks/" depends on where the program
        // finds its data. The size test must come first: a shorter result would wrap the unsigned
        // subtraction and make compare throw.
        EXPECT_TRUE(resolved.size() >= ends.size() &&
                    resolved.compare(resolved.size() - ends.size(), ends.size(), ends) == 0)
            << c.name << " → " << resolved;
        EXPECT_STREQ(title, c.title) << c.name;
    }
}

TEST(FindProgram, FoundOnlyAsAnExecutableFileInAnAbsoluteFolderOfThePath) {
    ScratchDirectory plain, runnable;
    write_text(plain.file("ffmpeg"), "not executable");
    write_text(runnable.file("ffmpeg"), "#!/bin/sh\n");
    chmod(runnable.file("ffmpeg").c_str(), 0755);
    char found[4096];
    // The one match comes last, so the search must pass over a missing folder, an empty entry and
    // a file of the right name without the execute bit.
    std::string folders = "/nonexistent::" + plain.path + ":" + runnable.path;
    ASSERT_TRUE(find_program("ffmpeg", folders.c_str(), found, sizeof found));
    EXPECT_EQ(std::string(found), runnable.file("ffmpeg"));
    EXPECT_FALSE(find_program("ffmpeg", plain.path.c_str(), found, sizeof found));
    EXPECT_FALSE(find_program("ffmpeg", "", found, sizeof found));
    EXPECT_FALSE(find_program("ffmpeg", nullptr, found, sizeof found));
    // Relative entries (".", "bin", an empty one) never lead to the working
    // directory's programs.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From inside the folder that holds the runnable file, ".", "./" or an empty entry would find
    // it if relative entries were followed. The working directory belongs to the whole process, so
    // it is put back at the end.
    ASSERT_EQ(chdir(runnable.path.c_str()), 0);
    EXPECT_FALSE(find_program("ffmpeg", ":.:./", found, sizeof found));
    ASSERT_EQ(chdir(plain.path.c_str()), 0);
    // With both scratch folders under one parent, "../name" from the plain folder leads to the
    // runnable one.
    std::string relative = "../" + runnable.path.substr(runnable.path.rfind('/') + 1);
    EXPECT_FALSE(find_program("ffmpeg", relative.c_str(), found, sizeof found));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(VideoClock, CountsFramesAndFormatsTimeLeft) {
    EXPECT_EQ(video_frame_count(10, 12, 60), 120);
    EXPECT_EQ(video_frame_count(10, 10.5, 30), 15);
    // 191.99 s at 60 frames per second is 11519.4 frames; the partial frame at the end is not
    // counted.
    EXPECT_EQ(video_frame_count(0, 191.99, 60), 11519);
    char text[32];
    video_clock(text, sizeof text, 0);
    EXPECT_STREQ(text, "0:00");
    // Time left rounds up to whole seconds: 61.2 becomes 62, shown as 1:02. From an hour on, the
    // minutes are padded too, so 3725 s reads 1:02:05.
    video_clock(text, sizeof text, 61.2);
    EXPECT_STREQ(text, "1:02");
    video_clock(text, sizeof text, 3725);
    EXPECT_STREQ(text, "1:02:05");
}

}  // namespace
