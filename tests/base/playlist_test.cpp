// The queue's entries: playlist text, paths, natural order, expanding
// folders and playlists on disk, and the resume file.
#include "base/playlist.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Gathers what playlist_parse reports, in the order it reports it. The lambda captures nothing, so
// the vector reaches it through the context pointer, and emplace_back copies each view into a
// string of its own.
std::vector<std::string> parse(std::string_view text, PlaylistKind kind) {
    std::vector<std::string> entries;
    playlist_parse(
        text, kind,
        [](void* context, std::string_view entry) { ((std::vector<std::string>*)context)->emplace_back(entry); },
        &entries);
    return entries;
}

TEST(Playlist, ParsesM3uAndPls) {
    // Each row pairs a whole file's text with the entries it must give. The two pls rows set the
    // limits of a key: "file2 = b.mp3" counts despite its lower case and the blanks around the
    // '=', while FileX, Files and an empty File3 give nothing.
    const struct {
        const char* what;
        std::string text;
        PlaylistKind kind;
        std::vector<std::string> entries;
    } cases[] = {
        {"plain m3u", "a.mp3\nsub/b.flac\n", PlaylistKind::m3u, {"a.mp3", "sub/b.flac"}},
        {"extended m3u",
         "#EXTM3U\n#EXTINF:123,Artist - Title\na.mp3\n# a comment\n\n  b.mp3  \n",
         PlaylistKind::m3u,
         {"a.mp3", "b.mp3"}},
        {"m3u8 with a byte order mark and CRLF",
         "\xEF\xBB\xBF#EXTM3U\r\nä ö.mp3\r\n-dash.mp3\r\n",
         PlaylistKind::m3u,
         {"ä ö.mp3", "-dash.mp3"}},
        {"no newline at the end", "a.mp3", PlaylistKind::m3u, {"a.mp3"}},
        {"pls",
         "[playlist]\r\nFile1=a.mp3\r\nTitle1=A\r\nLength1=-1\r\nfile2 = b.mp3\r\nNumberOfEntries=2\r\n",
         PlaylistKind::pls,
         {"a.mp3", "b.mp3"}},
        {"pls keys that are not entries",
         "[playlist]\nFileX=a.mp3\nFiles=b.mp3\nFile3=\nVersion=2\n",
         PlaylistKind::pls,
         {}},
        {"empty", "", PlaylistKind::m3u, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Vectors compare element by element, so order, number and exact bytes all count: "  b.mp3
        // " has to come back without its blanks, and "-dash.mp3" with its dash.
        EXPECT_EQ(parse(c.text, c.kind), c.entries);
    }
    // The extension decides, in either case. In "m3u/song.mp3" the letters are only a folder's
    // name, so the kind is none.
    EXPECT_EQ(playlist_kind("/x/List.M3U8"), PlaylistKind::m3u);
    EXPECT_EQ(playlist_kind("radio.pls"), PlaylistKind::pls);
    EXPECT_EQ(playlist_kind("m3u/song.mp3"), PlaylistKind::none);
}

TEST(Playlist, ResolvesEntriesAgainstTheirFolder) {
    const struct {
        const char* entry;
        const char* folder;
        const char* path;  // null: refused
    } cases[] = {
        {"a.mp3", "/music", "/music/a.mp3"},
        {"sub/a b.mp3", "/music/", "/music/sub/a b.mp3"},
        {"/abs/a.mp3", "/music", "/abs/a.mp3"},
        {"file:///music/a%20b%C3%A4.mp3", "/x", "/music/a bä.mp3"},
        {"file://localhost/music/a.mp3", "/x", "/music/a.mp3"},
        {"file://server/music/a.mp3", "/x", nullptr},
        {"http://radio.example/stream", "/x", nullptr},
        {"HTTPS://radio.example/a.mp3", "/x", nullptr},
        {"file:///a%00b.mp3", "/x", nullptr},
    };
    // A folder with or without a final slash must give one slash in the joined path. Percent codes
    // turn into bytes, so "%C3%A4" becomes the two bytes of "ä"; "%00" is refused, as a NUL would
    // end the C string at "/a".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        char out[256];
        bool ok = playlist_resolve(c.entry, c.folder, out, sizeof out);
        EXPECT_EQ(ok, c.path != nullptr);
        // The buffer is read only after a success; nothing is expected of its content when an
        // entry is refused.
        if (ok && c.path) {
            EXPECT_STREQ(out, c.path);
        }
    }
    // "/music/long-name.mp3" needs 21 bytes with its terminator. With 8 the call has to fail, not
    // hand back a shortened path that names another file.
    char tiny[8];
    EXPECT_FALSE(playlist_resolve("long-name.mp3", "/music", tiny, sizeof tiny));
}

