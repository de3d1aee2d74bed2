// The visitor file: what loading makes of well-formed, odd and broken files,
// and what saving writes.
#include "base/settings.h"
#include "base/settings_testing.h"

#include "base/util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <cstdlib>
#include <string>

namespace {

// The settings directory is fixed at its first use: point it into a scratch
// directory before any test runs.
ScratchDirectory& home() {
    static ScratchDirectory scratch;
    return scratch;
}

const bool environment_ready = [] {
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", home().path.c_str(), 1);
    return true;
}();

struct Visitor {
    double beats, flashes, sensitivity;
    int resolution;
};

Visitor load(const std::string& text) {
    settings_reset();
    write_text(visitor_path(), text);
    visitor_load();
    return {visitor.beats, visitor.flashes, visitor.sensitivity, visitor.resolution};
}

class VisitorFile : public testing::Test {
protected:
    void SetUp() override { settings_reset(); }
    void TearDown() override {
        remove(visitor_path());
        settings_reset();
    }
};

TEST_F(VisitorFile, LivesInTheSettingsDirectory) {
    EXPECT_EQ(std::string(visitor_path()), home().path + "/Orrelin/visitor");
}

// Each line is read by itself: a line of another shape is skipped alone.
TEST_F(VisitorFile, LoadsLineByLineClampingEachValue) {
    const std::string long_key(64, 'k');
    const std::string long_value = "0.25" + std::string(70, '0');  // the value is cut at 63 characters
    const struct {
        const char* what;
        std::string text;
        Visitor expected;  // defaults are beats 1, flashes 0.05, sensitivity 1, adaptive
    } cases[] = {
        {"a fresh file", "beats=1\nflashes=0.05\nsensitivity=1\nresolution=adaptive\n", {1, 0.05, 1, 1}},
        {"every member", "beats=0.25\nflashes=0.5\nsensitivity=0.75\nresolution=full\n", {0.25, 0.5, 0.75, 0}},
        {"above one", "beats=2\n", {1, 0.05, 1, 1}},
        {"negative", "beats=-1\nflashes=-0.5\n", {0, 0, 1, 1}},
        {"not a number", "beats=abc\n", {0, 0.05, 1, 1}},
        {"nan and infinity", "beats=nan\nflashes=inf\n", {0, 1, 1, 1}},
        {"trailing text after a number", "sensitivity=0.5x\n", {1, 0.05, 0.5, 1}},
        {"upper case FULL is adaptive", "resolution=full\nresolution=FULL\n", {1, 0.05, 1, 1}},
        {"unknown words are adaptive", "resolution=none\n", {1, 0.05, 1, 1}},
        {"other order, last wins", "sensitivity=0.2\nbeats=0.3\nbeats=0.7\n", {0.7, 0.05, 0.2, 1}},
        {"a line without '=' is skipped alone",
         "beats=0.5\nflashes=0.5\ngarbage\nsensitivity=0.5\nresolution=full\n",
         {0.5, 0.5, 0.5, 0}},
        {"a comment line above a setting", "# mine\nbeats=0.3\n", {0.3, 0.05, 1, 1}},
        {"spaces around the '='", "beats = 0.5\nflashes=0.5\n", {1, 0.5, 1, 1}},
        {"a space inside the value ends it", "sensitivity=0.5 0.7\nbeats=0.2\n", {0.2, 0.05, 0.5, 1}},
        {"unknown keys are ignored", "volume=0.1\nflashes=0.3\n", {1, 0.3, 1, 1}},
        {"no newline at the end", "beats=0.4", {0.4, 0.05, 1, 1}},
        {"blank lines and indentation", "\n\n   beats=0.4\n\t\tflashes=0.1\n\n", {0.4, 0.1, 1, 1}},
        {"a key longer than 63 characters skips its line",
         "beats=0.3\n" + long_key + "=1\nflashes=0.9\n",
         {0.3, 0.9, 1, 1}},
        {"a key of exactly 63 characters is read and ignored",
         std::string(63, 'k') + "=1\nflashes=0.9\n",
         {1, 0.9, 1, 1}},
        {"a value longer than 63 characters", "beats=" + long_value + "\nflashes=0.9\n", {0.25, 0.9, 1, 1}},
        {"an empty key skips its line", "=0.5\nbeats=0.2\n", {0.2, 0.05, 1, 1}},
        {"a missing value skips its line", "beats=\nflashes=0.2\n", {1, 0.2, 1, 1}},
        {"Windows line ends", "beats=0.4\r\nflashes=0.1\r\n", {0.4, 0.1, 1, 1}},
        {"empty file", "", {1, 0.05, 1, 1}},
        // A NUL opens the value, which then reads as no number at all.
        {"binary garbage", std::string("\0\xff=\x01\x02\nbeats=\0.5\n\xfe\xfe", 18), {0, 0.05, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Visitor v = load(c.text);
        EXPECT_DOUBLE_EQ(v.beats, c.expected.beats);
        EXPECT_DOUBLE_EQ(v.flashes, c.expected.flashes);
        EXPECT_DOUBLE_EQ(v.sensitivity, c.expected.sensitivity);
        EXPECT_EQ(v.resolution, c.expected.resolution);
    }
}

TEST_F(VisitorFile, MissingFileLeavesSettingsAlone) {
    remove(visitor_path());
    visitor.beats = 0.125;
    visitor.resolution = 0;
    visitor_load();
    EXPECT_EQ(visitor.beats, 0.125);
    EXPECT_EQ(visitor.resolution, 0);
}

TEST_F(VisitorFile, SavesWithShortNumbersAndReadsBack) {
    EXPECT_TRUE(visitor_save());
    EXPECT_EQ(read_text(visitor_path()),
              "beats=1\nflashes=0.05\nsensitivity=1\nresolution=adaptive\nrepeat=off\nboxes=on\n");

    visitor.beats = 0.3;
    visitor.flashes = 0;
    visitor.sensitivity = 0.123456789;
    visitor.resolution = 0;
    visitor.repeat = 1;
    visitor.boxes_enabled = 0;
    EXPECT_TRUE(visitor_save());
    EXPECT_EQ(read_text(visitor_path()),
              "beats=0.3\nflashes=0\nsensitivity=0.123457\nresolution=full\nrepeat=on\nboxes=off\n");
    // Nothing is left beside the file.
    EXPECT_FALSE(file_exists((std::string(visitor_path()) + ".new").c_str()));

    settings_reset();
    visitor_load();
    EXPECT_EQ(visitor.beats, 0.3);
    EXPECT_EQ(visitor.flashes, 0);
    EXPECT_NEAR(visitor.sensitivity, 0.123457, 1e-9);
    EXPECT_EQ(visitor.resolution, 0);
    EXPECT_EQ(visitor.repeat, 1);
    EXPECT_EQ(visitor.boxes_enabled, 0);
}

// Every key the file holds is written once, under its own name and in its
// own place, and nothing else is: a key added to the file's list must
// reach both the reading and the writing.
TEST_F(VisitorFile, SavesEachKeyOnceUnderItsOwnName) {
    ASSERT_TRUE(visitor_save());
    std::string expected;
    for (int i = 0; i < visitor_key_count(); i++) expected += std::string(visitor_key(i)) + "=";
    std::string keys;
    const std::string text = read_text(visitor_path());
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        keys += text.substr(start, text.find('=', start) - start + 1);
        start = end + 1;
    }
    EXPECT_EQ(keys, expected) << text;
}

// Boxes are on unless the file says "off", as the resolution is adaptive
// unless it says "full".
TEST_F(VisitorFile, BoxesAreOnUnlessTheFileSaysOff) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"boxes=off\n", 0},           {"boxes=on\n", 1}, {"boxes=OFF\n", 1}, {"boxes=0\n", 1},
                 {"boxes=off\nboxes=on\n", 1}, {"beats=0.5\n", 1}};
    for (const auto& c : cases) {
        settings_reset();
        write_text(visitor_path(), c.text);
        visitor_load();
        EXPECT_EQ(visitor.boxes_enabled, c.expected) << c.text;
    }
}

