/*
 * Checks path building, file access, the clock and text cleaning against small tables and real
 * files in scratch directories. Two tests meet at one value: util_find_packaged writes an empty
 * prefix when it finds no packaged resources, and an empty prefix is what makes util_resolve build
 * the path from the repository root instead. The environment is state shared by the whole process,
 * so tests that depend on a variable set or clear it before the call. The checks of fatal run in a
 * child process, because that function ends the program.
 */
#include "base/util.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Returning a std::string copies the path out before the local buffer goes, so the result may
// outlive the call.
std::string resolve(const char* name, const char* packaged, const char* root) {
    char buffer[PATH_CAPACITY];
    return util_resolve(buffer, sizeof buffer, name, packaged, root);
}

// A packaged prefix wins outright: the name is appended to it and the root is ignored. With an
// empty prefix the name's first folder picks the place under the root: shaders go to src, tracks
// to public, and the fonts and the bare file name to vendor.
TEST(ResourcePath, Layouts) {
    struct Case {
        const char* name;
        const char* packaged;
        const char* root;
        const char* expected;
    } cases[] = {
        {"shaders/post/final.wgsl", "/opt/orl/", "/src", "/opt/orl/shaders/post/final.wgsl"},
        {"fonts/Inter-Regular.ttf", "/opt/orl/resources/", "/src", "/opt/orl/resources/fonts/Inter-Regular.ttf"},
        {"shaders/post/final.wgsl", "", "/x", "/x/src/shaders/post/final.wgsl"},
        {"tracks/tidewell.mp3", "", "/x", "/x/public/tracks/tidewell.mp3"},
        {"fonts/Inter-Regular.ttf", "", "/x", "/x/vendor/fonts/Inter-Regular.ttf"},
        {"quillane.png", "", "/x", "/x/vendor/quillane.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.name, c.packaged, c.root), c.expected) << c.name;
}

// Twelve bytes hold eleven characters and the terminator, so "/root/src/shaders/background.wgsl"
// ends after "/root/src/s". A path that is too long is cut without overrunning the buffer.
TEST(ResourcePath, CutAtBufferSize) {
    char small[12];
    util_resolve(small, sizeof small, "shaders/background.wgsl", "", "/root");
    EXPECT_STREQ(small, "/root/src/s");
}

TEST(ResourcePath, RootComesFromEnvironment) {
    setenv("ORL_ROOT", "/x", 1);
    char buffer[PATH_CAPACITY];
    EXPECT_STREQ(repository_path(buffer, sizeof buffer, "public/a.mp3"), "/x/public/a.mp3");
    // With the variable gone the root falls back to the directory compiled in as ORL_SOURCE_DIR.
    // This also shows that the value used a moment ago is not remembered.
    unsetenv("ORL_ROOT");
    EXPECT_STREQ(development_root(), ORL_SOURCE_DIR);
}

TEST(PackagedLayout, FoundByMarkerFile) {
    // Each scratch folder stands for an executable's directory; "bin/" in
    // `installed` and `both` is the executable's folder of an installed copy.
    ScratchDirectory beside, nested, installed, both, none;
    // One empty shaders/background.wgsl is enough to mark a folder as holding the resources; its
    // contents play no part. The folder argument needs its own trailing slash, as it is joined
    // directly to "shaders".
    auto marker = [](const ScratchDirectory& at, const std::string& folder) {
        make_directories(at.file(folder + "shaders").c_str());
        write_text(at.file(folder + "shaders/background.wgsl"), "");
    };
    marker(beside, "");
    marker(nested, "resources/");
    marker(installed, "share/orrelin/");
    make_directories(installed.file("bin").c_str());
    marker(both, "bin/");
    marker(both, "share/orrelin/");

    // The installed copy is found from the parent of the executable's folder: "/bin/" is taken off
    // the base and "/share/orrelin/" put on. Doubled slashes must not defeat this: from "//bin//"
    // the trailing pair goes with "bin", while the pair before it stays in the result.
    const struct {
        std::string base, expected;
        Layout layout;
    } cases[] = {
        {beside.path + "/", beside.path + "/", Layout::beside},
        {nested.path + "/", nested.path + "/resources/", Layout::resources},
        {installed.path + "/bin/", installed.path + "/share/orrelin/", Layout::installed},
        {installed.path + "//bin//", installed.path + "//share/orrelin/", Layout::installed},
        // A build folder's own copy comes before an installed one.
        {both.path + "/bin/", both.path + "/bin/", Layout::beside},
        {none.path + "/", "", Layout::development},
        {"/", "", Layout::development},
        {"", "", Layout::development},
    };
    char out[PATH_CAPACITY];
    for (const auto& c : cases) {
        EXPECT_EQ(util_find_packaged(c.base.c_str(), out, sizeof out), c.layout) << c.base;
        EXPECT_EQ(std::string(out), c.expected) << c.base;
    }
    EXPECT_EQ(util_find_packaged(nullptr, out, sizeof out), Layout::development);
    EXPECT_STREQ(out, "");
}

// Temporary files are created empty, each new, in one folder only this
// process can enter.
TEST(TemporaryPath, NewEmptyFilesInAPrivateFolder) {
    char first[PATH_CAPACITY], second[PATH_CAPACITY];
    temporary_path(first, sizeof first, ".wav");
    temporary_path(second, sizeof second, ".wav");
    std::string a = first, b = second;
    std::string pid = "orl-" + std::to_string(getpid()) + "-";
    ASSERT_NE(a.find(pid), std::string::npos) << a;
    // stoi stops at the dot of ".wav", leaving the running number. The second name must carry the
    // next one, so no other temporary path may be requested between the two calls above.
    int n = std::stoi(a.substr(a.find(pid) + pid.size()));
    EXPECT_EQ(b.substr(b.find(pid)), pid + std::to_string(n + 1) + ".wav");
    std::string folder = a.substr(0, a.rfind('/'));
    EXPECT_EQ(folder, b.substr(0, b.rfind('/')));
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link to a directory would fail the S_ISDIR
    // check below, where stat would follow it and pass.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
    for (const std::string& file : {a, b}) {
        ASSERT_EQ(lstat(file.c_str(), &info), 0) << file;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        remove(file.c_str());
    }
}

// Trailing separators are dropped before the last part is taken, so "a/dir//" gives "dir", but a
// path that is only "/" stays as it is. A backslash separates parts on Windows alone; elsewhere it
// is an ordinary character of the name.
TEST(PathFileName, LastPartOfThePath) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"song.mp3", "song.mp3"},
        {"a/b/song.mp3", "song.mp3"},
        {"/song.mp3", "song.mp3"},
        {"dir/", "dir"},
        {"a/dir//", "dir"},
        {"/", "/"},
        {"", ""},
        {"./x", "x"},
#ifdef _WIN32
        {"C:\\music\\a.mp3", "a.mp3"},
        {"a\\b/c\\", "c"},
#else
        {"a\\b", "a\\b"},
#endif
    };
    for (const Case& c : cases) {
        char name[64];
        EXPECT_STREQ(path_file_name(name, sizeof name, c.path), c.name) << "'" << c.path << "'";
    }
    // Room for three characters and the terminator, so "long.mp3" comes out as "lon".
    char cut[4];
    EXPECT_STREQ(path_file_name(cut, sizeof cut, "a/long.mp3"), "lon");
}

