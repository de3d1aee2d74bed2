/*
 * Runs the analyse command in-process, through its own argument-taking entry point, and judges it
 * by exit status, captured output and the files it leaves. One test feeds it a synthetic click
 * track, then reads the CSV table and the printed onset list and checks that both agree with the
 * known click times. The other collects the standard error of several failing calls and matches
 * the messages at the end. Both work inside a scratch directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "offline/analyse.h"
#include "base/settings.h"
#include "base/settings_testing.h"
#include "audio_fixtures.h"
#include "support/test_support.h"

namespace {

// The list holds only the command's own arguments, with no program name in front. It is taken by
// value so that the writable character pointers in argv stay valid for the whole call.
int analyse(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    return analyse_main((int)argv.size(), argv.data());
}

TEST(Analyse, WritesOneRowPerStepAndFindsTheClicks) {
    settings_reset();
    ScratchDirectory dir;
    std::string wav = dir.file("clicks.wav"), csv = dir.file("out.csv");
    write_wav(wav, clicks(0.5, 4.0, 44100), 2, 44100);
    testing::internal::CaptureStdout();
    int status = analyse({wav, "--csv", csv});
    // Capture ends before the status is asserted, since a failing ASSERT returns from the test and
    // would leave standard output redirected.
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);

    std::istringstream rows(read_text(csv));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "time,bass,mid,treble,level,centroid,envelope,onset,onsets,energy,rise,novelty,section");
    int count = 0;
    double last_time = 0;
    int last_onsets = 0;
    while (std::getline(rows, line)) {
        count++;
        double time, values[7], energy, rise, novelty;
        int onsets, section;
        // All 13 fields must convert, as a short parse would leave some of these variables unset
        // for the checks below.
        ASSERT_EQ(sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d,%lf,%lf,%lf,%d", &time, &values[0],
                         &values[1], &values[2], &values[3], &values[4], &values[5], &values[6], &onsets, &energy,
                         &rise, &novelty, &section),
                  13)
            << line;
        EXPECT_TRUE(energy >= 0 && energy <= 1 && rise >= -1 && rise <= 1 && novelty >= 0 && novelty <= 1) << line;
        EXPECT_GE(section, 0) << line;
        // The count is raised before this check, so the first row stands at 1/60 s, the end of its
        // step, and row 240 at 4 s.
        EXPECT_NEAR(time, count / 60.0, 1e-5);
        last_time = time;
        last_onsets = onsets;
    }
    EXPECT_EQ(count, 240) << "4 s at 60 steps per second";
    EXPECT_NEAR(last_time, 4.0, 1e-5);

    // Standard output: a summary line, then one onset time per line, each
    // shortly after a click (every 0.5 s).
    std::istringstream lines(out);
    std::getline(lines, line);
    EXPECT_NE(line.find("8 onsets"), std::string::npos) << line;
    int onsets = 0;
    while (std::getline(lines, line)) {
        double t = atof(line.c_str());
        // The remainder is the delay since the latest click: 1.53 s gives 0.03 and passes, while
        // an early onset at 1.48 s gives 0.48 and fails.
        double phase = fmod(t, 0.5);
        EXPECT_LT(phase, 0.1) << t;
        onsets++;
    }
    EXPECT_EQ(onsets, 8);
    EXPECT_EQ(last_onsets, 8);
}

TEST(Analyse, FileErrorsEndWithStatusOneAndMistakesWithTwo) {
    ScratchDirectory dir;
    std::string text = dir.file("text.mp3");
    write_text(text, "hello");
    testing::internal::CaptureStderr();
    EXPECT_EQ(analyse({dir.file("missing.wav")}), 1);
    EXPECT_EQ(analyse({text}), 1);
    EXPECT_EQ(analyse({}), 2);
    // The file itself would give status 1, so a 2 here shows that argument mistakes take
    // precedence over decoding.
    EXPECT_EQ(analyse({text, "--csv"}), 2);
    EXPECT_EQ(analyse({text, "--cvs", "x"}), 2);
    // The table never goes over the file analysed, whatever its name, nor
    // into a folder.
    EXPECT_EQ(analyse({text, "--csv", text}), 1);
#ifndef _WIN32
    // Another name for the same file (a hard link).
    std::string alias = dir.file("alias.csv");
    // The two paths differ as text, so comparing names alone could not tell that they lead to one
    // file.
    ASSERT_EQ(link(text.c_str(), alias.c_str()), 0);
    EXPECT_EQ(analyse({text, "--csv", alias}), 1);
#endif
    EXPECT_EQ(analyse({text, "--csv", dir.path}), 1);
    // Status 1 also stands for a failed decode, so the unchanged contents and the messages below
    // are what prove the refusals.
    EXPECT_EQ(read_text(text), "hello");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Won't write the table over '" + text + "': it is the file analysed."), std::string::npos)
        << err;
#ifndef _WIN32
    EXPECT_NE(err.find("Won't write the table over '" + alias + "': it is the file analysed."), std::string::npos)
        << err;
#endif
    EXPECT_NE(err.find("it is a folder"), std::string::npos) << err;
    EXPECT_NE(err.find("Couldn't open '" + dir.file("missing.wav") + "'."), std::string::npos) << err;
    EXPECT_NE(err.find("Couldn't decode '" + text + "'."), std::string::npos) << err;
    EXPECT_NE(err.find("orrelin: --csv needs a value (try 'orrelin analyse --help')."), std::string::npos) << err;
    EXPECT_NE(err.find("orrelin: unknown option '--cvs'"), std::string::npos) << err;
}

}  // namespace
