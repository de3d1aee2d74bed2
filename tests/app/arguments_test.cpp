/*
 * Builds argc/argv pairs from word lists, hands them to the interactive command-line parser and
 * compares the filled-in fields or the error text with tables of expectations. The first tests
 * cover which words count as options, values or paths, then the defaults and mistakes, then how
 * many paths are kept and how many are only counted. Each argument list stays alive until the
 * checks on its result are done. The last test is apart from the rest: it checks the size worked
 * out for the first window from the usable screen area.
 */
#include "app/app.h"
#include "scene/particle_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Owns the words and the char* array that points into them. The pointers hold only while text is
// left alone, and a copy's pointers would still lead into the original's strings. No null pointer
// ends the array, so it must be read by count().
struct Arguments {
    std::vector<std::string> text;
    std::vector<char*> pointers;
    explicit Arguments(std::vector<std::string> words) : text(std::move(words)) {
        // The program name goes in before any pointer is taken. Inserting at the front moves the
        // strings, and a short string keeps its characters inside itself, so earlier pointers
        // would dangle.
        text.insert(text.begin(), "orrelin");
        for (std::string& s : text) pointers.push_back(s.data());
    }
    // The program name is included: the single word "-x" gives 2.
    int count() { return (int)pointers.size(); }
    char** vector() { return pointers.data(); }
};

// Makes both sides of a comparison strings, so that EXPECT_EQ compares characters and not
// addresses, and a null pointer can be compared and printed.
std::string text_or_none(const char* s) { return s ? s : "(none)"; }

// Every argument is one thing: an option, an option's value or a plain word.
TEST(Arguments, OptionsAndPath) {
    // A row without --after expects 5, the default. The -psn_ word is expected to vanish, neither
    // path nor mistake, while "-x" is kept as a path.
    struct Case {
        std::vector<std::string> words;
        const char* screenshot;
        double after;
        std::vector<std::string> paths;
    } cases[] = {
        {{"--after", "0.5", "--screenshot", "shot.png", "track.mp3"}, "shot.png", 0.5, {"track.mp3"}},
        {{"a.mp3", "--listen", "b.mp3", "album"}, nullptr, 5, {"a.mp3", "b.mp3", "album"}},  // the queue, in order
        {{"-psn_0_1234", "--listen", "--reduced-motion"}, nullptr, 5, {}},
        {{"-x"}, nullptr, 5, {"-x"}},  // a single dash is a path
        {{"Render"}, nullptr, 5, {"Render"}},
        {{"--sprites", "splat", "song.flac"}, nullptr, 5, {"song.flac"}},  // a value is no path
        {{"--sprites", "quads"}, nullptr, 5, {}},
        {{"--screenshot", "-h.png"}, "-h.png", 5, {}},  // a value, not the help
        // After "--" every word is a path, however it looks.
        {{"--after", "1", "--", "--listen", "--", "-h", "a.mp3"}, nullptr, 1, {"--listen", "--", "-h", "a.mp3"}},
    };
    for (Case& c : cases) {
        Arguments a(c.words);
        SCOPED_TRACE(testing::PrintToString(c.words));
        char message[256];
        InteractiveArguments parsed;
        // A refusal ends the test here, since the fields checked below count only after a
        // successful parse.
        ASSERT_TRUE(interactive_arguments(a.count(), a.vector(), &parsed, message, sizeof message)) << message;
        EXPECT_EQ(text_or_none(parsed.screenshot), text_or_none(c.screenshot));
        EXPECT_EQ(parsed.after, c.after);
        // Comparing whole vectors checks the number of paths, their order and their text at once.
        EXPECT_EQ(std::vector<std::string>(parsed.paths, parsed.paths + parsed.path_count), c.paths);
        EXPECT_FALSE(parsed.help);
        EXPECT_FALSE(parsed.resume);
    }
}

