// Titles from tags: reading each kind of tag through the tag library, and
// making a tag's text safe to show.
#include "audio/tags.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks structure only: each lead byte must be followed by as many continuation bytes as it
// announces. The tests use it where the exact repaired text matters less than its being whole.
bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // The lead byte's top bits give the sequence length: 0xE2 >> 4 is 14, so three bytes. A
        // stray continuation byte such as 0x82 matches no pattern and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The bounds test comes before the loop below, so a sequence cut off by the end of the
        // text is rejected without reading past it.
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Each size counts the terminator: "ab" plus a three-byte character needs 6, so at 5 the whole
// character goes.
TEST(Tags, CleanRepairsAndCuts) {
    const struct {
        const char* what;
        std::string text;
        size_t size;
        std::string clean;
    } cases[] = {
        {"plain", "Calder Reef", 64, "Calder Reef"},
        {"controls dropped, breaks become one space", "  A\x01\x7f\tB\r\n\nC\xC2\x85 ", 64, "A B C"},
        {"a bad byte becomes U+FFFD", "a\xFFz", 64, "a\xEF\xBF\xBDz"},
        {"an overlong form is bad", "\xC0\xAF", 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate is bad", "\xED\xA0\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a sequence cut short", "ok\xE2\x82", 64, "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut on a code point", "ab\xE2\x82\xAC", 5, "ab"},
        {"whole code points fit", "ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No case may give a size above this buffer's 64.
        char out[64];
        tags_clean(c.text, out, c.size);
        EXPECT_EQ(std::string(out), c.clean);
    }
    // A megabyte of title fills the buffer with whole characters.
    std::string huge;
    for (int i = 0; i < 350000; i++) huge += "\xC3\xA9";
    char out[TAGS_TEXT];
    tags_clean(huge, out, sizeof out);
    // After the terminator 255 bytes remain; the last one can't hold half a character and stays
    // unused.
    EXPECT_EQ(strlen(out), TAGS_TEXT - 2);  // 127 two-byte characters
    EXPECT_TRUE(valid_utf8(out));
}

// The steps build on one zeroed struct, so their order matters: no tags, then a title alone, then
// artist and title.
TEST(Tags, TitleLineFallsBackToTheFileName) {
    TrackTags tags{};
    char line[TAGS_TEXT];
    tags_title_line(&tags, "/music/01 Song.mp3", line, sizeof line);
    EXPECT_STREQ(line, "01 Song.mp3");
    snprintf(tags.title, sizeof tags.title, "Song");
    tags_title_line(&tags, "/music/01 Song.mp3", line, sizeof line);
    EXPECT_STREQ(line, "Song");
    snprintf(tags.artist, sizeof tags.artist, "Band");
    tags_title_line(&tags, "/music/01 Song.mp3", line, sizeof line);
    EXPECT_STREQ(line, "Band - Song");
}

// Files made by ffmpeg with each kind of tag read back; one without tags
// reads as none.
TEST(Tags, ReadsEachKindOfTag) {
    if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory dir;
    for (const char* extension : {"mp3", "flac", "ogg", "m4a", "wav"}) {
        SCOPED_TRACE(extension);
        std::string file = dir.file(std::string("t.") + extension);
        bool tagged = std::string(extension) != "wav";
        std::string command = "ffmpeg -v error -f lavfi -i sine=duration=1.5 " +
                              std::string(tagged ? "-metadata 'artist=Ärt Ist' -metadata title=Song " : "") + "-y '" +
                              file + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        TrackTags tags;
        EXPECT_EQ(tags_read(file.c_str(), &tags), tagged);
        // An untagged file has nothing more to compare, and the struct was never initialised here.
        if (!tagged) continue;
        EXPECT_STREQ(tags.artist, "Ärt Ist");
        EXPECT_STREQ(tags.title, "Song");
        EXPECT_NEAR(tags.length, 1.5, 0.1);
    }
    TrackTags tags;
    EXPECT_FALSE(tags_read(dir.file("missing.mp3").c_str(), &tags));
}

// An ID3v2.4 tag made by hand before MP3 frames: a megabyte of title with
// control characters in it, and an artist frame that says UTF-8 but isn't.
TEST(Tags, BadTagsFromAFileAreRepairedAndCut) {
    if (system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDirectory dir;
    std::string bare = dir.file("bare.mp3");
    // The encoder is told to write no ID3v2 tag and no Xing frame, so the handmade tag is the only
    // one in front of the audio.
    std::string command =
        "ffmpeg -v error -f lavfi -i sine=duration=0.5 -id3v2_version 0 -write_xing 0 -y '" + bare + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    // ID3v2.4 sizes are four bytes of seven bits, high part first: 200 becomes 00 00 01 48.
    auto syncsafe = [](size_t n) {
        return std::string{(char)((n >> 21) & 0x7F), (char)((n >> 14) & 0x7F), (char)((n >> 7) & 0x7F),
                           (char)(n & 0x7F)};
    };
    // The frame size counts the encoding byte but not the ten-byte header; the two zero bytes are
    // the flags.
    auto frame = [&](const char* id, const std::string& text) {
        std::string data = std::string("\x03", 1) + text;  // encoding 3: UTF-8
        return std::string(id) + syncsafe(data.size()) + std::string(2, '\0') + data;
    };
    // 0xFF and 0xFE never occur in UTF-8, and 0xC3 lacks its second byte.
    std::string body = frame("TIT2", "Bad\x01\x1b title " + std::string(1 << 20, 'x')) + frame("TPE1", "\xFF\xFE\xC3");
    // The explicit length keeps the zero bytes, which would otherwise end the literal early.
    std::string file = std::string("ID3\x04\x00\x00", 6) + syncsafe(body.size()) + body + read_text(bare);
    std::string path = dir.file("bad.mp3");
    write_text(path, file);
    TrackTags tags;
    ASSERT_TRUE(tags_read(path.c_str(), &tags));
    // Finding the prefix at 0 shows that the control characters vanish without leaving a gap.
    EXPECT_EQ(std::string(tags.title).rfind("Bad title xxx", 0), 0u) << tags.title;
    EXPECT_EQ(strlen(tags.title), TAGS_TEXT - 1);
    EXPECT_TRUE(valid_utf8(tags.artist)) << tags.artist;
    // Reading the same bytes from memory must give the same title as reading the file.
    TrackTags same;
    EXPECT_TRUE(tags_read_memory(file.data(), file.size(), &same));
    EXPECT_STREQ(same.title, tags.title);
    char line[TAGS_TEXT];
    // The title alone fills a buffer of this size, so an artist put before it forces another cut,
    // which must not split a character.
    tags_title_line(&tags, path.c_str(), line, sizeof line);
    EXPECT_TRUE(valid_utf8(line)) << line;
}

}  // namespace
