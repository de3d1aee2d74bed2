#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/track.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace {

std::string message_for(const char* format, const std::string& path) {
    char text[4200];
    snprintf(text, sizeof text, format, path.c_str());
    return text;
}

bool empty(const Track& t) { return t.frames == 0 && !t.samples && !t.mono && t.rate == 0; }

// Files under the folder, in its subfolders too (temporary files lie in a
// private folder of the process's own, which stays until it exits).
int count_files(const std::string& directory) {
    int n = 0;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string path = directory + "/" + e->d_name;
            struct stat info;
            if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                n += count_files(path);
            else
                n++;
        }
        closedir(d);
    }
    return n;
}

// Sign changes over the left channel: twice the frequency times the duration.
int crossings(const Track& t) {
    int n = 0;
    for (uint64_t i = 1; i < t.frames; i++) n += (t.samples[2 * i] >= 0) != (t.samples[2 * i - 2] >= 0);
    return n;
}

TEST(TrackLoad, ResamplesToTheRequestedRate) {
    ScratchDirectory dir;
    std::string path = dir.file("a.wav");
    write_wav(path, sine(441, 2.0, 44100, 2), 2, 44100);
    Track t{};
    char message[256] = "";
    ASSERT_TRUE(track_load(&t, path.c_str(), 48000, false, message, sizeof message)) << message;
    EXPECT_EQ(t.rate, 48000);
    EXPECT_NEAR((double)t.frames, 96000, 96);
    EXPECT_EQ(t.mono, nullptr);
    EXPECT_NEAR(crossings(t), 2 * 441 * 2, 4) << "the pitch survives resampling";
    track_destroy(&t);
    EXPECT_TRUE(empty(t));
    track_destroy(&t);  // harmless twice
}

TEST(TrackLoad, MonoFileGivesTwoEqualChannelsAndTheMonoCopy) {
    ScratchDirectory dir;
    std::string path = dir.file("mono.wav");
    write_wav(path, sine(300, 0.5, 48000, 1, 0.7f), 1, 48000);
    Track t{};
    char message[256] = "";
    ASSERT_TRUE(track_load(&t, path.c_str(), 48000, false, message, sizeof message)) << message;
    ASSERT_EQ(t.frames, 24000u);
    EXPECT_EQ(t.mono, nullptr);
    // Decoded mono, only the mix is held: the values the stereo gives, to
    // the stereo's 16-bit step.
    Track m{};
    ASSERT_TRUE(track_load(&m, path.c_str(), 48000, true, message, sizeof message)) << message;
    ASSERT_EQ(m.frames, t.frames);
    ASSERT_NE(m.mono, nullptr);
    EXPECT_EQ(m.samples, nullptr);
    float loudest = 0;
    for (uint64_t i = 0; i < t.frames; i++) {
        ASSERT_EQ(t.samples[2 * i], t.samples[2 * i + 1]);
        ASSERT_NEAR(m.mono[i], (t.samples[2 * i] + t.samples[2 * i + 1]) * 0.5f / 32767.0f, 1.0f / 32767.0f);
        loudest = std::max(loudest, std::fabs(m.mono[i]));
    }
    EXPECT_NEAR(loudest, 0.7f, 0.01f) << "mono is not attenuated on the way to stereo";
    track_destroy(&m);
    track_destroy(&t);
}

TEST(TrackLoad, NonAsciiPathDecodes) {
    ScratchDirectory dir;
    std::string path = dir.file("Tïdé — 潮.wav");
    write_wav(path, sine(200, 0.25, 48000, 2), 2, 48000);
    Track t{};
    char message[256] = "";
    EXPECT_TRUE(track_load(&t, path.c_str(), 48000, false, message, sizeof message)) << message;
    EXPECT_EQ(t.frames, 12000u);
    track_destroy(&t);
}