TEST(Playlist, NaturalOrder) {
    const struct {
        const char* a;
        const char* b;
        // The exact result, not just its sign: the checks below compare for equality, so the
        // function has to return -1, 0 or 1.
        int order;
    } cases[] = {
        {"track 2.mp3", "track 10.mp3", -1},
        {"Track 2", "track 3", -1},
        {"a", "B", -1},
        {"01 x", "1 x", -1},  // equal values: the bytes decide, so the order is total
        {"disc 1/track 9", "disc 1/track 10", -1},
        {"x99999999999999999999", "x100000000000000000000", -1},
        {"same", "same", 0},
        {"abc", "ab", 1},
    };
    // Each pair is compared both ways round, as a sort needs the two answers to be opposite. The x
    // row has runs of 20 and 21 digits, both too large for 64 bits, so digit runs can't be
    // compared by converting them to such an integer.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        EXPECT_EQ(playlist_natural_compare(c.a, c.b), c.order);
        EXPECT_EQ(playlist_natural_compare(c.b, c.a), -c.order);
    }
}

class PlaylistFiles : public testing::Test {
protected:
    ScratchDirectory dir;
    std::unique_ptr<Playlist> list = std::make_unique<Playlist>();
    // When this assertion fails, googletest skips the test's body but still calls TearDown.
    void SetUp() override { ASSERT_TRUE(playlist_init(list.get())); }
    void TearDown() override { playlist_destroy(list.get()); }
    // Writes a file below the scratch directory and returns its full path. The text is empty by
    // default, so the "audio" files in these tests hold no sound: expanding has to accept them by
    // name.
    std::string make(const std::string& name, const std::string& text = "") {
        std::string path = dir.file(name);
        // Makes the parent folders from the outside in: "album/cd 2/deep/b.wav" gives "album",
        // "album/cd 2", then "album/cd 2/deep". The result of mkdir is ignored because an earlier
        // call may have made the folder already.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            mkdir(dir.file(name.substr(0, slash)).c_str(), 0755);
        write_text(path, text);
        return path;
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list->count; i++) out.push_back(playlist_entry(list.get(), i));
        return out;
    }
};

// A folder: its audio files in natural order, those of its sub-folders one
// level down, nothing deeper, nothing hidden, nothing that isn't audio.
TEST_F(PlaylistFiles, FolderInNaturalOrderOneLevelDown) {
    for (const char* name : {"album/track 10.mp3", "album/track 2.MP3", "album/-lead.flac", "album/ünï cödé.ogg",
                             "album/cover.jpg", "album/.hidden.mp3", "album/cd 2/a.wav", "album/cd 2/deep/b.wav"})
        make(name);
    // Five of the eight files count: cover.jpg isn't audio, .hidden.mp3 is hidden and deep/b.wav
    // lies two levels down.
    EXPECT_EQ(playlist_expand(list.get(), dir.file("album").c_str(), true), 5u);
    // Sub-folder files are sorted in among the others by their path, not added at the end, so "cd
    // 2/a.wav" comes between "-lead.flac" and "track 2.MP3".
    EXPECT_EQ(entries(), (std::vector<std::string>{dir.file("album/-lead.flac"), dir.file("album/cd 2/a.wav"),
                                                   dir.file("album/track 2.MP3"), dir.file("album/track 10.mp3"),
                                                   dir.file("album/ünï cödé.ogg")}));
    // Files passed over inside a folder are no cause for a message, unlike a folder that gives
    // nothing at all.
    EXPECT_STREQ(list->message, "");

    playlist_clear(list.get());
    make("empty/notes.txt");
    EXPECT_EQ(playlist_expand(list.get(), dir.file("empty").c_str(), true), 0u);
    EXPECT_STREQ(list->message, "No audio files in 'empty'.");
}