// The text after the last dot must equal a known extension in full, in either case: "x.opusfile"
// and "x.mp3 " with its trailing space both fail. Only the last path part counts, so the dot in
// "a.mp3/song" does not help, while ".mp3" passes with nothing before the dot.
TEST(PathIsAudio, ByExtensionOnly) {
    struct Case {
        const char* path;
        bool audio;
    } cases[] = {
        {"Song.MP3", true}, {"a.b.Flac", true},    {"dir.x/song.wav", true}, {"x.opus", true},  {"x.webm", true},
        {"x.AIFF", true},   {"track", false},      {"x.mp3 ", false},        {"x.mpeg", false}, {"x.opusfile", false},
        {"x.", false},      {".mp3", true},        {"x.mp3.txt", false},     {"", false},       {"x.M4A", true},
        {"x.ogg", true},    {"a.mp3/song", false},
    };
    for (const Case& c : cases) EXPECT_EQ(path_is_audio(c.path), c.audio) << "'" << c.path << "'";
}

TEST(ReadFile, EmptyMissingAndBinary) {
    ScratchDirectory scratch;
    write_text(scratch.file("empty"), "");
    // Starts at a value the file cannot have, so the zero below proves that read_file stored the
    // length.
    size_t length = 99;
    char* data = read_file(scratch.file("empty").c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    // An empty file still yields a buffer, with a terminator after its zero bytes. That keeps it
    // distinct from the null returned on failure, and the caller has to free it.
    EXPECT_EQ(data[0], 0);
    free(data);

    write_text(scratch.file("binary"), std::string("a\0b\r\n", 5));
    data = read_file(scratch.file("binary").c_str(), &length);
    ASSERT_NE(data, nullptr);
    // The explicit lengths matter: built from a bare pointer, both strings would end at the
    // embedded NUL and compare only "a".
    EXPECT_EQ(std::string(data, length), std::string("a\0b\r\n", 5));
    free(data);

    EXPECT_EQ(read_file(scratch.file("missing").c_str()), nullptr);
    EXPECT_EQ(read_file(scratch.path.c_str()), nullptr);  // a directory is no file
}

TEST(Files, ExistsAndMakeDirectories) {
    ScratchDirectory scratch;
    std::string deep = scratch.path + "/a/b/c";
    EXPECT_EQ(make_directories(deep.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // A nonzero result therefore does not by itself mean that the directory is missing.
    EXPECT_NE(make_directories(deep.c_str()), 0);  // already there
    EXPECT_FALSE(file_exists(deep.c_str()));
    write_text(deep + "/f", "x");
    EXPECT_TRUE(file_exists((deep + "/f").c_str()));
    EXPECT_FALSE(file_exists(""));
    // file_exists asks for a regular file that can be read, so taking away all permissions makes
    // it answer false although the entry is still there.
    if (getuid() != 0) {  // root reads everything
        chmod((deep + "/f").c_str(), 0);
        EXPECT_FALSE(file_exists((deep + "/f").c_str()));
    }
}

TEST(SettingsDirectory, FollowsXdgConfigHome) {
    ScratchDirectory scratch;
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", scratch.path.c_str(), 1);
    EXPECT_EQ(std::string(settings_directory()), scratch.path + "/Orrelin");
    // The scratch directory began without this folder, so asking for the path is what created it.
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path + "/Orrelin"));
}

TEST(Clock, Monotonic) {
    // The declarators are evaluated from left to right, so a is taken first. Equal readings are
    // allowed, since two calls can fall within one tick.
    double a = now(), b = now();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 0);
}

