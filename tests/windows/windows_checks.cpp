// The Windows side of the modules whose Linux side the Linux-only tests
// cover: UTF-8 paths through the wide-character calls, APPDATA, the
// temporary folder, the performance counter, the command line ffmpeg gets,
// the open-file dialog on its thread and the loopback through WASAPI.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "base/settings.h"
#include "base/settings_testing.h"
#include "base/util.h"
#include "audio/audio_fixtures.h"
#include "audio/system_audio.h"
#include "audio/track.h"
#include "gpu/gpu.h"
#include "interface/dialog.h"
#include "support/test_support.h"

namespace {

// Not representable in any ANSI code page at once.
const std::string UNUSUAL = "\xc3\x98rrelin \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac \xce\xa9";

std::string narrow(const wchar_t* wide) {
    char text[PATH_CAPACITY];
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

// First, so that nothing has asked for the settings folder yet.
TEST(Windows, SettingsLiveInAppdataEvenWithAUnicodeUserName) {
    ScratchDirectory scratch;
    std::string appdata = scratch.path + "/" + UNUSUAL;
    wchar_t wide[PATH_CAPACITY];
    MultiByteToWideChar(CP_UTF8, 0, appdata.c_str(), -1, wide, PATH_CAPACITY);
    ASSERT_EQ(_wputenv_s(L"APPDATA", wide), 0);
    ASSERT_TRUE(make_directories(appdata.c_str()) == 0 || is_directory(appdata.c_str()));

    EXPECT_EQ(std::string(settings_directory()), appdata + "/Orrelin");
    EXPECT_TRUE(is_directory(settings_directory()));
    // Saved twice: the second save replaces the first file.
    settings_reset();
    for (double flashes : {0.25, 0.75}) {
        visitor.flashes = flashes;
        visitor_save();
        EXPECT_NE(read_text(visitor_path()).find("flashes=" + std::to_string(flashes).substr(0, 4) + "\n"),
                  std::string::npos);
    }
    settings_reset();
    visitor_load();
    EXPECT_DOUBLE_EQ(visitor.flashes, 0.75);
    settings_reset();
}

TEST(Windows, FilesWithUnicodeNamesAreCreatedReadReplacedAndRemoved) {
    ScratchDirectory scratch;
    std::string folder = scratch.path + "/" + UNUSUAL + "/inner";
    EXPECT_EQ(make_directories(folder.c_str()), 0);
    EXPECT_TRUE(is_directory(folder.c_str()));

    std::string file = folder + "/" + UNUSUAL + ".txt", other = folder + "/next.txt";
    FILE* out = open_file(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fputs("first\n", out);
    fclose(out);
    EXPECT_TRUE(file_exists(file.c_str()));
    EXPECT_FALSE(file_exists(folder.c_str()));  // a folder is not a file
    size_t length = 0;
    char* data = read_file(file.c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), "first\n");
    free(data);

    bool refused = false;
    EXPECT_EQ(open_regular(file.c_str(), "rb", 3, &refused), nullptr);
    EXPECT_TRUE(refused);  // longer than the limit
    EXPECT_EQ(open_regular(folder.c_str(), "rb", -1, &refused), nullptr);
    EXPECT_TRUE(refused);  // not a regular file
    EXPECT_EQ(open_regular((folder + "/missing").c_str(), "rb", -1, &refused), nullptr);
    EXPECT_FALSE(refused);

    out = open_file(other.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fputs("second\n", out);
    fclose(out);
    EXPECT_EQ(replace_file(other.c_str(), file.c_str()), 0);
    EXPECT_FALSE(file_exists(other.c_str()));
    data = read_file(file.c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "second\n");
    free(data);
    EXPECT_EQ(remove_file(file.c_str()), 0);
    EXPECT_FALSE(file_exists(file.c_str()));
}

TEST(Windows, TracksDecodeFromUnicodePaths) {
    ScratchDirectory scratch;
    std::string plain = scratch.file("tone.wav"), unusual = scratch.file(UNUSUAL + ".wav");
    std::vector<float> samples(2 * 4800);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = 0.5f * (float)sin(0.05 * (double)(i / 2));
    write_wav(plain, samples, 2, 48000);
    ASSERT_EQ(replace_file(plain.c_str(), unusual.c_str()), 0);

    Track track{};
    char message[512] = "";
    ASSERT_TRUE(track_load(&track, unusual.c_str(), 48000, true, message, sizeof message)) << message;
    EXPECT_EQ(track.frames, 4800u);
    track_destroy(&track);

    // Not audio: miniaudio refuses it and ffmpeg, tried next, is not there
    // (or refuses it too). Either way the load fails with the message.
    std::string text = scratch.file(UNUSUAL + " not audio.mp3");
    FILE* out = open_file(text.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fputs("not audio at all", out);
    fclose(out);
    EXPECT_FALSE(track_load(&track, text.c_str(), 48000, true, message, sizeof message));
    EXPECT_EQ(std::string(message), "Couldn't decode '" + text + "'.");
}

TEST(Windows, TemporaryNamesAreUtf8WithForwardSlashesInTheTemporaryFolder) {
    wchar_t wide[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, wide);
    std::string folder = narrow(wide);
    for (char& c : folder)
        if (c == '\\') c = '/';
    std::string prefix = folder + "orl-" + std::to_string(GetCurrentProcessId()) + "-";
    // Names an earlier process of the same number left behind are passed over.
    std::vector<std::string> left;
    for (int n = 0; n < 20; n++) {
        left.push_back(prefix + std::to_string(n) + ".wav");
        if (FILE* file = open_file(left.back().c_str(), "wb")) fclose(file);
    }
    char first[PATH_CAPACITY], second[PATH_CAPACITY];
    temporary_path(first, sizeof first, ".wav");
    temporary_path(second, sizeof second, ".wav");
    for (const std::string& name : left) remove_file(name.c_str());
    EXPECT_EQ(std::string(first).rfind(prefix, 0), 0u) << first;
    EXPECT_STRNE(first, second);
    EXPECT_EQ(strchr(first, '\\'), nullptr);
    EXPECT_EQ(std::string(second).substr(std::string(second).size() - 4), ".wav");
    remove_file(first);
    remove_file(second);
}

TEST(Windows, TheClockIsThePerformanceCounter) {
    double start = now();
    Sleep(50);
    double elapsed = now() - start;
    EXPECT_GE(elapsed, 0.04);
    EXPECT_LT(elapsed, 5.0);
}

TEST(Windows, PathsWithDrivesAndSharesAreAbsolute) {
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {{"C:/out", true}, {"c:\\out", true}, {"\\\\server\\share", true}, {"/out", true}, {"out/c", false},
                 {"C:out", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(path_is_absolute(c.path), c.absolute) << c.path;
}

// What CommandLineToArgvW (the C runtime's rules) makes of the line is
// exactly the arguments that went in.
TEST(Windows, CommandLinesGiveBackTheirArguments) {
    const char* arguments[] = {"ffmpeg",
                               "file:C:\\Users\\Ann Lee\\Music\\a \"quoted\" name.mp3",
                               "C:\\Temp\\ends in backslash\\",
                               "\\\\server\\share\\x\\\\\"y",
                               "",
                               nullptr,  // below: a name in several scripts
                               "-ar"};
    std::string unusual = "file:" + UNUSUAL;
    arguments[5] = unusual.c_str();
    char line[4096] = "";
    for (const char* a : arguments) ASSERT_TRUE(command_line_append(line, sizeof line, a));
    wchar_t wide[4096];
    ASSERT_NE(MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, 4096), 0);
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(wide, &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, (int)std::size(arguments)) << line;
    // The first word is parsed as a program name, by other rules; the rest
    // as arguments.
    for (int i = 0; i < count; i++) EXPECT_EQ(narrow(parsed[i]), arguments[i]) << line;
    LocalFree(parsed);

    char small[16] = "ab";
    EXPECT_FALSE(command_line_append(small, sizeof small, "a long argument"));
    EXPECT_STREQ(small, "ab");
}

TEST(Windows, BackendNamesChooseOneBackend) {
    EXPECT_EQ(gpu_backend_named("vulkan"), WGPUInstanceBackend_Vulkan);
    EXPECT_EQ(gpu_backend_named("dx12"), WGPUInstanceBackend_DX12);
    EXPECT_EQ(gpu_backend_named("gl"), WGPUInstanceBackend_GL);
    EXPECT_EQ(gpu_backend_named(nullptr), WGPUInstanceBackend_All);
    EXPECT_EQ(gpu_backend_named("Vulkan "), WGPUInstanceBackend_All);
}

// The system dialog, shown on a thread as the interface does, closes when
// the cancel flag is set.
TEST(Windows, TheOpenFileDialogClosesOnCancel) {
    std::atomic<bool> cancel{false};
    std::atomic<int> result{-1};
    char path[PATH_CAPACITY] = "unchanged";
    std::thread picker([&] { result = dialog_open_file("Choose audio file.", path, sizeof path, &cancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(result.load(), -1) << "the dialog did not open";
    cancel.store(true, std::memory_order_release);
    auto start = std::chrono::steady_clock::now();
    while (result.load() < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(result.load(), 0) << "the dialog stayed open";
    picker.join();
    EXPECT_EQ(result.load(), DIALOG_CANCELLED);
    EXPECT_STREQ(path, "");
}

// Without a sound card the loopback may or may not start; either way the
// record says which, and a started one stops cleanly.
TEST(Windows, LoopbackStartsOrSaysWhy) {
    EXPECT_TRUE(system_audio_is_available());
    SystemAudio audio{};
    char message[256] = "";
    auto ignore = [](void*, const float*, uint32_t) {};
    if (system_audio_start(&audio, ignore, nullptr, message, sizeof message)) {
        EXPECT_TRUE(audio.running);
        EXPECT_GT(audio.sample_rate, 0);
        EXPECT_GT(audio.channels, 0u);
        system_audio_stop(&audio);
    } else {
        EXPECT_TRUE(strcmp(message, "Couldn't listen to this computer.") == 0 ||
                    strcmp(message, "Couldn't start listening to this computer.") == 0)
            << message;
        EXPECT_FALSE(audio.running);
        EXPECT_EQ(audio.buffer, nullptr);
    }
}

}  // namespace