// Relative entries from the playlist's folder, playlists inside playlists
// in place; URLs, missing files, a playlist that lists itself and two that
// list each other are skipped with a reason, and the rest still plays.
TEST_F(PlaylistFiles, PlaylistsSkipWhatCannotPlay) {
    make("music/a.mp3");
    make("music/b c.mp3");
    make("lists/inner.m3u", "../music/a.mp3\ninner.m3u\n");
    make("lists/main.m3u8",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,A\r\n../music/a.mp3\r\nhttp://radio.example/live\r\n"
         "../music/gone.mp3\r\ninner.m3u\r\n" +
             dir.file("music/b c.mp3") + "\r\n");
    // Three entries: a.mp3 from the main list, a.mp3 again through inner.m3u, and "b c.mp3" by its
    // absolute path. Duplicates stay in the queue.
    EXPECT_EQ(playlist_expand(list.get(), dir.file("lists/main.m3u8").c_str(), true), 3u);
    // The ".." stays in the stored path: entries are joined to the playlist's folder without being
    // simplified.
    EXPECT_EQ(entries(), (std::vector<std::string>{dir.file("lists/../music/a.mp3"), dir.file("lists/../music/a.mp3"),
                                                   dir.file("music/b c.mp3")}));
    // The URL, gone.mp3 and the line in inner.m3u that names inner.m3u itself.
    EXPECT_EQ(list->skipped, 3u);
    // The message keeps the first reason; the two later skips show only in the count, which
    // playlist_report adds.
    EXPECT_EQ(std::string(list->message),
              "Skipped 'http://radio.example/live' in 'main.m3u8': only files on this "
              "computer can play.");
    char report[256];
    playlist_report(list.get(), report, sizeof report);
    EXPECT_NE(std::string(report).find("(3 entries skipped)"), std::string::npos) << report;

    playlist_clear(list.get());
    make("loop/one.pls", "[playlist]\nFile1=two.m3u\nFile2=../music/a.mp3\n");
    make("loop/two.m3u", "one.pls\n");
    // one.pls opens two.m3u, whose only line leads back to one.pls and is skipped. Reading then
    // goes on in one.pls, and its second entry gives the one track.
    EXPECT_EQ(playlist_expand(list.get(), dir.file("loop/one.pls").c_str(), true), 1u);
    EXPECT_STREQ(list->message, "Skipped 'one.pls' in 'two.m3u': the playlists list each other in a loop.");

    playlist_clear(list.get());
    make("self.m3u", "self.m3u\n");
    EXPECT_EQ(playlist_expand(list.get(), dir.file("self.m3u").c_str(), true), 0u);
    EXPECT_STREQ(list->message, "Skipped 'self.m3u': the playlist lists itself.");
}

// A plain file named on the command line is the player's to judge; one
// dropped or chosen is checked here.
TEST_F(PlaylistFiles, PlainFilesCheckedOnlyWhenAsked) {
    std::string gone = dir.file("gone.mp3"), text = make("notes.txt");
    EXPECT_EQ(playlist_expand(list.get(), gone.c_str(), false), 1u);
    // The return value counts what this call added, not the queue's length: the entry from the
    // call above is still there.
    EXPECT_EQ(playlist_expand(list.get(), gone.c_str(), true), 0u);
    EXPECT_STREQ(list->message, "Skipped 'gone.mp3': it is missing.");
    playlist_clear(list.get());
    EXPECT_EQ(playlist_expand(list.get(), text.c_str(), true), 0u);
    EXPECT_STREQ(list->message, "Skipped 'notes.txt': not an audio file.");
}