// The visitor's own lines survive a save in their places; each setting
// takes its first line's place (a repeat goes), a missing one comes last.
TEST_F(VisitorFile, SaveKeepsTheLinesItDoesNotOwn) {
    write_text(visitor_path(), "# mine\nbeats=0.3\nvolume=7\n\n  # tabs and all\t\nbeats=0.3\n");
    visitor_load();
    visitor.flashes = 0.5;
    EXPECT_TRUE(visitor_save());
    EXPECT_EQ(read_text(visitor_path()),
              "# mine\nbeats=0.3\nvolume=7\n\n  # tabs and all\t\nflashes=0.5\nsensitivity=1\nresolution=adaptive\n"
              "repeat=off\nboxes=on\n");
    settings_reset();
    visitor_load();
    EXPECT_EQ(visitor.beats, 0.3);
    EXPECT_EQ(visitor.flashes, 0.5);
}

TEST_F(VisitorFile, FailedSaveKeepsTheOldFile) {
    visitor.beats = 0.5;
    ASSERT_TRUE(visitor_save());
    const std::string before = read_text(visitor_path());

    // The file is written beside its final name, under a name of its own,
    // and renamed over it; when the rename fails (a folder in its place, set
    // there while the old file is kept aside), the save fails, its
    // temporary file goes, and the old file is as it was.
    const std::string file = visitor_path(), aside = file + ".aside";
    ASSERT_EQ(rename(file.c_str(), aside.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    visitor.beats = 0.9;
    EXPECT_FALSE(visitor_save());
    rmdir(file.c_str());
    ASSERT_EQ(rename(aside.c_str(), file.c_str()), 0);
    EXPECT_EQ(read_text(visitor_path()), before);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
        EXPECT_EQ(entry.path().filename(), "visitor") << "left behind";

    // A settings directory that has gone away: nothing to open, a failure.
    remove(visitor_path());
    const std::string directory = home().path + "/Orrelin";
    ASSERT_EQ(rmdir(directory.c_str()), 0);
    EXPECT_FALSE(visitor_save());
    EXPECT_EQ(make_directories(directory.c_str()), 0);
}

// Only a regular file of a sane size is the visitor's: anything else leaves
// the defaults, and a FIFO must not block start-up.
TEST_F(VisitorFile, OddFilesLeaveTheDefaults) {
    const std::string path = visitor_path();
    auto defaults = [] {
        EXPECT_EQ(visitor.beats, VISITOR_DEFAULTS.beats);
        EXPECT_EQ(visitor.flashes, VISITOR_DEFAULTS.flashes);
        EXPECT_EQ(visitor.resolution, VISITOR_DEFAULTS.resolution);
    };
    testing::internal::CaptureStderr();

    // Ten megabytes of settings lines: too large to be a visitor file.
    std::string big;
    while (big.size() < 10 * 1024 * 1024) big += "beats=0.25\n";
    write_text(path, big);
    visitor_load();
    defaults();
    remove(path.c_str());

    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    visitor_load();
    defaults();
    rmdir(path.c_str());

    write_text(path, "beats=0.25\n");
    chmod(path.c_str(), 0);
    if (access(path.c_str(), R_OK) != 0) {  // root reads anything
        visitor_load();
        defaults();
    }
    remove(path.c_str());

    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [] { visitor_load(); });
    bool returned = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {  // unblock the reader so the test can end
        int writer = open(path.c_str(), O_WRONLY);
        close(writer);
    }
    loading.wait();
    EXPECT_TRUE(returned) << "reading a FIFO blocked";
    defaults();
    size_t length = 0;
    EXPECT_EQ(read_file(path.c_str(), &length), nullptr);
    remove(path.c_str());

    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Ignoring '" + path + "': it is not a settings file."), std::string::npos) << err;
}

}  // namespace