TEST(TrackLoad, EncodedFormatsDecodeInProcessOrThroughFfmpeg) {
    if (!have_program("ffmpeg") || !have_program("lame")) GTEST_SKIP() << "ffmpeg and lame are needed to encode";
    ScratchDirectory dir;
    std::string wav = dir.file("source.wav");
    write_wav(wav, sine(440, 1.0, 44100, 2), 2, 44100);
    ScratchDirectory temporary;
    setenv("TMPDIR", temporary.path.c_str(), 1);
    for (const char* name : {"x.flac", "x.mp3", "x.m4a", "x.ogg"}) {
        std::string out = dir.file(name);
        std::string command = std::string(name) == "x.mp3" ? "lame --silent " + wav + " " + out
                                                           : "ffmpeg -loglevel error -y -i " + wav + " " + out;
        ASSERT_EQ(system(command.c_str()), 0) << name;
        Track t{};
        char message[256] = "";
        EXPECT_TRUE(track_load(&t, out.c_str(), 48000, false, message, sizeof message)) << name << ": " << message;
        EXPECT_NEAR((double)t.frames, 48000, 48000 * 0.1) << name;
        EXPECT_NEAR(crossings(t), 880, 50) << name;  // encoders pad the ends
        track_destroy(&t);
    }
    EXPECT_EQ(count_files(temporary.path), 0) << "ffmpeg's temporary file is removed";
    unsetenv("TMPDIR");
}

TEST(TrackLoad, WithoutFfmpegOtherFormatsFailAndLeaveNothingBehind) {
    ScratchDirectory dir, temporary, no_tools;
    std::string path = dir.file("song.m4a");
    write_text(path, std::string(4000, 'x'));
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", no_tools.path.c_str(), 1);
    setenv("TMPDIR", temporary.path.c_str(), 1);
    Track t{};
    char message[4200] = "";
    EXPECT_FALSE(track_load(&t, path.c_str(), 48000, false, message, sizeof message));
    setenv("PATH", saved.c_str(), 1);
    unsetenv("TMPDIR");
    EXPECT_EQ(message,
              message_for("Couldn't decode '%s': this kind of file needs the ffmpeg program. Install it.", path));
    EXPECT_TRUE(empty(t));
    EXPECT_EQ(count_files(temporary.path), 0);
}

// The decoder's seed corpus: each small file of each format and variant
// (PCM widths, float, ADPCM, mu-law and A-law, RF64, FLAC with and without
// its total, MP3 layers and headers) decodes in memory.
TEST(TrackDecodeMemory, EverySeedFileDecodes) {
    std::string folder = std::string(ORL_SOURCE_DIR) + "/fuzz/corpus/track";
    DIR* d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr) << folder;
    int files = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string bytes = read_text(folder + "/" + e->d_name);
        Track t{};
        char message[256] = "";
        EXPECT_TRUE(track_decode_memory(&t, bytes.data(), bytes.size(), 48000, e->d_name, message, sizeof message))
            << e->d_name << ": " << message;
        EXPECT_GT(t.frames, 0u) << e->d_name;
        track_destroy(&t);
        files++;
    }
    closedir(d);
    EXPECT_GE(files, 15);
}

