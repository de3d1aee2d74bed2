// The render command end to end on the machine's GPU (lavapipe here), kept to
// tiny frames and short warm-ups.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <cstdlib>

namespace {

// Decodes a picture to RGBA and owns the buffer until destruction. A file that can't be opened
// leaves pixels null and both sizes at 0, so tests check pixels before reading any. A copy would
// hold the same pointer and free it again, so helpers pass an Image by reference or in a
// unique_ptr.
struct Image {
    int width = 0, height = 0;
    unsigned char* pixels = nullptr;
    explicit Image(const std::string& path) {
        int channels = 0;
        // The final 4 asks stb_image for four channels whatever the file holds, so pixel i starts
        // at byte i * 4.
        pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    }
    ~Image() { stbi_image_free(pixels); }
};

// Environment entry given to every program run below, so runs that are compared start alike.
const std::vector<std::string> QUIET = {"XDG_RUNTIME_DIR=/tmp"};

// F_OK asks only whether the path exists, so an empty or unreadable file counts as there.
bool file_exists_here(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Both runs write the same path, so the first file's bytes are held in memory before the second
// run starts.
TEST(Render, StillHasVisibleContentAndIsDeterministic) {
    ScratchDirectory out;
    std::vector<std::string> arguments = {"render",  "--scenes", "shell",    "--t", "2",     "--preroll", "0.5",
                                          "--width", "160",      "--height", "90",  "--out", out.path};
    RunResult first = run_program(arguments, QUIET, 300);
    ASSERT_EQ(first.status, 0) << first.err;
    // File names pad the time to four whole digits and two decimals, so --t 2 becomes 0002.00,
    // while the report prints it as 2s.
    EXPECT_NE(first.out.find("shell @ 2s → " + out.path + "/shell-0002.00.png"), std::string::npos) << first.out;
    std::string path = out.file("shell-0002.00.png");
    std::string bytes = read_text(path);

    Image image(path);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 90);
    // Each bound starts at the opposite extreme, so the first pixel sets both.
    int darkest = 255, brightest = 0;
    for (int i = 0; i < image.width * image.height; i++) {
        const unsigned char* p = image.pixels + i * 4;
        // Integer luminance with weights 2, 5 and 1 out of 8, which keeps the result in 0 to 255:
        // pure green gives 255 * 5 / 8 = 159.
        int luma = (p[0] * 2 + p[1] * 5 + p[2]) / 8;
        darkest = std::min(darkest, luma);
        brightest = std::max(brightest, luma);
        EXPECT_EQ(p[3], 255);
    }
    EXPECT_GT(brightest - darkest, 60) << "a flat picture";

    RunResult second = run_program(arguments, QUIET, 300);
    ASSERT_EQ(second.status, 0) << second.err;
    // Compared inside EXPECT_TRUE, so that a failure prints the message and not two whole PNG
    // files.
    EXPECT_TRUE(read_text(path) == bytes) << "the same still rendered twice differs";
}

// Burst and Nebula end to end: a small still of each shows something, not a
// flat field, and comes out the same byte for byte when rendered again.
TEST(Render, BurstAndNebulaStillsAreVisibleAndRepeatable) {
    // The time is text because it goes into both the argument and the file name. It needs exactly
    // two digits, since the name is built with "-00" in front: "45" gives burst-0045.00.png.
    struct Case {
        const char* key;
        const char* time;
    } cases[] = {{"burst", "45"}, {"nebula", "20"}};
    for (const Case& c : cases) {
        ScratchDirectory out;
        std::vector<std::string> arguments = {"render",  "--scenes", c.key,      "--t", c.time,  "--preroll", "0.5",
                                              "--width", "160",      "--height", "90",  "--out", out.path};
        RunResult first = run_program(arguments, QUIET, 300);
        ASSERT_EQ(first.status, 0) << c.key << ": " << first.err;
        std::string path = out.file(std::string(c.key) + "-00" + c.time + ".00.png");
        std::string bytes = read_text(path);
        Image image(path);
        ASSERT_NE(image.pixels, nullptr) << path;
        int darkest = 255, brightest = 0, bright = 0;
        for (int i = 0; i < image.width * image.height; i++) {
            const unsigned char* p = image.pixels + i * 4;
            int luma = (p[0] * 2 + p[1] * 5 + p[2]) / 8;
            darkest = std::min(darkest, luma);
            brightest = std::max(brightest, luma);
            // The comparison adds 0 or 1. Contrast alone could come from a single hot pixel, so
            // this counts how many of the 14,400 pixels are clearly lit.
            bright += luma > 100;
        }
        EXPECT_GT(brightest - darkest, 60) << c.key << ": a flat picture";
        EXPECT_GT(bright, 40) << c.key << ": hardly anything lit";

        RunResult second = run_program(arguments, QUIET, 300);
        ASSERT_EQ(second.status, 0) << c.key << ": " << second.err;
        EXPECT_TRUE(read_text(path) == bytes) << c.key << ": the same still rendered twice differs";
    }
}

// For a sheet, --out names the picture itself and not a folder; the single stills go into a folder
// named after it, here sheet-cells.
TEST(Render, SheetOfTwoTimesWithItsCellsBesideIt) {
    ScratchDirectory out;
    std::string sheet = out.file("sheet.png");
    RunResult r = run_program({"render", "sheet", "--scenes", "shell", "--t", "0.5,1", "--preroll", "0.25", "--width",
                               "64", "--height", "36", "--out", sheet},
                              QUIET, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    Image image(sheet);
    ASSERT_NE(image.pixels, nullptr) << r.out;
    // Two times stand side by side in cells of 640 x 360, although the frames were rendered at 64
    // x 36.
    EXPECT_EQ(image.width, 2 * 640);
    EXPECT_EQ(image.height, 360);
    // The cell on disk keeps the rendered size. A missing file would leave the width at 0, so this
    // also proves that it was written.
    Image cell(out.file("sheet-cells/shell-0001.00.png"));
    EXPECT_EQ(cell.width, 64) << r.out;
}

// Every capture is a function of its own arguments: what was captured before
// it (another scene, an earlier time) changes nothing in its picture.
TEST(Render, CapturesDependOnlyOnTheirOwnArguments) {
    // Runs one render with the shared small settings and the caller's scenes and times appended. A
    // failed run is recorded here but doesn't end the calling test.
    auto render = [](const std::vector<std::string>& extra, const std::string& folder) {
        std::vector<std::string> arguments = {"render",   "--preroll", "0.25",  "--width", "64",
                                              "--height", "36",        "--out", folder};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        RunResult r = run_program(arguments, QUIET, 300);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    // Both runs produce a file of the same name, so each needs its own folder.
    ScratchDirectory alone, after;
    render({"--scenes", "dust", "--t", "3"}, alone.path);
    render({"--scenes", "shell,dust", "--t", "3"}, after.path);
    std::string dust = read_text(alone.file("dust-0003.00.png"));
    // Two empty strings would compare equal, so the reference must hold something before the
    // comparison means anything.
    ASSERT_FALSE(dust.empty());
    EXPECT_TRUE(read_text(after.file("dust-0003.00.png")) == dust) << "dust after shell differs from dust alone";

    // The same check along the other axis: one scene, with an earlier time captured before the one
    // compared.
    ScratchDirectory one, two;
    render({"--scenes", "pulse", "--t", "3"}, one.path);
    render({"--scenes", "pulse", "--t", "2,3"}, two.path);
    std::string pulse = read_text(one.file("pulse-0003.00.png"));
    ASSERT_FALSE(pulse.empty());
    EXPECT_TRUE(read_text(two.file("pulse-0003.00.png")) == pulse) << "pulse at 3 s after 2 s differs";
}

// SIGTERM mid-render: the run stops between frames, tears down and says so;
// every file it wrote is whole.
TEST(Render, TerminatedRunStopsCleanly) {
    // Two captures are asked for, and the second, at 60 s after a long preroll, is the one meant
    // to be cut short. Output goes to files so the test can watch it while the program runs.
    ScratchDirectory out;
    int pid = start_program({"render", "--scenes", "shell", "--t", "1,60", "--preroll", "60", "--width", "64",
                             "--height", "36", "--out", out.path},
                            QUIET, out.file("stdout"), out.file("stderr"));
    // Wait until the first still is written, then stop the second capture.
    for (int i = 0; i < 3000 && read_text(out.file("stdout")).empty(); i++) usleep(100000);
    // The wait ends at the first output or after 3000 pauses of 0.1 s, about 300 s. This check
    // tells the two apart and shows the program's errors if nothing came.
    ASSERT_NE(read_text(out.file("stdout")), "") << read_text(out.file("stderr"));
    kill(pid, SIGTERM);
    // The usual shell convention for a run ended by a signal: SIGTERM is 15, so the status is 143.
    EXPECT_EQ(wait_program(pid, 120), 128 + SIGTERM) << read_text(out.file("stderr"));
    EXPECT_NE(read_text(out.file("stderr")).find("Interrupted: the render stopped early."), std::string::npos);
    // The still finished before the signal must decode, while the interrupted one must not exist
    // under its name.
    Image first(out.file("shell-0001.00.png"));
    EXPECT_EQ(first.width, 64);
    EXPECT_FALSE(file_exists_here(out.file("shell-0060.00.png")));
}

// Each case must end with status 1 and its message in standard error. Nothing can create a folder
// under /proc, not even root, so the first case fails on any Linux machine. In the second, 10 is a
// valid time and only 500 is refused. The strip starts inside the track but ends outside it: 20
// frames have 19 gaps, and 150 + 19 * 0.25 = 154.75, past 153.
TEST(Render, BadArgumentsFailWithAReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"render", "--out", "/proc/orrelin/stills"}, "Couldn't create the output folder '/proc/orrelin/stills'."},
        {{"render", "--t", "10,500", "--width", "64", "--height", "36", "--scenes", "shell"},
         "500 seconds is past the end of the track 'escape', which lasts 153.00 seconds."},
        {{"render", "strip", "--t", "150", "--n", "20", "--width", "64", "--height", "36", "--scenes", "shell"},
         "154.75 seconds is past the end of the track"},
    };
    for (const Case& c : cases) {
        RunResult r = run_program(c.arguments, QUIET, 120);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Each look flag gives a picture of its own: the same frame in the plain,
// character-grid, ink and inverted looks.
TEST(Render, EachLookDiffersFromThePlainStill) {
    ScratchDirectory out;
    // Renders the frame in one look, into a folder named after the look because the file name is
    // the same for all of them. "plain" is no flag, only the run without one.
    auto still = [&](const std::string& look) {
        std::vector<std::string> arguments = {"render",  "--scenes", "shell",    "--t", "1",     "--preroll",   "0.25",
                                              "--width", "96",       "--height", "54",  "--out", out.file(look)};
        if (look != "plain") arguments.push_back("--" + look);
        RunResult r = run_program(arguments, QUIET, 300);
        EXPECT_EQ(r.status, 0) << look << ": " << r.err;
        return std::make_unique<Image>(out.file(look) + "/shell-0001.00.png");
    };
    auto plain = still("plain");
    ASSERT_NE(plain->pixels, nullptr);
    for (const char* look : {"ascii", "ink", "invert"}) {
        auto image = still(look);
        ASSERT_NE(image->pixels, nullptr) << look;
        double difference = 0;
        // Bytes are promoted to int before the subtraction, so a negative difference doesn't wrap.
        for (int i = 0; i < 96 * 54 * 4; i++) difference += std::abs(plain->pixels[i] - image->pixels[i]);
        // The mean is taken over the three colour channels, as equal alpha adds nothing to the
        // sum. With 96 * 54 * 3 = 15,552 colour bytes, the sum has to pass 186,624.
        EXPECT_GT(difference / (96 * 54 * 3), 12) << look;
    }
}

// On the ink look's light paper the interface's light text stays readable:
// the e-mail address at the top right darkens the paper around its letters
// (light text alone would only lighten an already light picture), and the
// dim items (the line of scene names "Dust, Orb, Burst, Nebula.", next to
// last at this width) keep a contrast of 4.5:1 against their backing.
TEST(Render, InterfaceTextStandsOutOnLightPaper) {
    ScratchDirectory out;
    auto still = [&](bool interface) {
        std::vector<std::string> arguments = {
            "render",  "--scenes", "shell",    "--t", "1",     "--preroll", "0.05",
            "--width", "320",      "--height", "180", "--ink", "--out",     out.file(interface ? "with" : "without")};
        if (interface) arguments.push_back("--interface");
        RunResult r = run_program(arguments, QUIET, 300);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::make_unique<Image>(out.file(interface ? "with" : "without") + "/shell-0001.00.png");
    };
    auto with = still(true), without = still(false);
    ASSERT_TRUE(with->pixels && without->pixels);
    auto luma = [](const Image& image, int x, int y) {
        const unsigned char* p = image.pixels + (y * 320 + x) * 4;
        return (p[0] * 2 + p[1] * 5 + p[2]) / 8;
    };
    // The address's letters stand out from the backing they are set on
    // (the paper beside them may be as light as they are).
    std::vector<int> region;
    for (int y = 20; y < 44; y++)
        for (int x = 320 - 150; x < 320 - 24; x++) region.push_back(luma(*with, x, y));
    std::vector<int> sorted = region;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int backing = sorted[sorted.size() / 2];
    int darkened = 0, lightened = 0, k = 0;
    for (int y = 20; y < 44; y++)
        for (int x = 320 - 150; x < 320 - 24; x++, k++) {
            darkened += region[k] - luma(*without, x, y) < -40;
            lightened += region[k] > backing + 40;
        }
    EXPECT_GT(lightened, 20) << "the address was not drawn";
    EXPECT_GT(darkened, 20) << "light text on light paper with nothing to set it off";

    auto relative = [](const Image& image, int x, int y) {
        const unsigned char* p = image.pixels + (y * 320 + x) * 4;
        double sum = 0;
        for (int c = 0; c < 3; c++) {
            double v = p[c] / 255.0;
            v = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            sum += v * (c == 0 ? 0.2126 : c == 1 ? 0.7152 : 0.0722);
        }
        return sum;
    };
    std::vector<double> line;
    for (int y = 180 - 62; y < 180 - 46; y++)
        for (int x = 24; x < 180; x++) line.push_back(relative(*with, x, y));
    std::sort(line.begin(), line.end());
    const double text = line[line.size() * 97 / 100], ground = line[line.size() / 2];
    EXPECT_GT(text, ground + 0.05) << "no text on the last line";
    EXPECT_GE((text + 0.05) / (ground + 0.05), 4.5) << "dim text " << text << " on " << ground;
}

// A strip reports its flashes after its files.
TEST(Render, StripReportsItsFlashes) {
    ScratchDirectory out;
    // Three frames a sixtieth of a second apart, starting at 1 s.
    RunResult r =
        run_program({"render", "strip",   "--scenes", "shell",    "--t",       "1",         "--preroll",
                     "0.25",   "--n",     "3",        "--every",  "0.0166667", "--flicker", "--flashes",
                     "0",      "--width", "64",       "--height", "36",        "--out",     out.file("strip.png")},
                    QUIET, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    // If the files line is missing, its position is npos, the largest size_t, so the order check
    // below fails for that too.
    size_t files = r.out.find("shell: 3 frames from 1s"), flashes = r.out.find("flashes in any one second");
    ASSERT_NE(flashes, std::string::npos) << r.out;
    EXPECT_LT(files, flashes);
    EXPECT_NE(r.out.find("limit 3)"), std::string::npos) << r.out;
}

}  // namespace

// A slow device's particle budget keeps each scene's light: every scene at
// a third of its particles has the mean luminance of the full count within
// a tenth, and still looks like itself (its bright places, coarsely).
TEST(Render, ParticleBudgetKeepsEachScenesLight) {
    ScratchDirectory out;
    // Without --scenes one run writes a still of every scene looked up below, hence the longer
    // time limit. The budget's text doubles as the folder name.
    auto stills = [&](const char* budget) {
        std::vector<std::string> arguments = {"render",        "--t",      "20", "--preroll", "0.25", "--width",
                                              "160",           "--height", "90", "--budget",  budget, "--out",
                                              out.file(budget)};
        RunResult r = run_program(arguments, QUIET, 600);
        EXPECT_EQ(r.status, 0) << budget << ": " << r.err;
    };
    stills("1");
    stills("0.35");
    for (const char* key : {"shell", "pulse", "fibers", "swirl", "dust", "orb", "burst", "nebula"}) {
        std::string file = std::string("/") + key + "-0020.00.png";
        Image full(out.file("1") + file), part(out.file("0.35") + file);
        ASSERT_NE(full.pixels, nullptr) << key;
        ASSERT_NE(part.pixels, nullptr) << key;
        // Mean luminance, and the luminance of 16 x 9 blocks for the layout.
        double sums[2] = {0, 0};
        // Zeroed for each scene, as the loop below only adds to it.
        double blocks[2][16 * 9] = {};
        for (int k = 0; k < 2; k++) {
            const Image& image = k == 0 ? full : part;
            for (int y = 0; y < 90; y++)
                for (int x = 0; x < 160; x++) {
                    const unsigned char* p = image.pixels + (y * 160 + x) * 4;
                    double luma = (p[0] * 2 + p[1] * 5 + p[2]) / 8.0;
                    sums[k] += luma;
                    // Each block covers 10 x 10 pixels, so dividing by 100 makes the sum a block
                    // mean. Pixel (37, 25) falls in column 3 of row 2, index 2 * 16 + 3 = 35.
                    blocks[k][(y / 10) * 16 + x / 10] += luma / 100;
                }
        }
        EXPECT_NEAR(sums[1] / sums[0], 1.0, 0.1)
            << key << ": mean luminance " << sums[0] / (160 * 90) << " -> " << sums[1] / (160 * 90);
        // The layout: the blocks' luminance correlates strongly.
        double mean[2] = {sums[0] / 14400, sums[1] / 14400}, cross = 0, spread[2] = {0, 0};
        for (int i = 0; i < 16 * 9; i++) {
            double a = blocks[0][i] - mean[0], b = blocks[1][i] - mean[1];
            cross += a * b;
            spread[0] += a * a;
            spread[1] += b * b;
        }
        // This is the Pearson correlation, which ignores overall brightness: an evenly dimmed
        // picture still scores 1, and the mean check above catches that. The small term avoids 0 /
        // 0 for a flat picture, which then scores 0 and fails.
        EXPECT_GT(cross / std::sqrt(spread[0] * spread[1] + 1e-9), 0.8) << key << ": not the same picture";
        // Printed on success too, so that the margins can be seen.
        printf("%s: mean luminance %.3f of the full count's, layout correlation %.3f\n", key, sums[1] / sums[0],
               cross / std::sqrt(spread[0] * spread[1] + 1e-9));
    }
}