// 100,000 lines pass the capacity: the first PLAYLIST_CAPACITY are kept and
// the visitor is told the rest were left out.
TEST_F(PlaylistFiles, LongPlaylistStopsAtTheCapacity) {
    // The file has to exist, or the lines would be skipped as missing before the capacity
    // mattered.
    make("a.mp3");
    std::string text;
    for (int i = 0; i < 100000; i++) text += "a.mp3\n";
    make("long.m3u", text);
    EXPECT_EQ(playlist_expand(list.get(), dir.file("long.m3u").c_str(), true), PLAYLIST_CAPACITY);
    EXPECT_EQ(list->count, PLAYLIST_CAPACITY);
    EXPECT_TRUE(list->full);
    EXPECT_EQ(list->skipped, 100000u - PLAYLIST_CAPACITY);
    EXPECT_STREQ(list->message, "The queue holds at most 10000 tracks: the rest were left out.");
}

// The work playlists cost is bounded whatever their shape: each playlist is
// read once for an argument, and every entry looked at counts against
// PLAYLIST_EXAMINED. A thousand names of a list of a thousand missing files
// was a million looks at the disk, times the nesting.
TEST_F(PlaylistFiles, PlaylistShapesCostBoundedWork) {
    make("a.mp3");
    auto lines = [](const std::string& line, int count) {
        std::string text;
        for (int i = 0; i < count; i++) text += line + "\n";
        return text;
    };
    std::string missing;
    for (int i = 0; i < 1000; i++) missing += "gone-" + std::to_string(i) + ".mp3\n";
    make("fan/inner.m3u", missing + "../a.mp3\n");
    make("fan/outer.m3u", lines("inner.m3u", 1000));
    // Eight deep, each naming the next twice: read once each, 2 x 8 looks.
    for (int d = 0; d < 8; d++)
        make("deep/" + std::to_string(d) + ".m3u", lines(d == 7 ? "../a.mp3" : std::to_string(d + 1) + ".m3u", 2));
    make("huge/list.m3u", missing + lines("nothing-here.mp3", 60000));
    const struct {
        const char* what;
        std::string argument;
        uint32_t added, examined;
        const char* says;
    } cases[] = {
        {"a list named a thousand times", dir.file("fan/outer.m3u"), 1, 1000 + 1001,
         "Skipped 'gone-0.mp3': it is missing."},
        {"nested eight deep, each twice", dir.file("deep/0.m3u"), 2, 16, "Skipped '7.m3u': it was read already."},
        {"more entries than the bound", dir.file("huge/list.m3u"), 0, PLAYLIST_EXAMINED + 1,
         "Stopped after 50000 entries of playlists and folders: the rest were left out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playlist_clear(list.get());
        EXPECT_EQ(playlist_expand(list.get(), c.argument.c_str(), true), c.added);
        EXPECT_EQ(std::min(list->examined, PLAYLIST_EXAMINED + 1), c.examined);
        EXPECT_STREQ(list->message, c.says);
    }
    // Past the bound, the rest are counted, not looked at.
    EXPECT_EQ(list->skipped, 61000u);
}

TEST_F(PlaylistFiles, ResumeFileRoundTripAndBadFiles) {
    std::string a = make("a.mp3"), b = make("b b.mp3"), c = make("c.mp3"), state = dir.file("state/Orrelin/resume");
    for (const std::string& path : {a, b, c}) playlist_add(list.get(), path);
    ASSERT_TRUE(playlist_save_resume(state.c_str(), list.get(), 1, 42.5, true));

    auto other = std::make_unique<Playlist>();
    ASSERT_TRUE(playlist_init(other.get()));
    uint32_t index = 9;
    double position = -1;
    ASSERT_TRUE(playlist_load_resume(state.c_str(), other.get(), &index, &position));
    EXPECT_EQ(other->count, 3u);
    EXPECT_EQ(index, 1u);
    EXPECT_DOUBLE_EQ(position, 42.5);

    // The current file has gone: the next one left plays from its start.
    remove(b.c_str());
    ASSERT_TRUE(playlist_load_resume(state.c_str(), other.get(), &index, &position));
    EXPECT_EQ(other->count, 2u);
    EXPECT_STREQ(playlist_entry(other.get(), index), c.c_str());
    EXPECT_EQ(position, 0);

    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"garbage", std::string("\x01\xff\0junk\n", 8)},
        {"index past the entries", "index=5\nposition=1\nentry=" + a + "\n"},
        {"a negative position", "index=0\nposition=-3\nentry=" + a + "\n"},
        {"every file gone", "index=0\nposition=1\nentry=" + dir.file("gone.mp3") + "\n"},
        {"a bad escape only", "index=0\nposition=1\npath=%4\npath=%00\npath=%zz.mp3\n"},
    };
    for (const auto& x : bad) {
        SCOPED_TRACE(x.what);
        write_text(state, x.text);
        EXPECT_FALSE(playlist_load_resume(state.c_str(), other.get(), &index, &position));
        EXPECT_EQ(other->count, 0u);
    }
    EXPECT_FALSE(playlist_load_resume(dir.file("missing").c_str(), other.get(), &index, &position));
    playlist_destroy(other.get());
}

