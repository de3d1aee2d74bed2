// Start-up faults of the interactive piece, run as the program in a real
// window: each ends with status 1 and its message, never on a signal, though
// the default track's decode (and in one case the file dialog's helper) is
// running when the error comes.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A copy of the program in a packaged layout of its own: the executable,
// its shaders and tracks linked, its fonts copied so a case can damage them.
struct Layout {
    ScratchDirectory dir;
    std::string exe = dir.file("orrelin");
    Layout() {
        fs::path built = fs::path(ORL_EXE).parent_path();
        fs::copy_file(ORL_EXE, exe);
        fs::create_directory_symlink(built / "shaders", dir.file("shaders"));
        fs::create_directory_symlink(built / "tracks", dir.file("tracks"));
        fs::copy(built / "fonts", dir.file("fonts"));
    }
    std::string font(const std::string& name) const { return dir.file("fonts/" + name); }
};

TEST(StartUp, FaultsEndWithStatusOneAndTheirMessage) {
    VirtualDisplay x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb could not start";
    ScratchDirectory settings, empty, bin;
    // A dialog helper that ignores the request to close and never answers.
    write_text(bin.file("zenity"), "#!/bin/sh\ntrap '' TERM\nexec /bin/sleep 120\n");
    chmod(bin.file("zenity").c_str(), 0755);

    struct Case {
        const char* name;
        const char* font;  // the font damaged, or null
        long cut;          // bytes kept; -1: removed
        std::vector<std::string> environment;
        std::string expected;  // in standard error; {font} stands for the font's path
    } cases[] = {
        {"empty shader folder", nullptr, 0, {"ORL_SHADERS=" + empty.path}, "Couldn't read shader '"},
        {"overlay font missing", "Inter-Regular.ttf", -1, {}, "Missing font '{font}': reinstall Orrelin."},
        {"atlas font missing", "IBMPlexMono-SemiBold.ttf", -1, {}, "Missing font '{font}': reinstall Orrelin."},
        {"overlay font cut to 200 bytes", "Inter-Regular.ttf", 200, {}, "Unreadable font '{font}': reinstall Orrelin."},
        {"overlay font cut to 20,000 bytes",
         "Inter-Medium.ttf",
         20000,
         {},
         "Unreadable font '{font}': reinstall Orrelin."},
        {"atlas font cut to 20,000 bytes",
         "IBMPlexMono-SemiBold.ttf",
         20000,
         {},
         "Unreadable font '{font}': reinstall Orrelin."},
        {"fatal error with the file chooser open",
         nullptr,
         0,
         {"ORL_TEST_FATAL_WITH_CHOOSER=1", "PATH=" + bin.path, "DBUS_SESSION_BUS_ADDRESS"},
         "A fatal error with the file chooser open."},
    };
    for (const Case& c : cases) {
        Layout layout;
        std::string expected = c.expected;
        if (c.font) {
            std::string path = layout.font(c.font);
            if (c.cut < 0)
                fs::remove(path);
            else
                fs::resize_file(path, (uintmax_t)c.cut);
            size_t at = expected.find("{font}");
            expected.replace(at, 6, path);
        }
        std::vector<std::string> environment = {"DISPLAY=" + x.display, "WAYLAND_DISPLAY",
                                                "XDG_CONFIG_HOME=" + settings.path, "ORL_ROOT"};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        RunResult r = run_program({}, environment, 120, layout.exe);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << c.name << ": " << r.err;
    }
}

}  // namespace
