/*
 * Turns one audio file into a list of onset times on standard output and, on request, a CSV table
 * of its features. The arguments and the output path are checked first, then the whole track is
 * loaded at a fixed rate. A loop then moves through it in steps of 1/60 s: the analyser reads
 * decibels at each time, and the running analysis, which carries its state from step to step,
 * updates its features from them. The onset list is printed once the loop is over.
 */
#include "app/analyse.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/options.h"
#include "app/util.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/track.h"

constexpr const char* ANALYSE_USAGE =
    "Usage: orrelin analyse FILE [--csv OUT]\n"
    "Prints the track's length, its onset count and the time of every onset;\n"
    "with --csv, writes the features of every 1/60 s step to OUT.\n";

static int usage(const char* reason) {
    fprintf(stderr, "orrelin: %s (try 'orrelin analyse --help').\n", reason);
    return USAGE_STATUS;
}

int analyse_main(int argc, char** argv) {
    const char* path = nullptr;
    const char* csv_path = nullptr;
    // The caller has already dropped the program and command names, so index 0 is the first real
    // argument.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(ANALYSE_USAGE, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--csv") == 0) {
            if (i + 1 >= argc) return usage("--csv needs a value");
            // Taking the value here moves i past it, so it is never read as an option or as the
            // audio file. A repeated --csv replaces the earlier path.
            csv_path = argv[++i];
        } else if (strncmp(argv[i], "--", 2) == 0) {
            char reason[300];
            snprintf(reason, sizeof reason, "unknown option '%.200s'", argv[i]);
            return usage(reason);
        } else if (!path) {
            path = argv[i];
        } else {
            return usage("only one file at a time");
        }
    }
    if (!path) return usage("no file to analyse");
    // Checked before the decode: the table must never overwrite the audio.
    if (csv_path && same_file(csv_path, path)) {
        fprintf(stderr, "Won't write the table over '%s': it is the file analysed.\n", csv_path);
        return 1;
    }
    if (csv_path && is_directory(csv_path)) {
        fprintf(stderr, "Couldn't write '%s': it is a folder.\n", csv_path);
        return 1;
    }

    constexpr double RATE = 48000, STEP = 1.0 / 60;
    Track track{};
    char message[512];
    if (!track_load(&track, path, RATE, true, message, sizeof message)) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    // Opened only after the load succeeds: "wb" empties an existing table, which a failed decode
    // thus leaves alone.
    FILE* csv = nullptr;
    if (csv_path) {
        // Binary, so the table is the same bytes on every system.
        csv = open_file(csv_path, "wb");
        if (!csv) {
            fprintf(stderr, "Couldn't write '%s'.\n", csv_path);
            track_destroy(&track);
            return 1;
        }
        fputs("time,bass,mid,treble,level,centroid,envelope,onset,onsets\n", csv);
    }

    Analyser analyser;
    analyser_init(&analyser, 4096);
    static Analysis analysis;
    analysis_init(&analysis, RATE, 4096);
    float decibels[2048];
    std::vector<double> onsets;
    double duration = (double)track.frames / RATE, time = 0;
    // The same stepping as the render command: advance, then read at the new
    // time, up to the end of the track.
    long steps = (long)floor(duration * 60 + 1e-6);
    for (long step = 0; step < steps; step++) {
        time += STEP;
        int before = analysis.onsets;
        analyser_read_at(&analyser, track.mono, track.frames, RATE, time, decibels);
        analysis_update(&analysis, decibels, 2048, STEP);
        // The counter is compared across the update, so a step adds at most one time to the list.
        if (analysis.onsets != before) onsets.push_back(time);
        if (csv)
            fprintf(csv, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%d\n", time, analysis.bass, analysis.mid,
                    analysis.treble, analysis.level, analysis.centroid, analysis.envelope, analysis.onset,
                    analysis.onsets);
    }
    bool written = true;
    // Closing writes out the rows still buffered, so a full disk may show up only here.
    if (csv) written = fclose(csv) == 0;

    printf("%s: %.2f s, %d onsets\n", path, duration, (int)onsets.size());
    for (double t : onsets) printf("%.3f\n", t);
    analyser_destroy(&analyser);
    track_destroy(&track);
    if (!written) {
        fprintf(stderr, "Couldn't write '%s'.\n", csv_path);
        return 1;
    }
    return 0;
}