// Any byte a file name may hold comes back from the resume file, and a line
// that can't be read costs only itself: a name with a line break written raw
// by an earlier version leaves the other entries, and the place, standing.
TEST_F(PlaylistFiles, ResumeKeepsHostileNamesAndSurvivesBadLines) {
    const std::string names[] = {"a\nb.wav",
                                 "cr\r.wav",
                                 "tab\t.wav",
                                 "100%.wav",
                                 "%41.wav",
                                 "esc\x1b]0;pwned\a.wav",
                                 "del\x7f.wav",
                                 "#hash.wav",
                                 "entry=x.wav",
                                 " lead and trail .wav",
                                 "\xff\xfe not utf-8.wav",
                                 "\xe2\x80\xae rtl.wav",
                                 "ünï.wav"};
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(make(name));
    for (const std::string& path : paths) ASSERT_TRUE(playlist_add(list.get(), path));
    std::string state = dir.file("resume");
    ASSERT_TRUE(playlist_save_resume(state.c_str(), list.get(), 5, 7.25, false));
    auto back = std::make_unique<Playlist>();
    ASSERT_TRUE(playlist_init(back.get()));
    uint32_t index = 0;
    double position = 0;
    ASSERT_TRUE(playlist_load_resume(state.c_str(), back.get(), &index, &position));
    std::vector<std::string> read;
    for (uint32_t i = 0; i < back->count; i++) read.push_back(playlist_entry(back.get(), i));
    EXPECT_EQ(read, paths);
    EXPECT_EQ(index, 5u);
    EXPECT_DOUBLE_EQ(position, 7.25);

    // As an earlier version wrote it: the name's line break splits its line.
    std::string other = make("other.wav");
    write_text(state, "index=1\nposition=3\nentry=" + paths[0] + "\nentry=" + other + "\n");
    ASSERT_TRUE(playlist_load_resume(state.c_str(), back.get(), &index, &position));
    ASSERT_EQ(back->count, 1u);
    EXPECT_STREQ(playlist_entry(back.get(), 0), other.c_str());
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(position, 3);
    playlist_destroy(back.get());
}

// Files named past the command line's limit are counted with the
// capacity's message; the first reason for a skip stays until the list
// fills.
TEST_F(PlaylistFiles, EntriesLeftOutAreCountedAndSaid) {
    playlist_expand(list.get(), dir.file("gone.mp3").c_str(), true);
    playlist_leave_out(list.get(), 0);
    EXPECT_STREQ(list->message, "Skipped 'gone.mp3': it is missing.");
    playlist_leave_out(list.get(), 3000);
    EXPECT_EQ(list->skipped, 3001u);
    char report[256];
    playlist_report(list.get(), report, sizeof report);
    EXPECT_STREQ(report, "The queue holds at most 10000 tracks: the rest were left out. (3001 entries skipped)");
}

}  // namespace
