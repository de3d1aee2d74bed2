// The video export end to end on the machine's GPU (lavapipe here) with
// Debian's ffmpeg: tiny frames, half a second at 30 frames per second, since
// every frame is simulated and drawn on the CPU.
#include "offline/video.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <stb_image.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// No visitor file: a video takes the window's defaults from it.
const std::vector<std::string> QUIET = {"XDG_RUNTIME_DIR=/tmp", "XDG_CONFIG_HOME=/nonexistent/orrelin-config"};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs a tool from PATH (ffprobe, ffmpeg) and returns its standard output.
std::string run_tool(const std::vector<std::string>& arguments) {
    int ends[2];
    if (pipe(ends) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, (size_t)n);
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// "codec_type=video|codec_name=h264|..." lines, one per stream.
std::vector<std::string> probe_streams(const std::string& path) {
    std::string text = run_tool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                 "stream=codec_type,codec_name,pix_fmt,r_frame_rate,nb_read_frames,duration", "-of",
                                 "compact=p=0", path});
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string field(const std::string& line, const std::string& name) {
    size_t at = line.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return line.substr(at, line.find('|', at) - at);
}

bool ffmpeg_installed() { return system("ffprobe -version >/dev/null 2>&1") == 0; }

// The range the tests export: shell from 10 s, a quarter-second preroll; it
// looks as the window does, as does the still it starts from.
const std::vector<std::string> RANGE = {"--scenes", "shell",     "--from", "10",      "--to", "10.5",     "--fps",
                                        "30",       "--preroll", "0.25",   "--width", "64",   "--height", "36"};

