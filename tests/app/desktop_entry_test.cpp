// The desktop entry offers the piece for every kind of file the player
// accepts, as the desktop's shared MIME database names them.
#include "base/util.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Collects the types into a set, so a type listed twice counts once. With no MimeType line the set
// is empty, which the caller treats as a failure.
std::set<std::string> desktop_mime_types() {
    std::istringstream entry(read_text(ORL_SOURCE_DIR "/data/orrelin.desktop"));
    std::set<std::string> types;
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("MimeType=", 0) != 0) continue;
        // 9 is the length of "MimeType=".
        std::istringstream list(line.substr(9));
        for (std::string type; std::getline(list, type, ';');)
            if (!type.empty()) types.insert(type);
    }
    return types;
}

TEST(DesktopEntry, OffersEveryAcceptedExtension) {
    // globs2 lines read "weight:type:pattern".
    std::string database = read_text("/usr/share/mime/globs2");
    // An empty read is taken as a missing database, and the test is skipped, not failed.
    if (database.empty()) GTEST_SKIP() << "no shared MIME database (package shared-mime-info)";
    std::set<std::string> offered = desktop_mime_types();
    ASSERT_FALSE(offered.empty());
    // Audio files, and the playlists that make a queue.
    std::vector<const char*> extensions(std::begin(AUDIO_EXTENSIONS), std::end(AUDIO_EXTENSIONS));
    for (const char* playlist : {"m3u", "m3u8", "pls"}) extensions.push_back(playlist);
    for (const char* extension : extensions) {
        // The colon and star pin the whole pattern: ":*.mp3" can't match the end of a longer one
        // such as "*.x.mp3".
        std::string pattern = std::string(":*.") + extension;
        std::istringstream lines(database);
        std::set<std::string> named, covered;
        for (std::string line; std::getline(lines, line);) {
            if (line.size() < pattern.size() || line.compare(line.size() - pattern.size(), pattern.size(), pattern))
                continue;
            size_t first = line.find(':');
            // For "50:audio/mpeg:*.mp3", first is 2 and the type runs for 19 - 6 - 2 - 1 = 10
            // characters: "audio/mpeg".
            std::string type = line.substr(first + 1, line.size() - pattern.size() - first - 1);
            named.insert(type);
            if (offered.count(type)) covered.insert(type);
        }
        // One offered type per extension is enough, as the database may give several. An extension
        // the database doesn't know fails too.
        EXPECT_FALSE(covered.empty()) << "." << extension << " is typed as " << testing::PrintToString(named)
                                      << ", none of them in the desktop entry";
    }
}

}  // namespace
