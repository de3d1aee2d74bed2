#include "app/analyse.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/track.h"

static int usage() {
    fputs("Usage: orrelin analyse FILE [--csv OUT]\n", stderr);
    return 1;
}

int analyse_main(int argc, char** argv) {
    const char* path = nullptr;
    const char* csv_path = nullptr;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--csv") == 0) {
            if (i + 1 >= argc) return usage();
            csv_path = argv[++i];
        } else if (!path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();

    constexpr double RATE = 48000, STEP = 1.0 / 60;
    Track track{};
    char message[512];
    if (!track_load(&track, path, RATE, true, message, sizeof message)) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    FILE* csv = nullptr;
    if (csv_path) {
        csv = fopen(csv_path, "w");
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
    // The same stepping as the render command: advance, then read at the new time.
    while (time < duration) {
        time += STEP;
        int before = analysis.onsets;
        analyser_read_at(&analyser, track.mono, track.frames, RATE, time, decibels);
        analysis_update(&analysis, decibels, 2048, STEP);
        if (analysis.onsets != before) onsets.push_back(time);
        if (csv)
            fprintf(csv, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%d\n", time, analysis.bass, analysis.mid,
                    analysis.treble, analysis.level, analysis.centroid, analysis.envelope, analysis.onset,
                    analysis.onsets);
    }
    bool written = true;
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