// Outside text reaches a terminal or the screen as plain text: no escape
// sequence, bell, C1 control or direction mark survives, and the rest does.
TEST(TextClean, HostileStringsComeOutPlain) {
    // Only the control characters go; the printable rest of an escape sequence stays as
    // harmless-looking text, as "[2J" does. A line break becomes one space, also when written as
    // CR LF. An invalid byte becomes the three-byte replacement character, so the output can be
    // longer than the input. The C1 literal is split because a hex escape would otherwise swallow
    // the digits "31" after it.
    const struct {
        std::string text, clean;
    } cases[] = {
        {"\x1b]0;pwned\x07.wav", "]0;pwned.wav"},  // a window title set by escape
        {"a\x1b[2J\x1b[31mred", "a[2J[31mred"},    // clear screen, colour
        {"\xc2\x9b"
         "31mC1",
         "31mC1"},                                                                         // CSI as a C1 control
        {"evil\xe2\x80\xaegpj.exe", "evilgpj.exe"},                                        // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f", "x"},                                    // isolates, a mark
        {"two\nlines\r\nhere\x7f", "two lines here"},                                      // one line
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},  // kept
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) {
        char out[256];
        text_clean(c.text, out, sizeof out);
        EXPECT_EQ(std::string(out), c.clean) << testing::PrintToString(c.text);
    }
    // The pattern has the quote directly before "]" and "x" directly before ".ttf", so it matches
    // only if fatal dropped the escape and bell from its argument. The variables are cleared in
    // the child process alone.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            fatal("Missing font '%s'", "\x1b]0;x\x07.ttf");
        },
        testing::ExitedWithCode(1), "Missing font '\\]0;x\\.ttf'");
}

TEST(Fatal, MessageAndStatus) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            fatal("Missing font '%s'", "x.ttf");
        },
        testing::ExitedWithCode(1), "Missing font 'x.ttf'");
}

}  // namespace