std::vector<std::string> video(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"render", "video"};
    arguments.insert(arguments.end(), RANGE.begin(), RANGE.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The still at the range's --from, as RGBA bytes; empty when it fails.
std::vector<unsigned char> still_at_from(const ScratchDirectory& out) {
    RunResult still = run_program({"render", "--scenes", "shell", "--t", "10", "--preroll", "0.25", "--width", "64",
                                   "--height", "36", "--as-window", "--out", out.path},
                                  QUIET, 300);
    EXPECT_EQ(still.status, 0) << still.err;
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(out.file("shell-0010.00.png").c_str(), &width, &height, &channels, 4);
    if (!pixels || width != 64 || height != 36) {
        stbi_image_free(pixels);
        return {};
    }
    std::vector<unsigned char> bytes(pixels, pixels + (size_t)width * height * 4);
    stbi_image_free(pixels);
    return bytes;
}

// The file plays: one H.264 stream (4:2:0) of the frames asked for at the
// rate asked for, and one AAC stream as long as the frames.
TEST(Video, ExportHoldsTheFramesAndTheSoundOfTheRange) {
    if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory out;
    std::string file = out.file("nested/clip.mp4");
    // Lossless coding, so the first frame can be compared with a still.
    RunResult r = run_program(video({"--crf", "0", "--out", file}), QUIET, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("video: 15 frames (0.50 s at 30 fps)"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(file + ".part"));

    std::vector<std::string> streams = probe_streams(file);
    ASSERT_EQ(streams.size(), 2u) << r.err;
    const std::string& picture = streams[0].find("codec_type=video") != std::string::npos ? streams[0] : streams[1];
    const std::string& sound = &picture == &streams[0] ? streams[1] : streams[0];
    EXPECT_EQ(field(picture, "codec_name"), "h264") << picture;
    EXPECT_EQ(field(picture, "pix_fmt"), "yuv420p") << picture;
    EXPECT_EQ(field(picture, "r_frame_rate"), "30/1") << picture;
    EXPECT_EQ(field(picture, "nb_read_frames"), "15") << picture;
    EXPECT_EQ(field(sound, "codec_type"), "audio") << sound;
    EXPECT_EQ(field(sound, "codec_name"), "aac") << sound;
    EXPECT_NEAR(atof(field(sound, "duration").c_str()), 0.5, 0.05) << sound;

    // The first frame is the still at --from, within the loss of 4:2:0 colour.
    std::vector<unsigned char> pixels = still_at_from(out);
    ASSERT_FALSE(pixels.empty());
    std::string decoded =
        run_tool({"ffmpeg", "-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_EQ(decoded.size(), pixels.size());
    double difference = 0;
    for (size_t i = 0; i < pixels.size(); i++)
        if (i % 4 != 3) difference += std::abs((int)(unsigned char)decoded[i] - (int)pixels[i]);
    EXPECT_LT(difference / (pixels.size() / 4 * 3), 3.0) << "mean difference in 255ths";
}

// The same arguments give the same frames; the first of them is, exactly,
// the still at --from.
TEST(Video, HashIsRepeatableAndStartsWithTheStill) {
    ScratchDirectory out;
    RunResult first = run_program(video({"--hash"}), QUIET, 300);
    ASSERT_EQ(first.status, 0) << first.err;
    RunResult second = run_program(video({"--hash"}), QUIET, 300);
    ASSERT_EQ(second.status, 0) << second.err;
    // The hash line and the flash count; the timing line between them
    // differs from run to run.
    auto line = [](const std::string& out, const char* start) {
        size_t at = out.find(start);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    for (const char* start : {"15 frames at 30 fps, 64x36: hash ", "at most "}) {
        ASSERT_NE(line(first.out, start), "") << first.out;
        EXPECT_EQ(line(first.out, start), line(second.out, start));
    }
    EXPECT_NE(first.out.find("flashes in any one second"), std::string::npos) << first.out;

    std::vector<unsigned char> pixels = still_at_from(out);
    ASSERT_FALSE(pixels.empty());
    char expected[64];
    snprintf(expected, sizeof expected, "(first frame %016llx)",
             (unsigned long long)video_hash(VIDEO_HASH_START, pixels.data(), pixels.size()));
    EXPECT_NE(first.out.find(expected), std::string::npos) << first.out << " wanted " << expected;
}

// Mistakes are reported before anything is rendered, with the usage status;
// a range outside the track is found once it is decoded.
TEST(Video, BadRequestsFailWithAReason) {
    struct Case {
        std::vector<std::string> extra;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--fps", "24"}, 2, "--fps must be 30 or 60"},
        {{"--from", "5", "--to", "3"}, 2, "must be after --from"},
        {{"--width", "65"}, 2, "even sides"},
        {{"--crf", "52"}, 2, "--crf must be"},
        {{"--preset", "fastest"}, 2, "--preset must be ultrafast, superfast,"},
        {{"--scenes", "shell,dust"}, 2, "one scene key"},
        {{"--track", "/nonexistent/song.flac"}, 1, "Couldn't open"},
        {{"--from", "5000", "--hash"}, 1, "outside the track"},
    };
    for (const Case& c : cases) {
        // A small frame and no encoding, unless the case says otherwise (an
        // option is given once).
        std::vector<std::string> arguments = {"render", "video"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        for (std::vector<std::string> rest :
             {std::vector<std::string>{"--width", "64"}, {"--height", "36"}, {"--hash"}})
            if (std::find(c.extra.begin(), c.extra.end(), rest[0]) == c.extra.end())
                arguments.insert(arguments.end(), rest.begin(), rest.end());
        RunResult r = run_program(arguments, QUIET, 120);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Without ffmpeg the export stops at once and says how to get it.
TEST(Video, MissingEncoderSaysHowToInstallIt) {
    ScratchDirectory out;
    RunResult r = run_program(video({"--out", out.file("clip.mp4")}), {"XDG_RUNTIME_DIR=/tmp", "PATH="}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("apt install ffmpeg"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out.file("clip.mp4")));
}

// An output that is the track itself, by another name, a folder, a FIFO or a
// device is refused before anything is rendered; the track stays whole and
// the FIFO and the device stay what they were.
TEST(Video, OutputThatIsTheTrackOrAFolderIsRefusedUpFront) {
    ScratchDirectory dir;
    std::string song = dir.file("song.wav"), other = dir.file("other-name.mp4");
    std::string fifo = dir.file("fifo.mp4"), device = dir.file("full.mp4");
    write_text(song, "not really audio, never read");
    ASSERT_EQ(link(song.c_str(), other.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A private copy of /dev/full where the account may make one (as root).
    bool node = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    struct Case {
        std::string out;
        const char* says;
    } cases[] = {{song, "it is the track played"},
                 {other, "it is the track played"},
                 {dir.path, "it is a folder"},
                 {fifo, "it is not a regular file"},
                 {node ? device : fifo, "it is not a regular file"}};
    for (const Case& c : cases) {
        RunResult r = run_program(
            {"render", "video", "--track", song, "--out", c.out, "--width", "64", "--height", "36"}, QUIET, 60);
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(read_text(song), "not really audio, never read");
    }
    struct stat info;
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    if (node) {
        ASSERT_EQ(stat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
}

// An encoder that dies mid-export fails the export, and no file is left
// under the name asked for.
TEST(Video, KilledEncoderFailsTheExport) {
    ScratchDirectory out;
    std::string fake = out.file("ffmpeg");
    write_text(fake, "#!/bin/sh\n/usr/bin/head -c 20000 >/dev/null\nkill -KILL $$\n");
    chmod(fake.c_str(), 0755);
    std::string file = out.file("clip.mp4");
    RunResult r = run_program(video({"--out", file}), {"XDG_RUNTIME_DIR=/tmp", "PATH=" + out.path}, 300);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ffmpeg was stopped by signal 9"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(file + ".part"));
}

// SIGINT after the first frame: ffmpeg finishes the file, which plays up to
// the last frame written, and the run ends with 128 + SIGINT.
TEST(Video, InterruptedExportLeavesAPlayableFile) {
    if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory out;
    std::string file = out.file("clip.mp4");
    std::vector<std::string> arguments = video({"--out", file});
    arguments[7] = "100";  // --to: far more than the test waits for
    int pid = start_program(arguments, QUIET, out.file("stdout"), out.file("stderr"));
    for (int i = 0; i < 3000 && read_text(out.file("stderr")).find("frame 1/") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(read_text(out.file("stderr")).find("frame 1/"), std::string::npos) << read_text(out.file("stderr"));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_program(pid, 120), 128 + SIGINT) << read_text(out.file("stderr"));
    std::string said = read_text(out.file("stdout"));
    EXPECT_NE(said.find("the video plays up to the last frame written"), std::string::npos) << said;

    std::vector<std::string> streams = probe_streams(file);
    ASSERT_EQ(streams.size(), 2u);
    const std::string& picture = streams[0].find("codec_type=video") != std::string::npos ? streams[0] : streams[1];
    int frames = atoi(field(picture, "nb_read_frames").c_str());
    EXPECT_GE(frames, 1) << picture;
    EXPECT_LT(frames, 2700) << picture;
}

}  // namespace