TEST(Arguments, CheckedInteractiveLine) {
    char message[256];
    InteractiveArguments parsed;
    // --listen stands here twice and is accepted, unlike a repeated --after, which is among the
    // mistakes below.
    Arguments good({"-psn_0_1", "--listen", "--after", "0.5", "--screenshot", "s.png", "--listen", "song.flac"});
    ASSERT_TRUE(interactive_arguments(good.count(), good.vector(), &parsed, message, sizeof message)) << message;
    EXPECT_TRUE(parsed.listen);
    EXPECT_FALSE(parsed.reduced_motion);
    EXPECT_EQ(parsed.after, 0.5);
    EXPECT_EQ(text_or_none(parsed.screenshot), "s.png");
    ASSERT_EQ(parsed.path_count, 1);
    EXPECT_EQ(text_or_none(parsed.paths[0]), "song.flac");
    Arguments resume({"--resume"});
    ASSERT_TRUE(interactive_arguments(resume.count(), resume.vector(), &parsed, message, sizeof message)) << message;
    EXPECT_TRUE(parsed.resume);

    // The same parsed object took 0.5 and "s.png" in the first parse, so finding the defaults here
    // also shows that nothing of an earlier line is left over.
    Arguments none({});
    ASSERT_TRUE(interactive_arguments(none.count(), none.vector(), &parsed, message, sizeof message));
    EXPECT_EQ(parsed.after, 5);
    EXPECT_EQ(parsed.screenshot, nullptr);
    EXPECT_EQ(parsed.sprites, SPRITES_AUTO);
    // Only the first element spells out std::pair. It fixes the list's element type, so the others
    // can be plain braces.
    for (auto [name, path] : {std::pair{"quads", SPRITES_QUADS}, {"splat", SPRITES_SPLAT}, {"auto", SPRITES_AUTO}}) {
        Arguments a({"--sprites", name});
        ASSERT_TRUE(interactive_arguments(a.count(), a.vector(), &parsed, message, sizeof message)) << message;
        EXPECT_EQ(parsed.sprites, path) << name;
    }

    // The reason is looked for anywhere in the message, so a fragment such as "not '-1'" is
    // enough. A value that looks like a double-dash option counts as missing, even at the end of a
    // valid line.
    const struct {
        std::vector<std::string> words;
        const char* reason;
    } mistakes[] = {
        {{"--unknown", "song.flac"}, "unknown option '--unknown'"},
        {{"--screenshot"}, "--screenshot needs a value"},
        {{"--after", "inf"}, "--after must be seconds from 0 to 86400, not 'inf'"},
        {{"track.mp3", "--screenshot"}, "--screenshot needs a value"},
        {{"--screenshot", "--help"}, "--screenshot needs a value"},
        {{"--screenshot", "--listen"}, "--screenshot needs a value"},
        {{"--after", "1", "--after", "2"}, "--after is given twice"},
        {{"--after", "-1"}, "not '-1'"},
        {{"--after", ""}, "not ''"},
        {{"--sprites", "fast"}, "--sprites must be quads, splat or auto, not 'fast'"},
        {{"--sprites"}, "--sprites needs a value"},
    };
    for (const auto& m : mistakes) {
        Arguments a(m.words);
        SCOPED_TRACE(testing::PrintToString(m.words));
        EXPECT_FALSE(interactive_arguments(a.count(), a.vector(), &parsed, message, sizeof message));
        EXPECT_NE(std::string(message).find(m.reason), std::string::npos) << message;
    }
}

// Every file named is queued up to the queue's own capacity, as a folder's
// are; those past it are counted for the visitor's message, never dropped
// unsaid.
TEST(Arguments, LongCommandLinesKeepEveryPathTheQueueCanHold) {
    // kept and left add up to words: of 10001 paths, 10000 are kept and 1 is counted as left.
    const struct {
        int words, kept, left;
    } cases[] = {{1, 1, 0},         {1025, 1025, 0},   {3000, 3000, 0},
                 {10000, 10000, 0}, {10001, 10000, 1}, {13000, 10000, 3000}};
    for (const auto& c : cases) {
        std::vector<std::string> words;
        for (int i = 0; i < c.words; i++) words.push_back("track" + std::to_string(i) + ".wav");
        // An option in the middle of the paths must neither take a place nor break their order.
        // With one path, 1 / 2 is 0 and the option comes first.
        words.insert(words.begin() + c.words / 2, "--listen");
        Arguments a(words);
        char message[256];
        auto parsed = std::make_unique<InteractiveArguments>();
        ASSERT_TRUE(interactive_arguments(a.count(), a.vector(), parsed.get(), message, sizeof message)) << message;
        EXPECT_TRUE(parsed->listen);
        EXPECT_EQ(parsed->path_count, c.kept) << c.words;
        EXPECT_EQ(parsed->paths_left, c.left) << c.words;
        // The last place must hold the path of that number. For 13000 words it is track9999.wav,
        // so the front of the list is kept and the tail left.
        EXPECT_STREQ(parsed->paths[c.kept - 1], ("track" + std::to_string(c.kept - 1) + ".wav").c_str());
    }
}

// The first window fits the usable area with the piece's aspect and never
// grows past its own size.
TEST(WindowFit, WithinTheUsableAreaKeepingTheAspect) {
    // Where the height decides, the result is 48 below the usable height: 760 gives 712, and 712 x
    // 1.6 = 1139.2 gives 1139. Where the width decides it is 8 below: 1000 gives 992, and 992 /
    // 1.6 = 620.
    const struct {
        int usable_width, usable_height, width, height;
    } cases[] = {
        {1920, 1040, 1512, 945},  // room to spare
        {1280, 760, 1139, 712},   // a 1280 x 800 screen less its panel
        {1600, 900, 1363, 852},   // the height decides
        {1000, 2000, 992, 620},   // the width decides
        {0, 0, 1512, 945},        // nothing sensible reported
    };
    for (const auto& c : cases) {
        int width = 0, height = 0;
        window_fit(c.usable_width, c.usable_height, &width, &height);
        EXPECT_EQ(width, c.width) << c.usable_width << "x" << c.usable_height;
        EXPECT_EQ(height, c.height) << c.usable_width << "x" << c.usable_height;
        // The larger of the two is taken for the row with no usable area, where the full 1512 is
        // expected.
        EXPECT_LE(width, std::max(c.usable_width, 1512));
        // 1512 / 945 is exactly 1.6. The tolerance takes up whole pixels, as in 1139 / 712 =
        // 1.5997.
        EXPECT_NEAR((double)width / height, 1.6, 0.01);
    }
}

}  // namespace