// Every kind of bad input ends in one of the two messages with an empty track.
TEST(TrackLoad, BadInputFailsWithTheRightMessage) {
    ScratchDirectory dir, temporary;
    setenv("TMPDIR", temporary.path.c_str(), 1);
    std::string good = dir.file("good.wav");
    write_wav(good, sine(440, 0.5, 48000, 2), 2, 48000);
    std::string bytes = read_text(good);

    struct Case {
        std::string name;
        std::string content;  // written as the file unless special
        const char* format;
    };
    std::string noise;
    uint32_t state = 7;
    for (int i = 0; i < 20000; i++) noise += (char)((state = state * 1103515245u + 12345u) >> 24);
    std::string bad_format = bytes;
    bad_format[22] = 0;  // zero channels
    bad_format[23] = 0;
    std::vector<Case> cases = {
        {"empty.wav", "", "Couldn't decode '%s'."},
        {"header-only.wav", bytes.substr(0, 20), "Couldn't decode '%s'."},
        {"zero-channels.wav", bad_format, "Couldn't decode '%s'."},
        {"noise.wav", noise, "Couldn't decode '%s'."},
        {"noise.flac", "fLaC" + noise, "Couldn't decode '%s'."},
        {"cut.flac", std::string("fLaC\0\0\0\x22", 8), "Couldn't decode '%s'."},
        {"text.mp3", "This is not music at all, just words.\n", "Couldn't decode '%s'."},
        {"cut.mp3", std::string("ID3\x03\0\0\0\0\0\x10", 10), "Couldn't decode '%s'."},
        {"missing.mp3", "", "Couldn't open '%s'."},
        {"folder.mp3", "", "Couldn't open '%s'."},
        {"fifo.wav", "", "Couldn't open '%s'."},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        if (c.name == "folder.mp3")
            mkdir(path.c_str(), 0755);
        else if (c.name == "fifo.wav")
            mkfifo(path.c_str(), 0644);
        else if (c.name != "missing.mp3")
            write_text(path, c.content);
        Track t{};
        char message[4200] = "";
        EXPECT_FALSE(track_load(&t, path.c_str(), 48000, true, message, sizeof message)) << c.name;
        EXPECT_EQ(message, message_for(c.format, path)) << c.name;
        EXPECT_TRUE(empty(t)) << c.name;
    }
    if (getuid() != 0) {  // root reads everything
        std::string locked = dir.file("locked.wav");
        write_wav(locked, sine(440, 0.1, 48000, 2), 2, 48000);
        chmod(locked.c_str(), 0);
        Track t{};
        char message[4200] = "";
        EXPECT_FALSE(track_load(&t, locked.c_str(), 48000, false, message, sizeof message));
        EXPECT_EQ(message, message_for("Couldn't open '%s'.", locked));
    }
    // The message is cut to the caller's buffer.
    Track t{};
    char small[12];
    EXPECT_FALSE(track_load(&t, dir.file("missing.mp3").c_str(), 48000, false, small, sizeof small));
    EXPECT_STREQ(small, "Couldn't op");
    unsetenv("TMPDIR");
    EXPECT_EQ(count_files(temporary.path), 0);
}

TEST(TrackLoad, TruncatedDataDecodesWhatIsThere) {
    ScratchDirectory dir;
    std::string path = dir.file("half.wav");
    write_wav(path, sine(440, 1.0, 48000, 2), 2, 48000);
    std::string bytes = read_text(path);
    write_text(path, bytes.substr(0, 44 + 48000 * 2));  // the header promises twice this
    Track t{};
    char message[256] = "";
    ASSERT_TRUE(track_load(&t, path.c_str(), 48000, false, message, sizeof message)) << message;
    EXPECT_EQ(t.frames, 24000u);
    track_destroy(&t);
}

// Decoding that runs out of memory fails with the decode message instead of
// crashing. The load runs in a child process under an address-space limit.
TEST(TrackLoad, RunningOutOfMemoryFailsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#endif
    ScratchDirectory dir;
    std::string path = dir.file("long.wav");
    // Twenty minutes of 1 kHz mono: 2.4 MB on disk, 230 MB as 48 kHz 16-bit
    // stereo, far past the limit below whatever else the child holds.
    write_wav(path, sine(100, 1200, 1000, 1, 0.3f), 1, 1000);
    // Made before the limit, so the child allocates nothing to compare.
    const std::string expected = message_for("Couldn't decode '%s'.", path);
    long size_kb = 0;
    std::string status = read_text("/proc/self/status");
    size_t at = status.find("VmSize:");
    ASSERT_NE(at, std::string::npos);
    size_kb = atol(status.c_str() + at + 7);
    pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = (rlim_t)(size_kb + 64 * 1024) * 1024;
        setrlimit(RLIMIT_AS, &limit);
        setenv("PATH", "/nonexistent", 1);  // no ffmpeg retry: the in-process path is under test
        Track t{};
        char message[4200] = "";
        bool ok = track_load(&t, path.c_str(), 48000, false, message, sizeof message);
        _exit(!ok && expected == message && empty(t) ? 0 : 1);
    }
    int result = 0;
    ASSERT_EQ(waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(result), 0);
}

}  // namespace

