// Command-line mistakes end at once with a one-line reason and status 2;
// --help and --version answer without opening anything.
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// No display, so a mistake that slipped through would fail differently.
const std::vector<std::string> NO_DISPLAY = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR=/tmp"};

// Starts the real program once per row, so both the parsing and the exit path are covered. The
// hint at the end of a message names the help of the command in use, down to "orrelin render video
// --help".
TEST(CommandLine, MistakesEndWithStatusTwoAndAReason) {
    const struct {
        std::vector<std::string> arguments;
        // Looked for as a part of the error output: rows that start with "orrelin:" also pin the
        // prefix, the others only the telling words. Sizes are checked after scaling, so a width
        // of 9000 at ratio 2 makes 18000 and passes 16384. The 33 times of the sheet row pass 256
        // cells from eight scenes on, as 33 x 8 = 264. The row with escape and bell bytes expects
        // them dropped from the echoed option and its other characters kept.
        const char* message;
    } cases[] = {
        {{"--lsten"}, "orrelin: unknown option '--lsten' (try 'orrelin --help')."},
        {{"track.mp3", "--screenshot"}, "orrelin: --screenshot needs a value"},
        {{"--after", "nan", "--screenshot", "s.png"}, "--after must be seconds from 0 to 86400, not 'nan'"},
        {{"--screenshot", "--help"}, "orrelin: --screenshot needs a value (try 'orrelin --help')."},
        {{"render", "foo"},
         "orrelin: unknown mode 'foo': stills, sheet, strip or video (try 'orrelin render --help')."},
        {{"render", "--scenes", "dsut"}, "--scenes: no scene 'dsut'; the scenes are shell,"},
        {{"render", "--scenes", "shell,nope"}, "no scene 'nope'"},
        {{"render", "strip", "--to", "nope"}, "--to: no scene 'nope'"},
        {{"render", "strip", "--to", "shell,swirl"}, "--to takes one scene key"},
        {{"render", "--out", "--help"}, "orrelin: --out needs a value (try 'orrelin render --help')."},
        {{"render", "--t", "1", "--t", "2"}, "--t is given twice"},
        {{"render", "video", "--scenes", "dsut"}, "--scenes: no scene 'dsut'"},
        {{"render", "video", "--fps", "25"}, "--fps must be 30 or 60, not '25'"},
        {{"render", "video", "--out"}, "--out needs a value (try 'orrelin render video --help')."},
        {{"analyse"}, "orrelin: no file to analyse (try 'orrelin analyse --help')."},
        {{"analyse", "a.wav", "b.wav"}, "unexpected argument 'b.wav'"},
        {{"--after", "5s"}, "not '5s'"},
        {{"a.mp3", "--after"}, "--after needs a value"},
        {{"render", "--scnes", "shell"}, "orrelin: unknown option '--scnes' (try 'orrelin render --help')."},
        {{"render", "sheet", "extra"}, "unexpected argument 'extra'"},
        {{"render", "--t"}, "--t needs a value"},
        {{"render", "--t", "abc"}, "--t must be seconds from 0 to 86400, not 'abc'"},
        {{"render", "--t", "-5"}, "not '-5'"},
        {{"render", "--t", "10,inf"}, "not 'inf'"},
        {{"render", "--t", "10,"}, "not ''"},
        {{"render", "--preroll", "1e12"}, "--preroll must be a number from 0 to 3600"},
        {{"render", "strip", "--every", "0"}, "--every must be above 0"},
        {{"render", "strip", "--n", "0"}, "--n must be a whole number from 1 to 10000, not '0'"},
        {{"render", "strip", "--n", "2.5"}, "--n must be a whole number"},
        {{"render", "strip", "--n", "300", "--scenes", "shell"},
         "a strip holds at most 256 cells, and 300 are asked for (1 scenes x 300 frames)"},
        {{"render", "sheet", "--t",
          "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33"},
         "a sheet holds at most 256 cells"},
        {{"--\x1b]0;pwned\x07"}, "orrelin: unknown option '--]0;pwned' (try 'orrelin --help')."},
        {{"render", "--width", "-5"}, "--width must be a number from 0 to 16384"},
        {{"render", "--height", "0"}, "--height must be above 0"},
        {{"render", "--width", "9000", "--ratio", "2"}, "each side must be 1 to 16384"},
        {{"render", "--flashes", "2"}, "--flashes must be a number from 0 to 1, not '2'"},
        {{"render", "--flashes", "half"}, "not 'half'"},
        {{"render", "--sprites", "points"}, "--sprites must be quads, splat or auto, not 'points'"},
        {{"--sprites", "both"}, "--sprites must be quads, splat or auto, not 'both'"},
        {{"bench", "--frame", "2"}, "orrelin: unknown option '--frame' (try 'orrelin bench --help')."},
        {{"bench", "shell"}, "unexpected argument 'shell'"},
        {{"bench", "--runs"}, "--runs needs a value"},
        {{"bench", "--frames", "0"}, "--frames must be a whole number from 1 to 100000, not '0'"},
        {{"bench", "--frames", "-3"}, "not '-3'"},
        {{"bench", "--frames", "2.5"}, "not '2.5'"},
        {{"bench", "--runs", "0"}, "--runs must be a whole number from 1 to 100000, not '0'"},
        {{"bench", "--runs", "many"}, "not 'many'"},
        {{"bench", "--t", "-1"}, "--t must be seconds from 0 to 86400, not '-1'"},
        {{"bench", "--ratio", "0"}, "--ratio must be above 0"},
        {{"bench", "--width", "9000"}, "each side must be 1 to 16384"},
        {{"bench", "--sprites", "Splat"}, "--sprites must be quads, splat, auto or both, not 'Splat'"},
        {{"analyse", "--cvs", "x"}, "orrelin: unknown option '--cvs' (try 'orrelin analyse --help')."},
    };
    for (const auto& c : cases) {
        RunResult r = run_program(c.arguments, NO_DISPLAY, 30);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // 2 is kept for mistakes in the command line. A correct line that can't be carried out,
        // for want of a display or a folder, ends with 1, as the tests further down expect.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The first newline must also be the last character, which allows one line and no more. On
        // empty output both sides would be npos, so it is the message check before this one that
        // rules out silence.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// Help and version must work after a path or a subcommand too. "render strip" answers with the
// usage shared by the still modes, while "render video" has its own.
TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
    const struct {
        std::vector<std::string> arguments;
        // The expected start of the output. For --version it is just the name and a space, which
        // leaves the version itself free to change.
        const char* text;
    } cases[] = {
        {{"--help"}, "Usage: orrelin [AUDIO FILE|FOLDER|PLAYLIST]..."},
        {{"track.mp3", "--help"}, "Usage: orrelin [AUDIO FILE|FOLDER|PLAYLIST]..."},
        {{"--version"}, "orrelin "},
        {{"-h"}, "Usage: orrelin [AUDIO FILE|FOLDER|PLAYLIST]..."},
        {{"render", "--version"}, "orrelin "},
        {{"render", "video", "-h"}, "Usage: orrelin render video"},
        {{"bench", "--version"}, "orrelin "},
        {{"analyse", "--version"}, "orrelin "},
        {{"render", "--help"}, "Usage: orrelin render [stills|sheet|strip]"},
        {{"render", "strip", "--help"}, "Usage: orrelin render"},
        {{"analyse", "--help"}, "Usage: orrelin analyse FILE"},
        {{"bench", "--help"}, "Usage: orrelin bench [OPTIONS]"},
    };
    for (const auto& c : cases) {
        RunResult r = run_program(c.arguments, NO_DISPLAY, 30);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind with position 0 can match only at the very start, so this asks whether the output
        // begins with the text. A plain find would also accept it further down.
        EXPECT_EQ(r.out.rfind(c.text, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// An empty command line is valid, so the program gets past the parser and fails only at the
// display: status 1, not 2.
TEST(CommandLine, InteractiveWithoutADisplayStopsAtOnce) {
    RunResult r = run_program({}, NO_DISPLAY, 30);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No display to open a window on"), std::string::npos) << r.err;
}

TEST(CommandLine, UnwritableScreenshotStopsBeforeTheWindowOpens) {
    ScratchDirectory scratch;
    // Two things are wrong here, the missing folder and the missing display, and both would end
    // with status 1. The message tells them apart: naming the folder shows that the path is
    // checked before a display is looked for.
    RunResult r = run_program({"--screenshot", scratch.file("missing/shot.png")}, NO_DISPLAY, 30);
    EXPECT_EQ(r.status, 1);
    // The text must hold both the full path as given and the folder alone, so that the reader sees
    // which part is missing.
    EXPECT_NE(r.err.find("Can't save a screenshot to '" + scratch.file("missing/shot.png") + "': the folder '" +
                         scratch.file("missing") + "' doesn't exist."),
              std::string::npos)
        << r.err;
}

}  // namespace