// A small file can hold hours of audio. Too long is refused before the samples
// are allocated: here a 192 KB WAV at 1 Hz, 13 hours, would be 3.6 GB at
// 48 kHz. The load runs in a child under an address-space limit, so a decode
// that did grow fails differently instead of exhausting the machine.
TEST(TrackLoad, FileLongerThanThreeHoursIsRefusedUpFront) {
    ScratchDirectory dir;
    std::string path = dir.file("slow.wav");
    write_wav(path, sine(0.1, 48000, 1, 2, 0.3f), 2, 1);
    pid_t child = fork();
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer needs an unlimited address space
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = (rlim_t)2 << 30;
        setrlimit(RLIMIT_AS, &limit);
#endif
        setenv("PATH", "/nonexistent", 1);
        Track t{};
        char message[4200] = "";
        bool ok = track_load(&t, path.c_str(), 48000, true, message, sizeof message);
        if (message != message_for("Couldn't decode '%s': longer than three hours.", path))
            fprintf(stderr, "message: %s\n", message);
        _exit(!ok && message == message_for("Couldn't decode '%s': longer than three hours.", path) && empty(t) ? 0
                                                                                                                : 1);
    }
    int result = 0;
    ASSERT_EQ(waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(result), 0);
}

// The same limit over bytes in memory, whether the decoder knows the length
// (WAV, FLAC with its total) or only finds it by reading (a FLAC stream whose
// header leaves the total out): two seconds against a one-second limit.
TEST(TrackDecodeMemory, LimitHoldsWithAndWithoutAKnownLength) {
    ScratchDirectory dir;
    std::string wav = dir.file("two.wav");
    write_wav(wav, sine(440, 2.0, 8000, 1), 1, 8000);
    struct Case {
        std::string name, bytes;
    };
    std::vector<Case> cases = {{"two.wav", read_text(wav)}};
    if (have_program("ffmpeg")) {
        std::string flac = dir.file("two.flac"), stream = dir.file("stream.flac");
        ASSERT_EQ(system(("ffmpeg -loglevel error -y -i " + wav + " " + flac).c_str()), 0);
        // Written to a pipe, the encoder can't go back to fill in the total.
        ASSERT_EQ(system(("ffmpeg -loglevel error -i " + wav + " -f flac - > " + stream).c_str()), 0);
        std::string bytes = read_text(stream);
        ASSERT_GT(bytes.size(), 26u);
        // STREAMINFO's 36-bit total starts in the low half of byte 21.
        ASSERT_EQ(bytes[21] & 0x0f, 0);
        ASSERT_EQ(bytes.substr(22, 4), std::string(4, '\0')) << "the stream's total is unknown";
        cases.push_back({"two.flac", read_text(flac)});
        cases.push_back({"stream.flac", bytes});
    }
    for (const Case& c : cases) {
        Track t{};
        char message[256] = "";
        EXPECT_FALSE(track_decode_memory(&t, c.bytes.data(), c.bytes.size(), 16000, c.name.c_str(), message,
                                         sizeof message, 1.0))
            << c.name;
        EXPECT_EQ(message, message_for("Couldn't decode '%s': longer than three hours.", c.name)) << c.name;
        EXPECT_TRUE(empty(t)) << c.name;

        ASSERT_TRUE(track_decode_memory(&t, c.bytes.data(), c.bytes.size(), 16000, c.name.c_str(), message,
                                        sizeof message, 3.0))
            << c.name << ": " << message;
        EXPECT_NEAR((double)t.frames, 32000, 32) << c.name;
        EXPECT_EQ(t.rate, 16000);
        EXPECT_NEAR(crossings(t), 2 * 440 * 2, 8) << c.name;
        track_destroy(&t);
    }
    // Bytes that are no audio, or none at all.
    Track t{};
    char message[256] = "";
    EXPECT_FALSE(track_decode_memory(&t, "RIFF", 4, 48000, "x.wav", message, sizeof message));
    EXPECT_STREQ(message, "Couldn't decode 'x.wav'.");
    EXPECT_FALSE(track_decode_memory(&t, nullptr, 0, 48000, "none", message, sizeof message));
    EXPECT_TRUE(empty(t));
}
